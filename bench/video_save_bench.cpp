// Where the window's time goes while a 27 MB video is saved into the gallery, as the
// interface saves one: its Base64 made in the page, the JSON arguments of save_generation_video
// posted through the bridge, the program's own dispatcher and the command's real body, which
// writes the file. Two probes run beside each save: the main loop's (a 2 ms timer on the main
// context, noting how late each tick comes, so its longest gap is the longest time the window
// could neither draw nor take input) and the page's (a 4 ms interval, the same for the page's
// own thread). The baseline is a bare WebKitGTK program (raw_webkit.h, a child this bench
// starts once) whose page makes and posts the same text and whose scheme handler reads the
// body the same way, in 1 MiB chunks, and answers at once: what the web engine itself costs
// to deliver such a body, with nothing of this program in it. Turns are taken in alternation.
//   scripts/with-session.sh build/video_save_bench

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "page_bench.h"
#include "raw_webkit.h"
#include "rows.h"

using namespace korvane;
using namespace korvane::framework;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
    "<body><script type=\"module\" src=\"./bench.js\"></script></body></html>";

// What both pages share: the interface's Base64 (platform/base64.ts), the page probe, and one
// timed save through `post`, the probes started and stopped around it.
constexpr const char* kSaveSteps = R"JS(
const bytesToBase64 = (bytes, slice = 0x8000) => {
  let binary = "";
  for (let i = 0; i < bytes.length; i += slice) binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  return btoa(binary);
};
const pageProbe = () => {
  let last = performance.now(), worst = 0;
  const id = setInterval(() => { const t = performance.now(); worst = Math.max(worst, t - last); last = t; }, 4);
  return () => { clearInterval(id); return Math.max(worst, performance.now() - last); };
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 300));
// One save: { total, page, loop, ... } in ms, `loop` and what follows it from the native
// side's probe.
const timedSave = async (bytes, folder, post, probe) => {
  await settle();
  await probe("start");
  const stopPage = pageProbe();
  const t = performance.now();
  const videoBase64 = bytesToBase64(bytes);
  const encoded = performance.now();
  const text = JSON.stringify({ folder, videoBase64, metadataJson: JSON.stringify({ schemaVersion: "1.0" }), extension: "mp4" });
  const written = performance.now();
  // Up to its first wait, the call runs here: fetch takes the body in this stretch.
  const posting = post(text);
  const handedOver = performance.now();
  await posting;
  const total = performance.now() - t;
  const steps = { base64: encoded - t, json: written - encoded, fetchCall: handedOver - written };
  const page = stopPage();
  const stopped = await probe("stop");
  const native = typeof stopped === "string" ? JSON.parse(stopped) : stopped;
  return { total, page, ...steps, ...native };
};
)JS";

constexpr const char* kScript = R"JS(
const ipc = window.__KORVANE_IPC__;
const invoke = async (cmd, args) => JSON.parse((await ipc.post(cmd, JSON.stringify(args))).slice(1));
const TURNS = 7;
(async () => {
  const folder = await invoke("bench_folder", {});
  const bytes = new Uint8Array(await (await fetch("./clip.mp4")).arrayBuffer());
  const ours = () => timedSave(bytes, folder, async (text) => {
    const r = await ipc.postBody("save_generation_video", text, "application/json");
    if (!r.ok) throw new Error("save failed: " + (await r.text()));
  }, (step) => invoke("bench_probe", { step }));
  const bare = async () => {
    const figures = await invoke("bench_bare_save", {});
    if (!figures) throw new Error("the bare WebKitGTK program gave no figures");
    return figures;
  };
  await ours();
  await bare();
  const out = { ours: [], baseline: [] };
  for (let i = 0; i < TURNS; i++) {
    if (i % 2 === 0) { out.ours.push(await ours()); out.baseline.push(await bare()); }
    else { out.baseline.push(await bare()); out.ours.push(await ours()); }
  }
  await invoke("bench_report", out);
})().catch((e) => invoke("bench_report", { error: String(e) }));
)JS";

// The bare program's page: one timed save each time the bench says "go", until it says no more.
constexpr const char* kRawScript = R"JS(
const message = (text) => window.webkit.messageHandlers.raw.postMessage(text);
(async () => {
  const bytes = new Uint8Array(await (await fetch("./clip.mp4")).arrayBuffer());
  while ((await message("next")) === "go") {
    const figures = await timedSave(bytes, "/unused", async (text) => {
      const r = await fetch("app://localhost/save", { method: "POST", headers: { "Content-Type": "application/json" }, body: text, cache: "no-store" });
      if (!r.ok) throw new Error("bare save failed");
      await r.text();
    }, (step) => message("probe " + step));
    await message("report " + JSON.stringify(figures));
  }
})().catch((e) => message("report failed " + e));
)JS";

