/*
 * Turns a page's options into a native file chooser and its outcome into a JSON answer. handle()
 * reads the options, plan_chooser() checks them and settles every setting without creating a
 * widget, and make_chooser() applies that plan to GTK. The call then outlives handle(): an
 * OpenDialog carries the responder to on_response(), which answers and frees both it and the
 * dialog. Ill-typed options are rejected before a dialog exists.
 */
#include "framework/plugins/dialog_chooser.h"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "framework/capability.h"
#include "framework/plugin_args.h"
#include "framework/plugin_answer.h"

namespace korvane::framework::plugins {

namespace fs = std::filesystem;

namespace {

// An absent key and an explicit null both give the empty string, which the later steps read as
// "not set". A value of another type is an error that names the key.
Result<std::string> text_option(const Json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::string();
    if (!it->is_string()) return err(std::string(key) + " must be a string");
    return it->get<std::string>();
}

Result<bool> flag_option(const Json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return false;
    if (!it->is_boolean()) return err(std::string(key) + " must be a boolean");
    return it->get<bool>();
}

Result<std::vector<ChooserFilter>> filters_option(const Json& options) {
    std::vector<ChooserFilter> filters;
    auto it = options.find("filters");
    if (it == options.end() || it->is_null()) return filters;
    const std::string bad = "filters must be a list of {name, extensions}";
    if (!it->is_array()) return err(bad);
    for (const Json& f : *it) {
        // Key presence is tested before each lookup because operator[] on a const Json requires
        // the key to exist. One malformed filter rejects the whole list.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
            !f["extensions"].is_array())
            return err(bad);
        ChooserFilter filter{f["name"].get<std::string>(), {}};
        for (const Json& e : f["extensions"]) {
            if (!e.is_string()) return err(bad);
            filter.patterns.push_back(extension_pattern(e.get<std::string>()));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Where the chooser starts: a folder, or a file's folder and name.
void place_default_path(ChooserSetup& setup, const std::string& default_path) {
    // A path that fails the check is dropped without an error: the default path is only a hint,
    // and the dialog still opens.
    if (default_path.empty() || !framework::check_fs_path(default_path)) return;
    const fs::path p(default_path);
    std::error_code ec;
    if (p.is_absolute() && fs::is_directory(p, ec)) {
        setup.current_folder = p.string();
        return;
    }
    // For /home/u/out.csv, where /home/u exists, the folder becomes /home/u; save then proposes
    // out.csv, while open preselects the file only if it exists. A bare out.csv sets no folder,
    // but save still proposes the name.
    if (p.is_absolute() && fs::is_directory(p.parent_path(), ec)) setup.current_folder = p.parent_path().string();
    if (!p.has_filename()) return;
    if (setup.action == ChooserAction::Save) setup.current_name = p.filename().string();
    else if (p.is_absolute() && fs::is_regular_file(p, ec)) setup.selected_file = p.string();
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
        // A choice without a local path (a network location) cannot be opened as a file.
        if (char* path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // The list and a reference to each file in it belong to the caller, so both are released here.
    g_slist_free_full(files, g_object_unref);
    return paths;
}

// The window the user is working in, so the dialog stays above it.
GtkWindow* active_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item && !found; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data))) found = GTK_WINDOW(item->data);
    // Only the list is freed, since the windows in it are borrowed. The result is null when no
    // window of this program is active.
    g_list_free(windows);
    return found;
}

// State of one open dialog, allocated by handle() and owned by the signal handler from then on.
// The responder has to live here because the answer comes after handle() has returned.
struct OpenDialog {
    std::unique_ptr<framework::Responder> responder;
    bool multiple = false;
};

// Takes back ownership of the call, so it is freed on return. Any response but accept leaves the
// choice empty and is answered with null; so is an accepted choice that has no local path. The
// final unref drops the reference that make_chooser() returned.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<OpenDialog> call(static_cast<OpenDialog*>(data));
    std::vector<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
    answer_json(*call->responder, dialog_answer(call->multiple, chosen));
    g_object_unref(dialog);
}

}  // namespace

