// The program's own commands: every command's name, its arguments (payload keys and kinds,
// in reading order) and where it runs, as compile-time data. The dispatcher (dispatch.h)
// serves the live table: the rows whose bodies are bound in command_table.cpp. A binding is
// checked at compile time against its row here (argument count, kinds, sync or async), so a
// body can never disagree with the row it serves.
//
// Thread-safe: immutable data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "framework/invoke.h"

namespace korvane::app {

// How an argument is read. App is the calling webview's application handle: never a
// payload key, and reading it cannot fail. Optional kinds take a missing key or null as absent.
enum class Kind : std::uint8_t {
    App,
    Text,
    Flag,
    U32,
    I32,
    F64,
    OptionalText,
    OptionalFlag,
    OptionalU32,
    OptionalF64,
    Tier,                   // ModelTier
    OptionalUpscaleModel,   // UpscaleModel
};

// Sync is a plain body, run and answered in one go: on the main thread inside the handler call
// or on its lane of the blocking pool (Lane, below). Async is a task on the async runtime,
// whether it works there or awaits the inference worker or a closure on the blocking pool.
enum class Runs : std::uint8_t { Sync, Async };

constexpr bool is_async(Runs runs) { return runs == Runs::Async; }

// Where a synchronous row's body runs. Main: on the main thread inside the handler call, for
// bodies that touch GTK or finish in well under 50 ms. Any other lane: the invoke moves to that
// serial lane of the blocking pool, which reads the arguments, runs the body and answers there,
// so that disk, media, codec, capture and keyring work never holds the main loop. Calls of one
// lane run and answer in the order they came; the lanes are few, so they can hold only that
// many pool threads and file reads on the pool are never starved.
enum class Lane : std::uint8_t {
    Main,
    Media,     // trims, keyframes, audio extraction, conform plans and discards
    Saves,     // writing results into the gallery
    Files,     // reading and checking files and folders, the trash, the log bundle, the installer
    Images,    // image decoding and encoding for the page
    Capture,   // the X server's windows, monitors and pixels
    Keyring,   // the Secret Service: a read never overtakes a write sent before it
};
inline constexpr std::size_t kLaneCount = 7;

struct Arg {
    std::string_view key;  // empty for App
    Kind kind = Kind::Text;
};

inline constexpr std::size_t kMaxArgs = 7;

struct Signature {
    std::string_view name;
    Runs runs = Runs::Sync;
    std::array<Arg, kMaxArgs> args{};
    std::size_t arg_count = 0;
    Lane lane = Lane::Main;  // asynchronous rows: always Main (their task decides)

