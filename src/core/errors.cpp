#include "core/errors.h"

#include "platform/platform.h"

#include <QRegularExpression>
#include <QStringList>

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

// A demangled name without its parameter lists, for reading:
// "kvs::a::run(QString const&)::{lambda(int)#1}::operator()(int) const" becomes
// "kvs::a::run::{lambda#1}::operator()". A parenthesis group right after a name, a template's
// ">" or another group is a parameter list; "operator()" and "(anonymous namespace)" stay.
QString _without_parameters(const QString& function)
{
    // A copy of a function split by the compiler is still that function; ABI tags tell the
    // reader nothing.
    static const QRegularExpression tags(QStringLiteral(" \\[clone [^\\]]*\\]|\\[abi:[^\\]]*\\]"));
    QString text = function;
    text.remove(tags);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool after_name = !out.isEmpty()
            && (out.back().isLetterOrNumber() || out.back() == QLatin1Char('_') || out.back() == QLatin1Char('>')
                || out.back() == QLatin1Char(')'));
        const bool call_operator = out.endsWith(QLatin1String("operator")) && text.mid(i, 2) == QLatin1String("()");
        if (c == QLatin1Char('(') && after_name && !call_operator) {
            int depth = 0;
            qsizetype j = i;
            for (; j < text.size(); ++j) {
                if (text.at(j) == QLatin1Char('(')) {
                    ++depth;
                } else if (text.at(j) == QLatin1Char(')') && --depth == 0) {
                    break;
                }
            }
            i = j;
            continue;
        }
        out += c;
    }
    // The qualifier of a member function whose parameter list is gone.
    out.replace(QLatin1String(" const::"), QLatin1String("::"));
    if (out.endsWith(QLatin1String(" const"))) {
        out.chop(6);
    }
    return out;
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

QString error_message(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return error_message(e);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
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

std::optional<QString> own_frame_line(const QString& frame_line)
{
    QString line = frame_line.trimmed();
    // A template's name comes with its return type in front ("QString kvs::f<int>(int)").
    if (const qsizetype own = line.indexOf(QLatin1String(" kvs::")); own > 0 && line.startsWith(QLatin1String("at "))
        && !line.startsWith(QLatin1String("at kvs::")) && !line.left(own).contains(QLatin1String("::"))) {
        line = QStringLiteral("at ") + line.mid(own + 1);
    }
    if (!line.startsWith(QLatin1String("at kvs::"))) {
        return std::nullopt;
    }
    // "at {function} ({file}:{line})": the location is the last parenthesis; without a line
    // number the frame has no debug information and tells the user nothing.
    const qsizetype open = line.lastIndexOf(QLatin1String(" ("));
    if (open < 0 || !line.endsWith(QLatin1Char(')'))) {
        return std::nullopt;
    }
    const QString location = line.mid(open + 2, line.size() - open - 3);
    const qsizetype colon = location.lastIndexOf(QLatin1Char(':'));
    bool numbered = false;
    if (colon > 0) {
        location.mid(colon + 1).toInt(&numbered);
    }
    if (!numbered) {
        return std::nullopt;
    }
    return QStringLiteral("  at %1 (%2)").arg(_without_parameters(line.mid(3, open - 3)), location);
}

QString short_trace(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const Error& own) {
        return short_trace(own.trace());
    } catch (...) {
        return short_trace(platform::capture_stack_trace(1));
    }
    return QString();
}

QString short_trace(const QString& chain)
{
    QStringList lines;
    for (const QString& frame : chain.split(QLatin1Char('\n'))) {
        if (lines.size() == SHORT_TRACE_LINES) {
            break;
        }
        if (const std::optional<QString> line = own_frame_line(frame)) {
            lines << *line;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString error_report(const std::exception_ptr& error)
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
