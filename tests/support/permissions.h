#pragma once

// File permissions as an ordinary user meets them, also in a test run as root (as CI is):
// while a FilePermissionsObeyed lives, the calling thread has no power to override them.

namespace kvs::test {

class FilePermissionsObeyed
{
public:
    FilePermissionsObeyed();
    ~FilePermissionsObeyed();
    FilePermissionsObeyed(const FilePermissionsObeyed&) = delete;
    FilePermissionsObeyed& operator=(const FilePermissionsObeyed&) = delete;

    // False when the thread's powers could not be changed; the caller then skips.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    unsigned m_saved[6] = {};
};

} // namespace kvs::test
