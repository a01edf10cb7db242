// The GTK side of the dialog plugin, for the plugin and its suite only: the chooser that a
// planned setup (dialog.h) becomes. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "framework/plugins/dialog.h"

namespace korvane::framework::plugins {

// A chooser set up as `setup` says, not yet shown; the caller owns the reference.
GtkFileChooserNative* make_chooser(const ChooserSetup& setup, GtkWindow* parent);

}  // namespace korvane::framework::plugins
