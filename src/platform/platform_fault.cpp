/*
 * Writes a short report to an already open descriptor when a fatal native fault strikes, then lets
 * the process die of that fault. install_fault_handler stores the descriptor and registers the
 * handlers, which work from that one shared value. On Windows the report holds the signal or
 * exception code and the thread id; elsewhere it also holds the thread's name and raw stack
 * frames. Text is built in small stack buffers and written straight to the descriptor, because the
 * heap may be corrupt or its lock held at that moment.
 */
#include "platform/platform.h"

// Everything inside the handlers must be async-signal-safe: no allocation, no locks, no stdio.

#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstring>
#else
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kvs::platform {

namespace {

// Global because a handler receives no context of its own; borrowed, so nothing here closes it.
int g_fault_fd = -1;

void _write_text(const char* text)
{
    // A write may take only part of the text, so the loop advances by what was accepted.
    std::size_t left = std::strlen(text);
    while (left > 0) {
#ifdef Q_OS_WIN
        const int written = _write(g_fault_fd, text, unsigned(left));
#else
        const ssize_t written = ::write(g_fault_fd, text, left);
        // Interrupted before a byte went out: the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
#endif
        // On failure the rest is dropped, since the handler must still get on to ending the
        // process.
        if (written <= 0) {
            return;
        }
        text += written;
        left -= std::size_t(written);
    }
}

void _write_number(unsigned long long value)
{
    // The largest 64-bit value has 20 digits, so the terminator fits too.
    char digits[24];
    int at = int(sizeof digits) - 1;
    digits[at] = '\0';
    // Digits fill the buffer from its end: 407 stores 7, 0, 4. Testing after the first pass makes
    // 0 print as "0".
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
#ifndef Q_OS_WIN
    case SIGBUS:
        return "Bus error (SIGBUS)";
#endif
    default:
        return "Fatal signal";
    }
}

#ifdef Q_OS_WIN

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT};

void _on_signal(int signal_number)
{
    _write_text("Fatal native fault: ");
    _write_text(_signal_name(signal_number));
    _write_text("\r\n\r\nCurrent thread ");
    _write_number(GetCurrentThreadId());
    _write_text(" (no call stack available)\r\n\r\n");
    _commit(g_fault_fd);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

LONG WINAPI _on_exception(EXCEPTION_POINTERS* info)
{
    _write_text("Fatal native fault: Windows fatal exception: code 0x");
    char hex[9] = {};
    const unsigned long code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    for (int i = 0; i < 8; ++i) {
        // Takes four bits at a time from the top, so 0xC0000005 becomes "c0000005"; the ninth byte
        // stays zero and ends the string.
        hex[i] = "0123456789abcdef"[(code >> (28 - 4 * i)) & 0xf];
    }
    _write_text(hex);
    _write_text("\r\n\r\nCurrent thread ");
    _write_number(GetCurrentThreadId());
    _write_text(" (no call stack available)\r\n\r\n");
    _commit(g_fault_fd);
    // Passes the exception on, so the system still ends the process as for an unhandled one.
    return EXCEPTION_CONTINUE_SEARCH;
}

#else

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS};

// Room to report a stack overflow on the main thread.
alignas(16) char g_alt_stack[64 * 1024];

// The name the kernel keeps for the thread, read without allocating.
void _write_thread_name(long tid)
{
    // Thread 4711 gives "/proc/self/task/4711/comm"; even 20 digits fit in the 64 bytes.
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
    // The kernel ends the name with a newline, which would push the closing quote onto the next
    // line.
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
    _write_thread_name(tid);
    _write_text(" (most recent call first):\n");
    // A chain deeper than 128 frames loses its outermost callers.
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
    // The signal stays blocked while its handler runs, so the raise below takes effect on return,
    // with the default action.
    errno = saved_errno;
    ::raise(signal_number);
}

#endif

} // namespace

void install_fault_handler(int fd)
{
    // Set before any handler is registered, so even an immediate fault finds its descriptor.
    g_fault_fd = fd;
#ifdef Q_OS_WIN
    SetUnhandledExceptionFilter(_on_exception);
    for (const int signal_number : FAULT_SIGNALS) {
        std::signal(signal_number, _on_signal);
    }
#else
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
    // SA_ONSTACK lets the handler run when the normal stack is exhausted; SA_RESETHAND makes a
    // repeat of the signal fatal instead of looping.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : FAULT_SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }
#endif
}

} // namespace kvs::platform
