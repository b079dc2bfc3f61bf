/*
 * Turns a run's news into terminal text or JSON lines, and passes part of it to the session
 * logger. The calls that report or draw lock m_mutex and the private helpers rely on that lock,
 * which is not recursive, so a helper must not call back into them. In text mode step() and run()
 * store their news and _progress_line() decides when it is drawn. Log lines and the progress line
 * share one stream, so the line is erased before text is written and put back after it.
 */
#include "cli/reporter.h"

#include "core/logging_setup.h"
#include "core/numbers.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <spdlog/spdlog.h>

#include <utility>

namespace kvs::cli {

namespace {

// Erases the terminal line the cursor is on.
constexpr char CLEAR_LINE[] = "\r\x1b[K";

} // namespace

// JSON output switches the progress line off, even on a terminal.
Reporter::Reporter(bool json, bool terminal, std::FILE* out, std::FILE* err, std::shared_ptr<spdlog::logger> logger)
    : m_json(json)
    , m_terminal(terminal && !json)
    , m_out(out)
    , m_err(err)
    , m_logger(std::move(logger))
{
}

void Reporter::_write(std::FILE* stream, const QByteArray& bytes)
{
    // Flushed at once, so a reader at the other end of a pipe gets each line as it is written.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void Reporter::_event(const char* kind, const QString& key, const QString& text)
{
    QJsonObject object{{QStringLiteral("event"), QLatin1String(kind)}};
    if (!key.isEmpty()) {
        object.insert(key, text);
    }
    _write(m_out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Reporter::_clear_progress_line()
{
    // m_drawn is kept, so log() can put the same line back below its text.
    if (m_line_shown) {
        _write(m_err, QByteArray(CLEAR_LINE));
        m_line_shown = false;
    }
}

void Reporter::log(const QString& text)
{
    const std::lock_guard lock(m_mutex);
    if (m_logger) {
        SPDLOG_LOGGER_INFO(m_logger, "{}", log_text(text));
    }
    if (m_json) {
        _event("log", QStringLiteral("text"), text);
        return;
    }
    _clear_progress_line();
    _write(m_err, (text + QLatin1Char('\n')).toUtf8());
    m_last_line = text;
    // Under the log line: anew when it is due, else as it was, so what it says changes at most
    // twice a second however fast the log lines come.
    _progress_line();
    // _progress_line() draws nothing when under 500 ms have passed or nothing is new; the old text
    // then goes back. m_drawn is empty before the first draw and after the end.
    if (!m_line_shown && !m_drawn.isEmpty()) {
        _write(m_err, QByteArray(CLEAR_LINE) + m_drawn);
        m_line_shown = true;
    }
}

// The run is over: the line is never drawn again.
void Reporter::_end_progress_line()
{
    // Two ways lead to a redraw: _progress_line() stops at m_terminal, and log() stops at the
    // empty m_drawn. Both are closed here, so a late log line or tick brings nothing back.
    m_terminal = false;
    m_drawn.clear();
}

void Reporter::tick()
{
    const std::lock_guard lock(m_mutex);
    if (m_stale) {
        _progress_line();
    }
}

void Reporter::step(int percent, const QString& text)
{
    const std::lock_guard lock(m_mutex);
    m_percent = percent;
    m_step_text = text;
    m_stale = true;
    if (m_json) {
        QJsonObject object{{QStringLiteral("event"), QStringLiteral("progress")},
                           {QStringLiteral("percent"), percent},
                           {QStringLiteral("text"), text}};
        // Steps are written each time, without the limit that run() keeps.
        _write(m_out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        return;
    }
    _progress_line();
}

void Reporter::run(const RunProgress& run)
{
    const std::lock_guard lock(m_mutex);
    if (const std::optional<int> value = RunTracker::bar_value(run, m_percent)) {
        m_percent = *value;
    }
    m_tracker.update(run);
    m_stale = true;
    if (m_json) {
        // The percent and the tracker are updated above, so a snapshot dropped here still counts
        // in the next one written. Calls at 0, 200 and 520 ms write the first and the third.
        if (m_since_line.isValid() && m_since_line.elapsed() < PROGRESS_EVERY_MS) {
            return;
        }
        m_since_line.start();
        QJsonObject object{{QStringLiteral("event"), QStringLiteral("progress")},
                           {QStringLiteral("percent"), m_percent},
                           {QStringLiteral("text"), m_step_text},
                           {QStringLiteral("file"), run.file}};
        if (run.count > 0) {
            object.insert(QStringLiteral("index"), run.index);
            object.insert(QStringLiteral("count"), run.count);
        }
        if (const std::optional<double> left = m_tracker.seconds_left()) {
            object.insert(QStringLiteral("seconds_left"), *left);
        }
        _write(m_out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        return;
    }
    _progress_line();
}

// "{percent} % {step} — {file} — {k} of {n} — about {t} left", redrawn in place.
void Reporter::_progress_line()
{
    if (!m_terminal) {
        return;
    }
    // An invalid timer means nothing was drawn yet, so the first news shows at once. News that
    // comes too early leaves m_stale set, and tick() draws it later.
    if (!m_stale || (m_since_line.isValid() && m_since_line.elapsed() < PROGRESS_EVERY_MS)) {
        return;
    }
    m_since_line.start();
    m_stale = false;
    QStringList parts{numbers::integer(m_percent) + QStringLiteral(" %")};
    if (!m_step_text.isEmpty()) {
        parts << m_step_text;
    }
    const QString run = m_tracker.text();
    if (!run.isEmpty()) {
        parts << run;
    }
    m_drawn = parts.join(QStringLiteral(" \u2014 ")).toUtf8();
    _write(m_err, QByteArray(CLEAR_LINE) + m_drawn);
    m_line_shown = true;
}

void Reporter::output(const QString& path)
{
    const std::lock_guard lock(m_mutex);
    // One absolute, cleaned spelling serves as the key, so "a.mp4" and "x/../a.mp4" count as one
    // output.
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    // The workflow may say it wrote what the output tracker already reported.
    if (m_outputs.contains(shown)) {
        return;
    }
    m_outputs.insert(shown);
    if (m_logger) {
        SPDLOG_LOGGER_INFO(m_logger, "Written: {}", log_text(shown));
    }
    if (m_json) {
        _event("output", QStringLiteral("path"), shown);
    }
}

void Reporter::done(const QString& message)
{
    const std::lock_guard lock(m_mutex);
    if (m_logger) {
        SPDLOG_LOGGER_INFO(m_logger, "{}", log_text(message));
    }
    if (m_json) {
        _event("done", QStringLiteral("message"), message);
        return;
    }
    _clear_progress_line();
    _end_progress_line();
    // A workflow whose last line is its result says it once.
    if (!message.isEmpty() && message != m_last_line) {
        _write(m_err, (message + QLatin1Char('\n')).toUtf8());
    }
}

void Reporter::failed(const QString& message, const QString& report)
{
    const std::lock_guard lock(m_mutex);
    if (m_logger) {
        // The report goes only to the session log; the terminal and the JSON event get the message
        // alone.
        SPDLOG_LOGGER_ERROR(m_logger, "ERROR: {}",
                            log_text(report.isEmpty() ? message : message + QStringLiteral("\n\n") + report));
    }
    if (m_json) {
        _event("failed", QStringLiteral("message"), message);
        return;
    }
    _clear_progress_line();
    _end_progress_line();
    _write(m_err, (QStringLiteral("ERROR: ") + message + QLatin1Char('\n')).toUtf8());
}

LogFn Reporter::log_fn()
{
    // The function holds a bare pointer to this reporter, which must outlive it.
    return [this](const QString& text) { log(text); };
}

ProgressFn Reporter::progress_fn()
{
    return ProgressFn([this](int percent, const QString& text) { step(percent, text); },
                      [this](const RunProgress& progress) { run(progress); },
                      [this](const QString& path) { output(path); });
}

} // namespace kvs::cli
