/*
 * Checks one command-line value against its option's kind, range or choices and words the error
 * for the user. parse_field calls parse_option_text with local variables and copies the one
 * matching its member into the options only when no error comes back. Numbers go through the
 * strict parsers of numbers, then through _range_problem, which both limits pass inclusively.
 */
#include "core/option_fields.h"

namespace kvs {

namespace {

QString _limit_text(double limit)
{
    // Whole limits print without a point, "100" rather than "100.0"; the 1e15 bound leaves larger
    // ones and infinity to shortest_repr.
    if (limit == std::trunc(limit) && std::abs(limit) < 1e15) {
        return numbers::integer(numbers::truncate(limit));
    }
    return QString::fromStdString(numbers::shortest_repr(limit));
}

// Quotes the user's own text, not the parsed value, so the message shows what was typed.
std::optional<QString> _range_problem(const QString& option, const QString& text, double value, double minimum,
                                      double maximum)
{
    if (value < minimum) {
        return QStringLiteral("%1: %2 is below %3.").arg(option, text, _limit_text(minimum));
    }
    if (value > maximum) {
        return QStringLiteral("%1: %2 is above %3.").arg(option, text, _limit_text(maximum));
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> parse_option_text(OptionKind kind, const QString& name, const QString& text, double minimum,
                                         double maximum, const QStringList& choices, std::int64_t* integer,
                                         double* number, bool* boolean, QRect* rect)
{
    const QString option = QStringLiteral("--") + name;
    switch (kind) {
    case OptionKind::Integer: {
        const std::optional<std::int64_t> value = numbers::parse_int(text);
        if (!value) {
            return QStringLiteral("%1: %2 is not a whole number.").arg(option, text);
        }
        *integer = *value;
        // The number is already stored when the range is checked, so a caller must ignore it if an
        // error is returned.
        return _range_problem(option, text, double(*value), minimum, maximum);
    }
    case OptionKind::Number: {
        const std::optional<double> value = numbers::parse_finite(text);
        if (!value) {
            return QStringLiteral("%1: %2 is not a number.").arg(option, text);
        }
        *number = *value;
        return _range_problem(option, text, *value, minimum, maximum);
    }
    case OptionKind::Boolean:
        // Matched exactly, without trimming or case folding: "True" is refused.
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes")) {
            *boolean = true;
            return std::nullopt;
        }
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no")) {
            *boolean = false;
            return std::nullopt;
        }
        return QStringLiteral("%1: %2 is not true or false.").arg(option, text);
    case OptionKind::Choice:
        if (!choices.contains(text)) {
            return QStringLiteral("%1: %2 is not one of: %3.").arg(option, text, choices.join(QStringLiteral(", ")));
        }
        return std::nullopt;
    case OptionKind::Rect: {
        const QStringList parts = text.split(QLatin1Char(','));
        std::int64_t values[4] = {};
        // With any count but four the loop never runs, and the general message below is returned.
        for (qsizetype i = 0; parts.size() == 4 && i < 4; ++i) {
            const std::optional<std::int64_t> value = numbers::parse_int(parts.at(i));
            if (!value) {
                break;
            }
            // A number out of range is reported alone: with minimum 0, "10,-5,20,30" complains
            // about -5 only.
            if (std::optional<QString> problem =
                    _range_problem(option, parts.at(i).trimmed(), double(*value), minimum, maximum)) {
                return problem;
            }
            values[i] = *value;
            // The rectangle is written only once the fourth number has passed, so a failure leaves
            // it untouched.
            if (i == 3) {
                *rect = QRect(int(values[0]), int(values[1]), int(values[2]), int(values[3]));
                return std::nullopt;
            }
        }
        return QStringLiteral("%1: %2 is not four whole numbers X,Y,W,H.").arg(option, text);
    }
    // Any text is accepted, even empty; parse_field stores the text itself, so no output is set.
    case OptionKind::Text:
    case OptionKind::Path:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kvs
