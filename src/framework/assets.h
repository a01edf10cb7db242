// The interface's files compiled into the executable, and how a request of the app scheme
// finds one of them. Every value is Brotli-compressed at build time (tools/embed_assets.cpp)
// and decompressed again on each request; no decompressed copy is kept.
//
// What can fail: a key that is absent, or a value that does not decompress, yields no asset.
// Thread-safe: the table is immutable static data; every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::framework {

using AssetBytes = std::vector<std::uint8_t>;

struct EmbeddedAsset {
    std::string_view key;                  // URL path beginning with "/", e.g. "/assets/index-x.js"
    std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

// Static data produced by the build step.
struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> assets;
    // "'sha256-<base64>'" of every script file, in table order.
    std::span<const std::string_view> script_hashes;
};

class EmbeddedAssets {
public:
    EmbeddedAssets() = default;
    explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(table) {}

    // Exact lookup and decompression; nothing for an absent key or a broken value.
    std::optional<AssetBytes> get(std::string_view key) const;
    // Every entry in table order, still compressed.
    std::span<const EmbeddedAsset> iter() const { return table_.assets; }
    // The script hashes, then the hashes of `page` (no page has hashes of its own).
    std::vector<std::string> csp_hashes(std::string_view page) const;

private:
    EmbeddedAssetTable table_;
};

// Decompresses one Brotli stream; nothing when it is broken or truncated.
std::optional<AssetBytes> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table key that a request path maps to before the fallbacks: query and fragment cut,
// one trailing "/" removed, percent-decoded, "index.html" for an empty path, components
// joined with "/" (a backslash also separates components).
std::string asset_key_for_path(std::string_view path);

struct ServedAsset {
    std::string key;        // the entry that answered
    AssetBytes bytes;       // decompressed; for a page, with the content security policy inserted
    std::string mime_type;  // e.g. "text/javascript"
};

// Answers a request path: the key, key + ".html", key + "/index.html", then "/index.html";
// the first entry that decompresses wins. Nothing when even the page shell is missing.
std::optional<ServedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view path);

// The content type: sniffed from the bytes first, by the key's extension when sniffing finds
// nothing or text.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

// The page's content security policy: scripts, styles sheets, fonts and connections from the
// app origin only (no inline, data: or blob: scripts; inline styles allowed); images and media
// also from data:, blob: and the exact origin of the loopback asset server (started by the
// first call, see asset_server.h).
std::string content_security_policy();

// Percent-decodes a URL path; the result is UTF-8 with invalid sequences replaced.
std::string url_decode(std::string_view in);

// Reads `bytes` as UTF-8, replacing every invalid sequence by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace korvane::framework
