#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace status {

// A JSON value in the common writer's default form, which the line's
// clients compare byte for byte: ", " between members and items, ": "
// after a key, members in their order, every character outside ASCII as a
// lower-case \u escape (a surrogate pair above U+FFFF), "/" as it is, a
// fractional number as its shortest repr ("2.0", "1e-05").
std::string json_text(const nlohmann::ordered_json& value);

// The text with every byte that is not part of a well-formed UTF-8
// sequence dropped, as a lenient decoder does.
std::string drop_invalid_utf8(std::string_view bytes);

}  // namespace status
