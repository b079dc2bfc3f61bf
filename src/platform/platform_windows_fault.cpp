#include "platform/platform.h"

// Everything inside the handlers must be safe at a fault: no allocation, no locks, no stdio.

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstring>

namespace kvs::platform {

namespace {

int g_fault_fd = -1;

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT};

// Stack kept back for the handler after an overflow, on every thread that asks for it.
constexpr ULONG STACK_GUARANTEE = 64 * 1024;

thread_local char t_thread_name[128] = {};

void _write_text(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const int written = _write(g_fault_fd, text, unsigned(left));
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

void _write_hex(unsigned long long value, int digits)
{
    char text[19] = "0x";
    for (int i = 0; i < digits; ++i) {
        text[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xf];
    }
    text[2 + digits] = '\0';
    _write_text(text);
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
    default:
        return "Fatal signal";
    }
}

// Thread, then raw return addresses: resolving them needs DbgHelp, which allocates and locks.
void _write_thread_and_frames()
{
    _write_text("\r\n\r\nCurrent thread ");
    _write_number(GetCurrentThreadId());
    if (t_thread_name[0] != '\0') {
        _write_text(" \"");
        _write_text(t_thread_name);
        _write_text("\"");
    }
    _write_text(" (most recent call first):\r\n");
    void* frames[62];
    const USHORT count = RtlCaptureStackBackTrace(1, USHORT(std::size(frames)), frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        _write_text("  at ");
        _write_hex(reinterpret_cast<unsigned long long>(frames[i]), int(2 * sizeof(void*)));
        _write_text("\r\n");
    }
    _write_text("\r\n");
    _commit(g_fault_fd);
}

void _on_signal(int signal_number)
{
    _write_text("Fatal native fault: ");
    _write_text(_signal_name(signal_number));
    _write_thread_and_frames();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

LONG WINAPI _on_exception(EXCEPTION_POINTERS* info)
{
    _write_text("Fatal native fault: Windows fatal exception: code ");
    const unsigned long code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    _write_hex(code, 8);
    _write_thread_and_frames();
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void install_fault_handler(int fd)
{
    g_fault_fd = fd;
    ULONG guarantee = STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(_on_exception);
    for (const int signal_number : FAULT_SIGNALS) {
        std::signal(signal_number, _on_signal);
    }
}

ThreadFaultScope::ThreadFaultScope(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    const std::size_t length = std::min(std::size_t(bytes.size()), sizeof t_thread_name - 1);
    std::memcpy(t_thread_name, bytes.constData(), length);
    t_thread_name[length] = '\0';
    // Without it an overflowed thread has no stack left to run the exception filter on.
    ULONG guarantee = STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
}

ThreadFaultScope::~ThreadFaultScope()
{
    t_thread_name[0] = '\0';
}

} // namespace kvs::platform
