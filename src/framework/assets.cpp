/*
 * Turns a requested page path into an embedded file: the path becomes a normalised key, a few
 * candidate keys are tried in the table, and the match is decompressed. HTML gets a
 * Content-Security-Policy written into it on the way out. That policy names the asset server's
 * origin, so serving a page may start that server. Text from outside passes through utf8_lossy,
 * which makes it valid UTF-8 before it is searched or compared.
 */
#include "framework/assets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>

#include "base/text_util.h"
#include "framework/asset_server.h"

namespace korvane::framework {

namespace {

constexpr std::size_t kStep = 4096;

// Case counts here, unlike in the asset server's lookup of types: "A.PNG" does not end with
// ".png".
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// Recognises a format by its first bytes; an empty result means that none matched.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats such as WAV, so the name at offset 8 has to
    // match as well.
    if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return "image/webp";
    if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
    if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
    // The length is given because a view built from the literal alone would end at its leading NUL
    // and match everything.
    if (starts_with_bytes(bytes, std::string_view("\0asm", 4))) return "application/wasm";
    return {};
}

std::string_view by_extension(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html"},       {".htm", "text/html"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},           {".json", "application/json"},
        {".map", "application/json"}, {".svg", "image/svg+xml"},      {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},       {".woff2", "font/woff2"},
        {".woff", "font/woff"},       {".ttf", "font/ttf"},           {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : kTypes)
        if (ends_with(key, ext)) return type;
    return "application/octet-stream";
}

// Puts the policy into the page's head so it holds however the page is loaded.
AssetBytes with_policy(std::span<const std::uint8_t> page) {
    std::string html = utf8_lossy(page);
    const std::string meta = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                             std::string(content_security_policy()) + "\">";
    // Searched in lower case so that "<HEAD>" is found too. Changing ASCII case keeps the length,
    // so a position found here is valid in html.
    const std::string lower = base::ascii_lower(html);
    std::size_t at = lower.find("<head");
    // Moves on to the end of the tag, so attributes of the head stay intact. A policy in a meta
    // tag does not cover what precedes it, hence the place right behind the tag.
    if (at != std::string::npos) at = lower.find('>', at);
    if (at != std::string::npos)
        html.insert(at + 1, meta);
    else
        html.insert(0, meta);
    return AssetBytes(html.begin(), html.end());
}

}  // namespace

std::string url_decode(std::string_view in) {
    // Dereferenced without a test, so this relies on percent_decode giving a value in this mode.
    // The decoded bytes can be anything, for example 0xFF from "%FF", which the next step
    // replaces.
    const std::string raw = *base::percent_decode(in, false);
    return utf8_lossy({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

// Expects one complete stream and gives nothing for a damaged, truncated or empty one. The output
// grows by 4096 bytes a round and is trimmed to what was written: 5000 bytes take a full round and
// one of 904.
std::optional<AssetBytes> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    AssetBytes out;
    out.reserve(compressed.size());
    const std::uint8_t* next_in = compressed.data();
    std::size_t avail_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t used = out.size();
        out.resize(used + kStep);
        // Taken anew in each round, because the resize may have moved the buffer.
        std::uint8_t* next_out = out.data() + used;
        std::size_t avail_out = kStep;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(used + (kStep - avail_out));
    }
    BrotliDecoderDestroyInstance(state);
    // All input was there from the start, so a decoder asking for more has met a truncated stream.
    // Bytes left over after the end are refused too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::optional<AssetBytes> EmbeddedAssets::get(std::string_view key) const {
    for (const auto& asset : table_.assets)
        if (asset.key == key) return brotli_decompress(asset.brotli);
    return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view) const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

std::string asset_key_for_path(std::string_view path) {
    // Cut before decoding, so an encoded "%3F" remains part of the name.
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = url_decode(path);
    if (decoded.empty()) return "/index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    std::string key;
    std::size_t start = 0;
    // Rebuilds the key from its segments, dropping empty ones and ".": "/docs//./a%20b.js?v=2"
    // gives "/docs/a b.js". A ".." stays as an ordinary segment; the key is compared with table
    // entries and never opened as a file.
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string::npos) end = decoded.size();
        std::string_view part(decoded.data() + start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/index.html" : key;
}

std::optional<ServedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view path) {
    const std::string key = asset_key_for_path(path);
    // For "/about" this tries "/about", "/about.html", "/about/index.html" and "/index.html". The
    // last one lets a page handle its own routes, but it also means that a missing script is
    // answered with the index page.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        auto bytes = assets.get(candidate);
        if (!bytes) continue;
        ServedAsset served{candidate, std::move(*bytes), content_type_for(candidate, *bytes)};
        if (ends_with(candidate, ".html")) served.bytes = with_policy(served.bytes);
        return served;
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
    std::string_view sniffed = sniff(bytes);
    // Content outranks the name: PNG bytes passed with the key "/logo.jpg" give image/png.
    return std::string(sniffed.empty() ? by_extension(key) : sniffed);
}

std::string content_security_policy() {
    // Local files come from the loopback asset server, named by its exact origin; the server
    // starts here if no URL has been asked for yet, since the page needs the port first.
    // The 3D viewer compiles the mesh decoder's WebAssembly ('wasm-unsafe-eval' allows that and
    // no script evaluation) and fetches a model's embedded buffers and images from blob: and
    // data: URLs of its own making; no network origin is added.
    std::string local = "'self' data: blob:";
    // Without a running server the policy is still complete; it just lacks that origin, and the
    // page cannot load media from there.
    if (auto server = framework::shared()) local += " " + (*server)->origin();
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
           "style-src 'self' 'unsafe-inline'; img-src " + local + "; media-src " + local +
           "; connect-src 'self' blob: data:; font-src 'self' data:; "
           "object-src 'none'; base-uri 'self'; form-action 'self'";
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = bytes[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        // The lead byte sets the length and the smallest code point that needs it. Stray
        // continuation bytes, 0xC0, 0xC1 and bytes from 0xF5 up keep length 0 and are invalid.
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        bool valid = len > 0 && i + len <= n;
        // Takes the payload bits of the lead byte; each continuation byte adds six more. E2 82 AC
        // gives 0x2, then 0x82, then 0x20AC.
        std::uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : (len == 3 ? c & 0x0F : c & 0x07));
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 would be 0), surrogates (ED A0 80 is 0xD800) and values
        // past the Unicode range (F4 90 80 80 is 0x110000).
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the lead byte and any continuation bytes that belonged to it.
            ++i;
            // Skips at most len - 1 bytes and stops at the first that is no continuation: E2 82 41
            // becomes one replacement character followed by "A".
            while (i < n && (bytes[i] & 0xC0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

}  // namespace korvane::framework
