/*
 * Reads option values strictly and words the help for them. The readers share one pattern: parse,
 * check the bounds or choices, then return the value or throw UsageError through _refuse, so a
 * caller never gets a substitute. Bounds are inclusive and a missing one is not checked.
 */
#include "cli/options.h"

#include "core/numbers.h"

namespace kvs::cli {

namespace {

QString _number_text(double value)
{
    // A whole bound such as 240.0 reads "240" in the message.
    QString text = QString::fromStdString(numbers::shortest_repr(value));
    if (text.endsWith(QStringLiteral(".0"))) {
        text.chop(2);
    }
    return text;
}

// Declared noreturn because the readers dereference their optional right after the check that
// calls this.
[[noreturn]] void _refuse(const QString& option, const QString& why)
{
    throw UsageError(QStringLiteral("--%1: %2").arg(option, why));
}

QString _range(const QString& low, const QString& high)
{
    return QStringLiteral("%1 to %2").arg(low, high);
}

} // namespace

QString option_description(const OptionEntry& option)
{
    QString text = option.help;
    if (!text.isEmpty() && !text.endsWith(u'.')) {
        text += u'.';
    }
    // Help "Frame rate", default "60" and range "1 to 240" give "Frame rate. Default: 60. Range: 1
    // to 240."
    const QString shown_default = option.default_text.isEmpty() ? QStringLiteral("(empty)") : option.default_text;
    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("Default: %1.").arg(shown_default);
    if (!option.range_text.isEmpty()) {
        text += QStringLiteral(" Range: %1.").arg(option.range_text);
    }
    return text;
}

double number_value(const QString& option, const QString& text, std::optional<double> low, std::optional<double> high)
{
    const std::optional<double> value = numbers::parse_finite(text.trimmed());
    if (!value) {
        _refuse(option, QStringLiteral("'%1' is not a number").arg(text));
    }
    // With a low of 0 and no high, "-1" is refused as "-1 is outside 0 to any".
    if ((low && *value < *low) || (high && *value > *high)) {
        _refuse(option,
                QStringLiteral("%1 is outside %2")
                    .arg(text,
                         _range(low ? _number_text(*low) : QStringLiteral("any"),
                                high ? _number_text(*high) : QStringLiteral("any"))));
    }
    return *value;
}

std::int64_t integer_value(const QString& option, const QString& text, std::optional<std::int64_t> low,
                           std::optional<std::int64_t> high)
{
    // Spaces around the number are dropped for parsing, but the message quotes the text as typed.
    const std::optional<std::int64_t> value = numbers::parse_int(text.trimmed());
    if (!value) {
        _refuse(option, QStringLiteral("'%1' is not a whole number").arg(text));
    }
    if ((low && *value < *low) || (high && *value > *high)) {
        _refuse(option,
                QStringLiteral("%1 is outside %2")
                    .arg(text,
                         _range(low ? numbers::integer(*low) : QStringLiteral("any"),
                                high ? numbers::integer(*high) : QStringLiteral("any"))));
    }
    return *value;
}

QString choice_value(const QString& option, const QString& text, const QStringList& choices)
{
    // Compared exactly, case and spaces included, so "file" does not pass for "File".
    if (!choices.contains(text)) {
        _refuse(option, QStringLiteral("'%1' is not one of %2").arg(text, choices.join(QStringLiteral(", "))));
    }
    return text;
}

QString kebab_name(const QString& key)
{
    QString name = key;
    name.replace(u'_', u'-');
    return name;
}

} // namespace kvs::cli
