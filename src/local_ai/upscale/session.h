// The session steps of the upscale passes: for one model file, check the CPU, wait for ONNX
// Runtime, take the upscale session cache (one for restore, sharpen and every main model),
// get or build the session on the requested device, and run the pass with it while the
// cache stays locked.
//
// Errors: "cpu_unsupported", the runtime wait's error, "upscale session cache lock
// poisoned", model_path's error, "model_missing", "failed to load upscale model {file}:
// {error}", or the pass's own error, each unchanged.
//
// Thread-safe: the cache lock serialises every use of the cache and its sessions.
#pragma once

#include <functional>
#include <string_view>

#include "base/app_handle.h"
#include "image/image_core.h"
#include "base/result.h"
#include "local_ai/upscale/tiles.h"

namespace korvane::local_ai {
class Session;
}

namespace korvane::local_ai::upscale {

// A tile run on an inference session: the input over the pass's buffer, the one named output
// read back as float or float16.
class SessionTileModel : public TileModel {
public:
    explicit SessionTileModel(Session& session) : session_(session) {}
    Result<TileOutput> run(const TileInput& input, std::string_view output_name) override;

private:
    Session& session_;
};

using UpscalePassFn = std::function<Result<image::Image8>(TileModel& model)>;

Result<image::Image8> with_upscale_session(AppHandle& app, std::string_view file, bool use_gpu, const UpscalePassFn& pass);

}  // namespace korvane::local_ai::upscale
