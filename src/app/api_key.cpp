/*
 * Sends reading, storing and clearing of the API key to the credential store through one shared
 * entry, so all three address the same secret.
 */
#include "app/api_key.h"

namespace korvane::app {

os::SecretEntry api_key_entry() {
    return os::SecretEntry{"com.korvane.desktop.ApiKey", "korvane-desktop", "api_key", "Korvane API key"};
}

Result<std::optional<std::string>> get_api_key() { return os::lookup_secret(api_key_entry()); }

Status store_api_key(const std::string& key) { return os::store_secret(api_key_entry(), key); }

Status clear_api_key() { return os::clear_secret(api_key_entry()); }

}  // namespace korvane::app
