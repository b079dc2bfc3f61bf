#pragma once

// The application logger "korvessa" with its two files (session log, debug log), pruning of
// the logs folder, and numbered step lines.
//
// Log through the SPDLOG_LOGGER_* macros so the debug log shows the statement's line, and
// pass every text as an argument: SPDLOG_LOGGER_INFO(logger, "Tab: {}", log_text(label)).

#include "core/errors.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace spdlog {
class logger;
}

namespace kvs {

inline constexpr const char* LOGGER_NAME = "korvessa";

// UTF-8 text of a QString for a log record.
std::string log_text(const QString& text);

// "{logs folder}/{program}_{yyyy-MM-dd_HH-mm-ss}.log": where a session's log goes.
QString session_log_path(const QString& program);

// session_log_path(program), created empty here and now, exclusively: a process started in the
// same second as another gets "{program}_{time}_2.log" (then _3 ...), so no two runs write one
// log, however close they start. Raises kvs::Error when no name can be created.
QString claim_session_log(const QString& program);

// Prunes, opens both log files, writes the four opening lines and returns the logger. The
// session log is `session_file`, or the desktop's own session_log_path("korvessa") when empty.
// Without `debug_log` only the session log is written, so processes running side by side
// leave "latest-debug.log" to the desktop. Raises kvs::Error when a log file cannot be opened.
std::shared_ptr<spdlog::logger> configure_logging(const QString& session_file = QString(), bool debug_log = true);

// Deletes regular files directly inside the logs folder last modified before now minus
// `max_age`; sub-folders are never looked at. Returns the number deleted; never reports.
int prune_old_logs(std::chrono::seconds max_age = std::chrono::hours(4));

// The same rule on any folder, without creating the resources tree first (the bootstrap's
// own pass, before anything else exists).
int prune_folder(const QString& folder, std::chrono::seconds max_age);

// One detail of a step line; text values are written in quotes.
using StepValue = std::variant<QString, std::int64_t, double, bool>;
using StepDetails = std::vector<std::pair<QString, StepValue>>;

// Numbered step lines "[STEP 001] OK: name | k=v | next=...", at INFO; a failed step at ERROR.
class StepLogger
{
public:
    explicit StepLogger(std::shared_ptr<spdlog::logger> logger);

    void step(const QString& name, const QString& next = QString(), const StepDetails& details = {});
    // The error being handled: message on the step line, its report on the lines below.
    void fail(const QString& name, const std::exception& error);

    int counter() const { return m_counter; }
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

private:
    std::shared_ptr<spdlog::logger> m_logger;
    int m_counter = 0;
};

} // namespace kvs
