// The clipboard plugin ("plugin:clipboard-manager|read_text"): the text on the desktop's
// clipboard, which the account view offers as an API key to paste.
//
// Command: read_text → the clipboard's text; "" when the clipboard holds no text (an empty
// clipboard, or an image). The clipboard is never logged: it may hold a key. Only reading
// text is granted; nothing else of the clipboard is reachable.
// Thread-safe: handle() on the main thread; the answer comes from the main loop once the
// clipboard's owner has replied.
#pragma once

#include "framework/plugin.h"

namespace korvane::framework::plugins {

class ClipboardPlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "clipboard-manager"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;
};

}  // namespace korvane::framework::plugins
