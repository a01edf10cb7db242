/*
 * Pairs command names with the functions that carry them out, in one table built on the first
 * request for it. Rows whose function already has fitting parameters point straight at it, and the
 * rest go through a wrapper defined above the table. For the image jobs, a wrapper hands the
 * arguments and a callback to the job's module, then stays suspended until the callback delivers
 * the result. The GPU query goes to the blocking pool instead, while the capture, audio and trim
 * wrappers return their result directly. The only state kept here is the table itself.
 */
#include "app/command_table.h"

#include <vector>

#include "framework/asset_server.h"
#include "runtime/async_runtime.h"
#include "capture/capture.h"
#include "local_ai/cpu_status.h"
#include "app/diagnostics.h"
#include "app/dispatch.h"
#include "gallery/audio_bundle.h"
#include "gallery/blender.h"
#include "gallery/gallery.h"
#include "gallery/model_convert.h"
#include "gallery/model_library.h"
#include "gallery/thumbnails.h"
#include "capture/region_hotkey.h"
#include "local_ai/gpu.h"
#include "media/ffmpeg.h"
#include "local_ai/model_download.h"
#include "local_ai/model_relocate.h"
#include "local_ai/models.h"
#include "os/trash.h"
#include "local_ai/upscale/upscale.h"
#include "local_ai/background_remove/background_remove.h"
#include "local_ai/depth_estimate/depth_estimate.h"
#include "local_ai/local_detect/local_detect.h"
#include "media/video_conform.h"
#include "media/video_extend.h"
#include "media/video_extract.h"
#include "media/video_trim.h"
#include "image/webp_encode.h"
#include "app/webview_status.h"
#include "app/api_key.h"
#include "framework/capability.h"
#include "updater/download.h"
#include "updater/handshake.h"
#include "updater/install.h"
#include "updater/update_state.h"

