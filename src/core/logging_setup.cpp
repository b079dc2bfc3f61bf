/*
 * Sets up the application's logger and writes numbered step records through it. configure_logging
 * prunes old files first, then gives the one registered logger a session file and, on request, a
 * debug file. Each file is a LogFile sink that throws when a write fails; spdlog catches that and
 * passes the message to the error handler installed here. StepLogger sits on top and formats each
 * step or failure as text before logging it.
 */
#include "core/logging_setup.h"

#include "core/file_names.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kvs {

namespace {

// Level names as the logs have always shown them (spdlog's own are "warning", "critical").
class LevelName final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name = _name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    // spdlog clones a formatter together with its custom flags, so each copy needs its own
    // LevelName.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }

private:
    static std::string_view _name(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
        }
    }
};

std::unique_ptr<spdlog::formatter> _formatter(const char* pattern)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string(platform::line_end()));
    // The flag must be added before set_pattern, which compiles the pattern and looks up custom
    // flags as it goes.
    formatter->add_flag<LevelName>('*').set_pattern(pattern);
    return formatter;
}

// A log file opened by the platform layer, so that any path opens (spdlog's own file sink
// takes a narrow name, which Windows reads in its ANSI code page).
class LogFile final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    LogFile(const QString& path, bool truncate)
        : m_file(platform::open_log_file(path, truncate))
    {
        if (!m_file) {
            // Saved at once, since the calls that build the message may change errno.
            const int error = errno;
            throw Error(QStringLiteral("Could not open log file %1: %2")
                            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
        }
    }

    // m_file is not null here: the constructor throws when the open fails, and then no destructor
    // runs.
    ~LogFile() override { std::fclose(m_file); }

    // A copy would close the same FILE a second time.
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

protected:
    // base_sink calls this and flush_ with its mutex held, so neither takes a lock.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (std::fwrite(formatted.data(), 1, formatted.size(), m_file) != formatted.size()) {
            const int error = errno;
            // The stream's error mark stays set until cleared; clearing it lets the next record be
            // judged on its own.
            std::clearerr(m_file);
            spdlog::throw_spdlog_ex("writing a log record failed", error);
        }
    }

    void flush_() override
    {
        if (std::fflush(m_file) != 0) {
            const int error = errno;
            std::clearerr(m_file);
            spdlog::throw_spdlog_ex("flushing a log file failed", error);
        }
    }

private:
    std::FILE* m_file;
};

std::shared_ptr<LogFile> _file_sink(const QString& path, bool truncate)
{
    return std::make_shared<LogFile>(path, truncate);
}

QString _quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes go first. In the other order, the backslash put before a quote would itself be
    // doubled, and the quote would end the text early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString _detail_value(const StepValue& value)
{
    struct Visitor
    {
        // Text alone is quoted, so the text "5" and the number 5 remain distinguishable in a
        // record.
        QString operator()(const QString& text) const { return _quoted(text); }
        QString operator()(std::int64_t number) const { return numbers::integer(number); }
        QString operator()(double number) const { return QString::fromStdString(numbers::shortest_repr(number)); }
        QString operator()(bool flag) const { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
    };
    return std::visit(Visitor{}, value);
}

QString _step_number(int number)
{
    // Integer text, no locale involved; at least three digits.
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

} // namespace

std::string log_text(const QString& text)
{
    return text.toStdString();
}

// Names are not looked at: every old file directly in the folder goes, whatever its kind, so pass
// only a folder whose files may all be lost. Subfolders are not entered.
int prune_folder(const QString& folder, std::chrono::seconds max_age)
{
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-max_age.count());
    // Regular files only: no sockets, pipes or devices.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    int deleted = 0;
    for (const QFileInfo& entry : entries) {
        // Anything that goes wrong with one entry (held open, vanished, no access) skips it.
        const QDateTime modified = entry.lastModified();
        // A file without a readable time is kept, as is one exactly at the cutoff. With an age of
        // 14400 seconds at noon, a file from 07:59:59 goes and one from 08:00:00 stays.
        if (!modified.isValid() || modified >= cutoff) {
            continue;
        }
        if (QFile::remove(entry.absoluteFilePath())) {
            ++deleted;
        }
    }
    return deleted;
}

int prune_old_logs(std::chrono::seconds max_age)
{
    ensure_resource_dirs();
    return prune_folder(LOG_DIR, max_age);
}

QString session_log_path(const QString& program)
{
    // Hyphens stand between the time parts because Windows refuses a colon in a file name. Two
    // calls within one second give the same path; claim_session_log resolves that with a number.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return LOG_DIR + QLatin1Char('/') + program + QLatin1Char('_') + stamp + QStringLiteral(".log");
}

