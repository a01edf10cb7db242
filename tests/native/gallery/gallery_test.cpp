/*
 * Exercises the functions that store generated images and videos in a folder and read their
 * embedded metadata back, working on real files in temporary folders. Pictures and clips go in as
 * Base64 text, and the result is judged by the returned path, the folder's listing and the bytes
 * on disk. Tests that expect exact file names pass a fixed moment and hold a LocalZone, because
 * the names are built from local time. After a refused or failed save the folder is listed again,
 * to show that nothing was left behind.
 */
#include "gallery/gallery.h"

#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "image/png_encode.h"
#include "image/png_metadata.h"
#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::gallery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

// Returns bytes rather than text, so that a saved file compares directly with the byte vectors the
// tests build.
Bytes load(const std::string& path) {
    const std::string s = testing::read_all(path);
    return Bytes(s.begin(), s.end());
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing folder lists as empty instead of throwing. An empty
    // result therefore does not prove that the folder exists; tests that depend on that ask
    // is_directory or exists as well.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Local time in a zone 3 h 30 min east of UTC, so the stamp shows the offset applied.
class LocalZone {
public:
    // The member sets TZ before the constructor body runs, and tzset then makes the C library read
    // it. POSIX writes the offset as what is added to local time to reach UTC, hence the minus
    // sign for a zone east of it.
    LocalZone() : tz_("TZ", "XST-3:30") { ::tzset(); }
    ~LocalZone() { ::tzset(); }

private:
    testing::ScopedEnv tz_;
};

// 2026-03-02 09:05:07.004 in that zone.
system_clock::time_point moment(int extra_ms = 0) {
    // 05:35:07.004 UTC plus 3:30 is 09:05:07.004 local. A different extra_ms gives a different
    // file name: moment(1) ends in 005.
    return sys_days{year{2026} / March / 2} + hours{5} + minutes{35} + seconds{7} + milliseconds{4 + extra_ms};
}

std::string png_base64(std::uint32_t seed = 1) {
    auto png = image::encode_png(testing::noise_raster<std::uint8_t>(5, 4, 3, seed));
    EXPECT_TRUE(png.ok());
    return base::base64_encode(*png);
}

// A PNG whose Base64 form ends in "=" padding.
std::string padded_png_base64() {
    // Padding appears when the byte count is not a multiple of three, so other seeds are tried
    // until a PNG has such a size. The loop has no upper bound.
    for (std::uint32_t seed = 1;; ++seed)
        if (std::string text = png_base64(seed); text.back() == '=') return text;
}

std::string mp4_base64() { return base::base64_encode(load(testing::mp4_fixture("no_audio"))); }

TEST(GalleryFolder, ProbeCreatesTheFolderAndLeavesNothingBehind) {
    TempDir dir;
    // None of these three levels exists yet, so the probe has to create the parents too.
    const fs::path nested = dir / "a" / "b" / "gallery";
    ASSERT_TRUE(gallery::validate_gallery_folder(nested.string()).ok());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(listing(nested).empty());

    testing::write_all(dir / "a" / "b" / "gallery" / "kept.png", "x");
    // A second probe on a folder already in use must neither add a file nor touch the one that is
    // there.
    ASSERT_TRUE(gallery::validate_gallery_folder(nested.string()).ok());
    EXPECT_EQ(listing(nested), std::set<std::string>{"kept.png"});

    testing::write_all(dir / "file", "x");
    // With a plain file where a parent folder should be, the system's own error text and number
    // come through.
    auto under_file = gallery::validate_gallery_folder((dir / "file" / "gallery").string());
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

TEST(GallerySave, ImageIsNamedByTheLocalStampAndCarriesItsMetadata) {
    LocalZone zone;
    TempDir dir;
    const fs::path folder = dir / "new" / "gallery";
    auto path = gallery::save_generation_image_at(folder.string(), png_base64(), "{\"k\":\"v\"}", moment());
    ASSERT_TRUE(path.ok()) << path.error();
    // The name is date, dash, then hours, minutes, seconds and three digits of milliseconds:
    // 09:05:07.004 becomes 090507004.
    EXPECT_EQ(*path, (folder / "20260302-090507004.png").string());
    EXPECT_EQ(listing(folder), std::set<std::string>{"20260302-090507004.png"});
    auto text = gallery::read_image_metadata(*path);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "{\"k\":\"v\"}");

    // A folder given with its trailing separator is joined without a second one.
    auto again = gallery::save_generation_image_at(folder.string() + "/", png_base64(), "{}", moment(1));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, folder.string() + "/20260302-090507005.png");
}

