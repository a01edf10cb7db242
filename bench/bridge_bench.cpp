// The IPC bridge, measured in the real webview: the median round trip of 1000 small invokes
// and the time to move a 20 MB Base64 argument (through the POST channel), each against the
// raw script-message round trip of the same size measured in the same run. The raw trip is a
// message without the invoke key, which the framework answers at once, before any dispatch.
// Then a 30 MB answer (an upscale's Base64 result) from the command to the page's value,
// against a bare WebKitGTK program (raw_webkit.h, started by this bench as a child) replying
// to a script message with the same JSON text, which its page parses the same way.
//   scripts/with-session.sh build/bridge_bench

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "page_bench.h"
#include "raw_webkit.h"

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
// The program answers through the reply's error text.
const raw = (text) => window.webkit.messageHandlers.korvane.postMessage(["", "bench_small", text]).catch((e) => e.message);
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
  const answered = [];
  for (let i = 0; i < 6; i++) {
    const t = await time(async () => {
      const v = await invoke("bench_answer", {});
      if (v.imageBase64.length !== ANSWER_CHARS) throw new Error("wrong answer length " + v.imageBase64.length);
    });
    if (i > 0) answered.push(t);
  }
  await invoke("bench_report", { rawSmall: median(rawSmall), small: median(small), rawBig: median(rawBig), big: median(moved), answer: median(answered) });
})().catch((e) => invoke("bench_report", { error: String(e) }));
)JS";

constexpr std::size_t kAnswerChars = 30'000'000;

// The answer of an upscale of a 1024² image, in size: its Base64 PNG and the sizes.
const std::string& answer_text() {
    static const std::string text = [] {
        std::string t = "{\"imageBase64\":\"";
        for (std::size_t i = 0; i < kAnswerChars / 4; ++i) t += "QUJD";
        t += "\",\"wasDownscaled\":false,\"outputWidth\":4096,\"outputHeight\":4096}";
        return t;
    }();
    return text;
}

std::string with_answer_chars(const char* script) {
    std::string text(script);
    const std::string mark = "ANSWER_CHARS";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(kAnswerChars));
    return text;
}

constexpr const char* kRawPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const post = (text) => window.webkit.messageHandlers.raw.postMessage(text);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
(async () => {
  const times = [];
  for (let i = 0; i < 6; i++) {
    const t = performance.now();
    const v = JSON.parse(await post("answer"));
    if (v.imageBase64.length !== ANSWER_CHARS) throw new Error("wrong answer length");
    if (i > 0) times.push(performance.now() - t);
  }
  await post("report " + median(times));
})().catch((e) => post("report failed " + e));
</script></body></html>)HTML";

// The child: the bare program's reply time, printed as "raw-answer <ms>".
int raw_answer_child() {
    bench::raw::Run page_run;
    page_run.pages["/index.html"] = with_answer_chars(kRawPage);
    page_run.answer = [](const std::string& message) -> std::string {
        if (message == "answer") return answer_text();
        std::printf("raw-answer %s\n", message.substr(message.find(' ') + 1).c_str());
        return {};
    };
    return bench::raw::run(page_run, 120) ? 0 : 1;
}

// Starts the child and reads its figure; negative when it gave none.
double raw_answer_ms() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return -1;
    FILE* child = popen(("'" + self.string() + "' --raw-answer").c_str(), "r");
    if (!child) return -1;
    char line[256] = {};
    double ms = -1;
    while (std::fgets(line, sizeof line, child))
        if (std::sscanf(line, "raw-answer %lf", &ms) == 1) break;
    pclose(child);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--raw-answer") return raw_answer_child();
    const double raw_answer = raw_answer_ms();
    if (raw_answer < 0) {
        std::printf("bridge bench failed: the bare WebKitGTK program gave no figure\n");
        return 1;
    }
    static const auto page = bench::compress(kPage);
    static const auto script = bench::compress(with_answer_chars(kScript));
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}};

    Context context = bench::page_context("bridge bench", assets);

    int status = 1;
    Builder builder;
    builder.invoke_handler([&status, raw_answer](Invoke&& invoke) {
        const Json* args = std::get_if<Json>(&invoke.payload);
        if (invoke.command == "bench_small") {
            invoke.responder->resolve("null");
        } else if (invoke.command == "bench_big") {
            invoke.responder->resolve(std::to_string(args ? args->value("imageBase64", std::string()).size() : 0));
        } else if (invoke.command == "bench_answer") {
            invoke.responder->resolve(answer_text());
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
                const double answer = args->at("answer");
                std::printf("30 MB answer to the page's value: %.1f ms, bare WebKitGTK script message reply of the same text %.1f ms, ratio %.2f\n",
                            answer, raw_answer, answer / raw_answer);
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
