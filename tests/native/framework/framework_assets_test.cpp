// The embedded asset table: lookup rules, decompression, content types, the page's policy,
// and the table the build generated from the interface build.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/embedded_assets.h"
#include "framework/assets.h"
#include "support/build_paths.h"

namespace korvane::framework {
namespace {

// Packs text into one Brotli stream for the fixture's table. A failed encode is reported with
// EXPECT because the ASSERT macros need a function that returns void.
AssetBytes compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    AssetBytes out(size);
    // size goes in as the capacity of out and comes back as the number of bytes written, so the
    // resize below cuts off the unused tail, which would otherwise follow the stream as stray
    // bytes.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string text_of(const AssetBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A small table over buffers the fixture owns. The entries refer to the bytes in packed_ rather
// than copying them, so packed_ must not be refilled or resized once entries_ is set.
class AssetsTest : public ::testing::Test {
protected:
    AssetsTest() {
        // A value larger than one 4096-byte step, and one that does not decompress.
        big_ = std::string(20000, 'x') + "end";
        // The positions matter: entries_ below picks its values by index, and the tests compare
        // against packed_[1] and packed_[2] directly. The last value is three plain bytes in place
        // of a Brotli stream.
        packed_ = {compress("<!doctype html><html><head><title>t</title></head><body></body></html>"),
                   compress("console.log(1)"), compress(big_), compress("sub page"), AssetBytes{1, 2, 3}};
        entries_ = {{{"/index.html", packed_[0]},
                     {"/assets/index-Ab_1.js", packed_[1]},
                     {"/assets/big.js", packed_[2]},
                     {"/docs/index.html", packed_[3]},
                     {"/broken.js", packed_[4]}}};
        // Assigned last, because the table is built from entries_ and must see them filled.
        assets_ = EmbeddedAssets(EmbeddedAssetTable{entries_, hashes_});
    }
    // Gives the key of the entry that answered, not the path asked for, so a fallback shows:
    // "/word" gives "/index.html".
    std::string served_key(std::string_view path) {
        auto served = resolve_asset(assets_, path);
        return served ? served->key : "<none>";
    }

    std::string big_;
    std::vector<AssetBytes> packed_;
    std::array<EmbeddedAsset, 5> entries_{};
    std::array<std::string_view, 1> hashes_{"'sha256-abc='"};
    EmbeddedAssets assets_;
};

TEST_F(AssetsTest, RequestPathsFindTheirEntryOrThePageShell) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html?window=capture-overlay", "/index.html"},
        {"/assets/index-Ab_1.js", "/assets/index-Ab_1.js"},
        {"/assets/index-Ab%5F1.js", "/assets/index-Ab_1.js"},  // percent-encoded character
        {"/assets/index-Ab_1.js#frag", "/assets/index-Ab_1.js"},
        {"/assets\\index-Ab_1.js", "/assets/index-Ab_1.js"},   // backslash separates components
        {"//assets/./index-Ab_1.js/", "/assets/index-Ab_1.js"},
        {"/docs", "/docs/index.html"},                         // key + "/index.html"
        {"/assets/", "/index.html"},                           // trailing "/" removed, then fallbacks
        {"/word", "/index.html"},
        {"/broken.js", "/index.html"},                          // undecodable value: next candidate
        {"/%ff%fe", "/index.html"},                             // invalid UTF-8 replaced, no crash
    };
    // The path is printed on failure because many cases expect the same key, which alone would not
    // tell them apart.
    for (const auto& [path, key] : cases) EXPECT_EQ(served_key(path), key) << path;
}

TEST_F(AssetsTest, DecompressesByteForByteAcrossSteps) {
    auto got = assets_.get("/assets/big.js");
    ASSERT_TRUE(got);
    // big_ is 20003 bytes, so four steps of 4096 reach only 16384 and a fifth, partly filled one
    // is needed. The "end" tail would expose a lost or repeated last step.
    EXPECT_EQ(text_of(*got), big_);
    EXPECT_FALSE(assets_.get("/broken.js"));
    EXPECT_FALSE(assets_.get("/missing"));
    EXPECT_FALSE(assets_.get("/INDEX.HTML"));  // exact match only
    // A truncated stream is an error, not a short file.
    AssetBytes cut(packed_[2].begin(), packed_[2].end() - 4);
    EXPECT_FALSE(brotli_decompress(cut));
    EXPECT_EQ(assets_.iter().size(), 5u);
    // Equal addresses show that iterating hands out the fixture's own packed buffer, with no copy
    // or decompression.
    EXPECT_EQ(assets_.iter()[1].brotli.data(), packed_[1].data());  // still compressed
    EXPECT_EQ(assets_.csp_hashes("/index.html"), std::vector<std::string>{"'sha256-abc='"});
}

