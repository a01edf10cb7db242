// The commands that keep the user's API key in the credential store: read, write, delete.
// The entry is service "korvane-desktop", user "api_key", in the Secret Service's default
// collection under the schema "com.korvane.desktop.ApiKey", labelled "Korvane API key".
// The key is kept exactly as the interface gives it. The commands log nothing; failures are
// the store's own message, unfiltered.
//
// Thread-safe: yes (see os/keyring.h).
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "os/keyring.h"

namespace korvane::app {

os::SecretEntry api_key_entry();

// get_api_key: the stored key, or null when there is none.
Result<std::optional<std::string>> get_api_key();
// store_api_key {key}: replaces any earlier key.
Status store_api_key(const std::string& key);
// clear_api_key: succeeds also when there is no key.
Status clear_api_key();

}  // namespace korvane::app
