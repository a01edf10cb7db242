// Reading the arguments of one plugin call. The first missing or ill-typed argument is
// answered with an "invalid args" error and ends the call: after failed(), the handler
// returns without answering again.
//
// Thread-safe: one reader per invoke, on the thread that handles it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"

namespace korvane::framework {

// Reads plugin arguments; the first failure is answered and ends the call.
class PluginArgs {
public:
    PluginArgs(std::string_view command, Invoke& invoke) : command_(command), invoke_(invoke) {}

    const Json* field(std::string_view key, bool optional) {
        if (failed_) return nullptr;
        const Json* payload = std::get_if<Json>(&invoke_.payload);
        if (!payload)
            return fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload");
        if (payload->is_object()) {
            auto it = payload->find(key);
            if (it != payload->end() && !(optional && it->is_null())) return &*it;
            if (it != payload->end() || optional) return nullptr;
        } else if (optional) {
            return nullptr;
        }
        return fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    }
    std::optional<std::string> text(std::string_view key) {
        const Json* v = field(key, false);
        if (v && !v->is_string()) fail(key, "expected a string");
        return failed_ || !v ? std::nullopt : std::optional(v->get<std::string>());
    }
    std::optional<std::string> optional_text(std::string_view key) {
        const Json* v = field(key, true);
        if (v && !v->is_string()) fail(key, "expected a string or null");
        return failed_ || !v ? std::nullopt : std::optional(v->get<std::string>());
    }
    std::optional<std::uint64_t> id(std::string_view key) {
        const Json* v = field(key, false);
        if (v && !(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)))
            fail(key, "expected a non-negative integer");
        return failed_ || !v ? std::nullopt : std::optional(v->get<std::uint64_t>());
    }
    Json value(std::string_view key) {
        const Json* v = field(key, true);
        return v ? *v : Json();
    }
    bool failed() const { return failed_; }

private:
    const Json* fail(std::string_view key, const std::string& reason) {
        if (!failed_) {
            failed_ = true;
            invoke_.responder->reject(Json(invalid_args_text(command_, key, reason)));
        }
        return nullptr;
    }

    std::string_view command_;
    Invoke& invoke_;
    bool failed_ = false;
};

}  // namespace korvane::framework
