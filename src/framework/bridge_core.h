// The display-free half of the IPC bridge: who may call, the per-launch invoke key, the
// table of calls waiting for their answer, the responder handed to command handlers, and the
// routing of one call to a plugin or to the program's command handler.
//
// What can fail: a call without the right key, from a page outside the app origin, or refused
// by the authorizer is answered with an error by the framework and never reaches a handler.
// Thread-safe: CallTable and route_invoke belong to the main thread; a BridgeResponder may be
// used from any thread (its answer is posted to the main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/invoke.h"

namespace korvane::framework {

// The page origin of the program: every window shows app://localhost/... pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAppPage = "app://localhost/index.html";
// Calls carried as a POST body go to this path of the app origin.
inline constexpr std::string_view kIpcPathPrefix = "/__korvane_ipc__/";
inline constexpr std::string_view kInvokeKeyHeader = "X-Korvane-Invoke-Key";
// Name of the script message handler, window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kMessageHandlerName = "korvane";
// The largest POST body the bridge reads; a larger one is refused while it is read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
inline constexpr std::size_t kBodyChunkBytes = std::size_t{1} << 20;

// True for a URI of the app origin (scheme and host exactly, any path).
bool is_app_origin_uri(std::string_view uri);
// True when a navigation to `uri` may proceed: the app origin, and about:blank/about:srcdoc
// (frames the page fills itself).
bool navigation_allowed(std::string_view uri);

// The refusal text for a call that lacks the launch's key or comes from a page outside the
// app origin; nothing when the caller may go on to routing.
std::optional<std::string> refuse_caller(std::string_view expected_key, std::string_view given_key,
                                         std::string_view page_uri);

// The JSON arguments of a call, from either channel: an empty text is an empty object; text
// nested deeper than base::kMaxJsonDepth or not valid JSON is refused with the error the
// page receives.
Result<Json> parse_call_arguments(std::string_view text);
// The same, reusing the text's buffer for its last long string (a POST body's image), which is
// then not copied.
Result<Json> parse_call_arguments(std::string&& text);

// A fresh random key (64 hex digits) for this launch.
std::string new_invoke_key();
// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);
// The script injected at document start into the top frame of app-origin pages: it holds the
// key in a closure and offers the page window.__KORVANE_IPC__ (post, postBody, event sink).
std::string bridge_user_script(std::string_view key);
// The script that hands one event to the page's listener `handler_id`. `source` is the label
// of the window whose page emitted it (left out of the record for the native side's events),
// so that a page can tell which window an event came from.
std::string event_delivery_script(std::uint64_t handler_id, std::string_view event, const Json& payload,
                                  std::optional<std::string_view> source = std::nullopt);

// The answer as the page's transport reads it: "1" + JSON for success, "0" + JSON for an error.
// Made in place in the answer's own text: a large answer is not copied.
std::string encode_reply(bool ok, std::string json_text);

struct CallTicket {
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
};

// The calls of one webview waiting for their answer. A page reload drops them all: their
// answers, should they still come, go nowhere, and no call is answered twice. The answer's
// text is handed on, not copied: an upscale answers tens of megabytes.
class CallTable {
public:
    using Send = std::function<void(bool ok, std::string json_text)>;

    CallTicket add(Send send);
    // Sends the answer and forgets the call; false when the call is no longer waiting.
    bool answer(CallTicket ticket, bool ok, std::string json_text);
    // Forgets every waiting call without answering (page reloaded or gone).
    void reset();
    std::size_t pending() const { return calls_.size(); }
    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t generation_ = 1;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Send> calls_;
};

// Runs a function on the main thread (at once when already there).
using PostToMain = std::function<void(std::function<void()>)>;
// True on the thread that PostToMain posts to.
using OnMainThread = bool (*)();

// The responder of one call: the first answer is posted to the main thread and delivered
// through the webview's call table (at once when given on the main thread, as `on_main`
// tells); a second answer is a fault, logged and ignored.
class BridgeResponder final : public Responder {
public:
    BridgeResponder(std::weak_ptr<CallTable> table, CallTicket ticket, std::string command, PostToMain post,
                    OnMainThread on_main = nullptr);
    void resolve(std::string json_text) override;
    void reject(Json error) override;

private:
    void answer(bool ok, std::string json_text);

    std::weak_ptr<CallTable> table_;
    CallTicket ticket_;
    std::string command_;
    PostToMain post_;
    OnMainThread on_main_;
    std::atomic<bool> answered_{false};
};

// What a plugin sees of the application; plugins are added to the builder (plugin.h).
class Plugin;

struct CallSite {
    std::string window_label;
    std::string page_uri;  // the calling webview's current page
};

// Decides whether `command` may run for `site`. Installed by the capability check; without one
// every command of an app-origin page is allowed.
using Authorizer = std::function<bool(std::string_view command, const CallSite& site)>;

struct Routes {
    const CommandHandler* commands = nullptr;  // the program's command handler
    // Finds the plugin named in "plugin:<name>|<command>"; null when there is none.
    std::function<Plugin*(std::string_view name)> plugin;
    const Authorizer* authorizer = nullptr;
};

// Hands the call to its plugin or to the command handler. Returns the error text the
// framework must answer itself ("Command … not found", "Command … not allowed by ACL"), or
// nothing when a handler took the call.
std::optional<std::string> route_invoke(Invoke&& invoke, const CallSite& site, const Routes& routes);

}  // namespace korvane::framework
