#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace kvs {

// Base of every error the application raises. It records the call chain at the point of
// construction, so a report shows where the error arose rather than where it was caught.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message);

    QString message() const;
    const QString& trace() const { return m_trace; }

private:
    QString m_trace;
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

// The one cancellation error, raised by the runner and by throw_if_cancelled(): "Process
// cancelled.". A MediaError, since a cancelled tool run is one.
class CancelledError : public MediaError
{
public:
    CancelledError();
};

// Demangled type name of an exception object.
QString error_kind(const std::exception& error);

// The error's message as text (UTF-8 for std::exception::what()).
QString error_message(const std::exception& error);

// Call chain (where the error arose, or else where it was caught), then "{kind}: {message}".
QString error_report(const std::exception& error);
QString error_report(std::exception_ptr error);

} // namespace kvs
