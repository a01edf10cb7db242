#include "runtime/redact.h"

#include <array>
#include <span>
#include <utility>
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

// The default-ignorable code points (Unicode's Default_Ignorable_Code_Point: the soft hyphen,
// zero-width characters, joiners, bidirectional marks, variation selectors, tags…), which a key
// can be split with and still read as one when pasted, since none of them is drawn.
constexpr std::pair<char32_t, char32_t> kIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// The byte length of the default-ignorable character that starts at `at`, or 0.
std::size_t ignorable_at(std::string_view t, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char lead = byte(at);
    // The first of them is U+00AD, two bytes.
    const std::size_t len = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (len == 0 || at + len > t.size()) return 0;
    char32_t cp = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    if (cp < (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u)) return 0;  // an overlong form is no character
    for (const auto& [first, last] : kIgnorable)
        if (cp >= first && cp <= last) return len;
    return 0;
}

// `text` without its default-ignorable characters.
std::string without_ignorable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t skip = ignorable_at(text, i)) {
            i += skip;
            continue;
        }
        out += text[i++];
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) { return base::ascii_lower(a) == base::ascii_lower(b); }

// The byte length of an encoded "%2F" (a slash) or "%3A" (a colon) at `at`, or 0.
std::size_t encoded_at(std::string_view t, std::size_t at, std::string_view code) {
    return at + 3 <= t.size() && ascii_iequals(t.substr(at, 3), code) ? 3 : 0;
}

// The length `pattern` takes at `at` in `t`, each "/" of it matching a slash written plain
// or percent-encoded; 0 when it does not match there.
std::size_t match_path_at(std::string_view t, std::size_t at, std::string_view pattern) {
    std::size_t i = at;
    for (char p : pattern) {
        if (i >= t.size()) return 0;
        if (p == '/' && t[i] != '/') {
            const std::size_t encoded = encoded_at(t, i, "%2F");
            if (encoded == 0) return 0;
            i += encoded;
            continue;
        }
        if (t[i] != p) return 0;
        ++i;
    }
    return i - at;
}

// Where a user's name in a Linux path ends: at a slash or a colon (a list of paths, as in
// PATH), written plain or percent-encoded, or at the end.
std::size_t linux_name_end(std::string_view t, std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i)
        if (t[i] == '/' || t[i] == ':' || encoded_at(t, i, "%2F") || encoded_at(t, i, "%3A")) return i;
    return t.size();
}

// The running user's home folder, when it lies outside "/home/" and "/Users/" (for example
// "/var/lib/alice"), split into the parent that is kept and the folder's own name:
// "/var/lib/alice/x" is masked as "/var/lib/[user]/x".
std::optional<std::pair<std::string, std::string>> own_home_parts(std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    const std::size_t slash = home.rfind('/');
    if (home.empty() || home[0] != '/' || slash == std::string_view::npos || slash + 1 >= home.size())
        return std::nullopt;
    const std::string_view parent = home.substr(0, slash + 1);
    if (parent == "/home/" || parent == "/Users/") return std::nullopt;
    return std::pair{std::string(parent), std::string(home)};
}

// An earlier mask: "[user]", or "[user" whose bracket went to the token's trailing punctuation.
bool is_masked_name(std::string_view core, std::size_t name_start, std::string_view trailing) {
    const std::string_view rest = core.substr(name_start);
    return rest.starts_with("[user]") || (rest == "[user" && trailing.starts_with(']'));
}

// A Windows profile folder ("\Users\<name>" or "/Users/<name>"): the first one of the core has
// its name, up to the marker's own separator, masked.
std::optional<std::string> mask_profile(std::string_view core, std::string_view trailing) {
    for (std::string_view marker : {std::string_view("\\Users\\"), std::string_view("/Users/")}) {
        const std::size_t at = core.find(marker);
        if (at == std::string_view::npos) continue;
        const std::size_t name_start = at + marker.size();
        if (is_masked_name(core, name_start, trailing)) return std::string(core);
        const std::size_t tail = core.find(marker.back(), name_start);
        std::string out(core.substr(0, name_start));
        out += "[user]";
        if (tail != std::string_view::npos) out += core.substr(tail);
        return out;
    }
    return std::nullopt;
}

// Where the user's name of "~<name>/…" ends, for a tilde that starts a path (the core's first
// character, or after "=" or ":" as in a setting or a list of paths): at its slash, plain or
// percent-encoded; 0 when there is no such name ("~/x" names no one).
std::size_t tilde_name_end(std::string_view t, std::size_t at) {
    if (t[at] != '~' || (at != 0 && t[at - 1] != '=' && t[at - 1] != ':')) return 0;
    const std::size_t end = linux_name_end(t, at + 1);
    if (end == at + 1 || end == t.size() || t[end] == ':' || encoded_at(t, end, "%3A")) return 0;
    return end;
}

