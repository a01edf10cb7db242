#include "framework/plugins/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/plugin_answer.h"

namespace korvane::framework::plugins {

namespace {

struct Request {
    std::unique_ptr<framework::Responder> responder;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    answer_json(*request->responder, Json(text ? text : ""));
}

}  // namespace

bool ClipboardPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    if (command != "read_text") return false;
    // Asking the owner goes through the main loop; waiting for it here would stall every window.
    auto* request = new Request{std::move(invoke.responder)};
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text, request);
    return true;
}

}  // namespace korvane::framework::plugins