std::string extension_pattern(std::string extension) {
    while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // An extension made only of dots is empty by now and matches everything, as "*" does.
    if (extension.empty() || extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Glob syntax in an extension is taken literally.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            // Digits and inner dots have no case and pass through: ".tar.gz" loses its first dot
            // and becomes "*.[tT][aA][rR].[gG][zZ]".
            pattern += c;
        }
    }
    return pattern;
}

Result<ChooserSetup> plan_chooser(bool save, const Json& options) {
    if (!options.is_null() && !options.is_object()) return err("options must be an object");
    // Null options act as an empty object, so the readers below can call find() in both cases. The
    // reference keeps the temporary alive to the end of the function.
    const Json& o = options.is_object() ? options : Json::object();
    ChooserSetup setup;
    auto title = text_option(o, "title");
    if (!title) return err(title.error());
    auto default_path = text_option(o, "defaultPath");
    if (!default_path) return err(default_path.error());
    auto directory = flag_option(o, "directory");
    if (!directory) return err(directory.error());
    auto multiple = flag_option(o, "multiple");
    if (!multiple) return err(multiple.error());
    auto filters = filters_option(o);
    if (!filters) return err(filters.error());
    // Save takes precedence over directory, and directory over opening files; save also ignores
    // multiple, though an ill-typed value for either is still an error.
    setup.action = save ? ChooserAction::Save : *directory ? ChooserAction::SelectFolder : ChooserAction::OpenFile;
    setup.title = *title;
    setup.multiple = !save && *multiple;
    setup.filters = std::move(*filters);
    // Has to follow the choice of action, which decides whether a file name is proposed or
    // preselected.
    place_default_path(setup, *default_path);
    return setup;
}

Json dialog_answer(bool multiple, const std::vector<std::string>& chosen) {
    if (chosen.empty()) return Json();
    // With multiple set, even a single choice is answered as a list, so the page gets one shape
    // for every non-empty choice.
    if (!multiple) return Json(chosen.front());
    Json list = Json::array();
    for (const auto& path : chosen) list.push_back(path);
    return list;
}

GtkFileChooserNative* make_chooser(const ChooserSetup& setup, GtkWindow* parent) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (setup.action == ChooserAction::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (setup.action == ChooserAction::SelectFolder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    // A null title and null button labels leave GTK's defaults in place.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(setup.title.empty() ? nullptr : setup.title.c_str(),
                                                               parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, setup.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, setup.action == ChooserAction::Save);
    if (!setup.current_folder.empty()) gtk_file_chooser_set_current_folder(chooser, setup.current_folder.c_str());
    if (!setup.current_name.empty()) gtk_file_chooser_set_current_name(chooser, setup.current_name.c_str());
    if (!setup.selected_file.empty()) gtk_file_chooser_select_filename(chooser, setup.selected_file.c_str());
    for (const auto& f : setup.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Without a parent there is no window to be modal for, so the dialog stays independent.
    if (parent) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    return dialog;
}

bool DialogPlugin::handle(std::string_view command, framework::Invoke&& invoke) {
    if (command == "message") {
        answer_not_supported(*invoke.responder, name(), command);
        return true;
    }
    if (command != "open" && command != "save") return false;
    // The reader keeps a reference to invoke and rejects through its responder, so the responder
    // may be moved out only after the last argument is read.
    framework::PluginArgs args(command, invoke);
    Json options = args.value("options");
    if (args.failed()) return true;
    auto setup = plan_chooser(command == "save", options);
    if (!setup) {
        reject_argument(*invoke.responder, command, "options", setup.error());
        return true;
    }
    GtkFileChooserNative* dialog = make_chooser(*setup, active_window());
    auto* call = new OpenDialog{std::move(invoke.responder), setup->multiple};
    // Connected before the dialog is shown, so that no response can be missed; from here the
    // handler owns the call.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
}

}  // namespace korvane::framework::plugins
