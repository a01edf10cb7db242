/*
 * Keeps the newest link found on a command line and gives it to the pages in two ways: handle()
 * answers a request for it, and handle_cli_arguments() stores it and then emits it. Both the
 * constructor and later launches go through link_from_args(), and lock_ guards current_ between
 * threads.
 */
#include "framework/plugins/deep_link.h"

#include <glib.h>

#include "framework/plugin_answer.h"
#include "os/scheme_registration.h"

namespace korvane::framework::plugins {

std::optional<std::string> link_from_args(std::span<const std::string> args) {
    if (args.size() != 2) return std::nullopt;
    const std::string& arg = args[1];
    for (char c : arg)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    // g_uri_peek_scheme would intern every scheme it sees for the life of the process, and the
    // arguments of every later launch pass through here.
    gchar* scheme = g_uri_parse_scheme(arg.c_str());
    // The scheme is null when the argument has none, such as a plain file name, so that is tested
    // before the comparison, which needs a string.
    const bool ours = scheme && g_ascii_strcasecmp(scheme, os::kUrlScheme) == 0;
    g_free(scheme);
    if (!ours) return std::nullopt;
    if (!g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
    return arg;
}

DeepLinkPlugin::DeepLinkPlugin(std::span<const std::string> launch_args, Registrar registrar)
    : current_(link_from_args(launch_args)), registrar_(std::move(registrar)) {
    if (!registrar_) registrar_ = [] { return os::register_url_scheme(); };
}

bool DeepLinkPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    if (command != "get_current") return false;
    framework::answer_json(*invoke.responder, current());
    return true;
}

void DeepLinkPlugin::handle_cli_arguments(AppHandle& app, std::span<const std::string> args) {
    auto link = link_from_args(args);
    if (!link) return;
    {
        // The lock covers only the store and is released before emit(), so code run by the event
        // can call current() without a deadlock.
        std::lock_guard guard(lock_);
        current_ = *link;
    }
    app.emit(kDeepLinkEvent, Json::array({*link}));
}

Json DeepLinkPlugin::current() const {
    std::lock_guard guard(lock_);
    return current_ ? Json::array({*current_}) : Json();
}

Status DeepLinkPlugin::register_schemes() const { return registrar_(); }

}  // namespace korvane::framework::plugins