TEST(GallerySave, TwoSavesInOneMillisecondBothSurvive) {
    LocalZone zone;
    TempDir dir;
    auto first = gallery::save_generation_image_at(dir.path().string(), png_base64(), "first", moment());
    // Both saves want 20260302-090507004.png. The second must step aside to a "-1" name instead of
    // overwriting, and the differing metadata shows that each returned path leads to its own file.
    auto second = gallery::save_generation_image_at(dir.path().string(), png_base64(), "second", moment());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(gallery::read_image_metadata(*first).value(), "first");
    EXPECT_EQ(gallery::read_image_metadata(*second).value(), "second");

    const std::string video = mp4_base64();
    // The images already hold this stamp, yet the first video gets it without a suffix: only a
    // clash of the whole name, extension included, leads to "-1".
    auto v1 = gallery::save_generation_video_at(dir.path().string(), video, "v1", "mp4", moment());
    auto v2 = gallery::save_generation_video_at(dir.path().string(), video, "v2", "mp4", moment());
    ASSERT_TRUE(v1.ok() && v2.ok());
    EXPECT_EQ(gallery::read_video_metadata(*v1).value(), "v1");
    EXPECT_EQ(gallery::read_video_metadata(*v2).value(), "v2");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"20260302-090507004.png", "20260302-090507004-1.png",
                                                          "20260302-090507004.mp4", "20260302-090507004-1.mp4"}));
}