// A 2 ms timer on the main context; its longest gap between ticks, from start() to stop(),
// and where that gap ended against a moment marked meanwhile.
class MainLoopProbe {
public:
    void start() {
        stop();
        last_ = g_get_monotonic_time();
        worst_us_ = 0;
        worst_end_ = last_;
        marks_.clear();
        source_ = g_timeout_add(2, tick, this);
    }
    void mark(const std::string& name) { marks_[name] = g_get_monotonic_time(); }
    // Milliseconds; counts the wait since the last tick too.
    double stop() {
        if (source_ != 0) {
            g_source_remove(source_);
            source_ = 0;
            note(g_get_monotonic_time());
        }
        return static_cast<double>(worst_us_) / 1000.0;
    }
    // Milliseconds from the mark `name` to the end of the longest gap (negative: it ended
    // before the mark); 0 when nothing was marked so.
    double worst_end_after(const std::string& name) const {
        const auto it = marks_.find(name);
        return it == marks_.end() ? 0 : static_cast<double>(worst_end_ - it->second) / 1000.0;
    }
    double between(const std::string& from, const std::string& to) const {
        const auto a = marks_.find(from), b = marks_.find(to);
        return a == marks_.end() || b == marks_.end() ? 0 : static_cast<double>(b->second - a->second) / 1000.0;
    }

private:
    static gboolean tick(gpointer self) {
        static_cast<MainLoopProbe*>(self)->note(g_get_monotonic_time());
        return G_SOURCE_CONTINUE;
    }
    void note(gint64 now) {
        if (now - last_ > worst_us_) {
            worst_us_ = now - last_;
            worst_end_ = now;
        }
        last_ = now;
    }
    guint source_ = 0;
    gint64 last_ = 0;
    gint64 worst_us_ = 0;
    gint64 worst_end_ = 0;
    std::map<std::string, gint64> marks_;
};

// The native side's figures of one save: the longest wait, and where it ended against the
// moment the request reached the handler ("arrived", only the bare program can see it) and
// the moment the whole body was in ("body").
std::string probe_figures(MainLoopProbe& probe) {
    const double loop = probe.stop();
    return Json{{"loop", loop},
                {"endsAfterArrival", probe.worst_end_after("arrived")},
                {"endsAfterBody", probe.worst_end_after("body")},
                {"bodyRead", probe.between("arrived", "body")}}
        .dump();
}

// The bare program's probe.
MainLoopProbe g_bare_probe;

std::string read_file(const fs::path& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// The 27 MB clip both pages save, made once with ffmpeg in `dir`.
std::string make_clip(const fs::path& dir) {
    const fs::path clip = dir / "clip.mp4";
    const std::string command = fmt::format(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=13 -c:v libx264 "
        "-preset ultrafast -b:v 24M -minrate 24M -maxrate 24M -bufsize 4M -pix_fmt yuv420p '{}'",
        clip.string());
    if (std::system(command.c_str()) != 0) return {};
    return read_file(clip);
}

// The bare program's scheme handler for POST /save: the body read in 1 MiB chunks, as the
// program's bridge reads it, then a small answer.
struct BarePost {
    WebKitURISchemeRequest* request;
    GInputStream* stream;
    std::size_t size = 0;
};

void bare_read_next(BarePost* post);

void bare_finish(BarePost* post) {
    g_bare_probe.mark("body");
    static const std::string answer = "\"/unused/saved.mp4\"";
    GInputStream* body = g_memory_input_stream_new_from_data(answer.data(), static_cast<gssize>(answer.size()), nullptr);
    webkit_uri_scheme_request_finish(post->request, body, static_cast<gint64>(answer.size()), "application/json");
    g_object_unref(body);
    g_object_unref(post->stream);
    g_object_unref(post->request);
    delete post;
}

void bare_read_next(BarePost* post) {
    g_input_stream_read_bytes_async(
        post->stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<BarePost*>(data);
            GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
            const gsize n = chunk ? g_bytes_get_size(chunk) : 0;
            if (chunk) g_bytes_unref(chunk);
            p->size += n;
            if (n == 0) bare_finish(p);
            else bare_read_next(p);
        },
        post);
}

// The child: waits for a line on its standard input before each timed save and prints each
// save's figures as "raw-save <json>"; its input's end ends it.
int raw_save_child(const std::string& clip) {
    MainLoopProbe& probe = g_bare_probe;
    bench::raw::Run page_run;
    page_run.pages["/index.html"] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>" +
                                    std::string(kSaveSteps) + kRawScript + "</script></body></html>";
    page_run.pages["/clip.mp4"] = clip;
    page_run.post = [](WebKitURISchemeRequest* request) {
        g_bare_probe.mark("arrived");
        auto* post = new BarePost{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                  webkit_uri_scheme_request_get_http_body(request)};
        if (!post->stream) return bare_finish(post);
        bare_read_next(post);
    };
    page_run.answer = [](const std::string& message) -> std::string {
        if (message == "next") {
            char line[16];
            return std::fgets(line, sizeof line, stdin) != nullptr ? "go" : "";
        }
        if (message == "probe start") {
            probe.start();
            return "0";
        }
        if (message == "probe stop") return probe_figures(probe);
        std::printf("raw-save %s\n", message.substr(message.find(' ') + 1).c_str());
        std::fflush(stdout);
        return "ok";
    };
    return bench::raw::run(page_run, 900) ? 0 : 1;
}