// Every Linux home folder of the core, "/home/<name>", root's "/root", "~<name>" and the
// running user's own, with slashes plain or percent-encoded ("/home%2Fuser"), each one of a
// list ("/home/a/bin:/home/a/x"): the name masked ("/root/x" as "/[user]/x"). Nothing when
// there is none to mask.
std::optional<std::string> mask_linux_homes(std::string_view core, std::string_view trailing, std::string_view home) {
    const auto own = own_home_parts(home);
    std::pair<std::string_view, std::string_view> homes[2] = {{"/", "/root"}, {}};
    const std::size_t home_count = own && own->second != "/root" ? 2 : 1;
    if (home_count == 2) homes[1] = {own->first, own->second};
    std::string out;
    std::size_t copied = 0;
    bool masked = false;
    for (std::size_t at = 0; at < core.size();) {
        std::size_t name_start = 0, name_end = 0;
        if (const std::size_t marker = match_path_at(core, at, "/home/")) {
            name_start = at + marker;
            name_end = linux_name_end(core, name_start);
        } else if (const std::size_t tilde_end = tilde_name_end(core, at)) {
            name_start = at + 1;
            name_end = tilde_end;
        } else {
            for (const auto& [parent, folder] : std::span(homes, home_count)) {
                const std::size_t whole = match_path_at(core, at, folder);
                if (whole != 0 && linux_name_end(core, at + whole) == at + whole) {
                    name_start = at + match_path_at(core, at, parent);
                    name_end = at + whole;
                    break;
                }
            }
        }
        if (name_end == 0) {
            ++at;
            continue;
        }
        if (is_masked_name(core, name_start, trailing)) {
            at = name_start + 1;
            continue;
        }
        out.append(core.substr(copied, name_start - copied));
        out += "[user]";
        copied = at = name_end;
        masked = true;
    }
    if (!masked) return std::nullopt;
    out.append(core.substr(copied));
    return out;
}

// The core with its home folders masked: the first Windows profile folder, then every Linux
// home folder. Nothing when neither is there.
std::optional<std::string> mask_homes(std::string_view core, std::string_view trailing, std::string_view home) {
    std::optional<std::string> profile = mask_profile(core, trailing);
    std::optional<std::string> linux = mask_linux_homes(profile ? *profile : core, trailing, home);
    return linux ? linux : profile;
}

// A maximal run of key characters holds an API key when two letters and "_" are followed by
// at least 40 more key characters somewhere in it.
bool run_is_key(std::string_view run) {
    for (std::size_t i = 0; i + 3 + kKeyBodyMin <= run.size(); ++i)
        if (is_alpha(run[i]) && is_alpha(run[i + 1]) && run[i + 2] == '_') return true;
    return false;
}

// Masks every run that holds an API key, so a key inside JSON or a query string never
// shows; nullopt when there is none. Zero-width characters inside a run do not end it.
std::optional<std::string> mask_key_runs(std::string_view core) {
    std::string out;
    bool masked = false;
    std::size_t pos = 0;
    while (pos < core.size()) {
        std::size_t end = pos, run_end = pos;
        while (end < core.size()) {
            if (is_key_char(core[end])) run_end = ++end;
            else if (const std::size_t skip = run_end > pos ? ignorable_at(core, end) : 0) end += skip;
            else break;
        }
        if (run_end == pos) {
            out += core[pos++];
            continue;
        }
        const std::string_view run = core.substr(pos, run_end - pos);
        const std::string visible = without_ignorable(run);
        if (run_is_key(visible)) {
            out += data_mark(visible.size());
            masked = true;
        } else {
            out += run;
        }
        pos = run_end;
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
    if (auto masked = mask_homes(core, trailing, home)) {
        if (auto keys = mask_key_runs(*masked)) return keys;
        return masked;
    }
    for (std::string_view suffix : kHostSuffixes) {
        if (lower.ends_with(suffix)) return std::string("[host]");
        if (contains(lower, std::string(suffix) + "/")) return std::string("[host]");
    }
    if (core.size() >= kDataRunMin) {
        const std::string visible = without_ignorable(core);
        bool all_data = visible.size() >= kDataRunMin;
        for (char c : visible) all_data = all_data && is_data_char(c);
        if (all_data) return data_mark(visible.size());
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
    if (contains(t, "/root") || contains(t, "~")) return true;
    if (auto own = own_home_parts(home); own && contains(t, own->second)) return true;
    const std::string lower = base::ascii_lower(t);
    if (contains(lower, "%2f")) return true;  // a path percent-encoded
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
