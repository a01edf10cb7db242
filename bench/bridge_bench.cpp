// The IPC bridge, measured in the real webview: the median round trip of 1000 small invokes
// and the time to move a 20 MB Base64 argument (through the POST channel), each against the
// raw script-message round trip of the same size measured in the same run. The raw trip is a
// message without the invoke key, which the framework answers at once, before any dispatch.
//   scripts/with-session.sh build/bridge_bench
#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/app.h"

using namespace korvane;
using namespace korvane::framework;

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
    "<body><script type=\"module\" src=\"./bench.js\"></script></body></html>";

constexpr const char* kScript = R"JS(
const ipc = window.__KORVANE_IPC__;
const now = () => performance.now();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
const invoke = async (cmd, args) => {
  const text = JSON.stringify(args);
  if (text.length > 256 * 1024) {
    const r = await ipc.postBody(cmd, new TextEncoder().encode(text).buffer, "application/json");
    return r.json();
  }
  return JSON.parse((await ipc.post(cmd, text)).slice(1));
};
const raw = (text) => window.webkit.messageHandlers.korvane.postMessage(["", "bench_small", text]);
const time = async (fn) => { const t = now(); await fn(); return now() - t; };
(async () => {
  const rawSmall = [], small = [];
  for (let i = 0; i < 50; i++) { await raw("{}"); await invoke("bench_small", {}); }
  // The page's clock is coarse (about 1 ms), so each sample is a group of 10 calls.
  for (let g = 0; g < 100; g++) {
    rawSmall.push((await time(async () => { for (let i = 0; i < 10; i++) await raw("{\"i\":" + i + "}"); })) / 10);
    small.push((await time(async () => { for (let i = 0; i < 10; i++) await invoke("bench_small", { i }); })) / 10);
  }
  const big = "QUJD".repeat(5 * 1024 * 1024);  // 20 MiB of Base64
  const rawBig = [], moved = [];
  for (let i = 0; i < 5; i++) {
    rawBig.push(await time(() => raw(JSON.stringify({ imageBase64: big }))));
    moved.push(await time(async () => {
      const n = await invoke("bench_big", { imageBase64: big });
      if (n !== big.length) throw new Error("wrong length " + n);
    }));
  }
  await invoke("bench_report", { rawSmall: median(rawSmall), small: median(small), rawBig: median(rawBig), big: median(moved) });
})().catch((e) => invoke("bench_report", { error: String(e) }));
)JS";

std::vector<std::uint8_t> compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

}  // namespace

int main() {
    static const auto page = compress(kPage);
    static const auto script = compress(kScript);
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}};

    Context context;
    context.config.product_name = "bench";
    context.config.version = "0";
    context.config.identifier = "com.korvane.desktop";
    WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "bridge bench";
    window.width = 640;
    window.height = 400;
    context.config.windows = {window};
    context.assets = EmbeddedAssets(EmbeddedAssetTable{assets, {}});

    int status = 1;
    Builder builder;
    builder.invoke_handler([&status](Invoke&& invoke) {
        const Json* args = std::get_if<Json>(&invoke.payload);
        if (invoke.command == "bench_small") {
            invoke.responder->resolve("null");
        } else if (invoke.command == "bench_big") {
            invoke.responder->resolve(std::to_string(args ? args->value("imageBase64", std::string()).size() : 0));
        } else if (invoke.command == "bench_report" && args) {
            invoke.responder->resolve("null");
            if (args->contains("error")) {
                std::printf("bridge bench failed: %s\n", args->at("error").get<std::string>().c_str());
            } else {
                const double raw_small = args->at("rawSmall"), small = args->at("small");
                const double raw_big = args->at("rawBig"), big = args->at("big");
                std::printf("small invoke round trip (1000 calls, median of groups of 10): %.3f ms, raw message round trip %.3f ms, ratio %.2f\n",
                            small, raw_small, small / raw_small);
                std::printf("20 MiB Base64 argument: %.1f ms, raw message of the same size %.1f ms, ratio %.2f\n", big,
                            raw_big, big / raw_big);
                status = 0;
            }
            invoke.app->exit(0);
        } else {
            return false;
        }
        return true;
    });
    auto app = builder.build(std::move(context), {});
    if (!app) {
        std::printf("bridge bench: %s\n", app.error().c_str());
        return 1;
    }
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 1800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::printf("bridge bench: no report within 180 s\n");
            (*app)->app().exit(1);
        }
    });
    (*app)->run({});
    done = true;
    watchdog.join();
    return status;
}