// The bare program, started once and asked for one timed save at a time.
class BareChild {
public:
    bool start(const std::string& clip) { return child_.start({"--raw-save", clip}); }
    // One save's figures in the child, as its page reported them; null when it gave none.
    Json save() {
        const auto line = child_.turn("raw-save ");
        auto figures = line ? Json::parse(*line, nullptr, false) : Json(nullptr);
        return figures.is_object() ? figures : Json(nullptr);
    }

private:
    bench::raw::Child child_;
};

bench::Turns turns_of(const Json& report, const char* figure) {
    bench::Turns turns;
    for (const auto& t : report.at("ours")) turns.ours.push_back(t.at(figure).get<double>());
    for (const auto& t : report.at("baseline")) turns.baseline.push_back(t.at(figure).get<double>());
    return turns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--raw-save") return raw_save_child(read_file(argv[2]));
    const fs::path work = fs::temp_directory_path() / fmt::format("korvane-video-save-bench-{}", ::getpid());
    fs::create_directories(work / "gallery");
    const std::string clip = make_clip(work);
    if (clip.empty()) {
        std::printf("video save bench failed: ffmpeg could not make the clip\n");
        return 1;
    }
    std::printf("clip: %.1f MB\n", static_cast<double>(clip.size()) / 1e6);
    BareChild bare;
    if (!bare.start((work / "clip.mp4").string())) {
        std::printf("video save bench failed: the bare WebKitGTK program did not start\n");
        return 1;
    }
    static const auto page = bench::compress(kPage);
    static const auto script = bench::compress(std::string(kSaveSteps) + kScript);
    static const auto clip_asset = bench::compress(clip);
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}, {"/clip.mp4", clip_asset}};

    Context context = bench::page_context("video save bench", assets);
    MainLoopProbe probe;
    int status = 1;
    Builder builder;
    builder.invoke_handler([&](Invoke&& invoke) {
        const Json* args = std::get_if<Json>(&invoke.payload);
        if (invoke.command == "bench_folder") {
            invoke.responder->resolve(Json((work / "gallery").string()).dump());
        } else if (invoke.command == "bench_probe" && args) {
            if (args->value("step", std::string()) == "start") {
                probe.start();
                invoke.responder->resolve("0");
            } else {
                invoke.responder->resolve(probe_figures(probe));
            }
        } else if (invoke.command == "save_generation_video") {
            // The body has been read and its arguments parsed; the command itself runs now.
            probe.mark("body");
            return app::dispatch_command(std::move(invoke));
        } else if (invoke.command == "bench_bare_save") {
            // Blocks this program while the child saves: neither side's turn competes with the
            // other.
            invoke.responder->resolve(bare.save().dump());
        } else if (invoke.command == "bench_report" && args) {
            invoke.responder->resolve("null");
            const char* rows[] = {"27 MB video save: longest main-loop wait", "27 MB video save: longest page wait",
                                  "27 MB video save: page's whole save"};
            if (args->contains("error")) {
                for (const char* row : rows) bench::print_failed_row(row, args->at("error").get<std::string>());
            } else {
                bench::print_row(rows[0], turns_of(*args, "loop"), "ms", 0, "bare WebKitGTK receiving the same POST");
                bench::print_row(rows[1], turns_of(*args, "page"), "ms", 0, "bare WebKitGTK page posting the same");
                bench::print_row(rows[2], turns_of(*args, "total"), "ms", 0, "bare WebKitGTK page posting the same");
                // Where the longest wait lies: ended before the request reached a handler, it
                // was the engine's own delivery of the body.
                const auto median = [&](const char* side, const char* figure) {
                    std::vector<double> v;
                    for (const auto& t : args->at(side)) v.push_back(t.value(figure, 0.0));
                    return bench::spread(v).median;
                };
                std::printf("longest main-loop wait, bare: ends %.1f ms after the request reached its handler, "
                            "%.1f ms after the body was in (read in %.1f ms); ours: ends %.1f ms after the "
                            "command got its arguments (medians)\n",
                            median("baseline", "endsAfterArrival"), median("baseline", "endsAfterBody"),
                            median("baseline", "bodyRead"), median("ours", "endsAfterBody"));
                std::printf("in the page (medians, ours / bare): Base64 %.0f / %.0f ms, JSON text %.0f / %.0f ms, "
                            "the fetch call itself %.0f / %.0f ms\n",
                            median("ours", "base64"), median("baseline", "base64"), median("ours", "json"),
                            median("baseline", "json"), median("ours", "fetchCall"), median("baseline", "fetchCall"));
                status = 0;
            }
            invoke.app->exit(0);
        } else {
            // Every other command is the program's own, through its dispatcher.
            return app::dispatch_command(std::move(invoke));
        }
        return true;
    });
    auto app = bench::build(builder, std::move(context), "video save bench");
    if (!app) return 1;
    bench::run_with_watchdog(*app, "video save bench", 900);
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
