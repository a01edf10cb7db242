/*
 * Exercises the building of Gallery thumbnails from image file to cached PNG: which files are
 * refused, what size and sample format come out, whether the pixels are the right averages, and
 * how the cache names and reuses its files. The helpers at the top make test images in several
 * formats and read results back, and most tests write such an image into a temporary folder and
 * call the blocking builder on it. A thumbnail is identified by path, size and modification time,
 * so tests that reuse a file set its time themselves. The last tests check the memory bound in a
 * child process and the command as answered from the worker pool.
 */
#include "gallery/thumbnails.h"

#include <cmath>
#include <cstring>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "base/text_util.h"
#include "image/png_encode.h"
#include "support/area_reference.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/oriented_images.h"
#include "support/temp_dir.h"

namespace korvane::gallery {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using image::Image16;
using image::Image8;
using testing::noise_raster;
using testing::TempDir;

// A test folder with an application whose cache folder lies inside it.
struct Fixture {
    // The application's folders lie inside this one, so it must be declared first: it is then
    // ready before `app` is built and is removed after it.
    TempDir dir;
    testing::FakeApp app{dir / "app"};
    // Only names the place where thumbnails are expected and creates nothing, so a test that needs
    // the folder beforehand has to make it.
    fs::path cache() const { return dir / "app" / "cache" / "gallery-thumbnails"; }

    // Writes under the given name, replacing the contents of a file that is already there, and
    // returns the full path. The detour through a string keeps zero bytes, since it is built from
    // a range.
    fs::path put(const std::string& name, const Bytes& bytes) const {
        const fs::path path = dir / name;
        testing::write_all(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    // Runs the builder on the calling thread, which makes its error text directly available and
    // lets tests call it from several threads at once.
    Result<std::string> thumbnail(const fs::path& path) const {
        return create_gallery_thumbnail_blocking(app, path.string());
    }
};

// Picks the encoder by the raster type held in the variant. A failure is recorded but does not
// stop the caller, which then receives an empty byte list.
Bytes png_of(const image::DecodedImage& img) {
    auto png = std::visit([](const auto& r) { return image::encode_png(r); }, img);
    EXPECT_TRUE(png.ok()) << png.error();
    return png.ok() ? *png : Bytes{};
}

// The header of a PNG file: size, bit depth and colour type.
struct Header {
    std::uint32_t width = 0, height = 0;
    // A colour of -1 is no PNG colour type, so the header of an unreadable file cannot match an
    // expected one.
    int depth = 0, color = -1;
};

Header png_header(const fs::path& path) {
    const std::string b = testing::read_all(path);
    // The 33 bytes are the 8 of the signature plus the whole IHDR chunk: 4 for its length, 4 for
    // its type, 13 of data and 4 of checksum.
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
    // PNG stores numbers with the high byte first. The casts to an unsigned byte matter because a
    // plain char may be signed, and a value from 0x80 up would then spread ones over the higher
    // bits.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
    };
    // The data of IHDR begin at byte 16, after the signature, length and type. Width and height
    // take four bytes each, so the depth is at 24 and the colour type at 25.
    return {be32(16), be32(20), std::uint8_t(b[24]), std::uint8_t(b[25])};
}

// Decodes the whole file with the program's own decoder. A failure is recorded without stopping,
// and a default image is returned in its place.
image::DecodedImage decode_file(const fs::path& path) {
    const std::string b = testing::read_all(path);
    auto decoded = image::decode_image(Bytes(b.begin(), b.end()));
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? std::move(*decoded) : image::DecodedImage{};
}

// Encoders of libvips for the formats our PNG writer does not make.
struct VipsOwned {
    // Drops the reference when the scope ends, on whichever path. It may still be null if the call
    // that should have filled it failed.
    VipsImage* image = nullptr;
    ~VipsOwned() {
        if (image) g_object_unref(image);
    }
};

// Wraps the samples as a libvips image, labels their colour meaning and encodes them to memory.
// Any suffix other than .jpg and .gif selects WebP.
Bytes vips_encode(const Image8& img, const char* suffix, int page_height = 0, bool cmyk = false) {
    EXPECT_EQ(vips_init("thumbnails-test"), 0);
    VipsOwned in, tagged;
    // libvips does not copy the samples here but reads them from `img`, so `img` has to stay alive
    // until the encoding is done.
    in.image = vips_image_new_from_memory(img.samples.data(), img.samples.size(), int(img.width), int(img.height),
                                          int(img.channels), VIPS_FORMAT_UCHAR);
    // Memory images have no colour interpretation; without one the GIF writer scrambles RGBA.
    const VipsInterpretation interpretation =
        cmyk ? VIPS_INTERPRETATION_CMYK : img.channels >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    EXPECT_EQ(vips_copy(in.image, &tagged.image, "interpretation", interpretation, nullptr), 0);
    // This tells the writers that a tall image is a stack of frames. With a height of 90 and a
    // page height of 30 the result is an animation of three frames.
    if (page_height) vips_image_set_int(tagged.image, "page-height", page_height);
    VipsImage* source = tagged.image;
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = -1;
    // The settings keep the samples near their source values: a high JPEG quality, no dithering in
    // the GIF, lossless WebP. The tests can then compare colours with small tolerances.
    if (std::strcmp(suffix, ".jpg") == 0) rc = vips_jpegsave_buffer(source, &buf, &len, "Q", 92, nullptr);
    else if (std::strcmp(suffix, ".gif") == 0) rc = vips_gifsave_buffer(source, &buf, &len, "dither", 0.0, nullptr);
    else rc = vips_webpsave_buffer(source, &buf, &len, "lossless", TRUE, nullptr);
    EXPECT_EQ(rc, 0) << vips_error_buffer();
    // The buffer belongs to libvips' allocator, so it is copied into a vector and then released
    // with g_free.
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
}

// Frames of flat colours stacked top to bottom, as libvips lays out an animation.
Image8 frames(std::uint32_t w, std::uint32_t h, std::uint32_t channels, const std::vector<std::uint8_t>& levels) {
    Image8 img(w, h * static_cast<std::uint32_t>(levels.size()), channels);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            // Integer division picks the frame: with h = 30, row 65 belongs to frame 2.
            const std::uint8_t level = levels[y / h];
            // The channels are 20 apart, so a swapped channel shows. Level 10 gives 10, 30, 50,
            // and level 200 gives 200, 220, 240, which still fits a byte. The fourth channel is
            // opaque alpha.
            for (std::uint32_t c = 0; c < channels; ++c) p[c] = c == 3 ? 255 : static_cast<std::uint8_t>(level + 20 * c);
        }
    return img;
}

// A smooth picture: what photographs look like to a JPEG codec.
Image8 smooth_rgb(std::uint32_t w, std::uint32_t h) {
    Image8 img(w, h, 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            // The sine product lies between -1 and 1, so the red channel stays between 28 and 228
            // and cannot wrap when it is cast to a byte.
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 97.0) * std::cos(y / 53.0));
            p[1] = static_cast<std::uint8_t>(255.0 * x / w);
            // The blue channel is a checkerboard of 150-pixel squares. Its hard edges are the part
            // of the picture that a reduced-scale decode reproduces least exactly.
            p[2] = static_cast<std::uint8_t>(((x / 150) + (y / 150)) % 2 ? 200 : 60);
        }
    return img;
}