TEST(GallerySave, VideoExtensionIsNormalisedAndOnlyMp4CarriesMetadata) {
    LocalZone zone;
    TempDir dir;
    const Bytes clip = load(testing::mp4_fixture("no_audio"));
    const std::string video = base::base64_encode(clip);
    struct Case {
        std::string extension;
        std::string saved_as;
        bool tagged;
    };
    // Upper case is lowered, and dots, blanks and non-ASCII letters are dropped, so ".mp4" and "mp
    // 4" both end as "mp4". An empty extension also falls back to "mp4".
    const Case cases[] = {
        {"mp4", "mp4", true},   {"MP4", "mp4", true},  {"Mp4", "mp4", true},      {"", "mp4", true},
        {".mp4", "mp4", true},  {"mp 4", "mp4", true}, {"m\xc3\xa9p4", "mp4", true}, {"webm", "webm", false},
        {"mov", "mov", false},  {"MOV", "mov", false}, {"m4v", "m4v", false},    {"3gp", "3gp", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("extension '" + c.extension + "'");
        EXPECT_EQ(gallery::normalize_video_extension(c.extension), c.saved_as);
        // Each case gets a millisecond of its own, 004 to 015 for the twelve cases, so no name
        // depends on an earlier save.
        auto path = gallery::save_generation_video_at(dir.path().string(), video, "{\"n\":1}", c.extension, moment(n++));
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(fs::path(*path).extension().string(), "." + c.saved_as);
        // The same MP4 clip is saved in each case, so whether metadata is embedded follows from
        // the extension and not from the content. Untagged files must match the input byte for
        // byte.
        const Bytes saved = load(*path);
        if (c.tagged) {
            EXPECT_NE(saved, clip);
            EXPECT_EQ(gallery::read_video_metadata(*path).value(), "{\"n\":1}");
        } else {
            EXPECT_EQ(saved, clip);
        }
    }
}

TEST(GallerySave, VideoThatCannotTakeMetadataIsSavedAsItCame) {
    LocalZone zone;
    TempDir dir;
    // 0x42 is the letter B, which is why the expected warning quotes 'BBBB'.
    const Bytes not_mp4(3000, 0x42);
    testing::LogCapture log;
    ::testing::internal::CaptureStderr();
    auto path = gallery::save_generation_video_at(dir.path().string(), base::base64_encode(not_mp4), "{}", "mp4", moment());
    // Fetching the text also ends the redirection of stderr, so it comes before the first ASSERT,
    // which could leave the test early.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(load(*path), not_mp4);

    const std::string line = "gallery: saved 20260302-090507004.mp4 without metadata: the file starts with 'BBBB', "
                             "not with a file type box";
    EXPECT_EQ(stderr_text, line + "\n");
    const auto lines = log.lines();
    // Must be an ASSERT: the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, base::LogLevel::Warn);
    EXPECT_EQ(lines[0].target, "app_lib::gallery");
    EXPECT_EQ(lines[0].message, line);
}

TEST(GallerySave, FailuresBeforeWritingLeaveTheFolderAsItWas) {
    TempDir dir;
    const fs::path absent = dir / "absent";
    const fs::path existing = dir / "existing";
    fs::create_directories(existing);
    testing::write_all(existing / "old.png", "x");

    // Padding is needed here because the first bad variant is made by cutting off the "=" endings;
    // without any, it would equal the good text.
    const std::string good = padded_png_base64();
    // Shows that the unaltered text is accepted, so the refusals below come from the alterations.
    // It uses its own folder to keep the two watched ones untouched.
    ASSERT_TRUE(gallery::save_generation_image((dir / "control").string(), good, "{}").ok());
    // In "QR==" the R stands for 17, binary 010001. Only its top two bits belong to the single
    // decoded byte, and the remaining 0001 should have been zero.
    const std::string bad_base64[] = {
        good.substr(0, good.find('=')),                 // "=" endings missing
        good.substr(0, 20) + "\n" + good.substr(20),    // line break
        good.substr(0, 20) + " " + good.substr(20),     // blank
        "data:image/png;base64," + good,                // data URL prefix
        "QR==",                                         // unused low bits not zero
        "-_8=",                                         // URL-safe alphabet
    };
    // An indexed PNG decodes, but cannot be written without its palette.
    Bytes indexed = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Chunks are added in the order PNG demands: header first, palette before the image data, end
    // marker last.
    testing::put_chunk(indexed, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0});
    testing::put_chunk(indexed, "PLTE", {1, 2, 3});
    testing::put_chunk(indexed, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    testing::put_chunk(indexed, "IEND", {});

    for (const fs::path& folder : {absent, existing}) {
        SCOPED_TRACE(folder.string());
        for (const auto& text : bad_base64) {
            SCOPED_TRACE(text.substr(0, 30));
            EXPECT_FALSE(gallery::save_generation_image(folder.string(), text, "{}").ok());
            EXPECT_FALSE(gallery::save_generation_video(folder.string(), text, "{}", "mp4").ok());
        }
        // Tried as an image only: a video that cannot take metadata is saved as it came, so these
        // bytes would not be refused there.
        EXPECT_FALSE(gallery::save_generation_image(folder.string(), base::base64_encode(indexed), "{}").ok());
        // Both folders are checked in both rounds: the absent one must not even be created, the
        // existing one must keep just its old file.
        EXPECT_FALSE(fs::exists(absent));
        EXPECT_EQ(listing(existing), std::set<std::string>{"old.png"});
    }
}

TEST(GallerySave, RelativeFoldersAndOversizedMetadataAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // A relative folder would land in the working directory: make that the test's folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    // Declared after dir, so it is destroyed first and the process has left the temporary folder
    // by the time dir goes.
    struct Restore {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{previous};
    const std::string relative = "gallery-here";
    const std::string not_absolute = "the gallery folder must be an absolute path";
    EXPECT_EQ(gallery::validate_gallery_folder(relative).error(), not_absolute);
    EXPECT_EQ(gallery::save_generation_image(relative, png_base64(), "{}").error(), not_absolute);
    EXPECT_EQ(gallery::save_generation_video(relative, mp4_base64(), "{}", "mp4").error(), not_absolute);
    EXPECT_EQ(gallery::validate_gallery_folder("").error(), not_absolute);

    // A record a reader takes back whole saves; one byte more is refused.
    const fs::path folder = dir / "gallery";
    // Two quotes plus the limit less two letters make exactly 4194304 bytes; the blank appended
    // further down makes 4194305.
    const std::string longest = "\"" + std::string(gallery::kMaxImageMetadataBytes - 2, 'm') + "\"";
    auto saved = gallery::save_generation_image(folder.string(), png_base64(), longest);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(gallery::read_image_metadata(*saved).value(), longest);
    const auto too_long = gallery::save_generation_image(folder.string(), png_base64(), longest + " ");
    EXPECT_EQ(too_long.error(), "the metadata text is larger than 4194304 bytes");
    EXPECT_EQ(listing(folder).size(), 1u);
    // A relative folder wrongly accepted would appear here as "gallery-here".
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"gallery"}));
}

