#pragma once

// What a command-line run says, from any thread: the page's log lines on standard error, with
// a progress line beside them when standard error is a terminal, or one JSON object a line on
// standard output for a program that reads it. Every line also goes to the session log.

#include "core/job_types.h"
#include "core/run_tracker.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>

namespace spdlog {
class logger;
}

namespace kvs::cli {

class Reporter
{
public:
    // Progress lines at most this often.
    static constexpr qint64 PROGRESS_EVERY_MS = 500;

    // `terminal`: whether `err` is a terminal (the progress line is only drawn on one).
    Reporter(bool json, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr,
             std::shared_ptr<spdlog::logger> logger = nullptr);

    void log(const QString& text);
    void step(int percent, const QString& text);
    void run(const RunProgress& run);
    void output(const QString& path);
    void done(const QString& message);
    void failed(const QString& message, const QString& report = QString());
    // Draws what came since the line was last drawn once it is due; called on a timer, so the
    // last news shows even when nothing follows it for a while.
    void tick();

    LogFn log_fn();
    ProgressFn progress_fn();

private:
    void _event(const char* kind, const QString& key, const QString& text);
    void _progress_line();
    void _clear_progress_line();
    void _end_progress_line();
    void _write(std::FILE* stream, const QByteArray& bytes);

    std::mutex m_mutex;
    bool m_json;
    bool m_terminal;
    std::FILE* m_out;
    std::FILE* m_err;
    std::shared_ptr<spdlog::logger> m_logger;
    RunTracker m_tracker;
    int m_percent = 0;
    QString m_step_text;
    QElapsedTimer m_since_line;
    bool m_line_shown = false;
    QByteArray m_drawn;   // the progress line as last drawn
    bool m_stale = false; // news since it was drawn
    QSet<QString> m_outputs;
    QString m_last_line;
};

} // namespace kvs::cli
