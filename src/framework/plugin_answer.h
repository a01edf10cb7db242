// Answering a plugin call from a body's result: a value as JSON text, an error as its text.
// Shared by the framework's plugins and the program's.
//
// Thread-safe: as the responder (any thread).
#pragma once

#include <string>
#include <string_view>

#include "framework/invoke.h"
#include "base/result.h"

namespace korvane::framework {

inline void answer_json(Responder& responder, Result<Json> result) {
    if (result) responder.resolve(base::dump_json(*result));
    else responder.reject(Json(result.error()));
}

inline void answer_status(Responder& responder, const Status& status) {
    if (status) responder.resolve("null");
    else responder.reject(Json(status.error()));
}

// The answer to a granted command that the interface never calls.
inline void answer_not_supported(Responder& responder, std::string_view plugin, std::string_view command) {
    responder.reject(Json(std::string(plugin) + "." + std::string(command) + " is not supported"));
}

// Rejects an argument that PluginArgs cannot read, in PluginArgs' wording.
inline void reject_argument(Responder& responder, std::string_view command, std::string_view key,
                            std::string_view reason) {
    responder.reject(Json(invalid_args_text(command, key, reason)));
}

}  // namespace korvane::framework
