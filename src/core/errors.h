#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvs {

// Base of every error the application raises. It records the call chain at the point of
// construction, so a report shows where the error arose rather than where it was caught.
// Only the return addresses are kept; names and lines are looked up when a report asks.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message);

    QString message() const;
    // The recorded chain, one "  at ..." line per frame, innermost first.
    QString trace() const;

private:
    std::vector<void*> m_frames;
};

// A problem the user can fix, worded for them ("Select a valid source folder.").
class WorkflowError : public Error
{
public:
    using Error::Error;
};

// The error of the media layer: a failed, timed-out or cancelled tool run, probe output that
// is not JSON. Its text is shown to the user.
class MediaError : public Error
{
public:
    using Error::Error;
};

// A tool run stopped at its time-out: "Process timed out after {seconds} seconds.".
class TimeoutError : public MediaError
{
public:
    using MediaError::MediaError;
};

// The one cancellation error, raised by the runner and by throw_if_cancelled(): "Process
// cancelled.". A MediaError, since a cancelled tool run is one.
class CancelledError : public MediaError
{
public:
    CancelledError();
};

// Runs `body`; a failed tool run or probe in it (not a Stop) comes back with `name` in front,
// so a batch says which of its files failed: "clip.mp4: Command failed with exit code 1.".
template <typename Body>
decltype(auto) naming_file(const QString& name, Body&& body)
{
    try {
        return body();
    } catch (const CancelledError&) {
        throw;
    } catch (const MediaError& error) {
        throw MediaError(QStringLiteral("%1: %2").arg(name, error.message()));
    }
}

// Demangled type name of an exception object.
QString error_kind(const std::exception& error);

// The error's message as text (UTF-8 for std::exception::what()).
QString error_message(const std::exception& error);
// The same for a caught error; "Unknown error" for one not derived from std::exception.
QString error_message(const std::exception_ptr& error);

// The call chain, then "{kind}: {message}". For our own errors the chain is where the error
// arose; for any other it can only be where it was caught, and the heading says so.
QString error_report(const std::exception& error);
QString error_report(const std::exception_ptr& error);

// The most lines of the trace a user is shown.
inline constexpr int SHORT_TRACE_LINES = 8;

// One line of a chain as the user reads it: "  at kvs::encode_merge::run_pipeline
// (encode_merge_pipeline.cpp:241)" for a frame of this program's own code with its source
// line, the parameter lists left out; nothing for any other frame (the standard library,
// Qt, the system, a frame without debug information).
std::optional<QString> own_frame_line(const QString& frame_line);

// Where the error arose as the user is shown it after a failed job: the program's own
// frames of the chain (one frame a line, as Error::trace gives it), innermost first, at most
// SHORT_TRACE_LINES. The crash capture keeps the whole chain (error_report).
QString short_trace(const QString& chain);
// The same for an error: its recorded chain, or where it is caught for an error of another kind.
QString short_trace(const std::exception_ptr& error);

} // namespace kvs
