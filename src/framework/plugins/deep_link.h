// The deep-link plugin ("plugin:deep-link|…"): links of the `korvane` scheme given on the
// command line. It records the current link (from the program's own arguments at start-up,
// then from every later launch handed over by the single-instance channel) and sends each
// link of a later launch to the pages as "deep-link://new-url" with a one-element list.
//
// Commands: get_current → the current link as a one-element list, or null when there is none.
//
// Links carry activation keys: nothing here logs them.
// What can fail: the scheme's registration (see scheme_registration.h).
// Thread-safe: every method may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/app.h"

namespace korvane::framework::plugins {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The link of a command line: exactly one argument after the program path, a URL whose scheme
// is `korvane` (in any case). Anything else has no link.
std::optional<std::string> link_from_args(std::span<const std::string> args);

class DeepLinkPlugin final : public framework::Plugin {
public:
    // Registers the scheme with the operating system.
    using Registrar = std::function<Status()>;

    // `launch_args`: this process's own command line, program path first.
    explicit DeepLinkPlugin(std::span<const std::string> launch_args, Registrar registrar = {});

    std::string_view name() const override { return "deep-link"; }
    bool handle(std::string_view command, framework::Invoke&& invoke) override;

    // A later launch's command line: a link becomes current and is sent to the pages.
    void handle_cli_arguments(AppHandle& app, std::span<const std::string> args);
    // The current link as get_current answers it.
    Json current() const;
    // Registers every configured scheme (the one, `korvane`).
    Status register_schemes() const;
    // What register_schemes runs, for a caller that runs it on another thread.
    Registrar registrar() const { return registrar_; }

private:
    mutable std::mutex lock_;
    std::optional<std::string> current_;
    Registrar registrar_;
};

}  // namespace korvane::framework::plugins
