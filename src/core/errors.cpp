#include "core/errors.h"

#include "platform/platform.h"

#include <typeinfo>

namespace kvs {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_frames(platform::capture_stack(1))
{
}

QString Error::trace() const
{
    return platform::describe_stack(m_frames);
}

CancelledError::CancelledError()
    : MediaError(QStringLiteral("Process cancelled."))
{
}

QString Error::message() const
{
    return QString::fromUtf8(what());
}

namespace {

// Functions, not constants: a report may be formed while static destructors run.
QString _own_heading()
{
    return QStringLiteral("Call chain (innermost first):\n");
}

QString _caught_heading()
{
    return QStringLiteral("Call chain where the error was caught (innermost first):\n");
}

} // namespace

QString error_kind(const std::exception& error)
{
    return platform::demangled_type_name(typeid(error).name());
}

QString error_message(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString error_report(const std::exception& error)
{
    QString report;
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        report = _own_heading() + own->trace();
    } else {
        report = _caught_heading() + platform::capture_stack_trace(1);
    }
    if (!report.endsWith(QLatin1Char('\n'))) {
        report += QLatin1Char('\n');
    }
    report += error_kind(error) + QStringLiteral(": ") + error_message(error);
    return report;
}

QString error_report(std::exception_ptr error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return error_report(e);
    } catch (...) {
        return _caught_heading() + platform::capture_stack_trace(1)
            + QStringLiteral("\nunknown exception: (not derived from std::exception)");
    }
    return QString();
}

} // namespace kvs
