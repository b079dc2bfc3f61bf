#include "support/permissions.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#endif

namespace kvs::test {

#if defined(__linux__)

namespace {

// Capabilities belong to a thread; pid 0 means the calling one.
bool _get(__user_cap_data_struct* data)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool _set(__user_cap_data_struct* data)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

FilePermissionsObeyed::FilePermissionsObeyed()
{
    __user_cap_data_struct data[2] = {};
    static_assert(sizeof(data) == sizeof(m_saved));
    if (!_get(data)) {
        return;
    }
    std::memcpy(m_saved, data, sizeof(data));
    const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~overrides;
    m_active = _set(data);
}

FilePermissionsObeyed::~FilePermissionsObeyed()
{
    if (!m_active) {
        return;
    }
    __user_cap_data_struct data[2] = {};
    std::memcpy(data, m_saved, sizeof(data));
    _set(data);
}

#else

// Elsewhere the test runs with the powers it has, and skips where it needs fewer.
FilePermissionsObeyed::FilePermissionsObeyed() = default;
FilePermissionsObeyed::~FilePermissionsObeyed() = default;

#endif

} // namespace kvs::test
