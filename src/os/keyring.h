// The user's secrets in the desktop's Secret Service (libsecret): one item per service and
// user pair, stored in the default collection under a schema of its own, with the attributes
// "service" and "user". A missing item is no error: reading it gives nothing and deleting it
// succeeds. Secrets are passed as bytes, exactly as given.
//
// What can fail: every call when no Secret Service answers on the session bus, or when the
// user dismisses the prompt of a locked collection; the answer is then libsecret's message
// (or, for a dismissed prompt on reading, nothing). Nothing is ever written to a file here and
// nothing is logged. Thread-safe: libsecret's synchronous calls run on their own main context.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::os {

struct SecretEntry {
    const char* schema;  // e.g. "com.korvane.desktop.ApiKey"; must outlive the call
    std::string service;
    std::string user;
    std::string label;   // shown by keyring managers
};

Result<std::optional<std::string>> lookup_secret(const SecretEntry& entry);
// Stores `secret`, replacing the entry's earlier one.
Status store_secret(const SecretEntry& entry, std::string_view secret);
Status clear_secret(const SecretEntry& entry);

}  // namespace korvane::os
