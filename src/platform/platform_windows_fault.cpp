#include "platform/platform.h"

// Everything inside the handlers must be safe at a fault: no allocation, no locks, no stdio.

// The system headers after windows.h take their types from it.
#include <windows.h>

#include <io.h>
#include <tlhelp32.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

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

// Names that ThreadFaultScope gave, by thread id, so the report can name other threads too.
struct NamedThread
{
    volatile LONG tid;
    const char* name;
};
NamedThread g_named[64] = {};

const char* _name_of(DWORD tid)
{
    for (const NamedThread& slot : g_named) {
        if (DWORD(slot.tid) == tid) {
            return slot.name;
        }
    }
    return nullptr;
}

void _write_thread(DWORD tid)
{
    _write_number(tid);
    const char* name = tid == GetCurrentThreadId() ? t_thread_name : _name_of(tid);
    if (name && name[0] != '\0') {
        _write_text(" \"");
        _write_text(name);
        _write_text("\"");
    }
}

// The thread writing the report (0: none yet). A second thread that faults meanwhile waits
// for good, so that the report is written whole before the process dies.
volatile LONG g_reporter = 0;

// Threads that faulted while another one reported, named so in the report.
struct WaitingFault
{
    volatile LONG tid;
    const char* what;
};
WaitingFault g_waiting[16] = {};
volatile LONG g_waiting_count = 0;

void _write_waiting_fault(DWORD tid)
{
    const LONG count = std::min<LONG>(LONG(g_waiting_count), LONG(std::size(g_waiting)));
    for (LONG i = 0; i < count; ++i) {
        if (DWORD(g_waiting[i].tid) == tid && g_waiting[i].what) {
            _write_text(", also faulted: ");
            _write_text(g_waiting[i].what);
            return;
        }
    }
}

// Whether this thread writes the report. A thread that faults while another reports is
// registered and held here for good; one that faults while reporting gets false.
bool _take_report(const char* what)
{
    const LONG self = LONG(GetCurrentThreadId());
    const LONG previous = InterlockedCompareExchange(&g_reporter, self, 0);
    if (previous == 0) {
        return true;
    }
    if (previous == self) {
        return false;
    }
    const LONG slot = InterlockedIncrement(&g_waiting_count) - 1;
    if (slot < LONG(std::size(g_waiting))) {
        g_waiting[slot].what = what;
        InterlockedExchange(&g_waiting[slot].tid, self);
    }
    // The reporter ends the process.
    Sleep(INFINITE);
    return false;
}

void _write_frame(unsigned long long address)
{
    _write_text("  at ");
    _write_hex(address, int(2 * sizeof(void*)));
    _write_text("\r\n");
}

// Raw return addresses: resolving them needs DbgHelp, which allocates and locks.
void _write_own_frames()
{
    _write_text(" (most recent call first):\r\n");
    void* frames[62];
    const USHORT count = RtlCaptureStackBackTrace(2, USHORT(std::size(frames)), frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        _write_frame(reinterpret_cast<unsigned long long>(frames[i]));
    }
}

// A suspended thread's frames, unwound from its context with the image's unwind tables.
void _write_frames_of(HANDLE thread)
{
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &context)) {
        _write_text(": gave no stack\r\n");
        return;
    }
    _write_text(" (most recent call first):\r\n");
#if defined(_M_X64) || defined(__x86_64__)
    for (int depth = 0; depth < 62 && context.Rip != 0; ++depth) {
        _write_frame(context.Rip);
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (!function) {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handler_data = nullptr;
        DWORD64 establisher_frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                         &establisher_frame, nullptr);
    }
#else
    _write_frame(context.Eip);
#endif
}

// Every other thread of the process, each suspended while its frames are read.
void _write_other_threads()
{
    const DWORD self = GetCurrentThreadId();
    const DWORD process = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) {
            continue;
        }
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                   entry.th32ThreadID);
        if (!thread) {
            continue;
        }
        _write_text("\r\nThread ");
        _write_thread(entry.th32ThreadID);
        _write_waiting_fault(entry.th32ThreadID);
        if (SuspendThread(thread) == DWORD(-1)) {
            _write_text(": gave no stack\r\n");
        } else {
            _write_frames_of(thread);
            ResumeThread(thread);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

void _write_report(const char* heading, const char* what)
{
    _write_text(heading);
    _write_text(what);
    _write_text("\r\n\r\nCurrent thread ");
    _write_thread(GetCurrentThreadId());
    _write_own_frames();
    _write_other_threads();
    _write_text("\r\n");
    _commit(g_fault_fd);
}

void _on_signal(int signal_number)
{
    if (_take_report(_signal_name(signal_number))) {
        _write_report("Fatal native fault: ", _signal_name(signal_number));
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

LONG WINAPI _on_exception(EXCEPTION_POINTERS* info)
{
    static const char what[] = "Windows fatal exception";
    if (_take_report(what)) {
        char code_text[] = "code 0x00000000";
        const unsigned long code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
        for (int i = 0; i < 8; ++i) {
            code_text[7 + i] = "0123456789abcdef"[(code >> (4 * (7 - i))) & 0xf];
        }
        _write_report("Fatal native fault: Windows fatal exception: ", code_text);
    }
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
    // Listed for reports written on another thread; a full table only loses the name.
    for (NamedThread& slot : g_named) {
        if (InterlockedCompareExchange(&slot.tid, LONG(GetCurrentThreadId()), 0) == 0) {
            slot.name = t_thread_name;
            break;
        }
    }
    // Without it an overflowed thread has no stack left to run the exception filter on.
    ULONG guarantee = STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
}

ThreadFaultScope::~ThreadFaultScope()
{
    for (NamedThread& slot : g_named) {
        if (DWORD(slot.tid) == GetCurrentThreadId()) {
            slot.name = nullptr;
            InterlockedExchange(&slot.tid, 0);
        }
    }
    t_thread_name[0] = '\0';
}

} // namespace kvs::platform