// An 8-bit indexed PNG with a four-colour palette.
Bytes palette_png(std::uint32_t w, std::uint32_t h) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    testing::put_be32(ihdr, w);
    testing::put_be32(ihdr, h);
    // Eight bits per sample and colour type 3, which means palette indices. The three zeros are
    // the standard compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    testing::put_chunk(png, "IHDR", ihdr);
    // Three bytes for each entry: red, green, blue and a light grey, as indices 0 to 3.
    testing::put_chunk(png, "PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250});
    Bytes raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // PNG puts a filter byte before each row of samples. Zero means that the row is stored
        // unfiltered.
        raw.push_back(0);
        // The indices run in diagonals, so neighbouring pixels differ and the top left pixel has
        // index 0, which is red.
        for (std::uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>((x + y) % 4));
    }
    // compressBound gives the largest size the result can have. The call below overwrites `size`
    // with the real one, and the buffer is cut to it so that the chunk carries no trailing bytes.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(size);
    testing::put_chunk(png, "IDAT", z);
    testing::put_chunk(png, "IEND", {});
    return png;
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error code keeps a missing folder from throwing, so a cache that was never created lists
    // as empty.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

void set_mtime(const fs::path& path, timespec when) {
    // The first entry is the access time and the second the modification time. Both are set with
    // nanoseconds, because the cache key uses the full precision.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtime_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

TEST(GalleryThumbnail, SizesFitTheBoxAndSmallImagesAreEnlarged) {
    // A row is source width and height, then the expected thumbnail. The longer side becomes 384
    // and the other is scaled and rounded: 767 × 384 / 1000 = 294.5, which gives 295. For 1000 × 1
    // the short side would be 0.384 and is held at 1.
    const std::vector<std::array<std::uint32_t, 4>> cases = {
        {4000, 3000, 384, 288}, {100, 50, 384, 192}, {1, 1000, 1, 384}, {1, 1, 384, 384},
        {384, 384, 384, 384},   {1000, 1, 384, 1},   {385, 2, 384, 2},  {767, 1000, 295, 384},
    };
    for (const auto& [w, h, tw, th] : cases)
        EXPECT_EQ(image::fit_within(w, h, kThumbnailBox), std::make_pair(tw, th)) << w << "x" << h;

    // The written thumbnails have those sizes.
    Fixture f;
    // These sizes go through decoding, scaling and writing as well, so the file's header is
    // checked and not just the arithmetic.
    for (const auto& [w, h, tw, th] : std::vector<std::array<std::uint32_t, 4>>{
             {4000, 3000, 384, 288}, {100, 50, 384, 192}, {1, 1000, 1, 384}, {1, 1, 384, 384}, {384, 384, 384, 384}}) {
        const fs::path path = f.put(fmt::format("{}x{}.png", w, h), png_of(noise_raster<std::uint8_t>(w, h, 1, w)));
        auto thumb = f.thumbnail(path);
        ASSERT_TRUE(thumb.ok()) << thumb.error();
        const Header header = png_header(*thumb);
        EXPECT_EQ(header.width, tw) << w << "x" << h;
        EXPECT_EQ(header.height, th) << w << "x" << h;
    }
}

// Covers three kinds of refusal with their own texts: paths that lead to no regular file,
// extensions that are not supported, and contents that do not decode. Cache folders that fail come
// last, because they disturb the fixture for what follows.
TEST(GalleryThumbnail, RefusesWhatItCannotOrMayNotRead) {
    Fixture f;
    const Bytes png = png_of(noise_raster<std::uint8_t>(8, 8, 3));
    f.put("photo.JPG", vips_encode(noise_raster<std::uint8_t>(8, 8, 3), ".jpg"));
    // These files hold a valid PNG, so only their names can be the reason for refusal. ".png" is a
    // bare name starting with a dot, and "a." has nothing after its dot.
    for (const char* name : {"a.tiff", "noext", "a.jpg.txt", ".png", "a."}) f.put(name, png);
    f.put("png-named.jpg", png);
    const Bytes jpeg = vips_encode(noise_raster<std::uint8_t>(64, 64, 3), ".jpg");
    // The last 12 bytes of a PNG are its empty IEND chunk: length, type and checksum of four bytes
    // each. The picture data are complete and only the end marker is missing.
    f.put("truncated.png", Bytes(png.begin(), png.end() - 12));
    f.put("truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    f.put("empty.gif", {});
    fs::create_directories(f.dir / "folder.png");
    ASSERT_EQ(::mkfifo((f.dir / "fifo.png").c_str(), 0600), 0);

    // The path with a NUL at its end names an existing file up to that byte. Handed on as a C
    // string it would open photo.JPG, so it has to be refused before that.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"relative.png", "Gallery image unavailable"},
        {(f.dir / "missing.png").string(), "Gallery image unavailable"},
        {(f.dir / "folder.png").string(), "Gallery image unavailable"},
        {(f.dir / "fifo.png").string(), "Gallery image unavailable"},
        {(f.dir / "photo.JPG").string() + std::string(1, '\0'), "Gallery image unavailable"},
        {(f.dir / "a.tiff").string(), "Unsupported Gallery thumbnail format"},
        {(f.dir / "noext").string(), "Unsupported Gallery thumbnail format"},
        {(f.dir / "a.jpg.txt").string(), "Unsupported Gallery thumbnail format"},
        {(f.dir / ".png").string(), "Unsupported Gallery thumbnail format"},
        {(f.dir / "a.").string(), "Unsupported Gallery thumbnail format"},
    };
    for (const auto& [path, error] : refused) {
        // The call runs on another thread because opening the FIFO for reading would block for as
        // long as it has no writer. The time limit turns such a hang into a failure that names the
        // path.
        auto pending = std::async(std::launch::async, [&f, path = path] { return create_gallery_thumbnail_blocking(f.app, path); });
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path << " hangs";
        auto thumb = pending.get();
        ASSERT_FALSE(thumb.ok()) << path;
        EXPECT_EQ(thumb.error(), error) << path;
    }

    // A PNG named .jpg goes to the JPEG decoder, which refuses it; files cut short are refused.
    for (const char* name : {"png-named.jpg", "truncated.png", "truncated.jpg", "empty.gif"}) {
        auto wrong = f.thumbnail(f.dir / name);
        ASSERT_FALSE(wrong.ok()) << name;
        EXPECT_EQ(wrong.error().rfind("Cannot decode Gallery image: ", 0), 0u) << wrong.error();
        // The prefix alone is not enough: the decoder's reason must follow it.
        EXPECT_GT(wrong.error().size(), std::strlen("Cannot decode Gallery image: ")) << name;
    }
    // A large PNG whose image data is damaged half-way, its chunks whole: the decoder's error
    // ends the band hand-over too, at once.
    Bytes damaged = png_of(noise_raster<std::uint8_t>(1700, 1000, 3, 8));
    // Exclusive or with a non-zero value changes each of these 64 bytes, and the length of the
    // file stays the same.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5a;
    const fs::path damaged_path = f.put("damaged-large.png", damaged);
    auto pending = std::async(std::launch::async, [&] { return f.thumbnail(damaged_path); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the damaged PNG hangs";
    auto damaged_thumb = pending.get();
    ASSERT_FALSE(damaged_thumb.ok());
    EXPECT_EQ(damaged_thumb.error().rfind("Cannot decode Gallery image: ", 0), 0u) << damaged_thumb.error();
    // An upper-case extension is accepted.
    EXPECT_TRUE(f.thumbnail(f.dir / "photo.JPG").ok());
    // Nothing is left behind by the failures.
    for (const std::string& name : listing(f.cache())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;

    f.app.fail_folders(true);
    EXPECT_EQ(f.thumbnail(f.dir / "photo.JPG").error(), "Thumbnail cache unavailable");
    // The switch is put back first, so that the next failure comes from the file system and not
    // from the fake.
    f.app.fail_folders(false);
    // Removing the application folder also drops the thumbnail that was cached above. The next
    // call must create the cache folder again and fails, because a regular file now stands in its
    // way.
    fs::remove_all(f.dir / "app");
    testing::write_all(f.dir / "app", "a file where the application folders belong");
    auto no_folder = f.thumbnail(f.dir / "photo.JPG");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_NE(no_folder.error().find("(os error "), std::string::npos) << no_folder.error();
}

// The same upright picture is stored in several orientations. Each resulting thumbnail is compared
// with the one made from orientation 1, so the test needs no separate reference picture.
TEST(GalleryThumbnail, AJpegIsShownUprightByItsOrientation) {
    Fixture f;
    // A small picture is enlarged in every orientation; a large one, read at libjpeg's reduced
    // scale first, in the two of a phone's portraits.
    const struct {
        std::uint32_t width, height;
        std::vector<int> orientations;
    } cases[] = {{64, 48, {2, 3, 4, 5, 6, 7, 8}}, {1600, 1200, {6, 8}}};
    for (const auto& c : cases) {
        const Image8 upright = testing::orientation_pattern(c.width, c.height);
        const auto reference = f.thumbnail(f.put(fmt::format("upright-{}.jpg", c.width), testing::oriented_jpeg(upright, 1)));
        ASSERT_TRUE(reference.ok()) << reference.error();
        const Image8 expected = image::to_rgb8(decode_file(*reference));
        // Both sizes have the ratio 4:3 and fit as 384 × 288. Orientations 5 to 8 swap width and
        // height, so they reach this size only if the fit is computed for the turned picture.
        ASSERT_EQ(std::make_pair(expected.width, expected.height), image::fit_within(c.width, c.height, kThumbnailBox));
        for (const int orientation : c.orientations) {
            SCOPED_TRACE(fmt::format("{}x{} orientation {}", c.width, c.height, orientation));
            const fs::path path =
                f.put(fmt::format("oriented-{}-{}.jpg", c.width, orientation), testing::oriented_jpeg(upright, orientation));
            auto thumb = f.thumbnail(path);
            ASSERT_TRUE(thumb.ok()) << thumb.error();
            // The files are separate lossy JPEGs, so the samples agree closely but not exactly. A
            // picture left in the wrong orientation would be much further from the reference.
            EXPECT_LT(testing::mean_difference(image::to_rgb8(decode_file(*thumb)), expected), 3.0);
        }
    }
}

TEST(GalleryThumbnail, KeepsTheDecodedSampleFormat) {
    struct Case {
        const char* name;
        Bytes bytes;
        int color;  // PNG colour type: 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA
        int depth;
    };
    // This size, shared by the other sources, has the ratio 4:3, which is why one expected size of
    // 384 × 288 serves the whole table.
    const Image8 rgb = noise_raster<std::uint8_t>(40, 30, 3, 9);
    // The decoded format decides the output: an alpha channel, grey and 16 bits survive, while
    // palette and CMYK pictures come out as 8-bit RGB because that is what they are decoded to.
    const std::vector<Case> cases = {
        {"rgb8.png", png_of(rgb), 2, 8},
        {"rgba8.png", png_of(noise_raster<std::uint8_t>(40, 30, 4)), 6, 8},
        {"rgb16.png", png_of(noise_raster<std::uint16_t>(40, 30, 3)), 2, 16},
        {"rgba16.png", png_of(noise_raster<std::uint16_t>(40, 30, 4)), 6, 16},
        {"grey8.png", png_of(noise_raster<std::uint8_t>(40, 30, 1)), 0, 8},
        {"grey16.png", png_of(noise_raster<std::uint16_t>(40, 30, 1)), 0, 16},
        {"grey-alpha.png", png_of(noise_raster<std::uint8_t>(40, 30, 2)), 4, 8},
        {"palette.png", palette_png(40, 30), 2, 8},
        {"picture.bmp", testing::encode_bmp24(rgb), 2, 8},
        {"grey.jpg", vips_encode(noise_raster<std::uint8_t>(40, 30, 1), ".jpg"), 0, 8},
        {"cmyk.jpg", vips_encode(noise_raster<std::uint8_t>(40, 30, 4), ".jpg", 0, true), 2, 8},
        {"animated.gif", vips_encode(frames(40, 30, 4, {10, 200, 90}), ".gif", 30), 6, 8},
        // Opaque frames: the WebP carries no alpha.
        {"animated.webp", vips_encode(frames(40, 30, 4, {10, 200, 90}), ".webp", 30), 2, 8},
    };
    Fixture f;
    for (const Case& c : cases) {
        auto thumb = f.thumbnail(f.put(c.name, c.bytes));
        ASSERT_TRUE(thumb.ok()) << c.name << ": " << thumb.error();
        const Header header = png_header(*thumb);
        // This also catches animations whose frames are not separated. The whole stack of 40 × 90
        // would fit as 171 × 384 instead.
        EXPECT_EQ(header.width, 384u) << c.name;
        EXPECT_EQ(header.height, 288u) << c.name;
        EXPECT_EQ(header.color, c.color) << c.name;
        EXPECT_EQ(header.depth, c.depth) << c.name;
    }

    // Animations give their first frame: flat, at the first frame's levels (10, 30, 50; the
    // others' are 200 and 90), within what the GIF palette moves them.
    for (const char* name : {"animated.gif", "animated.webp"}) {
        const auto first = std::get<Image8>(decode_file(*f.thumbnail(f.dir / name)));
        // The step is the channel count because the GIF decodes with alpha and the WebP without.
        // The first and third channels are looked at, which in the first frame are 10 and 50.
        for (std::size_t i = 0; i < first.samples.size(); i += first.channels) {
            ASSERT_NEAR(first.samples[i], 10, 8) << name << " pixel " << i / first.channels;
            ASSERT_NEAR(first.samples[i + 2], 50, 8) << name << " pixel " << i / first.channels;
        }
    }
    // The palette is expanded into its colours: the first pixel lies within the red one.
    const auto palette = std::get<Image8>(decode_file(*f.thumbnail(f.dir / "palette.png")));
    // The source is enlarged 9.6 times, from 40 pixels to 384, so the first output pixel lies
    // wholly inside the first source pixel and takes its colour unmixed.
    EXPECT_EQ(std::vector<std::uint8_t>(palette.pixel(0, 0), palette.pixel(0, 0) + 3),
              (std::vector<std::uint8_t>{255, 0, 0}));
}

// Compares thumbnails with an independent area average. For PNG the samples must be equal. For
// JPEG small differences are allowed, because the decoder may shrink the picture before it is
// averaged.
TEST(GalleryThumbnail, PixelsAreTheAreaAverageOfTheSource) {
    Fixture f;
    // PNG, shrunk and enlarged, 8 and 16 bits: exactly the reference; the large ones are
    // averaged beside their decoding, band by band.
    const image::DecodedImage sources[] = {noise_raster<std::uint8_t>(1000, 700, 3, 4),
                                           noise_raster<std::uint16_t>(50, 30, 1, 5),
                                           noise_raster<std::uint8_t>(1700, 1000, 3, 6),
                                           noise_raster<std::uint16_t>(1100, 1300, 4, 7)};
    int index = 0;
    for (const image::DecodedImage& source : sources) {
        auto thumb = f.thumbnail(f.put(fmt::format("exact-{}.png", index++), png_of(source)));
        ASSERT_TRUE(thumb.ok()) << thumb.error();
        const image::DecodedImage got = decode_file(*thumb);
        std::visit(
            [&](const auto& src) {
                using Raster = std::decay_t<decltype(src)>;
                const auto [w, h] = image::fit_within(src.width, src.height, kThumbnailBox);
                // The type includes the sample width, so a 16-bit source that came back with 8
                // bits stops here and does not throw in the std::get below.
                ASSERT_TRUE(std::holds_alternative<Raster>(got));
                EXPECT_EQ(std::get<Raster>(got).samples, testing::area_reference(src, w, h).samples);
            },
            source);
    }

    // JPEG decoded at reduced scale (1/2, 1/4 and 1/8 here): close to the average of the whole
    // decoded picture, not equal to it. At 1/8 only a factor of about 2 is left to average
    // over, so the sharp edges of the test picture show more.
    struct Jpeg {
        std::uint32_t w, h;
        // The largest allowed average and single difference, in levels of 0 to 255.
        double mean, worst;
    };
    // The reductions leave about twice the final width of 384: 1600 / 2 = 800, 3072 / 4 = 768 and
    // 6200 / 8 = 775. The rest is averaged from there.
    for (const Jpeg& c : std::vector<Jpeg>{{1600, 1200, 0.5, 4}, {3072, 2048, 0.5, 4}, {6200, 300, 1.5, 24}}) {
        const Bytes jpeg = vips_encode(smooth_rgb(c.w, c.h), ".jpg");
        auto thumb = f.thumbnail(f.put(fmt::format("smooth-{}.jpg", c.w), jpeg));
        ASSERT_TRUE(thumb.ok()) << thumb.error();
        const Image8 got = std::get<Image8>(decode_file(*thumb));
        // The reference decodes the same JPEG bytes at full size. The loss from JPEG coding is
        // therefore on both sides, and the limits measure only the effect of the reduced scale.
        const Image8 whole = std::get<Image8>(*image::decode_image(jpeg));
        const auto [tw, th] = image::fit_within(c.w, c.h, kThumbnailBox);
        const Image8 reference = testing::area_reference(whole, tw, th);
        ASSERT_EQ(got.samples.size(), reference.samples.size());
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < got.samples.size(); ++i) {
            // The samples are widened to int first, so the difference can be negative before its
            // absolute value is taken.
            const int d = std::abs(int(got.samples[i]) - int(reference.samples[i]));
            total += d;
            worst = std::max(worst, d);
        }
        EXPECT_LE(total / got.samples.size(), c.mean) << c.w << "x" << c.h;
        EXPECT_LE(worst, c.worst) << c.w << "x" << c.h;
    }
}

// Rebuilds the cache key by hand: the resolved path as text, the file size in 8 bytes and the
// modification time in 16, hashed with SHA-256. Changing the order, the widths or the byte order
// would give existing thumbnails new names and make them be built again.
TEST(GalleryThumbnail, CacheKeyIsTheDigestOfPathSizeAndTime) {
    Fixture f;
    // A name that is not valid UTF-8 enters the key with U+FFFD in place of its bad byte.
    const fs::path path = f.put("bad-\xff-name.png", png_of(noise_raster<std::uint8_t>(20, 10, 3)));
    // A fixed time with a fraction of a second, so a key that used whole seconds only would not
    // match.
    set_mtime(path, {1'700'000'000, 123'456'789});
    auto thumb = f.thumbnail(path);
    ASSERT_TRUE(thumb.ok()) << thumb.error();

    // The key is made from the resolved path, so different spellings of one file share it. The
    // buffer comes from malloc and is freed once it is copied.
    char* real = ::realpath(path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string message = real;
    std::free(real);
    const std::size_t bad = message.find('\xff');
    ASSERT_NE(bad, std::string::npos);
    // The three bytes are the UTF-8 form of U+FFFD, so the message grows by two bytes for the one
    // it replaces.
    message.replace(bad, 1, "\xEF\xBF\xBD");
    const std::uint64_t size = fs::file_size(path);
    // The low byte goes first: a size of 300 would be stored as 44, 1 and then six zeros.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(size >> (8 * i)));
    // The time is one count of nanoseconds since the epoch, here 1,700,000,000,123,456,789. It
    // would fit 64 bits, but the key reserves 128, so the upper eight bytes are zero.
    const unsigned __int128 ns = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789;
    for (int i = 0; i < 16; ++i) message.push_back(static_cast<char>(ns >> (8 * i)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(*thumb, (f.cache() / (hex + ".png")).string());

    // A time before the epoch counts as 0.
    set_mtime(path, {-5, 0});
    // Taking off the last 24 bytes, 8 for the size and 16 for the time, leaves the path alone.
    EXPECT_EQ(fs::path(*f.thumbnail(path)).stem().string(),
              thumbnail_key(base::utf8_lossy(message.substr(0, message.size() - 24)), size, 0));
}

// Follows one file through a cache hit, other spellings of its path, and a change. Equal size and
// time count as the same version whatever the contents are.
TEST(GalleryThumbnail, ServesEachVersionOnceFromTheCache) {
    Fixture f;
    const fs::path path = f.put("photo.png", png_of(noise_raster<std::uint8_t>(60, 40, 3)));
    auto first = f.thumbnail(path);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string first_bytes = testing::read_all(*first);

    // A hit is served without decoding: the image is now garbage of the same size and time.
    const timespec when = mtime_of(path);
    testing::write_all(path, std::string(fs::file_size(path), 'g'));
    // Writing changed the modification time, so it must be put back for the key to stay the same.
    // If the image were decoded now it would be refused, so success can only come from the cache.
    set_mtime(path, when);
    EXPECT_EQ(f.thumbnail(path).value(), *first);
    EXPECT_EQ(testing::read_all(*first), first_bytes);

    // The same file through a link, or through a path with "." and "..", shares the cache file.
    fs::create_symlink(path, f.dir / "link.png");
    EXPECT_EQ(f.thumbnail(f.dir / "link.png").value(), *first);
    // Cancelling "sub/.." as text would lead to the file, but the system walks through the folder
    // and finds it missing. The path starts to work once the folder exists.
    EXPECT_EQ(f.thumbnail(f.dir / "." / "sub" / ".." / "photo.png").error(), "Gallery image unavailable")
        << "a missing folder on the way is no path to the file";
    fs::create_directories(f.dir / "sub");
    EXPECT_EQ(f.thumbnail(f.dir / "." / "sub" / ".." / "photo.png").value(), *first);

    // Touching the file makes a new version; the old thumbnail stays.
    f.put("photo.png", png_of(noise_raster<std::uint8_t>(60, 40, 3)));
    // The time is moved by hand, so the version differs no matter how quickly the test runs or how
    // coarse the file system's clock is.
    set_mtime(path, {when.tv_sec + 10, when.tv_nsec});
    auto touched = f.thumbnail(path);
    ASSERT_TRUE(touched.ok()) << touched.error();
    EXPECT_NE(*touched, *first);
    EXPECT_TRUE(fs::exists(*first));
    // One thumbnail for each of the two versions. The links and other spellings above added none.
    EXPECT_EQ(listing(f.cache()).size(), 2u);
}

// Eight threads miss the cache together and build the same thumbnail. They must agree on one path,
// and no build may fail because another one finished first.
TEST(GalleryThumbnail, SimultaneousBuildsOfOneImageAgree) {
    Fixture f;
    const fs::path path = f.put("shared.png", png_of(noise_raster<std::uint8_t>(900, 600, 3)));
    constexpr int kThreads = 8;
    // The latch lets the threads go only when all eight have arrived, which makes it likely that
    // their builds overlap.
    std::latch start(kThreads);
    std::vector<std::future<Result<std::string>>> builds;
    for (int i = 0; i < kThreads; ++i)
        builds.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return f.thumbnail(path);
        }));
    std::set<std::string> answers;
    for (auto& build : builds) {
        auto thumb = build.get();
        ASSERT_TRUE(thumb.ok()) << thumb.error();
        answers.insert(*thumb);
    }
    ASSERT_EQ(answers.size(), 1u);
    // The listing is exact, so it also shows that none of the threads left a temporary file in the
    // cache.
    EXPECT_EQ(listing(f.cache()), std::set<std::string>{fs::path(*answers.begin()).filename().string()});
    EXPECT_EQ(png_header(*answers.begin()).width, 384u);
}

TEST(GalleryThumbnail, WritingFailuresLeaveNoTemporaryFile) {
    Fixture f;
    fs::create_directories(f.cache());
    const image::DecodedImage thumb = noise_raster<std::uint8_t>(4, 4, 3);
    // The target is a folder that is not empty: the rename fails and nothing stays.
    fs::create_directories(f.cache() / "taken.png" / "inside");
    // The PNG is written to a temporary file and then renamed to its target. A file cannot replace
    // a folder, so the failure comes at the last step, when there is a temporary file to remove.
    Status taken = write_thumbnail_png(f.cache(), thumb, f.cache() / "taken.png");
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().find("(os error "), std::string::npos) << taken.error();
    EXPECT_EQ(listing(f.cache()), std::set<std::string>{"taken.png"});
    // A target that is already a thumbnail counts as installed.
    EXPECT_TRUE(write_thumbnail_png(f.cache(), thumb, f.cache() / "done.png").ok());
    EXPECT_EQ(listing(f.cache()), (std::set<std::string>{"taken.png", "done.png"}));
}

// Headers that declare far more pixels than the limit are refused from the header alone: in a
// child whose address space could not even hold one such image, with the limit's own text
// rather than a failed allocation.
TEST(GalleryThumbnail, HugeHeadersAreRefusedWithoutAllocating) {
    Fixture f;
    // JPEG: a small file whose frame header claims 65000 × 65000.
    Bytes jpeg = vips_encode(noise_raster<std::uint8_t>(16, 16, 3), ".jpg");
    // Walks the JPEG segments from just after the two-byte start marker. A segment's length counts
    // its own two bytes but not the marker, so the next one starts at i + 2 + length.
    for (std::size_t i = 2; i + 9 < jpeg.size() && jpeg[i] == 0xFF; i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3])) {
        // 0xC0 and 0xC2 are the frame headers of baseline and progressive JPEG. Only these hold
        // the picture size.
        if (jpeg[i + 1] != 0xC0 && jpeg[i + 1] != 0xC2) continue;
        // After the marker, the length and one byte of precision come height and width, high byte
        // first: 65000 is 0xFD 0xE8.
        jpeg[i + 5] = jpeg[i + 7] = 65000 >> 8;
        jpeg[i + 6] = jpeg[i + 8] = 65000 & 0xFF;
        break;
    }
    // GIF: the screen and the first image claim 65535 × 65535.
    Bytes gif = vips_encode(noise_raster<std::uint8_t>(16, 16, 4), ".gif");
    // Bytes 6 to 9 of a GIF are the width and height of its screen, two bytes each.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    // The signature and screen descriptor take 13 bytes. If the top bit is set a colour table
    // follows, of three bytes for each of 2^(n+1) colours: n = 7 gives 768 bytes.
    std::size_t block = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0u);
    while (block < gif.size() && gif[block] == 0x21) {  // extensions: label, then sized sub-blocks
        // Skips the introducer and the label, then sub-blocks that each begin with their length. A
        // length of zero ends the extension and is itself stepped over.
        block += 2;
        while (block < gif.size() && gif[block] != 0) block += 1 + gif[block];
        ++block;
    }
    ASSERT_LT(block + 9, gif.size());
    ASSERT_EQ(gif[block], 0x2C) << "an image descriptor";
    // After the 0x2C come the left and top positions of two bytes each, so the width starts at
    // offset 5 and the height at 7.
    gif[block + 5] = gif[block + 6] = gif[block + 7] = gif[block + 8] = 0xFF;
    // BMP: 30000 × 30000 in 24 bits.
    Bytes bmp = testing::encode_bmp24(noise_raster<std::uint8_t>(4, 4, 3));
    // A BMP keeps its width at byte 18 and its height at 22, as four bytes each with the low one
    // first. 30000 is 0x7530, stored as 30 75 00 00.
    for (int at : {18, 22}) bmp[at] = 0x30, bmp[at + 1] = 0x75, bmp[at + 2] = bmp[at + 3] = 0;
    const std::vector<fs::path> huge = {
        f.put("huge.png", testing::png_with_header_only(60000, 60000)),
        f.put("huge.jpg", jpeg),
        f.put("huge.gif", gif),
        f.put("huge.bmp", bmp),
    };

    // Runs in the child process and leaves with a code that tells the outcomes apart: 0 when the
    // images were all refused properly, 1 when one was not, and 3 when the limit could not be set.
    const auto refuse_all = [&] {
        // What the process has mapped already (the test binary, its libraries), plus 1 GiB.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // Even the smallest claim, the BMP with 30000 × 30000 × 3 = 2.7 billion bytes, exceeds the
        // 1 GiB left here. Trying to allocate it would fail instead of going unnoticed.
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
        const rlimit as{limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);
        for (const fs::path& path : huge) {
            auto thumb = f.thumbnail(path);
            // The prefix alone would also fit a decoder that ran out of memory. The text about the
            // limit shows that the declared size was turned down.
            const bool refused_by_header =
                !thumb.ok() && thumb.error().rfind("Cannot decode Gallery image: ", 0) == 0 &&
                thumb.error().find("byte allocation limit") != std::string::npos;
            if (!refused_by_header) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), thumb.ok() ? "made a thumbnail" : thumb.error().c_str());
                std::_Exit(1);
            }
        }
        std::_Exit(0);
    };
    // This style starts the test binary again for the child instead of going on from a fork, which
    // would carry over only the calling thread. The statements above are therefore executed once
    // more in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refuse_all(), ::testing::ExitedWithCode(0), "");
}

