// The HTTP plugin's body, measured in the real webview: a 100 MiB answer of the stand-in API
// server read by the page through "plugin:http|…" piece by piece (as the interface's fetch
// binding reads it, Base64 decoded into bytes), against the page's own fetch of the same
// bytes from its own origin, in the same run, taken in turns.
//
// The page's own fetch cannot reach the loopback asset server: the program's content
// security policy allows connections to the app origin only (the asset server feeds images
// and media elements). The same bytes therefore come as a file of the app scheme, which
// decompresses its Brotli-packed files on every request, as the program's own pages are
// served.
//   scripts/with-session.sh build/http_body_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "page_bench.h"
#include "framework/plugins/http.h"
#include "rows.h"

extern char** environ;

using namespace korvane;
using namespace korvane::framework;

namespace {

constexpr std::size_t kBodyBytes = std::size_t{100} << 20;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
    "<body><script type=\"module\" src=\"./bench.js\"></script></body></html>";

constexpr const char* kScript = R"JS(
const ipc = window.__KORVANE_IPC__;
const call = async (cmd, args) => {
  const reply = await ipc.post(cmd, JSON.stringify(args));
  if (reply[0] !== "1") throw new Error(cmd + ": " + reply.slice(1));
  return JSON.parse(reply.slice(1));
};
// As the interface's platform/base64.ts decodes.
const decode = (text) => {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
};
const viaPlugin = async (url) => {
  const rid = await call("plugin:http|fetch", { clientConfig: { method: "GET", url, headers: [], data: null } });
  const head = await call("plugin:http|fetch_send", { rid });
  let n = 0;
  for (;;) {
    const piece = await call("plugin:http|fetch_read_body", { rid: head.rid });
    if (piece === null) return n;
    n += decode(piece).length;
  }
};
const viaOwnOrigin = async (url) => {
  const reader = (await fetch(url)).body.getReader();
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return n;
    n += value.length;
  }
};
const time = async (read, url, size) => {
  const t = performance.now();
  const n = await read(url);
  if (n !== size) throw new Error("read " + n + " of " + size + " bytes");
  return performance.now() - t;
};
(async () => {
  const { apiUrl, size } = await call("bench_config", {});
  const plugin = [], own = [];
  for (let i = 0; i < 5; i++) {
    if (i % 2 === 0) own.push(await time(viaOwnOrigin, "./body.bin", size));
    plugin.push(await time(viaPlugin, apiUrl, size));
    if (i % 2 === 1) own.push(await time(viaOwnOrigin, "./body.bin", size));
  }
  await call("bench_report", { plugin, own });
})().catch((e) => call("bench_report", { error: String(e) }));
)JS";

// The stand-in API server as a child process: it runs while its standard input stays open,
// and prints its origin on its first line.
struct StandIn {
    pid_t pid = -1;
    int input = -1;
    std::string origin;

    bool start(const std::filesystem::path& scenario) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/api-server/main.mjs";
        const std::string scenario_path = scenario.string();
        const char* argv[] = {"node", script.c_str(), "--scenario", scenario_path.c_str(), nullptr};
        const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        if (spawned != 0) {
            close(out[0]);
            return false;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        const Json first = Json::parse(line, nullptr, false);
        if (!first.is_object() || !first.contains("origin")) return false;
        origin = first["origin"].get<std::string>();
        return true;
    }

    ~StandIn() {
        if (input >= 0) close(input);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

}  // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / ("korvane-http-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto scenario = folder / "scenario.json";
    std::ofstream(scenario) << Json{{"routes", {{"/big", {{"bytes", kBodyBytes}, {"fill", "x"}}}}}}.dump();

    StandIn stand_in;
    if (!stand_in.start(scenario)) {
        std::printf("http body bench: the stand-in API server did not start\n");
        return 1;
    }
    static const auto page = bench::compress(kPage);
    static const auto script = bench::compress(kScript);
    static const auto body = bench::compress(std::string(kBodyBytes, 'x'));
    static const EmbeddedAsset assets[] = {{"/index.html", page}, {"/bench.js", script}, {"/body.bin", body}};

    Context context = bench::page_context("http body bench", assets);

    const std::string origin = stand_in.origin;
    plugins::HttpPluginOptions options;
    options.check_url = [origin](std::string_view url) -> Status {
        if (url.starts_with(origin + "/")) return {};
        return err("url not allowed on the configured scope: " + std::string(url));
    };

    int status = 1;
    Builder builder;
    builder.plugin(PluginSlot::Http, std::make_unique<plugins::HttpPlugin>(std::move(options)));
    builder.invoke_handler([&](Invoke&& invoke) {
        const Json* args = std::get_if<Json>(&invoke.payload);
        if (invoke.command == "bench_config") {
            invoke.responder->resolve(
                Json{{"apiUrl", origin + "/big"}, {"size", kBodyBytes}}.dump());
        } else if (invoke.command == "bench_report" && args) {
            invoke.responder->resolve("null");
            if (args->contains("error")) {
                bench::print_failed_row("HTTP body 100 MiB via plugin", args->at("error").get<std::string>());
            } else {
                bench::print_row("HTTP body 100 MiB via plugin", {args->at("plugin").get<std::vector<double>>(), args->at("own").get<std::vector<double>>()},
                                 "ms", 3.0, "page's own fetch");
                status = 0;
            }
            invoke.app->exit(0);
        } else {
            return false;
        }
        return true;
    });
    auto app = bench::build(builder, std::move(context), "http body bench");
    if (!app) return 1;
    bench::run_with_watchdog(*app, "http body bench", 300);
    std::filesystem::remove_all(folder);
    return status;
}
