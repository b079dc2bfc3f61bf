#include "platform/platform.h"

// Everything inside the handler must be async-signal-safe: no allocation, no locks, no stdio.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvs::platform {

namespace {

int g_fault_fd = -1;

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS};

// Room to report a stack overflow on the main thread; other threads get theirs from
// ThreadFaultScope.
alignas(16) char g_alt_stack[64 * 1024];
constexpr std::size_t THREAD_ALT_STACK_SIZE = 64 * 1024;

// The thread's full name for the report (the kernel keeps only 15 bytes). Initial-exec
// storage of the executable itself: reading it allocates nothing.
thread_local char t_thread_name[128] = {};

void _write_text(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(g_fault_fd, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= std::size_t(written);
    }
}

void _write_number(unsigned long long value)
{
    char digits[24];
    int at = int(sizeof digits) - 1;
    digits[at] = '\0';
    do {
        digits[--at] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    _write_text(digits + at);
}

const char* _signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV:
        return "Segmentation fault (SIGSEGV)";
    case SIGILL:
        return "Illegal instruction (SIGILL)";
    case SIGFPE:
        return "Floating-point exception (SIGFPE)";
    case SIGABRT:
        return "Aborted (SIGABRT)";
    case SIGBUS:
        return "Bus error (SIGBUS)";
    default:
        return "Fatal signal";
    }
}

// The name the kernel keeps for the thread, read without allocating.
void _write_kernel_thread_name(long tid)
{
    char path[64] = "/proc/self/task/";
    char number[24];
    int at = int(sizeof number) - 1;
    number[at] = '\0';
    unsigned long value = static_cast<unsigned long>(tid);
    do {
        number[--at] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    std::strcat(path, number + at);
    std::strcat(path, "/comm");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char name[32] = {};
    const ssize_t length = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (length <= 0) {
        return;
    }
    for (ssize_t i = 0; i < length; ++i) {
        if (name[i] == '\n') {
            name[i] = '\0';
        }
    }
    _write_text(" \"");
    _write_text(name);
    _write_text("\"");
}

void _on_signal(int signal_number, siginfo_t*, void*)
{
    const int saved_errno = errno;
    _write_text("Fatal native fault: ");
    _write_text(_signal_name(signal_number));
    _write_text("\n\nCurrent thread ");
    const long tid = long(::syscall(SYS_gettid));
    _write_number(static_cast<unsigned long long>(tid));
    if (t_thread_name[0] != '\0') {
        _write_text(" \"");
        _write_text(t_thread_name);
        _write_text("\"");
    } else {
        _write_kernel_thread_name(tid);
    }
    // Raw frames, each with its module and offset: resolving names from debug information
    // needs allocation and locks, which a fault handler must not use.
    _write_text(" (most recent call first):\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, g_fault_fd);
    _write_text("\n");
    ::fsync(g_fault_fd);

    // Die as the process would have without us.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    errno = saved_errno;
    ::raise(signal_number);
}

} // namespace

void install_fault_handler(int fd)
{
    g_fault_fd = fd;
    // backtrace() loads its unwinder on first use, which is not safe inside a handler.
    void* warm_up[4];
    ::backtrace(warm_up, 4);

    stack_t alt_stack;
    std::memset(&alt_stack, 0, sizeof alt_stack);
    alt_stack.ss_sp = g_alt_stack;
    alt_stack.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&alt_stack, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = _on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : FAULT_SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

ThreadFaultScope::ThreadFaultScope(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    const std::size_t length = std::min(std::size_t(bytes.size()), sizeof t_thread_name - 1);
    std::memcpy(t_thread_name, bytes.constData(), length);
    t_thread_name[length] = '\0';

    // A thread inherits no alternate stack, and a handler run on an overflowed stack dies
    // before it writes anything. Only set one where none is in place (a sanitizer's own).
    stack_t current;
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) {
        return;
    }
    void* memory =
        ::mmap(nullptr, THREAD_ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t alt_stack;
    std::memset(&alt_stack, 0, sizeof alt_stack);
    alt_stack.ss_sp = memory;
    alt_stack.ss_size = THREAD_ALT_STACK_SIZE;
    if (::sigaltstack(&alt_stack, nullptr) != 0) {
        ::munmap(memory, THREAD_ALT_STACK_SIZE);
        return;
    }
    m_stack = memory;
}

ThreadFaultScope::~ThreadFaultScope()
{
    t_thread_name[0] = '\0';
    if (!m_stack) {
        return;
    }
    stack_t disable;
    std::memset(&disable, 0, sizeof disable);
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    ::munmap(m_stack, THREAD_ALT_STACK_SIZE);
}

} // namespace kvs::platform
