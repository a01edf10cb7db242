// The interface build and the window icon compiled into the executable. The definitions are
// generated at build time by tools/embed_assets.cpp from web/dist and icons/icon.ico.
//
// Thread-safe: static, immutable data.
#pragma once

#include "framework/app.h"
#include "framework/assets.h"

namespace korvane::app {

// Every file of the interface build, Brotli-compressed, with the script-hash list.
framework::EmbeddedAssetTable asset_table();
// The 32x32 image of the application icon as straight RGBA.
framework::IconRgba window_icon();

}  // namespace korvane::app
