#pragma once

// The one owner of number text. Rounding sends ties to the even neighbour, integer parts
// truncate toward zero, fixed-point text is correctly rounded from the exact double, and
// nothing here depends on the C library's locale.

#include "core/errors.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>

namespace kvs::numbers {

// Raised where a text must be a number and is not.
class NumberFormatError : public Error
{
public:
    using Error::Error;
};

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4). Saturates outside the int64 range;
// NaN gives 0.
std::int64_t round_half_even(double value);

// Integer part, truncated toward zero. Saturates outside the int64 range; NaN gives 0.
std::int64_t truncate(double value);

// Fixed-point text with exactly `decimals` digits after the point, correctly rounded.
QString fixed(double value, int decimals = 6);

// Shortest text that reads back to the same double, always with a point or an exponent:
// "100.0", "0.25", "-0.0", "1e-05", "1e+16", "1000000000000000.0". Exponent form below
// 1e-4 and from 1e16 on. Non-finite values give "NaN", "Infinity", "-Infinity".
std::string shortest_repr(double value);

// Decimal integer text, for filter graphs and arguments.
QString integer(std::int64_t value);

// Lenient readers: surrounding white space is allowed, everything else must be a number.
// A leading '+' is accepted. With `allow_special`, the words inf/infinity/nan (any case,
// optional sign) are accepted too.
std::optional<double> parse_double(QStringView text, bool allow_special = true);
std::optional<std::int64_t> parse_int(QStringView text);
// The finite number a text holds, never the special words; nothing otherwise.
std::optional<double> parse_finite(QStringView text);

// Like parse_double without special words, but raises NumberFormatError
// ("could not convert string to float: '{text}'").
double to_double(QStringView text);

} // namespace kvs::numbers
