/*
 * Opens web and mail links through GIO and reports the outcome to the page later.
 * ShellPlugin::handle refuses what it must not open, then starts an asynchronous launch and
 * returns. The responder travels with that launch, and on_launched answers once GIO reports back.
 */
#include "framework/plugins/shell.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/plugin_args.h"
#include "base/log.h"
#include "framework/plugin_answer.h"

namespace korvane::framework::plugins {

namespace {

constexpr const char* kTarget = "app_lib::shell";

struct Launch {
    std::unique_ptr<framework::Responder> responder;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the ownership that handle gave up with `new`, so both the success and the failure
    // path free the Launch.
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        answer_status(*launch->responder, {});
        return;
    }
    // The link itself may carry a key: the log names only the failure.
    KLOG_WARN(kTarget, "opening a link failed: {}", error->message);
    answer_status(*launch->responder, err(std::string("failed to open the link: ") + error->message));
    g_error_free(error);
}

}  // namespace

Status check_external_url(std::string_view url) {
    Status refused = err("only http, https and mailto links can be opened");
    // A well-formed link has no spaces or control characters; GLib's parser lets some through.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return refused;
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return refused;
    const std::string scheme = g_uri_get_scheme(uri);
    // The host is null for a link such as "mailto:a@b", and a std::string must not be built from
    // null; there the address is in the path.
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (scheme == "http" || scheme == "https") return host.empty() ? refused : Status();
    if (scheme == "mailto") return path.empty() ? refused : Status();
    return refused;
}

bool ShellPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    if (command != "open") return false;
    framework::PluginArgs args(command, invoke);
    auto path = args.text("path");
    auto with = args.optional_text("with");
    if (args.failed()) return true;
    if (with) {
        answer_status(*invoke.responder, err("opening a link with a chosen program is not allowed"));
        return true;
    }
    if (Status allowed = check_external_url(*path); !allowed) {
        answer_status(*invoke.responder, allowed);
        return true;
    }
    // The launch outlives this call, so the responder must leave `invoke` for the heap;
    // on_launched deletes it.
    auto* launch = new Launch{std::move(invoke.responder)};
    g_app_info_launch_default_for_uri_async(path->c_str(), nullptr, nullptr, on_launched, launch);
    return true;
}

}  // namespace korvane::framework::plugins