TEST(GallerySave, FailedRenameLeavesNoPartFile) {
    TempDir dir;
    // The extension has no length limit; past the file system's name limit the final move fails
    // after the temporary file was written in full.
    const std::string long_extension(300, 'x');
    // The stamp takes 18 characters, so with the dot and 300 letters the name is 319 long, over
    // the 255 bytes usual on Linux file systems.
    auto path = gallery::save_generation_video(dir.path().string(), mp4_base64(), "{}", long_extension);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "File name too long (os error 36)");
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(GallerySave, PathsWithNulAreRefused) {
    TempDir dir;
    // The NUL is added as a std::string of length one, because appending a literal would stop at
    // it.
    const std::string folder = (dir / "gallery").string() + std::string(1, '\0') + "x";
    const std::string refused = "the path contains a NUL character";
    EXPECT_EQ(gallery::validate_gallery_folder(folder).error(), refused);
    EXPECT_EQ(gallery::save_generation_image(folder, png_base64(), "{}").error(), refused);
    EXPECT_EQ(gallery::save_generation_video(folder, mp4_base64(), "{}", "mp4").error(), refused);
    EXPECT_TRUE(listing(dir.path()).empty());

    testing::write_all(dir / "real.png", "x");
    // To a C call this path would read as real.png, which exists, so cutting it at the NUL would
    // quietly reach the wrong file. The last check shows that the file was not overwritten.
    const std::string file = (dir / "real.png").string() + std::string(1, '\0') + ".txt";
    EXPECT_EQ(gallery::read_image_metadata(file).error(), refused);
    EXPECT_EQ(gallery::read_video_metadata(file).error(), refused);
    EXPECT_EQ(gallery::write_file_atomically(file, Bytes{1}).error(), refused);
    EXPECT_EQ(testing::read_all(dir / "real.png"), "x");
}

TEST(GalleryReadImage, FileErrorsAndForeignFiles) {
    TempDir dir;
    EXPECT_EQ(gallery::read_image_metadata((dir / "missing.png").string()).error(),
              "No such file or directory (os error 2)");
    // The length is given because the bytes contain a NUL.
    testing::write_all(dir / "photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
    EXPECT_FALSE(gallery::read_image_metadata((dir / "photo.jpg").string()).ok());
    auto plain = image::encode_png(testing::noise_raster<std::uint8_t>(2, 2, 1));
    testing::write_all(dir / "plain.png", std::string(plain->begin(), plain->end()));
    // A PNG without a record is a success holding no value, unlike the missing file and the JPEG
    // above, which are errors.
    EXPECT_EQ(gallery::read_image_metadata((dir / "plain.png").string()).value(), std::nullopt);
}

TEST(GalleryAtomicWrite, TemporaryNames) {
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    struct Case {
        std::string target;
        unsigned __int128 random;
        std::string temp;
    };
    // The last extension gives way to the random number in lower-case hex, without leading zeros,
    // and ".part". A leading dot does not start an extension, so ".hidden" is kept whole. The
    // largest 128-bit value gives 32 digits.
    const Case cases[] = {
        {"korvane-job.mp3", 0xabc, "korvane-job.abc.part"},
        {"korvane-job.audio.json", 0xabc, "korvane-job.audio.abc.part"},
        {"korvane-job.source.flac", 0xabc, "korvane-job.source.abc.part"},
        {"README", 0x1f, "README.1f.part"},
        {".hidden", 0x1f, ".hidden.1f.part"},
        {"a.b", 0, "a.0.part"},
        {"a.b", max, "a.ffffffffffffffffffffffffffffffff.part"},
    };
    for (const auto& c : cases) EXPECT_EQ(gallery::atomic_temp_name(c.target, c.random), c.temp) << c.target;
}

TEST(GalleryAtomicWrite, ReplacesTheTargetOrLeavesItAsItWas) {
    TempDir dir;
    const fs::path target = dir / "bundle.audio.json";
    testing::write_all(target, "old");
    ASSERT_TRUE(gallery::write_file_atomically(target, Bytes{'n', 'e', 'w'}).ok());
    EXPECT_EQ(testing::read_all(target), "new");
    // Just the target is listed, so the temporary file has been renamed and not copied and left.
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"bundle.audio.json"});

    // A folder in the target's place makes the rename fail after the temporary file is written.
    const fs::path blocked = dir / "blocked.json";
    // The inner folder makes it visible if the failed write had cleared what stood in the target's
    // place.
    fs::create_directories(blocked / "inside");
    auto status = gallery::write_file_atomically(blocked, Bytes{'x'});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"bundle.audio.json", "blocked.json"}));
}

}  // namespace
}  // namespace korvane::gallery
