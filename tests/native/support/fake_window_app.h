// A stand-in framework::App with one optional main window that records the window requests it
// receives, and plugins the test installs by slot. Events go to a testing::FakeApp.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "support/fake_app.h"

namespace korvane::testing {

// Logs show, unminimize and set_focus in call order, so a test can compare `calls` with the exact
// sequence it expects.
class RecordingWindow final : public framework::Window {
public:
    explicit RecordingWindow(framework::App& app) : app_(app) {}
    std::vector<std::string> calls;
    bool fail = false;  // every request fails

    const std::string& label() const override { return label_; }
    framework::App& app() override { return app_; }
    // A success holding an empty optional: the query worked and found no monitor, which callers
    // must tell apart from an error.
    Result<std::optional<framework::Monitor>> current_monitor() const override {
        return std::optional<framework::Monitor>();
    }
    Result<framework::PhysicalSize> outer_size() const override { return framework::PhysicalSize{}; }
    Result<framework::PhysicalPosition> outer_position() const override { return framework::PhysicalPosition{}; }
    // The size and position setters bypass record(), so they add nothing to `calls` and succeed
    // whatever `fail` says.
    Status set_size(framework::PhysicalSize) override { return {}; }
    Status set_position(framework::PhysicalPosition) override { return {}; }
    Status show() override { return record("show"); }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("set_focus"); }

private:
    // The call is logged before `fail` is looked at, so a refused request still shows up in
    // `calls`.
    Status record(const char* what) {
        calls.emplace_back(what);
        return fail ? Status(err("refused")) : Status();
    }
    framework::App& app_;
    std::string label_ = "main";
};

// Owns the window and the plugins, and passes events, folders and exit codes on to `events`, where
// the test reads them back.
class FakeWindowApp final : public framework::App {
public:
    explicit FakeWindowApp(std::filesystem::path root) : events(std::move(root)) {}

    FakeApp events;
    std::unique_ptr<RecordingWindow> main;  // absent until the test opens it
    std::array<std::unique_ptr<framework::Plugin>, framework::kPluginSlotCount> plugins;

    // A second call destroys the earlier window along with its `calls`, so references to it must
    // not be kept.
    RecordingWindow& open_main() {
        main = std::make_unique<RecordingWindow>(*this);
        return *main;
    }
    // The slot's numeric value is the array index, so it must be below kPluginSlotCount; a plugin
    // already there is destroyed.
    void install(framework::PluginSlot slot, std::unique_ptr<framework::Plugin> plugin) {
        plugins[static_cast<std::size_t>(slot)] = std::move(plugin);
    }

    void emit(std::string_view event, const Json& payload) override { events.emit(event, payload); }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        events.emit_to(label, event, payload);
    }
    Result<std::filesystem::path> app_data_dir() const override { return events.app_data_dir(); }
    Result<std::filesystem::path> app_local_data_dir() const override { return events.app_local_data_dir(); }
    Result<std::filesystem::path> app_cache_dir() const override { return events.app_cache_dir(); }
    void exit(int code) override { events.exit(code); }
    // Null before open_main() and for labels other than "main"; the window stays owned by this
    // object.
    framework::Window* get_window(std::string_view label) override {
        return main && main->label() == label ? main.get() : nullptr;
    }
    const framework::Context& context() const override { return context_; }
    // An empty slot gives null, so a test installs only the plugins it needs.
    framework::Plugin* plugin(framework::PluginSlot slot) override {
        return plugins[static_cast<std::size_t>(slot)].get();
    }

private:
    framework::Context context_;
};

}  // namespace korvane::testing
