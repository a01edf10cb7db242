// Moving a file or folder to the user's trash (the freedesktop trash, through GIO), so the
// user can restore it. Where GIO cannot trash (no trash on that mount, no access) the call
// fails with GIO's message and the item stays where it is: nothing is ever deleted
// permanently instead.
//
// Thread-safe: GIO's trash operation may run on any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace korvane::os {

// The `delete_to_trash` command body. A relative path is taken from the working folder; an
// empty path is refused (it would name the working folder itself).
Status delete_to_trash(const std::string& path);

}  // namespace korvane::os