TEST(GalleryThumbnail, TheCommandAnswersFromTheBlockingPool) {
    TempDir dir;
    const fs::path image = dir / "photo.png";
    testing::write_all(image, [] {
        const Bytes png = png_of(noise_raster<std::uint8_t>(30, 20, 3));
        return std::string(png.begin(), png.end());
    }());

    // An application whose cache folder throws: the build fails as a whole.
    struct ThrowingApp : testing::FakeApp {
        using FakeApp::FakeApp;
        // An error returned as a Result would be answered with the text about the cache being
        // unavailable. An exception ends the whole task and gets the worker's own sentence.
        Result<fs::path> app_cache_dir() const override { throw std::runtime_error("cache folder exploded"); }
    };
    // The second member is the expected error, and an absent one means that the command should
    // succeed.
    const std::vector<std::pair<std::shared_ptr<AppHandle>, std::optional<std::string>>> apps = {
        {std::make_shared<testing::FakeApp>(dir / "app"), std::nullopt},
        {std::make_shared<ThrowingApp>(dir / "app"), "Gallery thumbnail worker failed"},
    };
    for (const auto& [app, error] : apps) {
        auto log = std::make_shared<testing::AnswerLog>();
        ASSERT_TRUE(app::dispatch_command(
            testing::make_invoke("create_gallery_thumbnail", Json{{"path", image.string()}}, log, app)));
        ASSERT_TRUE(log->wait_released(std::chrono::seconds(60)));
        const auto answers = log->answers();
        // A command must be answered exactly once, also when its task ended in an exception.
        ASSERT_EQ(answers.size(), 1u);
        if (error) {
            ASSERT_FALSE(answers[0].ok);
            EXPECT_EQ(answers[0].error, Json(*error));
        } else {
            ASSERT_TRUE(answers[0].ok) << answers[0].error.dump();
            // The answer is JSON text, so the path is a quoted string and has to be parsed before
            // it can be used as a file name.
            const std::string path = Json::parse(answers[0].json_text).get<std::string>();
            EXPECT_EQ(fs::path(path).parent_path(), dir / "app" / "cache" / "gallery-thumbnails");
            EXPECT_EQ(png_header(path).width, 384u);
        }
    }
}

}  // namespace
}  // namespace korvane::gallery
