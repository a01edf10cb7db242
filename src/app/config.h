// The application's fixed description handed to the framework: identity, the main window,
// the asset protocol, packaging icons and plugin settings, plus the package information.
// Built once at start-up, on the context thread, together with the embedded assets and the
// window icon; nothing of it is read from a file or the environment.
//
// What can fail: nothing. Thread-safe: pure functions of constants.
#pragma once

#include "framework/app.h"
#include "os/scheme_registration.h"

namespace korvane::app {

inline constexpr const char* kProductName = "Korvane";
inline constexpr const char* kVersion = KORVANE_VERSION;  // "1.9.5", from the project version
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kUrlScheme = os::kUrlScheme;

framework::AppConfig app_config();
framework::PackageInfo package_info();

// The generated context: configuration, package information, the window icon and the
// embedded interface.
framework::Context build_app_context(framework::EmbeddedAssetTable assets);

}  // namespace korvane::app
