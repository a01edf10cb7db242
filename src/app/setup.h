// The setup hook and the window-event handler that start-up installs on the application
// builder. `setup` runs once at Ready, after the configured windows exist: it fits the main
// window into the work area of its monitor, logs the webview version and registers the
// `korvane` URL scheme through the deep-link plugin. `on_second_instance` is the
// single-instance callback.
// `on_main_window_event` ends the process with exit code 0 when the main window is asked to
// close; events of every other window are ignored.
//
// What can fail: nothing reaches the caller; every failure of the fit or of the scheme's
// registration is logged (target "app_lib") and leaves the window as it is. Only a missing
// deep-link plugin, a programming error, is returned (the framework then stops the process). Thread-safe: main thread only.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace korvane::app {

Status setup(framework::App& app);

// Shrinks the window to the work area when it is larger (client area), then moves it inside.
void fit_window_to_work_area(framework::Window& window);

void on_main_window_event(framework::Window& window, const framework::WindowEvent& event);

// The single-instance callback: hands the later launch's arguments to the deep-link plugin and
// brings the main window forward (unminimize, show, focus; failures ignored). The working
// directory is not used. Logs nothing.
void on_second_instance(framework::App& app, const std::vector<std::string>& args, const std::string& cwd);


}  // namespace korvane::app
