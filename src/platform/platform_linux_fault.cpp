#include "platform/platform.h"

// Everything inside the handler must be async-signal-safe: no allocation, no locks, no stdio.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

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

// "{tid} "{name}"": the name ThreadFaultScope gave the thread, else the kernel's.
void _write_thread(long tid)
{
    _write_number(static_cast<unsigned long long>(tid));
    if (t_thread_name[0] != '\0') {
        _write_text(" \"");
        _write_text(t_thread_name);
        _write_text("\"");
    } else {
        _write_kernel_thread_name(tid);
    }
}

// Raw frames, each with its module and offset: resolving names from debug information needs
// allocation and locks, which a fault handler must not use.
void _write_own_stack()
{
    _write_text(" (most recent call first):\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, g_fault_fd);
}

long _gettid()
{
    return long(::syscall(SYS_gettid));
}

// The thread writing the report (0: none yet). A second thread that faults meanwhile waits
// for good, so that the report is written whole before the process dies.
std::atomic<long> g_reporter = 0;

// Threads that faulted while another one reported, named so in the report.
struct WaitingFault
{
    std::atomic<long> tid;
    std::atomic<int> signal_number;
    std::atomic<bool> reported; // its stack written since it faulted
};
WaitingFault g_waiting[16] = {};
std::atomic<int> g_waiting_count = 0;

// Asking another thread for its stack: the signal, the thread asked, and its "done".
int g_dump_signal = 0;
std::atomic<long> g_dump_tid = 0;
std::atomic<bool> g_dump_done = false;
constexpr int DUMP_WAIT_MS = 500;

WaitingFault* _waiting_fault(long tid)
{
    const int count = std::min(g_waiting_count.load(), int(std::size(g_waiting)));
    for (int i = 0; i < count; ++i) {
        if (g_waiting[i].tid.load() == tid) {
            return &g_waiting[i];
        }
    }
    return nullptr;
}

void _write_waiting_fault(long tid)
{
    if (WaitingFault* fault = _waiting_fault(tid)) {
        _write_text(", also faulted: ");
        _write_text(_signal_name(fault->signal_number.load()));
        fault->reported.store(true);
    }
}

// On the thread asked: its own heading and stack, then "done".
void _on_dump_request(int, siginfo_t*, void*)
{
    const int saved_errno = errno;
    const long tid = _gettid();
    if (g_dump_tid.load() == tid) {
        _write_text("\nThread ");
        _write_thread(tid);
        _write_waiting_fault(tid);
        _write_own_stack();
        g_dump_done.store(true);
    }
    errno = saved_errno;
}

void _pause_ms(long milliseconds)
{
    timespec wait = {0, milliseconds * 1000000L};
    ::nanosleep(&wait, nullptr);
}

// One thread's stack, written by the thread itself. A thread that does not answer in time
// (it blocks the signal) is named without its stack.
void _request_stack(long tid)
{
    g_dump_done.store(false);
    g_dump_tid.store(tid);
    if (::syscall(SYS_tgkill, ::getpid(), tid, g_dump_signal) != 0) {
        g_dump_tid.store(0);
        return; // ended meanwhile
    }
    for (int waited = 0; !g_dump_done.load() && waited < DUMP_WAIT_MS; ++waited) {
        _pause_ms(1);
    }
    if (!g_dump_done.load()) {
        g_dump_tid.store(0);
        _write_text("\nThread ");
        _write_number(static_cast<unsigned long long>(tid));
        _write_kernel_thread_name(tid);
        _write_waiting_fault(tid);
        _write_text(": gave no stack\n");
    }
    g_dump_tid.store(0);
}

// Every other thread's stack, one after the other; then again the stack of any thread that
// faulted after its stack was written.
void _write_other_threads(long self)
{
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    struct Entry
    {
        unsigned long long inode;
        long long offset;
        unsigned short size;
        unsigned char type;
        char name[1];
    };
    alignas(8) char entries[4096];
    for (;;) {
        const long length = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (length <= 0) {
            break;
        }
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const Entry*>(entries + at);
            at += entry->size;
            long tid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) {
                tid = tid * 10 + (*c - '0');
            }
            if (tid > 0 && tid != self) {
                _request_stack(tid);
            }
        }
    }
    ::close(dir);

    const int count = std::min(g_waiting_count.load(), int(std::size(g_waiting)));
    for (int i = 0; i < count; ++i) {
        const long tid = g_waiting[i].tid.load();
        if (tid > 0 && !g_waiting[i].reported.load()) {
            _request_stack(tid);
        }
    }
}

void _die_of(int signal_number)
{
    // Die as the process would have without us.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

void _on_signal(int signal_number, siginfo_t*, void*)
{
    const int saved_errno = errno;
    const long tid = _gettid();
    long reporter = 0;
    if (!g_reporter.compare_exchange_strong(reporter, tid)) {
        if (reporter == tid) {
            _die_of(signal_number); // a fault while reporting
            return;
        }
        const int slot = g_waiting_count.fetch_add(1);
        if (slot < int(std::size(g_waiting))) {
            g_waiting[slot].signal_number.store(signal_number);
            g_waiting[slot].tid.store(tid);
        }
        // The reporter ends the process; until then this thread only answers its request.
        for (;;) {
            ::pause();
        }
    }
    _write_text("Fatal native fault: ");
    _write_text(_signal_name(signal_number));
    _write_text("\n\nCurrent thread ");
    _write_thread(tid);
    _write_own_stack();
    _write_other_threads(tid);
    _write_text("\n");
    ::fsync(g_fault_fd);
    errno = saved_errno;
    _die_of(signal_number);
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

    // No SA_RESETHAND: a second thread that faults while the first reports must wait in the
    // handler, not die of the default action with the report half written.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = _on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : FAULT_SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }

    // The request for another thread's stack: a real-time signal nothing else uses.
    g_dump_signal = SIGRTMIN + 4;
    struct sigaction dump;
    std::memset(&dump, 0, sizeof dump);
    dump.sa_sigaction = _on_dump_request;
    dump.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    ::sigaction(g_dump_signal, &dump, nullptr);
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