namespace korvane::app {

namespace {

// Wrappers: glue between a row and a body whose parameters differ from the row's arguments.

bool check_model_exists(const AppHandle& app, const std::string& filename) {
    // The namespace must stay on this call: without it the name would resolve to this wrapper,
    // which would call itself without end.
    return local_ai::check_model_exists(app, filename);
}

// A worker command's module sends its job with `start(done)`; the worker answers through
// `done` on its own thread and the task awaits that answer without holding a runtime thread.
// A reply that never comes (the callback dropped unsent) answers "processing_failed".
template <class T, class Start>
runtime::Task<Result<T>> await_worker_reply(Start start) {
    // The channel has to exist before start runs, because the worker has its own thread and may
    // answer before start has even returned.
    auto channel = runtime::oneshot<Result<T>>();
    // std::function accepts only copyable callables, so the callback holds the sending end through
    // a shared pointer. Copies of the callback then refer to one and the same sender.
    auto sender = std::make_shared<runtime::OneShotSender<Result<T>>>(std::move(channel.first));
    // This call runs on the current thread before the task first waits for the answer, so start
    // should only hand the job over; long work inside it would hold a runtime thread. Sending uses
    // the sender up, which makes the callback good for one answer.
    start(std::function<void(Result<T>)>(
        [sender](Result<T> answer) { std::move(*sender).send(std::move(answer)); }));
    // Two layers come back: the outer one tells whether anything was delivered, the inner Result
    // whether the job succeeded.
    auto answer = co_await std::move(channel.second).receive();
    if (!answer) co_return err("processing_failed");
    // A failure reported by the worker is also a delivered answer. If it sends err("x"), the outer
    // check passes and the caller gets "x", not "processing_failed".
    co_return std::move(*answer);
}

// The parameters are taken by value so that they live in the coroutine's own frame. With
// references, the caller's strings could be gone by the time the suspended task uses them.
runtime::Task<Result<local_ai::upscale::UpscaleResult>> upscale_image(
    std::shared_ptr<AppHandle> app, std::string image_base64, std::optional<local_ai::UpscaleModel> model,
    bool use_restore, bool use_sharpen, std::optional<bool> use_gpu) {
    // Capturing by reference is sound here because the captured parameters sit in this coroutine's
    // frame, which stays alive while the co_await is pending.
    co_return co_await await_worker_reply<local_ai::upscale::UpscaleResult>([&](auto done) {
        // The app handle and image text are moved out, which works because start is called once;
        // nothing may read them afterwards. The two switches are neighbouring bools, so swapping
        // them would still compile.
        local_ai::upscale::upscale_image(std::move(app), std::move(image_base64), model, use_restore, use_sharpen,
                                         use_gpu, std::move(done));
    });
}

// The tier is required, while use_gpu may be absent. An absent value is passed on as such and is
// not turned into false here.
runtime::Task<Result<std::string>> remove_background(std::shared_ptr<AppHandle> app, std::string image_base64,
                                                          local_ai::ModelTier tier, std::optional<bool> use_gpu) {
    co_return co_await await_worker_reply<std::string>([&](auto done) {
        local_ai::background_remove::remove_background(std::move(app), std::move(image_base64), tier, use_gpu,
                                                       std::move(done));
    });
}

runtime::Task<Result<std::string>> estimate_depth(std::shared_ptr<AppHandle> app, std::string image_base64,
                                                       local_ai::ModelTier tier,
                                                       std::optional<std::uint32_t> input_size,
                                                       std::optional<bool> use_gpu) {
    // An absent input_size also stays absent, so no default size is chosen at this level.
    co_return co_await await_worker_reply<std::string>([&](auto done) {
        local_ai::depth_estimate::estimate_depth(std::move(app), std::move(image_base64), tier, input_size, use_gpu,
                                                 std::move(done));
    });
}

// The detections are written as JSON text here, on the runtime thread, and answered as they
// stand: their numbers are the shortest text of each single-precision value.
runtime::Task<Result<base::JsonText>> detect_objects(std::shared_ptr<AppHandle> app, std::string image_base64,
                                                          local_ai::ModelTier tier, std::optional<bool> use_gpu) {
    auto found = co_await await_worker_reply<std::vector<local_ai::local_detect::Detection>>([&](auto done) {
        local_ai::local_detect::detect_objects(std::move(app), std::move(image_base64), tier, use_gpu,
                                               std::move(done));
    });
    // The error has to be wrapped anew because the two Result types differ: one holds a vector of
    // detections, the other JSON text.
    if (!found.ok()) co_return err(found.take_error());
    // Finding nothing is a success, so an empty vector reaches this line too and is written out
    // like a longer one.
    co_return local_ai::local_detect::write_detections_result(*found);
}

// The snapshot is taken on the inference worker behind any running job; the wait for it sits
// on the blocking pool so that no runtime thread is held.
runtime::Task<Result<local_ai::GpuStatus>> gpu_status() {
    // The lambda captures nothing, so it can run on another thread without depending on this
    // frame. The inner call needs its namespace, or it would name this coroutine.
    auto work = [] { return local_ai::gpu_status(); };
    co_return co_await runtime::run_blocking(std::move(work));
}

Result<std::string> extract_audio(const std::string& source_path, const std::string& folder) {
    // Both arguments are strings, so the compiler would not notice if source and folder changed
    // places.
    return korvane::media::extract_audio(source_path, folder);
}

Result<media::TrimResult> trim_video(const std::string& source_path, double start_seconds, double end_seconds,
                              const std::string& folder) {
    // The times are in seconds and are passed on as given, with no check here that the start lies
    // before the end.
    return korvane::media::trim_video(source_path, start_seconds, end_seconds, folder);
}

// The capture module also has backend-taking forms of these names.
Result<std::string> capture_window(std::uint32_t window_id) { return capture::capture_window(window_id); }
// The position is signed and the size is not: a monitor 1920 pixels wide to the left of the origin
// can be addressed with x = -1920 and width = 1920.
Result<std::string> capture_region_global(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return capture::capture_region_global(x, y, width, height);
}
Result<std::vector<capture::CaptureWindowInfo>> list_capture_windows() { return capture::list_capture_windows(); }
Result<std::vector<capture::MonitorInfo>> list_monitors() { return capture::list_monitors(); }
Result<capture::DesktopBounds> get_virtual_desktop_bounds() { return capture::get_virtual_desktop_bounds(); }

}  // namespace

// One line per bound command, in the groups and order of kSignatures:
//     bind<"cpu_status", &cpu_status>(),
std::span<const Command> live_commands() {
    // The static is initialised once, even if several threads make the first call together. The
    // quoted name is independent of the C++ name, as "download_model_file" with
    // download_model_file_command shows, so a mismatched pair can still compile. Functions written
    // without a namespace, such as &trim_video, are the wrappers above.
    static const std::vector<Command> rows = {
        // Application shell.
        bind<"save_logs", &app::save_logs>(),
        bind<"log_client_info", &app::log_client_info>(),
        bind<"log_client_error", &app::log_client_error>(),
        bind<"webview_status", &app::webview_status>(),
        bind<"cpu_status", &local_ai::cpu_status>(),
        bind<"capture_window", &capture_window>(),
        bind<"capture_region_global", &capture_region_global>(),
        bind<"list_capture_windows", &list_capture_windows>(),
        bind<"list_monitors", &list_monitors>(),
        bind<"get_virtual_desktop_bounds", &get_virtual_desktop_bounds>(),
        bind<"set_region_capture_hotkey_enabled", &capture::set_region_capture_hotkey_enabled>(),
        bind<"delete_to_trash", &os::delete_to_trash>(),

        // Local AI engine.
        bind<"upscale_image", &upscale_image>(),
        bind<"remove_background", &remove_background>(),
        bind<"estimate_depth", &estimate_depth>(),
        bind<"detect_objects", &detect_objects>(),
        bind<"gpu_status", &gpu_status>(),
        bind<"estimate_upscale_output_size", &local_ai::upscale::estimate_upscale_output_size>(),
        bind<"resize_image_lanczos", &local_ai::upscale::resize_image_lanczos>(),
        bind<"check_model_exists", &check_model_exists>(),
        bind<"download_model_file", &local_ai::download_model_file_command>(),
        bind<"pause_model_download", &local_ai::pause_model_download>(),
        bind<"discard_model_download", &local_ai::discard_model_download_command>(),
        bind<"get_models_directory", &local_ai::get_models_directory>(),
        bind<"set_models_directory", &local_ai::set_models_directory_command>(),
        bind<"get_default_models_directory", &local_ai::get_default_models_directory>(),

        // Media pipeline.
        bind<"trim_video", &trim_video>(),
        bind<"video_keyframes", &media::video_keyframes_command>(),
        bind<"extract_audio", &extract_audio>(),
        bind<"plan_video_conform", &media::plan_video_conform>(),
        bind<"conform_video", &media::conform_video>(),
        bind<"cancel_video_conform", &media::cancel_video_conform>(),
        bind<"discard_conformed_video", &media::discard_conformed_video>(),
        bind<"prepare_video_extension", &media::prepare_video_extension>(),
        bind<"assemble_video_extension", &media::assemble_video_extension>(),
        bind<"discard_video_extension", &media::discard_video_extension>(),
        bind<"video_encoding_status", &media::video_encoding_status>(),

        // Gallery and 3D model library.
        bind<"save_generation_image", &gallery::save_generation_image>(),
        bind<"save_generation_video", &gallery::save_generation_video>(),
        bind<"save_generation_audio", &gallery::save_generation_audio>(),
        bind<"read_image_metadata", &gallery::read_image_metadata>(),
        bind<"read_video_metadata", &gallery::read_video_metadata>(),
        bind<"validate_gallery_folder", &gallery::validate_gallery_folder>(),
        bind<"create_gallery_thumbnail", &gallery::create_gallery_thumbnail>(),
        bind<"validate_model_library", &gallery::validate_model_library>(),
        bind<"get_default_model_library_directory", &gallery::get_default_model_library_directory>(),
        bind<"inspect_model_library_migration", &gallery::inspect_model_library_migration>(),
        bind<"migrate_model_library", &gallery::migrate_model_library>(),
        bind<"find_blender", &gallery::find_blender>(),
        bind<"convert_model", &gallery::convert_model>(),

        // Server link.
        bind<"check_for_app_update", &updater::check_for_app_update>(),
        bind<"download_app_update", &updater::download_app_update>(),
        bind<"install_app_update", &updater::install_app_update>(),
        bind<"cancel_app_update_download", &updater::cancel_app_update_download>(),
        bind<"get_api_key", &app::get_api_key>(),
        bind<"store_api_key", &app::store_api_key>(),
        bind<"clear_api_key", &app::clear_api_key>(),

        // Page helpers.
        bind<"asset_url", &framework::asset_url>(),
        bind<"interface_api_base", &framework::interface_api_base>(),
        bind<"encode_webp", &image::encode_webp>(),
        bind<"remove_model_file", &local_ai::remove_model_file_command>(),
        bind<"check_model_download_source", &local_ai::check_model_download_source>(),
    };
    // The span refers to the vector's own storage without copying it. It stays valid after the
    // return because the vector is static, and const keeps its rows from being moved by later
    // growth.
    return rows;
}

}  // namespace korvane::app
