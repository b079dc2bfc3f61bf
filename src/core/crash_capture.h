#pragma once

// Crash capture: errors that escape an event handler, a thread body or start-up itself are
// written to both logs and to "latest-crash.log"; fatal native faults go to
// "latest-faulthandler.log".

#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace spdlog {
class logger;
}

namespace kvs {

// Installs the main-thread hook, the thread hook and the fault handler, then logs
// "Exception logging installed. ...". Called once at start-up, before the application object.
void install_exception_logging(const std::shared_ptr<spdlog::logger>& logger, const QString& log_dir);

// True once install_exception_logging has run.
bool exception_logging_installed();

// Writes the crash of `error` from `source` ("main thread", "thread KVS-run_pipeline"):
// a CRITICAL record in both logs and "latest-crash.log" rewritten. Before installation, or
// when writing fails, the report goes to standard error instead. Never throws.
void write_crash(const QString& source, const std::exception_ptr& error);

// Writes the crash of `error` from `source` and prints the report on standard error. Does
// not end the program.
void handle_uncaught(const QString& source, const std::exception_ptr& error);

// The main-thread hook: handle_uncaught as "main thread".
void main_thread_hook(const std::exception_ptr& error);

// A report's text with the system's line ends, as the crash files are written.
QString native_line_ends(QString text);

// Source text of the calling thread: "main thread" on the GUI thread, else "thread {name}"
// with the QThread object name in full, or the system's name for a thread without one
// ("thread <unknown>" when neither exists).
QString current_crash_source();

// Runs a thread's body; anything that escapes it is written as the crash of
// "thread {name}" and printed on standard error, then this returns (the thread ends, the
// program goes on). While the body runs, a native fault in it (a stack overflow too) is
// reported under the same name.
void run_guarded_thread_body(const std::function<void()>& body);

} // namespace kvs
