#pragma once

// Reading and writing the settings file's JSON. The reader keeps member order, lets a
// repeated member keep its first place with its later value, and accepts the bare words
// NaN, Infinity and -Infinity. The writer produces the file's one text form: two blanks per
// level, one member or element per line, ASCII only, numbers in their shortest exact form.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kvs {

using Json = nlohmann::ordered_json;

// The value held by `bytes` (UTF-8 JSON text), or nothing when the text is not valid UTF-8,
// begins with a byte-order mark, is not exactly one JSON value, or nests absurdly deep.
std::optional<Json> read_json(std::string_view bytes);

// The text of `value`, every line break being `line_end`, without a break after the last
// line. Raises kvs::Error for a text that is not valid UTF-8.
std::string write_json(const Json& value, std::string_view line_end);

} // namespace kvs
