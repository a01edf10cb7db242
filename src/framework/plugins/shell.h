// The shell plugin ("plugin:shell|open"): opens an external link with the user's default
// handler (the browser or the mail program).
//
// Command: open {path, with?}. Only http and https URLs with a host and mailto URLs are
// opened; anything else (files, other schemes, program names) is refused, and so is a `with`
// program, so a page can never make the program start something of its choosing.
//
// What can fail: a refused link or `with` (the texts below), the system having no handler.
// Thread-safe: check_external_url from any thread; handle() on the main thread.
#pragma once

#include <string_view>

#include "framework/plugin.h"
#include "base/result.h"

namespace korvane::framework::plugins {

// Succeeds for the links open() launches; otherwise "only http, https and mailto links can be
// opened".
Status check_external_url(std::string_view url);

class ShellPlugin final : public framework::Plugin {
public:
    std::string_view name() const override { return "shell"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;
};

}  // namespace korvane::framework::plugins
