#include "framework/bridge_core.h"

#include <sys/random.h>

#include <array>

#include "framework/plugin.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text_util.h"

namespace korvane::framework {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

bool is_app_origin_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    if (uri.size() == kAppOrigin.size()) return true;
    const char next = uri[kAppOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool navigation_allowed(std::string_view uri) {
    return is_app_origin_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<std::string> refuse_caller(std::string_view expected_key, std::string_view given_key,
                                         std::string_view page_uri) {
    if (!is_app_origin_uri(page_uri)) return "IPC call refused: the page is not of the app origin";
    if (!invoke_key_matches(expected_key, given_key)) return "IPC call refused: missing or wrong invoke key";
    return std::nullopt;
}

Result<Json> parse_call_arguments(std::string_view text) {
    if (text.empty()) return Json::object();
    if (!base::json_depth_within(text))
        return err("IPC call refused: the arguments are nested deeper than " + std::to_string(base::kMaxJsonDepth) +
                   " levels");
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return err("IPC call refused: the arguments are not valid JSON");
    return value;
}

std::string new_invoke_key() {
    std::array<unsigned char, 32> raw{};
    std::size_t got = 0;
    while (got < raw.size()) {
        ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return base::hex_lower(raw);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

std::string bridge_user_script(std::string_view key) {
    // The key lives only in this closure, and everything the closure calls with it is taken
    // here, at document start, before any page script runs: a page that later replaces fetch,
    // Headers, encodeURIComponent or the handler's postMessage never sees the key. The headers
    // are a plain object read by the captured fetch itself, so no page-replaceable Headers is
    // ever constructed. Strict mode keeps the closure's calls out of reach of .caller and
    // .arguments. Page scripts reach the native side through the frozen object, which adds
    // the key to every call.
    std::string script = R"JS((() => {
  "use strict";
  const key = "@KEY@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = window.fetch.bind(window);
  const encode = window.encodeURIComponent;
  const text = window.String;
  let sink = null;
  const api = Object.freeze({
    post(cmd, argsText) { return post([key, text(cmd), text(argsText)]); },
    postBody(cmd, body, contentType) {
      return send("@ORIGIN@@PATH@" + encode(text(cmd)), {
        method: "POST",
        headers: { "Content-Type": text(contentType), "@HEADER@": key },
        body,
        cache: "no-store",
      });
    },
    setEventSink(fn) { sink = typeof fn === "function" ? fn : null; },
    deliver(handlerId, event) { if (sink) sink(handlerId, event); },
  });
  Object.defineProperty(window, "__KORVANE_IPC__", { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
    auto replace = [&script](std::string_view what, std::string_view with) {
        for (std::size_t at = script.find(what); at != std::string::npos; at = script.find(what, at + with.size()))
            script.replace(at, what.size(), with);
    };
    replace("@KEY@", key);
    replace("@HANDLER@", kMessageHandlerName);
    replace("@ORIGIN@", kAppOrigin);
    replace("@PATH@", kIpcPathPrefix);
    replace("@HEADER@", kInvokeKeyHeader);
    return script;
}

std::string event_delivery_script(std::uint64_t handler_id, std::string_view event, const Json& payload,
                                  std::optional<std::string_view> source) {
    Json record;
    record["event"] = event;
    record["payload"] = payload;
    if (source) record["source"] = *source;
    // JSON text is a JavaScript expression; ensure_ascii keeps U+2028/U+2029 out of the source.
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.deliver(" + std::to_string(handler_id) + "," +
           base::dump_json(record, -1, true) + ");";
}

std::string encode_reply(bool ok, std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + 1);
    out += ok ? '1' : '0';
    out += json_text;
    return out;
}

CallTicket CallTable::add(Send send) {
    CallTicket ticket{generation_, next_id_++};
    calls_.emplace(ticket.id, std::move(send));
    return ticket;
}

bool CallTable::answer(CallTicket ticket, bool ok, std::string_view json_text) {
    if (ticket.generation != generation_) return false;
    auto it = calls_.find(ticket.id);
    if (it == calls_.end()) return false;
    Send send = std::move(it->second);
    calls_.erase(it);
    send(ok, json_text);
    return true;
}

void CallTable::reset() {
    ++generation_;
    calls_.clear();
}

BridgeResponder::BridgeResponder(std::weak_ptr<CallTable> table, CallTicket ticket, std::string command,
                                 PostToMain post)
    : table_(std::move(table)), ticket_(ticket), command_(std::move(command)), post_(std::move(post)) {}

void BridgeResponder::resolve(std::string json_text) { answer(true, std::move(json_text)); }

void BridgeResponder::reject(Json error) {
    answer(false, base::dump_json(error));
}

void BridgeResponder::answer(bool ok, std::string json_text) {
    if (answered_.exchange(true)) {
        KLOG_ERROR("framework::bridge", "command {} answered twice; the second answer is dropped", command_);
        return;
    }
    post_([table = table_, ticket = ticket_, ok, text = std::move(json_text)] {
        if (auto live = table.lock()) live->answer(ticket, ok, text);
    });
}

std::optional<std::string> route_invoke(Invoke&& invoke, const CallSite& site, const Routes& routes) {
    const std::string name = invoke.command;
    if (routes.authorizer && *routes.authorizer && !(*routes.authorizer)(name, site))
        return "Command " + name + " not allowed by ACL";
    if (std::string_view(name).substr(0, kPluginPrefix.size()) == kPluginPrefix) {
        std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
        std::size_t bar = rest.find('|');
        Plugin* plugin = bar == std::string_view::npos || !routes.plugin ? nullptr : routes.plugin(rest.substr(0, bar));
        if (plugin && plugin->handle(rest.substr(bar + 1), std::move(invoke))) return std::nullopt;
        return "Command " + name + " not found";
    }
    if (routes.commands && *routes.commands && (*routes.commands)(std::move(invoke))) return std::nullopt;
    return "Command " + name + " not found";
}

}  // namespace korvane::framework
