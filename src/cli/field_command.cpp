/*
 * Derives the two help texts of an option from its kind, bounds and choices: the placeholder for
 * its value and the values it takes. Either may come back empty, which means there is nothing to
 * show.
 */
#include "cli/field_command.h"

#include "core/numbers.h"

#include <cmath>

namespace kvs::cli::field_command_detail {

namespace {

QString _number(double value)
{
    // 240.0 prints as "240", while 0.5 keeps its shortest form. Infinity and NaN fail this test,
    // and below 1e15 a double still holds whole numbers exactly.
    if (value == std::trunc(value) && std::abs(value) < 1e15) {
        return numbers::integer(numbers::truncate(value));
    }
    return QString::fromStdString(numbers::shortest_repr(value));
}

} // namespace

QString value_name(OptionKind kind, const QStringList& choices)
{
    switch (kind) {
    case OptionKind::Integer:
        return QStringLiteral("INTEGER");
    case OptionKind::Number:
        return QStringLiteral("NUMBER");
    case OptionKind::Boolean:
        return QString();
    case OptionKind::Text:
        return QStringLiteral("TEXT");
    case OptionKind::Path:
        return QStringLiteral("PATH");
    case OptionKind::Choice:
        return choices.join(u'|');
    case OptionKind::Rect:
        return QStringLiteral("X,Y,W,H");
    }
    return QStringLiteral("VALUE");
}

QString range_text(OptionKind kind, double minimum, double maximum, const QStringList& choices)
{
    if (kind == OptionKind::Choice) {
        return choices.join(QStringLiteral(", "));
    }
    if (kind != OptionKind::Integer && kind != OptionKind::Number) {
        return QString();
    }
    // A bound that is not finite leaves its side open: 1 and infinity give "at least 1".
    const bool low = std::isfinite(minimum);
    const bool high = std::isfinite(maximum);
    if (low && high) {
        return QStringLiteral("%1 to %2").arg(_number(minimum), _number(maximum));
    }
    if (low) {
        return QStringLiteral("at least %1").arg(_number(minimum));
    }
    if (high) {
        return QStringLiteral("at most %1").arg(_number(maximum));
    }
    return QString();
}

} // namespace kvs::cli::field_command_detail
