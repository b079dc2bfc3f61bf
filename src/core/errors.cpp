#include "core/errors.h"

#include "platform/platform.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kvs {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_trace(platform::capture_stack_trace(1))
{
}

CancelledError::CancelledError()
    : MediaError(QStringLiteral("Process cancelled."))
{
}

QString Error::message() const
{
    return QString::fromUtf8(what());
}

QString error_kind(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString error_message(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString error_report(const std::exception& error)
{
    QString trace;
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        trace = own->trace();
    } else {
        trace = platform::capture_stack_trace(1);
    }
    QString report = QStringLiteral("Call chain (innermost first):\n");
    report += trace;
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
        return QStringLiteral("Call chain (innermost first):\n") + platform::capture_stack_trace(1)
               + QStringLiteral("\nunknown exception: (not derived from std::exception)");
    }
    return QString();
}

} // namespace kvs
