#include "runtime/redact.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "os/app_paths.h"
#include "base/text_util.h"

namespace korvane::runtime {
namespace {

constexpr std::array<std::string_view, 3> kBrandWords = {"pelandor", "pelandoc", "korvane"};
constexpr std::array<std::string_view, 10> kHostSuffixes = {".com", ".co",  ".ai",  ".ir",  ".net",
                                                            ".org", ".io",  ".dev", ".app", ".google"};
constexpr std::size_t kDataRunMin = 40;
// An API key: two letters, "_", then at least this many key characters.
constexpr std::size_t kKeyBodyMin = 40;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_data_char(char c) { return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-'; }
bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

bool is_leading_punct(char c) { return c == '"' || c == '\'' || c == '(' || c == '['; }
bool is_trailing_punct(char c) {
    return c == '"' || c == '\'' || c == ')' || c == ',' || c == '.' || c == ':' || c == ';' || c == ']';
}

std::string data_mark(std::size_t len) { return fmt::format("[data:{} chars]", len); }

// A home folder written in a path: the text up to and including `head` is kept, the
// folder's last component is the user's name, and `separator` ends the name.
struct HomeMarker {
    std::string head;
    char separator;
};

// The marker for the running user's home folder, when it lies outside "/home/" and
// "/Users/" (for example "/root" or "/var/lib/alice"): "/root/x" is masked as "/[user]/x".
std::optional<HomeMarker> own_home_marker(std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    const std::size_t slash = home.rfind('/');
    if (home.empty() || home[0] != '/' || slash == std::string_view::npos || slash + 1 >= home.size())
        return std::nullopt;
    const std::string_view parent = home.substr(0, slash + 1);
    if (parent == "/home/" || parent == "/Users/") return std::nullopt;
    return HomeMarker{std::string(home), '/'};
}

// The first home marker the core holds, in the order "\Users\", "/Users/", "/home/", the
// user's own home; the own home only counts when a separator or the end follows it.
std::optional<std::pair<std::size_t, std::size_t>> find_home(std::string_view core, std::string_view home,
                                                             char& separator) {
    for (std::string_view marker : {std::string_view("\\Users\\"), std::string_view("/Users/"),
                                    std::string_view("/home/")}) {
        if (std::size_t at = core.find(marker); at != std::string_view::npos) {
            separator = marker.back();
            return std::pair{at, marker.size()};
        }
    }
    if (auto own = own_home_marker(home)) {
        // The name is the home folder's last component; the head ends at the slash before it.
        const std::size_t head_len = own->head.rfind('/') + 1;
        for (std::size_t at = core.find(own->head); at != std::string_view::npos; at = core.find(own->head, at + 1)) {
            const std::size_t end = at + own->head.size();
            if (end == core.size() || core[end] == '/') {
                separator = '/';
                return std::pair{at, head_len};
            }
        }
    }
    return std::nullopt;
}

// `trailing` is the token's trailing punctuation: a name "[user" before a "]" there is an
// earlier mask whose bracket was split off, and masking it again would add a bracket.
std::string mask_home(std::string_view core, std::string_view trailing, std::size_t at, std::size_t marker_len,
                      char separator) {
    const std::size_t name_start = at + marker_len;
    const std::size_t tail = core.find(separator, name_start);
    if (tail == std::string_view::npos && core.substr(name_start) == "[user" && trailing.starts_with(']'))
        return std::string(core);
    std::string out(core.substr(0, name_start));
    out += "[user]";
    if (tail != std::string_view::npos) out += core.substr(tail);
    return out;
}

// A maximal run of key characters holds an API key when two letters and "_" are followed by
// at least 40 more key characters somewhere in it.
bool run_is_key(std::string_view run) {
    for (std::size_t i = 0; i + 3 + kKeyBodyMin <= run.size(); ++i)
        if (is_alpha(run[i]) && is_alpha(run[i + 1]) && run[i + 2] == '_') return true;
    return false;
}

// Masks every run that holds an API key, so a key inside JSON or a query string never
// shows; nullopt when there is none.
std::optional<std::string> mask_key_runs(std::string_view core) {
    std::string out;
    bool masked = false;
    std::size_t pos = 0;
    while (pos < core.size()) {
        std::size_t end = pos;
        while (end < core.size() && is_key_char(core[end])) ++end;
        if (end == pos) {
            out += core[pos++];
            continue;
        }
        const std::string_view run = core.substr(pos, end - pos);
        if (run_is_key(run)) {
            out += data_mark(run.size());
            masked = true;
        } else {
            out += run;
        }
        pos = end;
    }
    if (!masked) return std::nullopt;
    return out;
}

// The core's replacement, or nullopt when no rule matches.
std::optional<std::string> redact_core(std::string_view core, std::string_view trailing, std::string_view home) {
    const std::string lower = base::ascii_lower(core);
    for (std::string_view brand : kBrandWords)
        if (contains(lower, brand)) return std::string("[host]");
    if (contains(lower, ".onnx")) return std::string("[model]");
    if (contains(core, "://")) return std::string("[url]");
    char separator = '/';
    if (auto found = find_home(core, home, separator)) {
        std::string masked = mask_home(core, trailing, found->first, found->second, separator);
        if (auto keys = mask_key_runs(masked)) return keys;
        return masked;
    }
    for (std::string_view suffix : kHostSuffixes) {
        if (lower.ends_with(suffix)) return std::string("[host]");
        if (contains(lower, std::string(suffix) + "/")) return std::string("[host]");
    }
    if (core.size() >= kDataRunMin) {
        bool all_data = true;
        for (char c : core) all_data = all_data && is_data_char(c);
        if (all_data) return data_mark(core.size());
    }
    return mask_key_runs(core);
}

// The length of the mask that starts at `at`, or 0 when none does.
std::size_t mask_length_at(std::string_view t, std::size_t at) {
    const std::string_view rest = t.substr(at);
    for (std::string_view mask : {"[user]", "[host]", "[url]", "[model]"})
        if (rest.starts_with(mask)) return mask.size();
    constexpr std::string_view kDataHead = "[data:", kDataTail = " chars]";
    if (!rest.starts_with(kDataHead)) return 0;
    std::size_t end = kDataHead.size();
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == kDataHead.size() || !rest.substr(end).starts_with(kDataTail)) return 0;
    return end + kDataTail.size();
}

const std::string& running_user_home() {
    static const std::string home = [] {
        auto dir = os::home_dir();
        return dir ? dir->string() : std::string();
    }();
    return home;
}

}  // namespace

bool needs_redaction(std::string_view t, std::string_view home) {
    if (contains(t, "://") || contains(t, ".") || contains(t, "\\Users\\")) return true;
    if (t.size() > 39 || contains(t, "/Users/") || contains(t, "/home/")) return true;
    if (auto own = own_home_marker(home); own && contains(t, own->head)) return true;
    const std::string lower = base::ascii_lower(t);
    for (std::string_view brand : kBrandWords)
        if (contains(lower, brand)) return true;
    return false;
}

bool needs_redaction(std::string_view t) { return needs_redaction(t, running_user_home()); }

std::string redact(std::string_view t, std::string_view home) {
    if (!needs_redaction(t, home)) return std::string(t);
    std::string out;
    out.reserve(t.size());
    std::size_t pos = 0;
    while (pos < t.size()) {
        while (const std::size_t ws = base::whitespace_at(t, pos)) {
            out.append(t.substr(pos, ws));
            pos += ws;
        }
        if (pos >= t.size()) break;
        std::size_t end = pos;
        while (end < t.size() && base::whitespace_at(t, end) == 0) ++end;
        const std::string_view token = t.substr(pos, end - pos);
        pos = end;

        std::size_t lead = 0;
        while (lead < token.size() && is_leading_punct(token[lead])) ++lead;
        std::size_t trail_start = token.size();
        while (trail_start > lead && is_trailing_punct(token[trail_start - 1])) --trail_start;
        const std::string_view core = token.substr(lead, trail_start - lead);
        std::optional<std::string> replaced;
        if (!core.empty()) replaced = redact_core(core, token.substr(trail_start), home);
        if (!replaced) {
            out.append(token);
            continue;
        }
        out.append(token.substr(0, lead));
        out.append(*replaced);
        out.append(token.substr(trail_start));
    }
    return out;
}

std::string redact(std::string_view t) { return redact(t, running_user_home()); }

std::string_view cut_redacted(std::string_view redacted, std::size_t max_chars) {
    const std::string_view cut = base::first_chars(redacted, max_chars);
    const std::size_t open = cut.rfind('[');
    if (open == std::string_view::npos || cut.find(']', open) != std::string_view::npos) return cut;
    const std::size_t mask = mask_length_at(redacted, open);
    return mask != 0 && open + mask > cut.size() ? cut.substr(0, open) : cut;
}

}  // namespace korvane::runtime
