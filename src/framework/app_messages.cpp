// The script-message channel of the bridge (calls carrying JSON) and the routing that every
// call, of either channel, takes to a plugin or the command handler.
#include "framework/app_impl.h"

namespace korvane::framework {

namespace {

// A call waiting on the script message channel. It keeps the reply object only: the answer
// goes back as the reply's error text, which the page's bridge reads as the answer, so that
// no context or value of the JavaScript engine is held across the wait. (WebKit lets go of a
// message's context on its own schedule; one kept here was then released by the reply, long
// after, and the engine aborted on that release.) Dropped unanswered (page reloaded or gone),
// it still completes the reply, which WebKit requires; whichever thread lets it go, the reply
// is completed and released on the main one.
struct PendingReply {
    explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    bool done = false;

    // Main thread only.
    void send(bool ok, std::string json_text) {
        if (done) return;
        done = true;
        complete(reply, encode_reply(ok, std::move(json_text)));
    }
    ~PendingReply() {
        post_to_main([reply = reply, done = done] {
            if (!done) complete(reply, encode_reply(false, Json("the page was reloaded").dump()));
            webkit_script_message_reply_unref(reply);
        });
    }

private:
    // The answer's text is JSON, so it holds no NUL that would cut it short.
    static void complete(WebKitScriptMessageReply* r, const std::string& text) {
        webkit_script_message_reply_return_error_message(r, text.c_str());
    }
};

}  // namespace

void AppImpl::dispatch(WindowImpl& w, std::string command, std::variant<Json, Bytes> payload, CallTicket ticket) {
    Invoke invoke;
    invoke.responder = std::make_unique<BridgeResponder>(w.calls, ticket, command, post_to_main, on_main_thread);
    invoke.command = std::move(command);
    invoke.payload = std::move(payload);
    invoke.window_label = w.label();
    invoke.app = std::shared_ptr<AppHandle>(std::shared_ptr<void>(), static_cast<AppHandle*>(this));
    const CallSite site{w.label(), w.page_uri()};
    Routes routes;
    routes.commands = &commands_;
    routes.authorizer = &authorizer_;
    routes.plugin = [this](std::string_view name) { return find_plugin(name); };
    if (auto error = route_invoke(std::move(invoke), site, routes)) w.calls->answer(ticket, false, Json(*error).dump());
}

Plugin* AppImpl::find_plugin(std::string_view name) {
    if (name == event_plugin_.name()) return &event_plugin_;
    if (name == app_plugin_.name()) return &app_plugin_;
    if (name == window_plugin_.name()) return &window_plugin_;
    if (name == webview_plugin_.name()) return &webview_plugin_;
    for (auto& plugin : plugins_)
        if (plugin && plugin->name() == name) return plugin.get();
    return nullptr;
}

Result<Json> AppImpl::parse_payload(std::string_view text) { return parse_call_arguments(text); }

gboolean AppImpl::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<WindowImpl*>(data);
    w->app_.handle_message(*w, message, reply);
    return TRUE;
}

void AppImpl::handle_message(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply) {
    std::string parts[3];
    bool well_formed = jsc_value_is_array(message);
    for (guint i = 0; well_formed && i < 3; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(message, i);
        well_formed = jsc_value_is_string(item);
        if (well_formed) {
            GBytes* bytes = jsc_value_to_string_as_bytes(item);
            gsize size = 0;
            const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            parts[i].assign(text ? text : "", size);
            g_bytes_unref(bytes);
        }
        g_object_unref(item);
    }
    auto pending = std::make_shared<PendingReply>(reply);
    if (!well_formed) {
        pending->send(false, Json("IPC call refused: malformed message").dump());
        return;
    }
    if (auto refused = refuse_caller(key_, parts[0], w.page_uri())) {
        pending->send(false, Json(*refused).dump());
        return;
    }
    auto payload = parse_payload(parts[2]);
    if (!payload) {
        pending->send(false, Json(payload.error()).dump());
        return;
    }
    CallTicket ticket = w.calls->add([pending](bool ok, std::string text) { pending->send(ok, std::move(text)); });
    dispatch(w, std::move(parts[1]), std::move(*payload), ticket);
}

}  // namespace korvane::framework