QString claim_session_log(const QString& program)
{
    ensure_resource_dirs();
    const QString first = session_log_path(program);
    const QString stem = first.chopped(4); // ".log"
    QString last_error;
    for (int index = 1; index <= MAX_NAME_INDEX; ++index) {
        // The first try has no number, so the sequence is "name.log", "name_2.log", "name_3.log".
        QString path = index == 1 ? first : stem + QLatin1Char('_') + numbers::integer(index) + QStringLiteral(".log");
        // Created, not looked for: between a look and a create another process could take the name.
        QFile file(path);
        // NewOnly makes the open fail if the file exists. On success the file is closed on return
        // and stays behind empty, holding the name until the logger opens it.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return path;
        }
        last_error = file.errorString();
        if (!QFileInfo::exists(path)) {
            break; // not taken: the folder refuses it
        }
    }
    throw Error(QStringLiteral("Could not create a session log beside %1: %2").arg(native_path(first), last_error));
}

std::shared_ptr<spdlog::logger> configure_logging(const QString& session_file, bool debug_log)
{
    ensure_resource_dirs();
    // The count is kept for later, as the logger has no file to report it to yet.
    const int pruned = prune_old_logs();

    std::shared_ptr<spdlog::logger> logger = spdlog::get(LOGGER_NAME);
    // A repeated call reuses the logger, so holders of the pointer keep a working one; registering
    // the same name twice would throw.
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(LOGGER_NAME);
        spdlog::register_logger(logger);
    }
    logger->set_level(spdlog::level::debug);
    // Without this a second call would add to the old sinks and write records twice. spdlog does
    // not lock the sink list, so call this while no other thread is logging.
    logger->sinks().clear();

    const QString session_path = session_file.isEmpty() ? session_log_path(QStringLiteral("korvessa")) : session_file;
    const QString debug_path = LOG_DIR + QStringLiteral("/latest-debug.log");

    // Opened without truncating, so whatever a claimed session file already holds is kept.
    auto session = _file_sink(session_path, false);
    session->set_level(spdlog::level::info);
    session->set_formatter(_formatter("%Y-%m-%d %H:%M:%S,%e [%*] %v"));
    logger->sinks().push_back(session);

    if (debug_log) {
        // Truncated on opening, since the name is fixed: the file holds the latest debug session
        // only.
        auto debug = _file_sink(debug_path, true);
        debug->set_level(spdlog::level::debug);
        debug->set_formatter(_formatter("%Y-%m-%d %H:%M:%S,%e [%*] %n:%# %v"));
        logger->sinks().push_back(debug);
    }

    // Trace is the lowest level, so every record is flushed as it is written and does not wait in
    // the stdio buffer if the process dies.
    logger->flush_on(spdlog::level::trace);
    // A record that cannot be written is reported and dropped; later ones are tried again.
    logger->set_error_handler([](const std::string& message) {
        const std::string line = "korvessa: could not write a log record: " + message + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    });

    SPDLOG_LOGGER_INFO(logger, "Korvessa session started.");
    // The age in this text is a literal, while the one applied is the default of prune_old_logs;
    // change them together.
    SPDLOG_LOGGER_INFO(logger, "Pruned {} log file(s) older than four hours.", pruned);
    SPDLOG_LOGGER_INFO(logger, "Log file: {}", log_text(native_path(session_path)));
    if (debug_log) {
        SPDLOG_LOGGER_INFO(logger, "Debug log: {}", log_text(native_path(debug_path)));
    }
    return logger;
}

StepLogger::StepLogger(std::shared_ptr<spdlog::logger> logger)
    : m_logger(std::move(logger))
{
}

// A record reads: [STEP 001] OK: Load | count=3 name="a b" | next=Probe. The details and next
// parts are left out when empty.
void StepLogger::step(const QString& name, const QString& next, const StepDetails& details)
{
    ++m_counter;
    QString text = QStringLiteral("[STEP %1] OK: %2").arg(_step_number(m_counter), name);
    if (!details.empty()) {
        QStringList pairs;
        for (const auto& [key, value] : details) {
            pairs << key + QLatin1Char('=') + _detail_value(value);
        }
        text += QStringLiteral(" | ") + pairs.join(QLatin1Char(' '));
    }
    if (!next.isEmpty()) {
        text += QStringLiteral(" | next=") + next;
    }
    // Passed as an argument, not as the format, so braces in a name or detail are printed as they
    // are.
    SPDLOG_LOGGER_INFO(m_logger, "{}", log_text(text));
}

void StepLogger::fail(const QString& name, const std::exception& error)
{
    // Uses the number the step would have had but does not advance the counter: after steps 001
    // and 002 a failure shows 003, and so does the next step that succeeds.
    const QString text =
        QStringLiteral("[STEP %1] FAILED: %2: %3").arg(_step_number(m_counter + 1), name, error_message(error));
    QString report = error_report(error);
    // The formatter ends only the record with the platform's line end, so breaks inside the report
    // are converted here to match.
    report.replace(QLatin1Char('\n'), QString::fromLatin1(platform::line_end()));
    SPDLOG_LOGGER_ERROR(m_logger, "{}{}{}", log_text(text), platform::line_end(), log_text(report));
}

} // namespace kvs
