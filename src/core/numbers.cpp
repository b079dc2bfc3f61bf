/*
 * Converts between doubles, 64-bit integers and text, with std::to_chars and std::from_chars doing
 * the digit work. Both rounding functions end in _saturate, which keeps the final cast within
 * range. Both parsers start in _signed_ascii, which trims the text and takes the sign off, so they
 * read a magnitude and apply the sign last. to_double and parse_finite wrap parse_double with the
 * special words refused: one raises on failure, the other returns nothing and also refuses
 * infinity. No state is shared, so call order does not matter.
 */
#include "core/numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kvs::numbers {

namespace {

std::int64_t _saturate(double value)
{
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
    // must leave before the cast.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double upper = 9223372036854775807.0; // rounds to 2^63
    // The two tests differ on purpose: 2^63 is one more than int64 can hold, while -2^63 is
    // exactly its minimum and may be cast.
    if (value >= upper) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -upper) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

bool _is_space(QChar c)
{
    return c.isSpace();
}

// Returns a view into the caller's characters, so it is valid only as long as they are; text of
// nothing but spaces gives an empty view.
QStringView _trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && _is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && _is_space(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// The trimmed text as ASCII with its sign taken off; nothing for empty or non-ASCII text or
// a second sign.
struct SignedText
{
    bool negative = false;
    std::string digits;
};

std::optional<SignedText> _signed_ascii(QStringView text)
{
    const QStringView trimmed = _trimmed(text);
    SignedText out;
    out.digits.reserve(std::size_t(trimmed.size()));
    for (QChar c : trimmed) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
        out.digits += char(c.unicode());
    }
    if (!out.digits.empty() && (out.digits.front() == '+' || out.digits.front() == '-')) {
        out.negative = out.digits.front() == '-';
        out.digits.erase(0, 1);
    }
    // A lone sign leaves nothing to read. A second sign must stop here because from_chars accepts
    // a minus for doubles: "--5" would otherwise come out as 5.
    if (out.digits.empty() || out.digits.front() == '+' || out.digits.front() == '-') {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::int64_t round_half_even(double value)
{
    return _saturate(std::nearbyint(value)); // default rounding mode is to-nearest-even
}

std::int64_t truncate(double value)
{
    return _saturate(std::trunc(value));
}

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return QString::fromLatin1(std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
    }
    // The largest double has 309 integer digits, so with sign and point there is room for up to 89
    // decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Takes the shortest digits from scientific form, then places the point itself. 1234.5 arrives as
// "1.2345e+03": digits "12345", exponent 3, so four digits go before the point.
std::string shortest_repr(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string sci(buffer, result.ptr);
    // sci is "[-]d[.ddd]e(+|-)XX"
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) {
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        // Pads the exponent to two digits, as in "1e-05".
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // For 0.00025 the digits are "25" and the exponent is -4, so three zeros follow the point.
        out.append(std::size_t(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const std::size_t intDigits = std::size_t(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        // Digits that end before the point are filled with zeros: 100 has the digit "1" and three
        // integer places, giving "100.0".
        out.append(intDigits - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
    }
    return out;
}

QString integer(std::int64_t value)
{
    return QString::number(value);
}

std::optional<double> parse_double(QStringView text, bool allow_special)
{
    const auto parts = _signed_ascii(text);
    if (!parts) {
        return std::nullopt;
    }
    const bool negative = parts->negative;
    std::string_view view(parts->digits);
    const bool alpha = std::isalpha(static_cast<unsigned char>(view.front()));
    // from_chars would itself accept "inf" and "nan", so words are settled here, where
    // allow_special can refuse them.
    if (alpha) {
        if (!allow_special) {
            return std::nullopt;
        }
        std::string lower;
        for (char c : view) {
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == "inf" || lower == "infinity") {
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        if (lower == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a decimal reader rounds.
        const auto e = view.find_first_of("eE");
        // from_chars reports overflow and underflow with the same error and leaves value
        // unchanged, so the sign of the written exponent decides: "1e-999" gives 0 and "1e999"
        // infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < view.size() && view[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // Leftover characters make the whole text invalid, so "1.5x" is refused rather than read as
    // 1.5.
    if (result.ptr != view.data() + view.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_int(QStringView text)
{
    const auto parts = _signed_ascii(text);
    if (!parts) {
        return std::nullopt;
    }
    const bool negative = parts->negative;
    std::string_view view(parts->digits);
    // Read unsigned because the magnitude of the int64 minimum, 2^63, does not fit in int64.
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), magnitude);
    if (result.ec != std::errc() || result.ptr != view.data() + view.size()) {
        return std::nullopt;
    }
    if (negative) {
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) {
            return std::nullopt;
        }
        // Unsigned subtraction wraps instead of overflowing, so a magnitude of 2^63 becomes the
        // int64 minimum.
        return std::int64_t(0 - magnitude);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return std::int64_t(magnitude);
}

double to_double(QStringView text)
{
    // An overflowing "1e999" counts as read and returns infinity; only text that parse_double
    // refuses raises.
    if (const auto value = parse_double(text, false)) {
        return *value;
    }
    throw NumberFormatError(QStringLiteral("could not convert string to float: '%1'").arg(text.toString()));
}

std::optional<double> parse_finite(QStringView text)
{
    const std::optional<double> parsed = parse_double(text, false);
    if (parsed && std::isfinite(*parsed)) {
        return parsed;
    }
    return std::nullopt;
}

} // namespace kvs::numbers