TEST_F(AssetsTest, ThePageCarriesAStrictPolicyAndScriptsTheModuleType) {
    auto page = resolve_asset(assets_, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mime_type, "text/html");
    const std::string html = text_of(page->bytes);
    // The meta element must come directly after the head tag, ahead of the title, since a policy
    // given this way governs only what follows it in the page.
    EXPECT_NE(html.find("<head><meta http-equiv=\"Content-Security-Policy\""), std::string::npos) << html;
    const std::string policy(content_security_policy());
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
    // The quote before the word matters: without it, the permitted 'wasm-unsafe-eval' would match
    // too.
    EXPECT_EQ(policy.find(" 'unsafe-eval'"), std::string::npos);
    // find gives the first occurrence, so this requires 'unsafe-inline' to stand right after
    // style-src 'self' and in no directive written before it.
    EXPECT_EQ(policy.find("'unsafe-inline'"), policy.find("style-src") + std::string("style-src 'self' ").size());
    // Cuts out the script-src directive up to its semicolon, so that data: or blob: in another
    // directive does not count against it.
    const auto script_src = policy.substr(policy.find("script-src"), policy.find(';', policy.find("script-src")) -
                                                                         policy.find("script-src"));
    EXPECT_EQ(script_src.find("data:"), std::string::npos);
    EXPECT_EQ(script_src.find("blob:"), std::string::npos);
    EXPECT_EQ(resolve_asset(assets_, "/assets/index-Ab_1.js")->mime_type, "text/javascript");
}

TEST(ContentType, SniffsBinariesAndFallsBackToTheExtension) {
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
    const std::uint8_t woff2[] = {'w', 'O', 'F', '2', 0, 1};
    const std::uint8_t text[] = {'a', 'b'};
    // The .bin extension says nothing of an image, so the answer has to come from the leading
    // bytes.
    EXPECT_EQ(content_type_for("/x.bin", png), "image/png");
    EXPECT_EQ(content_type_for("/assets/f.woff2", woff2), "font/woff2");
    // The two letters match no binary signature, so from here on the extension decides, and a path
    // without one gets the generic type.
    EXPECT_EQ(content_type_for("/assets/i.css", text), "text/css");
    EXPECT_EQ(content_type_for("/assets/i.mjs", text), "text/javascript");
    EXPECT_EQ(content_type_for("/assets/i.svg", text), "image/svg+xml");
    EXPECT_EQ(content_type_for("/data", text), "application/octet-stream");
}

TEST(Utf8Lossy, ReplacesEveryInvalidSequence) {
    auto lossy = [](std::string_view s) {
        return utf8_lossy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    EXPECT_EQ(lossy("plain ü ✓ 😀"), "plain ü ✓ 😀");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. EF BF BD is U+FFFD, the replacement character.
    EXPECT_EQ(lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // Each of the two bytes is replaced by itself, whereas the three bytes of the surrogate below
    // become a single replacement.
    EXPECT_EQ(lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");         // overlong
    EXPECT_EQ(lossy("\xED\xA0\x80x"), "\xEF\xBF\xBDx");                 // surrogate
    EXPECT_EQ(lossy("\xE2\x9C"), "\xEF\xBF\xBD");                        // truncated at the end
    // Only a percent sign with two hex digits is decoded; "%zz" and the lone "%" at the end stay
    // as written.
    EXPECT_EQ(url_decode("/a%20b%zz%"), "/a b%zz%");
}

// The table the build made from web/dist holds every file, decompressing to its bytes.
TEST(GeneratedTable, MatchesTheInterfaceBuild) {
    const std::filesystem::path dist = korvane::testing::source_dir() / "web" / "dist";
    if (!std::filesystem::exists(dist / "index.html")) GTEST_SKIP() << "the interface is not built";
    EmbeddedAssets assets(app::asset_table());
    std::size_t files = 0, scripts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        scripts += entry.path().extension() == ".js";
        // Table keys start with a slash and use forward slashes on every platform, hence
        // generic_string.
        const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(in)), {});
        auto got = assets.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(text_of(*got), want) << key;
    }
    // The loop shows that each file has an entry; the equal count shows that the table holds
    // nothing beyond those files.
    EXPECT_EQ(assets.iter().size(), files);
    const auto hashes = assets.csp_hashes("/index.html");
    EXPECT_EQ(hashes.size(), scripts);
    // A SHA-256 digest has 32 bytes, which is ten groups of three and two left over, so its Base64
    // ends in exactly one equals sign before the closing quote.
    for (const auto& h : hashes) EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
}

TEST(GeneratedTable, WindowIconIsThe32PixelImageOfTheIco) {
    const auto icon = app::window_icon();
    // 32 by 32 pixels of four bytes each make 4096. The size must hold before pixel indexes the
    // data: pixel(11, 16) starts at byte (16 * 32 + 11) * 4 = 2092.
    ASSERT_EQ(icon.size(), 4096u);
    // The drawing: transparent corner, opaque brand-coloured edge middle, white letter stroke.
    auto pixel = [&](int x, int y) { return std::array<int, 4>{icon[(y * 32 + x) * 4], icon[(y * 32 + x) * 4 + 1],
                                                               icon[(y * 32 + x) * 4 + 2], icon[(y * 32 + x) * 4 + 3]}; };
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(16, 1), (std::array<int, 4>{16, 185, 129, 255}));
    EXPECT_EQ(pixel(11, 16), (std::array<int, 4>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace korvane::framework
