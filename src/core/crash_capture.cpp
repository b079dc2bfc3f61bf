#include "core/crash_capture.h"

#include "core/errors.h"
#include "core/logging_setup.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kvs {

namespace {

struct CrashCapture
{
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    QString crash_log;
    QFile* fault_log = nullptr; // open until the process ends
    std::thread::id main_thread;
    std::terminate_handler previous_terminate = nullptr;
    std::atomic<bool> installed{false};
};

// Never destroyed: hooks may run while static destructors do.
CrashCapture& _capture()
{
    static auto* capture = new CrashCapture;
    return *capture;
}

void _print_stderr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    if (!text.endsWith(QLatin1Char('\n'))) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

QString _report(const std::exception_ptr& error)
{
    try {
        return error_report(error);
    } catch (...) {
        return QStringLiteral("(no report: forming it failed)");
    }
}

// The thread's full name as the program set it (the QThread object name; the system keeps
// only 15 bytes of it on Linux), else whatever the system knows.
QString _thread_name()
{
    if (const QThread* thread = QThread::currentThread()) {
        QString name = thread->objectName();
        if (!name.isEmpty()) {
            // A copy of the thread's own: the text outlives the QThread when the job's owner
            // deletes it first.
            name.detach();
            return name;
        }
    }
    return platform::current_thread_name();
}

QString _thread_source(const QString& name)
{
    return QStringLiteral("thread ") + (name.isEmpty() ? QStringLiteral("<unknown>") : name);
}

// Exceptions that escape a thread nobody guarded (or a noexcept boundary) end in terminate:
// record them before the standard handler has its say.
[[noreturn]] void _terminate_hook()
{
    if (std::exception_ptr error = std::current_exception()) {
        write_crash(current_crash_source(), error);
    }
    std::terminate_handler previous = _capture().previous_terminate;
    if (previous) {
        previous();
    }
    std::abort();
}

} // namespace

bool exception_logging_installed()
{
    return _capture().installed.load();
}

QString native_line_ends(QString text)
{
    text.replace(QLatin1Char('\n'), QString::fromLatin1(platform::line_end()));
    return text;
}

QString current_crash_source()
{
    CrashCapture& capture = _capture();
    bool main = false;
    if (capture.installed.load()) {
        main = std::this_thread::get_id() == capture.main_thread;
    } else if (const QCoreApplication* app = QCoreApplication::instance()) {
        main = QThread::currentThread() == app->thread();
    }
    if (main) {
        return QStringLiteral("main thread");
    }
    return _thread_source(_thread_name());
}

void write_crash(const QString& source, const std::exception_ptr& error)
{
    try {
        const QString header = QStringLiteral("Unhandled exception from ") + source;
        const QString report = _report(error);
        CrashCapture& capture = _capture();
        std::lock_guard<std::mutex> lock(capture.mutex);
        if (!capture.installed.load() || !capture.logger) {
            _print_stderr(header + QStringLiteral(":\n") + report);
            return;
        }
        SPDLOG_LOGGER_CRITICAL(capture.logger, "{}",
                               log_text(native_line_ends(header + QStringLiteral(":\n") + report)));

        QFile file(capture.crash_log);
        const QByteArray text = native_line_ends(header + QStringLiteral("\n\n") + report + QLatin1Char('\n')).toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
            || !file.flush()) {
            _print_stderr(QStringLiteral("Could not write the crash log %1: %2")
                              .arg(QDir::toNativeSeparators(capture.crash_log), file.errorString()));
            _print_stderr(header + QStringLiteral(":\n") + report);
        }
    } catch (...) {
        std::fputs("korvessa: writing a crash report failed\n", stderr);
        std::fflush(stderr);
    }
}

void handle_uncaught(const QString& source, const std::exception_ptr& error)
{
    write_crash(source, error);
    _print_stderr(QStringLiteral("Unhandled exception from ") + source + QStringLiteral(":\n") + _report(error));
}

void main_thread_hook(const std::exception_ptr& error)
{
    handle_uncaught(QStringLiteral("main thread"), error);
}

void install_exception_logging(const std::shared_ptr<spdlog::logger>& logger, const QString& log_dir)
{
    CrashCapture& capture = _capture();
    const QString crash_log = log_dir + QStringLiteral("/latest-crash.log");
    const QString fault_log = log_dir + QStringLiteral("/latest-faulthandler.log");
    {
        std::lock_guard<std::mutex> lock(capture.mutex);
        capture.logger = logger;
        capture.crash_log = crash_log;
        capture.main_thread = std::this_thread::get_id();
        if (!capture.installed.exchange(true)) {
            capture.previous_terminate = std::set_terminate(_terminate_hook);
        }
    }

    // Opened now so that nothing has to be opened or allocated when a fault strikes.
    if (!capture.fault_log) {
        auto* file = new QFile(fault_log);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            const QString reason = file->errorString();
            delete file;
            throw Error(
                QStringLiteral("Could not open the fault log %1: %2").arg(QDir::toNativeSeparators(fault_log), reason));
        }
        capture.fault_log = file;
        platform::install_fault_handler(file->handle());
    }

    SPDLOG_LOGGER_INFO(logger, "Exception logging installed. crash_log={} fault_log={}",
                       log_text(QDir::toNativeSeparators(crash_log)), log_text(QDir::toNativeSeparators(fault_log)));
}

void run_guarded_thread_body(const std::function<void()>& body)
{
    const QString name = _thread_name();
    // A fault in the body (a stack overflow too) still leaves its report, under this name.
    const platform::ThreadFaultScope fault_scope(name);
    try {
        body();
    } catch (...) {
        handle_uncaught(_thread_source(name), std::current_exception());
    }
}

} // namespace kvs
