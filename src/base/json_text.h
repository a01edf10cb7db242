// JsonText: a command result that its body has already written as JSON text. The dispatcher
// hands the text to the page as it stands instead of building and re-serialising a value,
// for results whose number format is part of the contract (the shortest text of a
// single-precision float, which a double-based JSON writer would widen).
#pragma once

#include <string>

namespace korvane::base {

struct JsonText {
    std::string text;  // one complete JSON value
};

}  // namespace korvane::base
