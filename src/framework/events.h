// Events between the native side and the pages: the listeners each window's page has
// registered, and the core "event" plugin that serves listen, unlisten, emit and emit_to.
// A listener with a target hears only events sent to every window or to that label; one
// without a target hears every event of its name.
//
// What can fail: plugin calls with missing or ill-typed arguments are answered with an
// "invalid args" error. Thread-safe: main thread only (AppHandle::emit marshals to it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.h"

namespace korvane::framework {

class EventHub {
public:
    // Runs `script` in the page of the window `label`.
    using Deliver = std::function<void(std::string_view label, const std::string& script)>;

    explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

    void listen(std::string_view label, std::string event, std::optional<std::string> target,
                std::uint64_t handler_id);
    void unlisten(std::string_view label, std::uint64_t handler_id);
    // The page of `label` was replaced: its handlers are gone.
    void forget(std::string_view label);

    // `source`: the label of the emitting page's window; none for the native side's events.
    void emit(std::string_view event, const Json& payload, std::optional<std::string_view> source = std::nullopt);
    void emit_to(std::string_view target, std::string_view event, const Json& payload,
                 std::optional<std::string_view> source = std::nullopt);

    std::size_t listener_count() const { return listeners_.size(); }

private:
    struct Listener {
        std::string label;  // the window whose page holds the handler
        std::string event;
        std::optional<std::string> target;
        std::uint64_t handler_id;
    };
    void send(std::optional<std::string_view> target, std::string_view event, const Json& payload,
              std::optional<std::string_view> source);

    Deliver deliver_;
    std::vector<Listener> listeners_;
};

// "plugin:event|…": listen {event, target, handler} answers the handler id; unlisten
// {event, eventId}; emit {event, payload}; emit_to {target, event, payload}. Events a page
// emits carry its window's label as their source.
class EventPlugin final : public Plugin {
public:
    explicit EventPlugin(EventHub& hub) : hub_(hub) {}
    std::string_view name() const override { return "event"; }
    bool handle(std::string_view command, Invoke&& invoke) override;

private:
    EventHub& hub_;
};

// "plugin:app|…": the package's name, version and identifier.
class AppInfoPlugin final : public Plugin {
public:
    AppInfoPlugin(std::string name, std::string version, std::string identifier)
        : name_(std::move(name)), version_(std::move(version)), identifier_(std::move(identifier)) {}
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view command, Invoke&& invoke) override;

private:
    std::string name_, version_, identifier_;
};

}  // namespace korvane::framework
