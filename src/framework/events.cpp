/*
 * Keeps the list of page listeners and turns each emitted event into one script per matching
 * listener, run through the delivery callback. The event plugin feeds this hub from page calls,
 * taking the window label from the invoke, so a page registers and removes handlers only under its
 * own window. A second small plugin answers questions about the application from strings it was
 * built with.
 */
#include "framework/events.h"

#include <algorithm>

#include "framework/bridge_core.h"
#include "framework/plugin_answer.h"
#include "framework/plugin_args.h"

namespace korvane::framework {

void EventHub::listen(std::string_view label, std::string event, std::optional<std::string> target,
                      std::uint64_t handler_id) {
    // Registering the same handler id again in one window replaces the old entry, so an event is
    // not delivered to it twice.
    unlisten(label, handler_id);
    listeners_.push_back({std::string(label), std::move(event), std::move(target), handler_id});
}

void EventHub::unlisten(std::string_view label, std::uint64_t handler_id) {
    // Both fields must match, because pages in different windows may use equal handler ids.
    std::erase_if(listeners_, [&](const Listener& l) { return l.label == label && l.handler_id == handler_id; });
}

void EventHub::forget(std::string_view label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.label == label; });
}

void EventHub::emit(std::string_view event, const Json& payload, std::optional<std::string_view> source) {
    send(std::nullopt, event, payload, source);
}

void EventHub::emit_to(std::string_view target, std::string_view event, const Json& payload,
                       std::optional<std::string_view> source) {
    send(target, event, payload, source);
}

void EventHub::send(std::optional<std::string_view> target, std::string_view event, const Json& payload,
                    std::optional<std::string_view> source) {
    // Copy first: a page may listen or unlisten while the scripts are queued.
    std::vector<Listener> matched;
    for (const auto& l : listeners_) {
        if (l.event != event) continue;
        // Skips only when both sides name a target and they differ. With an event sent to "main",
        // a listener for "main" or without a target hears it, and one for "capture-overlay" does
        // not; an untargeted event passes here for every listener.
        if (target && l.target && *l.target != *target) continue;
        matched.push_back(l);
    }
    for (const auto& l : matched) deliver_(l.label, event_delivery_script(l.handler_id, event, payload, source));
}

bool EventPlugin::handle(std::string_view command, Invoke&& invoke) {
    PluginArgs args(command, invoke);
    if (command == "listen") {
        auto event = args.text("event");
        auto target = args.optional_text("target");
        auto handler = args.id("handler");
        // Must come before the optionals are dereferenced. The result is true even on bad
        // arguments, because the command itself belongs to this plugin.
        if (args.failed()) return true;
        hub_.listen(invoke.window_label, std::move(*event), std::move(target), *handler);
        // The page hands this same id back as `eventId` to unlisten.
        answer_json(*invoke.responder, Json(*handler));
    } else if (command == "unlisten") {
        auto event = args.text("event");
        auto handler = args.id("eventId");
        if (args.failed()) return true;
        hub_.unlisten(invoke.window_label, *handler);
        answer_status(*invoke.responder, {});
    } else if (command == "emit") {
        auto event = args.text("event");
        Json payload = args.value("payload");
        if (args.failed()) return true;
        hub_.emit(*event, payload, invoke.window_label);
        answer_status(*invoke.responder, {});
    } else if (command == "emit_to") {
        auto target = args.text("target");
        auto event = args.text("event");
        Json payload = args.value("payload");
        if (args.failed()) return true;
        hub_.emit_to(*target, *event, payload, invoke.window_label);
        answer_status(*invoke.responder, {});
    } else {
        return false;
    }
    return true;
}

bool AppInfoPlugin::handle(std::string_view command, Invoke&& invoke) {
    // Points at the stored string for a known command; null means the command is not served here,
    // and the invoke is left unanswered.
    const std::string* answer = command == "name"         ? &name_
                                : command == "version"    ? &version_
                                : command == "identifier" ? &identifier_
                                                          : nullptr;
    if (!answer) return false;
    answer_json(*invoke.responder, Json(*answer));
    return true;
}

}  // namespace korvane::framework
