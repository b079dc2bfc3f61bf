#pragma once

// The only place that knows which operating system we run on. Everything here has a
// Windows form and a Linux form, each in its own source file that CMake picks
// (platform_windows*.cpp, platform_linux*.cpp); platform_common.cpp holds what both share.
// Callers never test the platform themselves.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

class QProcess;

namespace kvs::platform {

// Full path of the running executable, links resolved. Works before QCoreApplication exists.
QString executable_path();

// The user's base folder for state kept between runs, such as logs: XDG_STATE_HOME or
// ~/.local/state on Linux, the per-user local AppData folder on Windows.
QString user_state_folder();

// The system's own text of an error code, decoded as the system wrote it (the ANSI code page
// on Windows, the locale's UTF-8 elsewhere).
QString system_error_text(const std::error_code& error);

// Line end of text files written by the application: CR LF on Windows, LF elsewhere.
const char* line_end();

// File name of an FFmpeg tool in the resources "bin" folder: "ffmpeg.exe" on Windows,
// "ffmpeg" elsewhere.
QString tool_file_name(const QString& tool);

// The system-wide fallback location of a tool ("C:\ffmpeg\bin\ffmpeg.exe" on Windows);
// nothing on other systems.
std::optional<QString> tool_fallback_path(const QString& tool);

// A tool found on the executable search path: its full path where the system's own program
// lookup would look elsewhere first (Windows tries the application's and the current folder
// before PATH), else the bare name, which the child-process start looks up on PATH alone.
QString search_path_tool(const QString& tool);

// Opens a log file by its full path, however far outside the system's narrow code page the
// path lies (wide path on Windows). Appends, or empties the file first. Binary: the caller
// writes its own line ends. Null when the file cannot be opened (errno says why).
std::FILE* open_log_file(const QString& path, bool truncate);

// Forces what was written through the descriptor onto the disk (fdatasync; _commit on
// Windows), so a record written before a step survives whatever ends the process or the
// machine after it. False when the system refuses (errno says why).
bool sync_to_disk(int fd);

// The physical memory a new process could take now without pushing others out (Linux:
// MemAvailable), in bytes; nothing when the system does not say.
std::optional<qint64> available_memory_bytes();

// The regular files (links followed) in `folder` whose names the system holds as bytes that
// are no text in its file name encoding (Linux: not UTF-8), each as text with those bytes
// escaped ("clip\xff.mp4"). Qt lists such a file under a mangled name that opens nothing.
// Always empty on Windows, whose names are UTF-16.
QStringList undecodable_file_names(const QString& folder);

// Whether the stream writes to a terminal (a console on Windows) rather than a file or a pipe.
bool is_terminal(std::FILE* stream);

// --- Child processes ---------------------------------------------------------------------

// Prepares a child process before start: no console window on Windows; on Linux the child
// is killed when the thread that started it ends, so it never outlives the application.
// The caller must start and wait for the child on one thread.
void prepare_child_process(QProcess& process);

// A started child, held so that any thread may kill it: the handle names this very process
// until it is closed, even once the child has ended and its id is free again. Creating one
// also ties the child to the application's life where that takes a step after the start
// (a kill-on-close job object on Windows).
class ChildHandle
{
public:
    explicit ChildHandle(qint64 pid);
    ~ChildHandle();
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    // Ends the child at once (SIGKILL, TerminateProcess) without waiting for it. Safe from
    // any thread while the handle lives; harmless once the child has ended.
    void kill() const;

private:
    qint64 m_pid = 0;
    std::intptr_t m_handle = -1;
};

// Whether a polite termination request reaches a child at all. On Windows it does not: Qt
// posts WM_CLOSE, which a console tool started without a window never sees, so a stop
// kills at once there.
bool polite_stop_reaches_child();

// Exit code of an ended child as the system reports it: on Linux a child ended by signal N
// gives -N; on Windows the process's own exit code.
int child_exit_code(const QProcess& process);

// The system's own description in Qt's start error: Qt puts the failing call ("execvp: ")
// or "Process failed to start: " before it.
QString start_error_text(const QString& qt_error);

// --- Ending requests ----------------------------------------------------------------------

// Calls `request` on the GUI thread whenever the system asks the application to end, so that
// it closes as the user's close does: SIGTERM, SIGINT and SIGHUP on Linux (a signal the
// process was started ignoring stays ignored); console control events and the end of the
// session on Windows. A second request while the first has not yet reached the GUI thread
// (the thread does not answer) ends the process at once, as the signal would have. Call once,
// on the GUI thread, once the application object exists.
void install_close_request_handler(std::function<void()> request);

// --- Look ---------------------------------------------------------------------------------

// Whether the platform's own widget style draws a visible check box under the dark theme.
// Windows' does; Qt's Fusion style, used elsewhere, outlines the box in a shade of the window
// colour, which on near-black is no box at all.
bool style_draws_check_boxes();

// --- Desktop session ---------------------------------------------------------------------

// Shows one desktop notification: through org.freedesktop.Notifications on the session bus
// (Linux), as the tray's message (Windows). Never waits for the desktop: when nothing shows
// it, `unavailable` is called with the reason, at once or later on the calling thread. GUI
// thread only.
void show_notification(const QString& summary, const QString& body,
                       std::function<void(const QString& reason)> unavailable);

// Keeps the machine awake while it lives: the session's org.freedesktop.ScreenSaver Inhibit,
// and logind's "sleep" inhibitor on the system bus where there is one (Linux);
// SetThreadExecutionState (Windows). Never waits for the desktop: what no service grants is
// simply not held, and a grant that arrives after the lock has gone is handed back at once.
// Created and destroyed on the GUI thread.
struct WakeLockState;
class WakeLock
{
public:
    explicit WakeLock(const QString& reason);
    ~WakeLock();
    WakeLock(const WakeLock&) = delete;
    WakeLock& operator=(const WakeLock&) = delete;

private:
    std::shared_ptr<WakeLockState> m_state;
};

// --- Fonts -------------------------------------------------------------------------------

// Font file for the title text: "C:/Windows/Fonts/times.ttf" on Windows, elsewhere the file
// fontconfig matches for "Times New Roman". Empty when nothing matches.
QString title_font_path();

// --- Call chains and faults --------------------------------------------------------------

// Return addresses of the calling thread's call chain, innermost first; nothing resolved,
// so this is cheap enough for every error raised. `skip` leaves out that many frames above
// the caller.
std::vector<void*> capture_stack(int skip = 0);

// One line per frame, "  at function (file:line)" where the build has debug information,
// else "  at function+0x1f (module)"; resolved now, outside any fault handler.
QString describe_stack(const std::vector<void*>& frames);

// capture_stack then describe_stack.
QString capture_stack_trace(int skip = 0);

// Readable C++ type name from typeid(...).name().
QString demangled_type_name(const char* name);

// The calling thread's name as the system records it (Linux cuts names at 15 bytes);
// empty when it has none.
QString current_thread_name();

// Installs handlers for fatal native faults that append a report (the fault's name, the
// thread and a stack trace of raw frames) to the already open file descriptor, then let the
// process die as it would have. Only async-signal-safe calls run inside the handler.
void install_fault_handler(int fd);

// Readies the calling thread for the fault handler for as long as it lives: room of its own
// to report a stack overflow (an alternate signal stack; a stack guarantee on Windows) and
// the thread's full name for the report. Created and destroyed on that thread.
class ThreadFaultScope
{
public:
    explicit ThreadFaultScope(const QString& name);
    ~ThreadFaultScope();
    ThreadFaultScope(const ThreadFaultScope&) = delete;
    ThreadFaultScope& operator=(const ThreadFaultScope&) = delete;

private:
    void* m_stack = nullptr;
};

} // namespace kvs::platform
