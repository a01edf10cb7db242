// The IPC bridge, measured in the real webview, every row in turns with its baseline: the
// round trip of small invokes and the time to move a 20 MiB Base64 argument (through the POST
// channel), each against the raw script-message round trip of the same size in the same page.
// The raw trip is a message without the invoke key, which the framework answers at once, before
// any dispatch. Then a 30 MB answer (an upscale's Base64 result) from the command to the page's
// value, against a bare WebKitGTK program (raw_webkit.h, a child this bench starts once and
// keeps) replying to a script message with the same JSON text, which its page parses the same
// way; the child's turns are taken between ours, on this bench's word.
//   scripts/with-session.sh build/bridge_bench

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_bench.h"
#include "raw_webkit.h"
#include "rows.h"

using namespace korvane;
using namespace korvane::framework;

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
    "<body><script type=\"module\" src=\"./bench.js\"></script></body></html>";

constexpr const char* kScript = R"JS(
const ipc = window.__KORVANE_IPC__;
const now = () => performance.now();
const invoke = async (cmd, args) => {
  const text = JSON.stringify(args);
  if (text.length > 256 * 1024) {
    const r = await ipc.postBody(cmd, text, "application/json");
    return r.json();
  }
  return JSON.parse((await ipc.post(cmd, text)).slice(1));
};
// The program answers through the reply's error text.
const raw = (text) => window.webkit.messageHandlers.korvane.postMessage(["", "bench_small", text]).catch((e) => e.message);
const time = async (fn) => { const t = now(); await fn(); return now() - t; };
const TURNS = 9;
// Both sides of a row in turns, the one going first changing every round.
const inTurns = async (ours, baseline) => {
  const out = { ours: [], baseline: [] };
  for (let i = 0; i < TURNS; i++) {
    if (i % 2 === 0) { out.ours.push(await ours()); out.baseline.push(await baseline()); }
    else { out.baseline.push(await baseline()); out.ours.push(await ours()); }
  }
  return out;
};
(async () => {
  for (let i = 0; i < 100; i++) { await raw("{}"); await invoke("bench_small", {}); }
  // The page's clock is coarse (about 1 ms): a turn of each side is 1000 calls, whose mean is
  // then good to about a microsecond, made of groups of 100 taken in turns with the other
  // side's, so that both sides of a turn meet the same load.
  const GROUP = 100, GROUPS = 10;
  const small = { ours: [], baseline: [] };
  for (let turn = 0; turn < 15; turn++) {
    let ours = 0, baseline = 0;
    for (let g = 0; g < GROUPS; g++) {
      const oursFirst = (turn + g) % 2 === 0;
      const runOurs = async () => { ours += await time(async () => { for (let i = 0; i < GROUP; i++) await invoke("bench_small", { i }); }); };
      const runRaw = async () => { baseline += await time(async () => { for (let i = 0; i < GROUP; i++) await raw("{\"i\":" + i + "}"); }); };
      if (oursFirst) { await runOurs(); await runRaw(); } else { await runRaw(); await runOurs(); }
    }
    small.ours.push(ours / (GROUP * GROUPS));
    small.baseline.push(baseline / (GROUP * GROUPS));
  }
  const big = "QUJD".repeat(5 * 1024 * 1024);  // 20 MiB of Base64
  const moved = await inTurns(
    () => time(async () => {
      const n = await invoke("bench_big", { imageBase64: big });
      if (n !== big.length) throw new Error("wrong length " + n);
    }),
    () => time(() => raw(JSON.stringify({ imageBase64: big }))));
  const ourAnswer = () => time(async () => {
    const v = await invoke("bench_answer", {});
    if (v.imageBase64.length !== ANSWER_CHARS) throw new Error("wrong answer length " + v.imageBase64.length);
  });
  const bareAnswer = async () => {
    const ms = await invoke("bench_bare_answer", {});
    if (ms < 0) throw new Error("the bare WebKitGTK program gave no figure");
    return ms;
  };
  await ourAnswer();
  await bareAnswer();
  const answered = await inTurns(ourAnswer, bareAnswer);
  await invoke("bench_report", { small, big: moved, answer: answered });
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

// The bare program's page: a timed answer each time the bench says "go", until it says no more.
constexpr const char* kRawPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const post = (text) => window.webkit.messageHandlers.raw.postMessage(text);
(async () => {
  while ((await post("next")) === "go") {
    const t = performance.now();
    const v = JSON.parse(await post("answer"));
    if (v.imageBase64.length !== ANSWER_CHARS) throw new Error("wrong answer length");
    await post("report " + (performance.now() - t));
  }
})().catch((e) => post("report failed " + e));
</script></body></html>)HTML";

// The child: waits for a line on its standard input before each timed answer and prints each
// time as "raw-answer <ms>"; its input's end ends it.
int raw_answer_child() {
    bench::raw::Run page_run;
    page_run.pages["/index.html"] = with_answer_chars(kRawPage);
    page_run.answer = [](const std::string& message) -> std::string {
        if (message == "answer") return answer_text();
        if (message == "next") {
            char line[16];
            return std::fgets(line, sizeof line, stdin) != nullptr ? "go" : "";
        }
        std::printf("raw-answer %s\n", message.substr(message.find(' ') + 1).c_str());
        std::fflush(stdout);
        return "ok";
    };
    return bench::raw::run(page_run, 600) ? 0 : 1;
}

// The bare program, started once and asked for one timed answer at a time.
class BareChild {
public:
    bool start() { return child_.start({"--raw-answer"}); }
    // One answer's time in the child's page, in ms; negative when it gave none.
    double answer_ms() {
        double ms = -1;
        const auto line = child_.turn("raw-answer ");
        return line && std::sscanf(line->c_str(), "%lf", &ms) == 1 ? ms : -1;
    }

private:
    bench::raw::Child child_;
};

bench::Turns turns_of(const Json& side) {
    return {side.at("ours").get<std::vector<double>>(), side.at("baseline").get<std::vector<double>>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--raw-answer") return raw_answer_child();
    BareChild bare;
    if (!bare.start()) {
        std::printf("bridge bench failed: the bare WebKitGTK program did not start\n");
        return 1;
    }
    static const auto page = bench::compress(kPage);
    static const auto script = bench::compress(with_answer_chars(kScript));
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}};

    Context context = bench::page_context("bridge bench", assets);

    int status = 1;
    Builder builder;
    builder.invoke_handler([&status, &bare](Invoke&& invoke) {
        const Json* args = std::get_if<Json>(&invoke.payload);
        if (invoke.command == "bench_small") {
            invoke.responder->resolve("null");
        } else if (invoke.command == "bench_big") {
            invoke.responder->resolve(std::to_string(args ? args->value("imageBase64", std::string()).size() : 0));
        } else if (invoke.command == "bench_answer") {
            invoke.responder->resolve(answer_text());
        } else if (invoke.command == "bench_bare_answer") {
            // Blocks this program while the child answers: neither side's turn competes with
            // the other.
            invoke.responder->resolve(std::to_string(bare.answer_ms()));
        } else if (invoke.command == "bench_report" && args) {
            invoke.responder->resolve("null");
            if (args->contains("error")) {
                const std::string why = args->at("error").get<std::string>();
                for (const char* row : {"small invoke round trip", "20 MiB argument page -> native",
                                        "30 MB answer native -> page"})
                    bench::print_failed_row(row, why);
            } else {
                bench::print_row("small invoke round trip", turns_of(args->at("small")), "ms", 1.05,
                                 "raw message round trip");
                bench::print_row("20 MiB argument page -> native", turns_of(args->at("big")), "ms", 1.1,
                                 "raw message of the same size");
                bench::print_row("30 MB answer native -> page", turns_of(args->at("answer")), "ms", 1.1,
                                 "bare WebKitGTK reply of the same text");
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
    bench::run_with_watchdog(*app, "bridge bench", 600);
    return status;
}
