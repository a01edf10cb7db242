// What the benchmarks that run a page in the real webview share: the page's files packed as
// the build packs the interface's (Brotli), a one-window application around them, and a
// watchdog that ends a run that never reports.
#pragma once

#include <brotli/encode.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.h"

namespace korvane::bench {

inline std::vector<std::uint8_t> compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

// One 640 × 400 window "main" showing "index.html" of `assets`.
inline framework::Context page_context(const char* title, std::span<const framework::EmbeddedAsset> assets) {
    framework::Context context;
    context.config.product_name = "bench";
    context.config.version = "0";
    context.config.identifier = "com.korvane.desktop";
    framework::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = title;
    window.width = 640;
    window.height = 400;
    context.config.windows = {window};
    context.assets = framework::EmbeddedAssets(framework::EmbeddedAssetTable{assets, {}});
    return context;
}

// Builds the application, or says why it cannot and gives nothing.
inline std::unique_ptr<framework::Application> build(framework::Builder& builder, framework::Context context,
                                                     const char* name) {
    auto app = builder.build(std::move(context), {});
    if (app) return std::move(*app);
    std::printf("%s: %s\n", name, app.error().c_str());
    return nullptr;
}

// Runs the application until the page has reported (the handler ends it), or ends it after
// `seconds` with a line naming the bench.
inline void run_with_watchdog(framework::Application& app, const char* name, int seconds) {
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
        for (int i = 0; i < seconds * 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::printf("%s: no report within %d s\n", name, seconds);
            app.app().exit(1);
        }
    });
    app.run({});
    done = true;
    watchdog.join();
}

}  // namespace korvane::bench
