#include "base/json.h"

#include <string>

namespace korvane::base {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    if (!json_depth_within(text, max_depth))
        return err("the JSON text is nested deeper than " + std::to_string(max_depth) + " levels");
    // The parser takes a NUL byte for the end of the text and would accept whatever follows
    // it; JSON has no place for one (inside a string it must be escaped).
    if (text.find('\0') != std::string_view::npos) return err("the JSON text is not valid");
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return err("the JSON text is not valid");
    return value;
}

}  // namespace korvane::base
