// The IPC bridge, measured in the real webview: the median round trip of 1000 small invokes
// and the time to move a 20 MB Base64 argument (through the POST channel), each against the
// raw script-message round trip of the same size measured in the same run. The raw trip is a
// message without the invoke key, which the framework answers at once, before any dispatch.
//   scripts/with-session.sh build/bridge_bench

#include <cstdio>

#include "page_bench.h"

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

}  // namespace

int main() {
    static const auto page = bench::compress(kPage);
    static const auto script = bench::compress(kScript);
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}};

    Context context = bench::page_context("bridge bench", assets);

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
    auto app = bench::build(builder, std::move(context), "bridge bench");
    if (!app) return 1;
    bench::run_with_watchdog(*app, "bridge bench", 180);
    return status;
}
