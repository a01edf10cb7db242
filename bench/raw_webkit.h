// The baseline the bridge's costs are measured against: a bare WebKitGTK window, nothing of
// this program's framework, showing pages served from memory through an "app" scheme (its
// POST requests handed to the bench, when it takes them), with a script message handler "raw"
// that the bench answers. Its page reports through the same handler; the bench prints what it
// reports on stdout for the parent that started it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::bench::raw {

// Answers one message's text (JSON) with the reply's text; an empty answer ends the run.
using Answer = std::function<std::string(const std::string& message)>;

struct Run {
    std::map<std::string, std::string> pages;  // path ("/index.html") → HTML or script text
    Answer answer;
    // Takes every POST request of the scheme, and finishes it; none: they fail.
    std::function<void(WebKitURISchemeRequest*)> post;
    int width = 640, height = 400;
};

namespace detail {

inline Run* g_run = nullptr;

inline void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_run->post && method && std::string_view(method) == "POST") return g_run->post(request);
    const auto it = g_run->pages.find(webkit_uri_scheme_request_get_path(request));
    if (it == g_run->pages.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(it->second.data(), static_cast<gssize>(it->second.size()), nullptr);
    const bool html = it->first.size() > 5 && it->first.compare(it->first.size() - 5, 5, ".html") == 0;
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                     html ? "text/html" : "text/javascript");
    g_object_unref(stream);
}

inline gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    std::string answer = g_run->answer(text);
    if (answer.empty()) {
        webkit_script_message_reply_return_error_message(reply, "done");
        gtk_main_quit();
        return TRUE;
    }
    auto* owned = new std::string(std::move(answer));
    GBytes* out = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), out);
    g_bytes_unref(out);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

}  // namespace detail

// Opens the window on app://localhost/index.html and runs until the answer ends the run or
// `seconds` pass. False when it timed out.
inline bool run(Run& page_run, int seconds) {
    detail::g_run = &page_run;
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", detail::serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::raw", G_CALLBACK(detail::on_message), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), page_run.width, page_run.height);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    static bool timed_out = false;
    g_timeout_add_seconds(static_cast<guint>(seconds), [](gpointer) -> gboolean {
        timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return !timed_out;
}

// The bare program as a child of the bench: the bench's own executable started again with
// `args` (which make it call run()), asked for one turn at a time: a line "go" on its input,
// then the bench reads its output up to the line of that turn. Its input's end ends it.
class Child {
public:
    bool start(std::initializer_list<std::string> args) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        int in[2], out[2];
        if (ec || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = self.string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        return spawned == 0 && to_ && from_;
    }

    // One turn: what follows `prefix` on the first line that starts with it; nullopt when the
    // child ended first.
    std::optional<std::string> turn(std::string_view prefix) {
        if (!to_ || std::fputs("go\n", to_) < 0 || std::fflush(to_) != 0) return std::nullopt;
        char line[4096];
        while (std::fgets(line, sizeof line, from_)) {
            const std::string_view text(line);
            if (text.starts_with(prefix)) return std::string(text.substr(prefix.size()));
        }
        return std::nullopt;
    }

    ~Child() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace korvane::bench::raw
