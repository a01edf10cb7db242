// Invoke: one command call from a page, as the framework hands it to the command handler.
// The handler takes ownership; the responder must be used exactly once (a second answer is
// ignored and logged as a fault). A responder dropped unanswered leaves the page's call
// pending until the page reloads, which is what an unknown command's invoke relies on:
// the framework answers those itself when the handler returns false.
//
// Thread-safe: a responder may be used from any thread; the answer reaches the page on the
// main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app_handle.h"

namespace korvane::framework {

class Responder {
public:
    virtual ~Responder() = default;
    // Success: `json_text` is the result serialised as JSON text.
    virtual void resolve(std::string json_text) = 0;
    // Failure: the error value (in this program always a JSON string).
    virtual void reject(Json error) = 0;
};

using Bytes = std::vector<std::uint8_t>;

struct Invoke {
    std::string command;
    std::variant<Json, Bytes> payload;       // a JSON value (normally an object) or a raw byte body
    std::string window_label;                // the calling window, from the webview itself
    std::shared_ptr<AppHandle> app;          // the application handle of the calling webview
    std::unique_ptr<Responder> responder;    // answers the page once
};

// Returns true when it took the invoke (and will answer it); false for an unknown name.
using CommandHandler = std::function<bool(Invoke&&)>;

// The error text of an argument that cannot be read, for plugin and program commands alike:
// "invalid args `{key}` for command `{command}`: {reason}".
inline std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

}  // namespace korvane::framework
