#include "core/json_io.h"

#include "core/errors.h"
#include "core/numbers.h"

#include <QByteArrayView>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kvs {

namespace {

// A hand-edited file must not be able to exhaust the stack of the recursive parser.
constexpr std::size_t MAX_DEPTH = 512;

// Decimal exponent of the leading significant digit of a JSON number text (sign, digits,
// optional fraction and exponent); only its sign matters, to tell overflow from underflow.
long long _magnitude(std::string_view text)
{
    std::size_t i = (!text.empty() && text.front() == '-') ? 1 : 0;
    long long integer_digits = 0;
    long long leading_zeros = 0;
    bool significant = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        significant = significant || text[i] != '0';
        if (significant) {
            ++integer_digits;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (!significant && text[i] == '0') {
                ++leading_zeros;
            } else {
                significant = true;
            }
        }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        for (; i < text.size() && exponent < 1000000000; ++i) {
            exponent = exponent * 10 + (text[i] - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return integer_digits > 0 ? exponent + integer_digits - 1 : exponent - leading_zeros - 1;
}

// The value of one number text as the reader received it. Integers stay integers while
// 64 bits hold them; fractions are correctly rounded, and beyond the double range they
// become an infinity or a zero.
std::optional<Json> _number(std::string_view text)
{
    if (text == "NaN") {
        return Json(std::numeric_limits<double>::quiet_NaN());
    }
    if (text == "Infinity") {
        return Json(std::numeric_limits<double>::infinity());
    }
    if (text == "-Infinity") {
        return Json(-std::numeric_limits<double>::infinity());
    }
    // from_chars would also take "Inf", "-NaN" and the like, which are no JSON.
    const std::size_t lead = (!text.empty() && text.front() == '-') ? 1 : 0;
    if (text.size() <= lead || text[lead] < '0' || text[lead] > '9') {
        return std::nullopt;
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) {
                return Json(value);
            }
        } else {
            std::uint64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) {
                return Json(value);
            }
        }
    }
    double value = 0.0;
    const auto r = std::from_chars(first, last, value);
    if (r.ptr != last) {
        return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        if (_magnitude(text) > 0) {
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        } else {
            value = negative ? -0.0 : 0.0;
        }
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return Json(value);
}

// Builds the document from the parser's events. A container is added to its parent when it
// is complete, so assigning by key gives a repeated member its first place and later value.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder>
{
public:
    std::optional<Json> root;

    bool Null() { return _add(Json(nullptr)); }
    bool Bool(bool value) { return _add(Json(value)); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        std::optional<Json> value = _number(std::string_view(text, length));
        return value && _add(std::move(*value));
    }
    // The reader lets an escaped lone low surrogate through as bytes that are no UTF-8, which
    // no save could write back; such a text fails to read, like a lone high surrogate.
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return _valid(text, length) && _add(Json(std::string(text, length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (!_valid(text, length)) {
            return false;
        }
        m_stack.back().key.assign(text, length);
        return true;
    }
    bool StartObject() { return _open(Json::object()); }
    bool EndObject(rapidjson::SizeType) { return _close(); }
    bool StartArray() { return _open(Json::array()); }
    bool EndArray(rapidjson::SizeType) { return _close(); }

private:
    static bool _valid(const char* text, rapidjson::SizeType length)
    {
        return QByteArrayView(text, qsizetype(length)).isValidUtf8();
    }

    struct Frame
    {
        Json value;
        std::string key;
    };

    bool _open(Json container)
    {
        if (m_stack.size() >= MAX_DEPTH) {
            return false;
        }
        m_stack.push_back({std::move(container), {}});
        return true;
    }

    bool _close()
    {
        Json value = std::move(m_stack.back().value);
        m_stack.pop_back();
        return _add(std::move(value));
    }

    bool _add(Json value)
    {
        if (m_stack.empty()) {
            root = std::move(value);
            return true;
        }
        Frame& top = m_stack.back();
        if (top.value.is_object()) {
            top.value[top.key] = std::move(value);
        } else {
            top.value.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> m_stack;
};

std::string _quoted(const std::string& text)
{
    try {
        return Json(text).dump(-1, ' ', true, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw Error(QStringLiteral("A settings text is not valid UTF-8."));
    }
}

void _indent(std::string& out, int depth)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void _write(std::string& out, const Json& value, int depth, std::string_view line_end)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += numbers::integer(value.get<std::int64_t>()).toStdString();
        return;
    case Json::value_t::number_unsigned: {
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
        out.append(buffer, r.ptr);
        return;
    }
    case Json::value_t::number_float:
        out += numbers::shortest_repr(value.get<double>());
        return;
    case Json::value_t::string:
        out += _quoted(value.get_ref<const std::string&>());
        return;
    case Json::value_t::array:
    case Json::value_t::object: {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        out += line_end;
        std::size_t left = value.size();
        for (auto it = value.begin(); it != value.end(); ++it) {
            _indent(out, depth + 1);
            if (object) {
                out += _quoted(it.key());
                out += ": ";
            }
            _write(out, *it, depth + 1, line_end);
            if (--left > 0) {
                out += ',';
            }
            out += line_end;
        }
        _indent(out, depth);
        out += object ? '}' : ']';
        return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw Error(QStringLiteral("A settings value has no JSON text form."));
}

} // namespace

std::optional<Json> read_json(std::string_view bytes)
{
    // Numbers arrive as text so that only the three non-finite words pass and fractions are
    // rounded exactly. The reader itself rejects a byte-order mark and invalid UTF-8.
    constexpr unsigned flags =
        rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    // The reader refuses a number beyond the double range (1e400, an integer of 400 digits)
    // even when it hands numbers over as text, which would cost a hand-edited file every
    // setting in it. Such a number is written in its own form (Infinity, 0.0) and the text
    // read again; a file holding many of them counts as unreadable.
    constexpr int max_rewrites = 64;
    std::string rewritten;
    std::string_view text = bytes;
    for (int rewrites = 0;; ++rewrites) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        Builder builder;
        rapidjson::Reader reader;
        const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
        if (result.Code() == rapidjson::kParseErrorNumberTooBig && rewrites < max_rewrites) {
            const std::size_t start = result.Offset();
            std::size_t end = start;
            while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
                ++end;
            }
            const std::optional<Json> value = start < end ? _number(text.substr(start, end - start)) : std::nullopt;
            if (!value) {
                return std::nullopt;
            }
            std::string next;
            next.reserve(text.size());
            next.append(text.substr(0, start));
            _write(next, *value, 0, "\n");
            next.append(text.substr(end));
            rewritten = std::move(next);
            text = rewritten;
            continue;
        }
        // The reader takes a NUL byte for the end of the text; anything after one is junk.
        if (result.IsError() || stream.Tell() != text.size() || !builder.root) {
            return std::nullopt;
        }
        return std::move(builder.root);
    }
}

std::string write_json(const Json& value, std::string_view line_end)
{
    std::string out;
    _write(out, value, 0, line_end);
    return out;
}

} // namespace kvs
