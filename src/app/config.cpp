/*
 * Assembles the framework context from constants. The main window goes into the application
 * configuration, which build_app_context joins with the embedded assets, the package information
 * and the window icon. The product name and version feed both the configuration and the package
 * information: the version stays text in the first and becomes three numbers in the second.
 */
#include "app/config.h"

#include "os/app_paths.h"
#include "framework/capability.h"
#include "app/embedded_assets.h"

namespace korvane::app {

namespace {

framework::WindowConfig main_window() {
    framework::WindowConfig w;
    w.label = kMainWindow;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 1280;
    w.height = 720;
    w.min_width = 900;
    w.min_height = 540;
    w.center = true;
    w.resizable = true;
    w.decorations = true;
    w.visible = true;
    w.focus = true;
    w.drag_drop_enabled = false;
    w.zoom_hotkeys_enabled = false;
    w.microphone = true;  // voice prompts and recordings
    return w;
}

// Reads "major.minor.patch" of a fixed text; the version constant always has this form.
framework::SemVer parse_version(std::string_view text) {
    framework::SemVer v;
    // The pointers follow the order of the text, so index picks the field being filled and a digit
    // shifts it one decimal place: in "1.12.5" minor becomes 1, then 1 * 10 + 2 = 12.
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t index = 0;
    for (char c : text) {
        if (c == '.') {
            // A third dot would move index past the last pointer, so reading stops there.
            if (++index == 3) break;
        } else {
            *parts[index] = *parts[index] * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return v;
}

}  // namespace

framework::AppConfig app_config() {
    framework::AppConfig c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = os::kIdentifier;
    c.windows = {main_window()};
    c.asset_protocol_scope = framework::asset_scope();
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.plugins = Json::object();
    // Indexing creates the missing nested objects on the way down; the scheme sits in an array of
    // one.
    c.plugins["deep-link"]["desktop"]["schemes"] = Json::array({kUrlScheme});
    return c;
}

framework::PackageInfo package_info() {
    framework::PackageInfo p;
    p.name = kProductName;
    p.version = parse_version(kVersion);
    p.authors = "The Korvane developers";
    p.description = "Korvane desktop post-production workspace";
    p.crate_name = "app";
    return p;
}

framework::Context build_app_context(framework::EmbeddedAssetTable assets) {
    framework::Context context;
    context.config = app_config();
    context.assets = framework::EmbeddedAssets(assets);
    context.package = package_info();
    context.default_window_icon = app::window_icon();
    return context;
}

}  // namespace korvane::app
