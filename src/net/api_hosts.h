// The hosts of the Korvane servers compiled into the program: the API server, the web site and
// the interface's development server. The one place that holds them; the capability's URL
// scope, the page's API base and the status handshake are built from these.
#pragma once

#include <string>
#include <string_view>

namespace korvane::net {

inline constexpr std::string_view kApiHost = "api.korvane.com";
inline constexpr std::string_view kWebHost = "korvane.com";
inline constexpr std::string_view kDevServerHost = "localhost:8080";

// "https://api.korvane.com".
inline std::string built_in_api_base() { return "https://" + std::string(kApiHost); }

}  // namespace korvane::net
