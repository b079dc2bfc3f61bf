#pragma once

// The only place that knows which operating system we run on. Everything here has a
// Windows form and a Linux form; callers never test the platform themselves.

#include <QString>

#include <optional>

class QProcess;

namespace kvs::platform {

// Full path of the running executable, links resolved. Works before QCoreApplication exists.
QString executable_path();

// Line end of text files written by the application: CR LF on Windows, LF elsewhere.
const char* line_end();

// File name of an FFmpeg tool in the resources "bin" folder: "ffmpeg.exe" on Windows,
// "ffmpeg" elsewhere.
QString tool_file_name(const QString& tool);

// The system-wide fallback location of a tool ("C:\ffmpeg\bin\ffmpeg.exe" on Windows);
// nothing on other systems.
std::optional<QString> tool_fallback_path(const QString& tool);

// Prepares a child process before start (no console window on Windows).
void prepare_child_process(QProcess& process);

// Exit code of an ended child as the system reports it: on Linux a child ended by signal N
// gives -N; on Windows the process's own exit code.
int child_exit_code(const QProcess& process);

// Font file for the title text: "C:/Windows/Fonts/times.ttf" on Windows, elsewhere the file
// fontconfig matches for "Times New Roman". Empty when nothing matches.
QString title_font_path();

// Human-readable call chain of the calling thread, innermost frame first, one frame per
// line. `skip` leaves out that many frames above the caller.
QString capture_stack_trace(int skip = 0);

// The calling thread's name as the system records it (Linux cuts names at 15 bytes);
// empty when it has none.
QString current_thread_name();

// Installs handlers for fatal native faults that append a report (the fault's name and a
// stack trace) to the already open file descriptor, then let the process die as it would
// have. Only async-signal-safe calls run inside the handler.
void install_fault_handler(int fd);

} // namespace kvs::platform
