// AppHandle: what a command body or a service may ask of the running application without
// seeing the framework: emit events to the web interface, resolve the application folders,
// end the process. The framework (src/framework/) implements it; tests use a fake.
//
// Thread-safe: every method may be called from any thread. Events emitted from a worker
// thread are delivered on the main loop in the order they were emitted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace korvane::base {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends `event` with `payload` to every window of the program.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Sends `event` with `payload` to the window with `label` only.
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // The application folders named after the identifier "com.korvane.desktop".
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
    virtual Result<std::filesystem::path> app_cache_dir() const = 0;

    // Asks the event loop to end with `code`.
    virtual void exit(int code) = 0;
};

}  // namespace korvane::base

namespace korvane {
using base::AppHandle;
using base::Json;
}  // namespace korvane
