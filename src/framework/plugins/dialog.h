// The dialog plugin ("plugin:dialog|…"): the desktop's open and save dialogs
// (GtkFileChooserNative, so a portal's chooser is used where the desktop has one).
//
// Commands: open {options: {title, defaultPath, directory, multiple, filters}} → the chosen
// path, a list of paths when `multiple`, or null when the user cancels; save {options:
// {title, defaultPath, filters}} → the chosen path or null. A filter is {name, extensions},
// matched without regard to case; the extension "*" matches every file. `defaultPath` names
// a folder to start in, or a file: its folder to start in and its name (proposed by save,
// preselected by open when it exists). Save asks before replacing a file. The granted
// `message` is not used by the interface and answers that it is not supported.
//
// What can fail: ill-typed options (the "invalid args" text). Choices outside the local file
// system (a network location) are not paths and are left out.
// Thread-safe: plan_chooser and dialog_answer from any thread; everything else on the main
// thread. A dialog does not block the main loop; its call is answered when it closes.
#pragma once

#include <string>
#include <vector>

#include "base/app_handle.h"
#include "framework/plugin.h"
#include "base/result.h"

namespace korvane::framework::plugins {

enum class ChooserAction { OpenFile, SelectFolder, Save };

struct ChooserFilter {
    std::string name;
    std::vector<std::string> patterns;  // GTK glob patterns, e.g. "*.[pP][nN][gG]"
};

// How the chooser is set up for one call.
struct ChooserSetup {
    ChooserAction action = ChooserAction::OpenFile;
    std::string title;           // empty: the chooser's own title
    bool multiple = false;
    std::string current_folder;  // absolute, or empty
    std::string current_name;    // save: the proposed name
    std::string selected_file;   // open: an existing file to preselect
    std::vector<ChooserFilter> filters;
};

// The chooser for `save` (or `open`) with the page's `options`; an error names the bad option.
Result<ChooserSetup> plan_chooser(bool save, const Json& options);

// A glob matching `extension` in any case ("png" → "*.[pP][nN][gG]", "*" → "*").
std::string extension_pattern(std::string extension);

// The page's answer: null for no choice, one path, or a list when `multiple`.
Json dialog_answer(bool multiple, const std::vector<std::string>& chosen);

class DialogPlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;
};

}  // namespace korvane::framework::plugins