    constexpr std::span<const Arg> arguments() const { return {args.data(), arg_count}; }
};

constexpr Signature row(std::string_view name, Runs runs, std::initializer_list<Arg> args = {},
                        Lane lane = Lane::Main) {
    Signature s{name, runs, {}, 0, lane};
    for (const Arg& a : args) s.args[s.arg_count++] = a;
    return s;
}

constexpr Arg app() { return {{}, Kind::App}; }
constexpr Arg text(std::string_view key) { return {key, Kind::Text}; }
constexpr Arg flag(std::string_view key) { return {key, Kind::Flag}; }
constexpr Arg u32(std::string_view key) { return {key, Kind::U32}; }
constexpr Arg i32(std::string_view key) { return {key, Kind::I32}; }
constexpr Arg f64(std::string_view key) { return {key, Kind::F64}; }
constexpr Arg optional_text(std::string_view key) { return {key, Kind::OptionalText}; }
constexpr Arg optional_flag(std::string_view key) { return {key, Kind::OptionalFlag}; }
constexpr Arg optional_u32(std::string_view key) { return {key, Kind::OptionalU32}; }
constexpr Arg optional_f64(std::string_view key) { return {key, Kind::OptionalF64}; }
constexpr Arg model_tier(std::string_view key) { return {key, Kind::Tier}; }
constexpr Arg optional_upscale_model(std::string_view key) { return {key, Kind::OptionalUpscaleModel}; }

// Every command of the program, one row each, grouped by the module family that owns the body.
inline constexpr std::array kSignatures = {
    // Application shell: logs, diagnostics, status, capture, hotkey, trash.
    row("save_logs", Runs::Sync, {text("destination")}, Lane::Files),
    row("log_client_info", Runs::Sync, {text("context"), text("message")}),
    row("log_client_error", Runs::Sync, {text("context"), text("message")}),
    row("webview_status", Runs::Sync),
    row("cpu_status", Runs::Sync),
    row("capture_window", Runs::Sync, {u32("windowId")}, Lane::Capture),
    row("capture_region_global", Runs::Sync, {i32("x"), i32("y"), u32("width"), u32("height")}, Lane::Capture),
    row("list_capture_windows", Runs::Sync, {}, Lane::Capture),
    row("list_monitors", Runs::Sync, {}, Lane::Capture),
    row("get_virtual_desktop_bounds", Runs::Sync, {}, Lane::Capture),
    row("set_region_capture_hotkey_enabled", Runs::Sync, {app(), flag("enabled")}),
    row("delete_to_trash", Runs::Sync, {text("path")}, Lane::Files),

    // Local AI engine.
    row("upscale_image", Runs::Async,
        {app(), text("imageBase64"), optional_upscale_model("model"), flag("useRestore"), flag("useSharpen"),
         optional_flag("useGpu")}),
    row("remove_background", Runs::Async,
        {app(), text("imageBase64"), model_tier("tier"), optional_flag("useGpu")}),
    row("estimate_depth", Runs::Async,
        {app(), text("imageBase64"), model_tier("tier"), optional_u32("inputSize"), optional_flag("useGpu")}),
    row("detect_objects", Runs::Async,
        {app(), text("imageBase64"), model_tier("tier"), optional_flag("useGpu")}),
    row("gpu_status", Runs::Async),
    row("estimate_upscale_output_size", Runs::Sync,
        {u32("width"), u32("height"), optional_upscale_model("model")}),
    row("resize_image_lanczos", Runs::Sync, {text("imageBase64"), u32("maxLongEdge")}, Lane::Images),
    row("check_model_exists", Runs::Sync, {app(), text("filename")}, Lane::Files),
    row("download_model_file", Runs::Async, {app(), text("filename")}),
    row("pause_model_download", Runs::Sync, {text("filename")}),
    row("discard_model_download", Runs::Async, {app(), text("filename")}),
    row("get_models_directory", Runs::Sync, {app()}),
    row("set_models_directory", Runs::Async, {app(), text("newPath")}),
    row("get_default_models_directory", Runs::Sync, {app()}),

    // Media pipeline.
    row("trim_video", Runs::Sync,
        {text("sourcePath"), f64("startSeconds"), f64("endSeconds"), text("folder")}, Lane::Media),
    row("video_keyframes", Runs::Sync, {text("sourcePath")}, Lane::Media),
    row("extract_audio", Runs::Sync, {text("sourcePath"), text("folder")}, Lane::Media),
    row("plan_video_conform", Runs::Sync,
        {text("sourcePath"), optional_u32("maxHeight"), optional_f64("maxSeconds")}, Lane::Media),
    row("conform_video", Runs::Async,
        {app(), text("sourcePath"), optional_u32("maxHeight"), optional_f64("maxSeconds")}),
    row("cancel_video_conform", Runs::Sync),
    row("discard_conformed_video", Runs::Sync, {text("path")}, Lane::Media),
    row("prepare_video_extension", Runs::Async,
        {app(), text("source"), text("jobId"), u32("addedSeconds")}),
    row("assemble_video_extension", Runs::Async, {app(), text("jobId"), text("providerPath")}),
    row("discard_video_extension", Runs::Async, {app(), text("jobId")}),
    row("video_encoding_status", Runs::Sync),

    // Gallery and 3D model library.
    row("save_generation_image", Runs::Sync, {text("folder"), text("pngBase64"), text("metadataJson")},
        Lane::Saves),
    row("save_generation_video", Runs::Sync,
        {text("folder"), text("videoBase64"), text("metadataJson"), text("extension")}, Lane::Saves),
    row("save_generation_audio", Runs::Sync,
        {text("folder"), text("jobId"), text("audioBase64"), text("extension"), text("metadataJson"),
         optional_text("sourceBase64"), optional_text("sourceExtension")},
        Lane::Saves),
    row("read_image_metadata", Runs::Sync, {text("path")}, Lane::Files),
    row("read_video_metadata", Runs::Sync, {text("path")}, Lane::Files),
    row("validate_gallery_folder", Runs::Sync, {text("folder")}, Lane::Files),
    row("create_gallery_thumbnail", Runs::Async, {app(), text("path")}),
    row("validate_model_library", Runs::Sync,
        {app(), optional_text("configured"), optional_text("galleryFolder")}, Lane::Files),
    row("get_default_model_library_directory", Runs::Sync, {app()}),
    row("inspect_model_library_migration", Runs::Async,
        {app(), optional_text("current"), optional_text("destination"), optional_text("galleryFolder")}),
    row("migrate_model_library", Runs::Async,
        {app(), optional_text("current"), optional_text("destination"), optional_text("galleryFolder")}),
    row("find_blender", Runs::Async, {optional_text("path")}),
    row("convert_model", Runs::Async,
        {app(), text("libraryId"), optional_text("libraryRoot"), text("blender"), text("destination"),
         text("format")}),

    // Server link.
    row("check_for_app_update", Runs::Async, {app()}),
    row("download_app_update", Runs::Async, {app()}),
    row("install_app_update", Runs::Sync, {app()}, Lane::Files),
    row("cancel_app_update_download", Runs::Sync),
    row("get_api_key", Runs::Sync, {}, Lane::Keyring),
    row("store_api_key", Runs::Sync, {text("key")}, Lane::Keyring),
    row("clear_api_key", Runs::Sync, {}, Lane::Keyring),
};

// Commands the page needs of this program on Linux beside the table above: local files
// reach the page through the loopback asset server, whose URLs only this side can make; the
// webview's canvas cannot write WebP, so the page hands its pixels over for encoding; and the
// page's API client learns its server's origin here (a test API server only under automation).
// The model downloads dialog also removes a finished model file, which no row above deletes
// (discarding a download deletes only its partial file). The model gates ask whether this build
// can download a file at all: this build's own table names no verified release.
inline constexpr std::array kPlatformSignatures = {
    row("asset_url", Runs::Sync, {text("path")}),
    row("interface_api_base", Runs::Sync),
    row("encode_webp", Runs::Async, {u32("width"), u32("height"), f64("quality"), text("rgba")}),
    row("remove_model_file", Runs::Async, {app(), text("filename")}),
    row("check_model_download_source", Runs::Sync, {text("filename")}),
};

// Index of `name` in kSignatures, or kSignatures.size().
constexpr std::size_t signature_index(std::string_view name) {
    for (std::size_t i = 0; i < kSignatures.size(); ++i)
        if (kSignatures[i].name == name) return i;
    return kSignatures.size();
}

// Index of `name` in kPlatformSignatures, or kPlatformSignatures.size().
constexpr std::size_t platform_signature_index(std::string_view name) {
    for (std::size_t i = 0; i < kPlatformSignatures.size(); ++i)
        if (kPlatformSignatures[i].name == name) return i;
    return kPlatformSignatures.size();
}

// One row of the live table: its signature and the function that reads the arguments, runs
// the body and answers (synchronous rows before it returns, asynchronous rows from a task).
struct Command {
    const Signature* signature = nullptr;
    void (*run)(framework::Invoke&& invoke) = nullptr;
};

// The rows whose bodies exist.
std::span<const Command> live_commands();

}  // namespace korvane::app
