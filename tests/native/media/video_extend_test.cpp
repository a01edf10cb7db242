// The video extension on clips made by ffmpeg (1280x720 at 24 fps, frame k coloured by its
// index, audio whose amplitude steps each second): the pure checks, the segment render, and
// prepare, assemble and discard on job folders, with the failures leaving only complete files.
#include "media/video_extend.h"

#include <sys/stat.h>

#include <cmath>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "media/audio_decode.h"
#include "media/video_extend_render.h"
#include "support/fake_app.h"
#include "support/dispatch_wait.h"
#include "support/files.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

namespace fs = std::filesystem;
using testing::ffprobe;
using testing::media_fixture;
using testing::TempDir;

// A well-formed job id, used both as the name of the job folder and as the id sent to the
// commands.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// `frames` frames at `rate` and `size`; frame k shows index first_index + k: red (i % 16) * 16 + 8, green (i / 16 % 16) * 16 + 8,
// blue (i / 256) * 64 + 32. Audio, unless `audio_short` is nothing, is a `tone` whose amplitude
// is 0.02 × (1 + whole seconds), ending `audio_short` seconds before the video.
struct ClipRecipe {
    std::uint64_t frames;
    std::uint64_t first_index;
    // No value means no audio track at all, which differs from 0.0, a track exactly as long as the
    // video. With 0.05 the sound stops 50 ms before the last frame ends.
    std::optional<double> audio_short;
    double tone;
    // Only "1280x720" is matched as such; any other text produces a 1920x1080 picture.
    std::string size;
    std::string rate;
};

fs::path clip_of(const ClipRecipe& c);

// The defaults describe a silent clip in the format the extension accepts, so a test names just
// the property it wants to change.
fs::path clip(std::uint64_t frames, std::uint64_t first_index = 0, std::optional<double> audio_short = std::nullopt,
              double tone = 440, std::string size = "1280x720", std::string rate = "24") {
    return clip_of({frames, first_index, audio_short, tone, std::move(size), std::move(rate)});
}

fs::path clip_of(const ClipRecipe& c) {
    // The length is worked out at 24 fps whatever the rate field says. The colour source runs one
    // second longer, and trim then cuts at the exact frame count, so the clip does not come out
    // short at another rate.
    const double seconds = static_cast<double>(c.frames) / 24.0;
    std::vector<std::string> args{
        "-f", "lavfi", "-i", fmt::format("color=c=black:size=16x9:rate={}:duration={}", c.rate, seconds + 1)};
    // The two expressions divided by a bar are the two channels, both the same. Because floor(t)
    // raises the amplitude from 0.02 to 0.04 and so on each second, loudness tells which second of
    // the source a piece of sound came from.
    if (c.audio_short)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     fmt::format("aevalsrc=exprs='(0.02+0.02*floor(t))*sin(2*PI*{0}*t)|(0.02+0.02*floor(t))*sin(2*PI*{0}*t)'"
                                 ":s=48000:d={1}",
                                 c.tone, seconds - *c.audio_short)});
    // The colour is computed on a 16x9 picture and enlarged without interpolation, which keeps geq
    // cheap and the frame flat. Index 360 gives red 8 * 16 + 8 = 136, green 6 * 16 + 8 = 104 and
    // blue 64 + 32 = 96.
    args.insert(args.end(),
                {"-vf",
                 fmt::format("trim=end_frame={2},format=rgb24,geq=r='mod(N+{0},16)*16+8':g='mod(trunc((N+{0})/16),16)*16+8':"
                             "b='trunc((N+{0})/256)*64+32',scale={1}:flags=neighbor:out_color_matrix=bt709,format=yuv420p",
                             c.first_index, c.size == "1280x720" ? "1280:720" : "1920:1080", c.frames),
                 "-colorspace", "bt709", "-color_primaries", "bt709",
                 "-color_trc", "bt709", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10"});
    if (c.audio_short) args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    // All fields of the recipe go into the name, so that different recipes do not share a fixture.
    // A rate such as 24000/1001 contains a slash, which would act as a path separator and is
    // replaced below.
    std::string name = fmt::format("extend-{}-{}-{}-{}-{}-{}", c.frames, c.first_index,
                                   c.audio_short ? std::to_string(*c.audio_short) : "silent", c.tone, c.size, c.rate);
    for (char& ch : name)
        if (ch == '/' || ch == ':') ch = '_';
    return media_fixture(name, "mp4", args);
}

int colour_index(const DecodedFrame& f) {
    const std::uint8_t* px = f.rgba + (static_cast<std::size_t>(f.height / 2) * f.width + f.width / 2) * 4;
    // Undoes the colouring by rounding to the nearest step, so red and green may drift by almost 8
    // and blue by almost 32. A decoded 139, 101, 99 gives 8 + 16 * 6 + 256 * 1 = 360.
    return static_cast<int>(std::lround((px[0] - 8) / 16.0)) + 16 * static_cast<int>(std::lround((px[1] - 8) / 16.0)) +
           256 * static_cast<int>(std::lround((px[2] - 32) / 64.0));
}

std::vector<int> indices(const fs::path& path) {
    std::vector<int> out;
    auto run = decode_video_frames(path, 0, [&](const DecodedFrame& f) -> Result<Flow> {
        out.push_back(colour_index(f));
        return Flow::GoOn;
    });
    EXPECT_TRUE(run) << run.error();
    return out;
}

std::vector<int> range(int first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

// The file's audio as 48 kHz stereo sample frames (the left channel), or nothing without audio.
std::optional<std::vector<std::int16_t>> left_channel(const fs::path& path) {
    std::vector<std::int16_t> left;
    auto run = decode_audio(path, 48000, 2, [&](double, std::span<const std::uint8_t> pcm) {
        // A stereo sample frame is four bytes, low byte first; the first two are the left channel.
        // The bound leaves out an incomplete frame at the end of a block.
        for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4)
            left.push_back(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)));
        return Flow::GoOn;
    });
    EXPECT_TRUE(run) << run.error();
    // A false value in a successful result means that the file has no audio, which callers must be
    // able to tell from a track without samples.
    if (!run || !*run) return std::nullopt;
    return left;
}

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    double sum = 0;
    // The sum stops at the end of the data but is still divided by the full count, so missing
    // samples weigh as silence and lower the result. The count must not be zero.
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(count)) / 32768.0;
}

// A sine's RMS is its amplitude divided by the square root of 2: second 15 has amplitude 0.32 and
// so about 0.226.
double amplitude_rms(int second) { return 0.02 * (1 + second) / std::sqrt(2.0); }

// The names in a job folder; hidden work files would show up here.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(ExtensionChecks, JobIdsLimitsRatesAndTimes) {
    EXPECT_TRUE(is_extension_job_id(kId));
    EXPECT_TRUE(is_extension_job_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // In turn: a digit short, a digit too many, a hyphen one place late, a letter outside
    // hexadecimal, and two with path characters. The last two matter because the id becomes a
    // folder name.
    for (const char* bad : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950ee",
                            "0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                            "0f8fad5b-d9cb-469f-a165-7086772895/.", "../../../../../../../../../../../../.."})
        EXPECT_FALSE(is_extension_job_id(bad)) << bad;

    // The rows fit a total of at most 960 frames with 3 to 10 added seconds of 24 frames each: 720
    // + 240 = 960 passes, 721 + 240 = 961 does not. UINT64_MAX + 72 would wrap to 71 in a plain
    // 64-bit sum and slip under the limit.
    struct Limit {
        std::uint64_t n;
        std::uint32_t a;
        bool ok;
    } limits[] = {{240, 10, true},  {720, 10, true},  {888, 3, true},      {721, 10, false},
                  {889, 3, false},  {480, 2, false},  {480, 11, false},    {480, 0, false},
                  {480, 0xFFFFFFFF, false}, {239, 5, false}, {UINT64_MAX, 3, false}};
    for (const auto& l : limits) EXPECT_EQ(check_extension_limits({l.n, l.a, ""}).ok(), l.ok) << l.n << "+" << l.a;

    // The rate counts as a ratio, so 48/2 passes. 8/178956971 is there for overflow: 24 *
    // 178956971 wraps to 8 in 32 bits, which would make a cross-multiplied comparison with 24
    // true. 0/0 would satisfy such a comparison as well.
    struct Rate {
        std::uint32_t num, den;
        bool ok;
    } rates[] = {{24, 1, true}, {48, 2, true}, {25, 1, false}, {24000, 1001, false}, {8, 178956971, false}, {0, 0, false}};
    for (const auto& r : rates) {
        VideoFormat f;
        f.width = 1280;
        f.height = 720;
        f.fps_num = r.num;
        f.fps_den = r.den;
        f.seconds = 10;
        EXPECT_EQ(check_extension_format(f).ok(), r.ok) << r.num << "/" << r.den;
    }
    VideoFormat f;
    f.width = 1280;
    f.height = 720;
    f.fps_num = 24;
    // The longest result, 960 frames, lasts 40 s, and 0.1 s more is tolerated. In the refused list
    // NaN needs care, since any ordered comparison with it is false and a plain "greater than"
    // test would let it through.
    for (double seconds : {0.0, 40.1}) {
        f.seconds = seconds;
        EXPECT_TRUE(check_extension_format(f)) << seconds;
    }
    for (double seconds : {40.11, std::numeric_limits<double>::infinity(), std::nan("")}) {
        f.seconds = seconds;
        EXPECT_EQ(check_extension_format(f).error(), "EXTEND_FORMAT") << seconds;
    }
    f.seconds = 10;
    f.display_matrix = kIdentityDisplayMatrix;
    EXPECT_TRUE(check_extension_format(f));
    // A quarter turn in the MP4 matrix layout, where 0x10000 is 1.0 and the last entry,
    // 0x40000000, is 1.0 in its own fixed-point format.
    f.display_matrix = DisplayMatrix{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    EXPECT_EQ(check_extension_format(f).error(), "EXTEND_FORMAT");

    // A frame may stray from index / 24 by a little: 11 ms passes and 13 ms does not. The index is
    // limited too, so frame 960 is refused even though its time is exact.
    EXPECT_TRUE(check_extension_frame_time(10, 10 / 24.0 + 0.011));
    EXPECT_EQ(check_extension_frame_time(10, 10 / 24.0 - 0.013).error(), "EXTEND_TIMING");
    EXPECT_TRUE(check_extension_frame_time(959, 959 / 24.0));
    EXPECT_EQ(check_extension_frame_time(960, 960 / 24.0).error(), "EXTEND_TIMING");
}

TEST(ExtensionPlanFile, ExactBytesAndStrictReading) {
    ExtensionPlan plan{288, 5, std::string(64, 'a')};
    EXPECT_EQ(extension_plan_text(plan),
              "{\"source_frames\":288,\"added_seconds\":5,\"source_sha256\":\"" + std::string(64, 'a') + "\"}");
    auto back = parse_extension_plan(extension_plan_text(plan));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->source_frames, 288u);
    EXPECT_EQ(back->added_seconds, 5u);

    auto syntax = parse_extension_plan("{\"source_frames\":288,\n\"added_seconds\":x}");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().ends_with(" at line 2 column 17")) << syntax.error();
    // One fault a row: a missing field, a number given as text, a negative count, 2^32 where 32
    // bits are the limit, a number in place of the hash, and an array as the root.
    for (const char* bad : {R"({"added_seconds":5,"source_sha256":"a"})", R"({"source_frames":"288","added_seconds":5,"source_sha256":"a"})",
                            R"({"source_frames":-1,"added_seconds":5,"source_sha256":"a"})",
                            R"({"source_frames":288,"added_seconds":4294967296,"source_sha256":"a"})",
                            R"({"source_frames":288,"added_seconds":5,"source_sha256":7})", "[]"})
        EXPECT_FALSE(parse_extension_plan(bad)) << bad;
    // The largest 64-bit value is read without complaint: parsing checks types and ranges, and
    // whether the numbers make sense is left to the limits check.
    auto huge = parse_extension_plan(R"({"source_frames":18446744073709551615,"added_seconds":3,"source_sha256":"a"})");
    ASSERT_TRUE(huge) << huge.error();
    EXPECT_EQ(check_extension_limits(*huge).error(), "EXTEND_LIMIT");
}

TEST(ExtensionRender, ASegmentKeepsItsFramesAndItsSound) {
    TempDir dir;
    const fs::path source = clip(600, 0, 0.0);
    // A segment is a file, its first frame and a frame count. Frames 360 to 599 are seconds 15 to
    // 25 of the source, hence the 15 + s below.
    ASSERT_TRUE(render_extension_segments(dir / "out.mp4", {{source, 360, 240}}));
    EXPECT_EQ(indices(dir / "out.mp4"), range(360, 240));
    auto left = left_channel(dir / "out.mp4");
    ASSERT_TRUE(left);
    EXPECT_NEAR(static_cast<double>(left->size()), 480000, 1024);
    // Each window leaves out the first and last 0.1 s of its second, where the amplitude steps and
    // the codec smears the change.
    for (int s = 0; s < 10; ++s)
        EXPECT_NEAR(rms(*left, s * 48000 + 4800, 38400), amplitude_rms(15 + s), amplitude_rms(15 + s) * 0.1) << s;
}

TEST(ExtensionRender, SoundMustAgreeAndBeLongEnough) {
    TempDir dir;
    ASSERT_TRUE(render_extension_segments(dir / "silent.mp4", {{clip(240), 0, 100}, {clip(240, 500), 0, 100}}));
    EXPECT_EQ(ffprobe(dir / "silent.mp4", {"-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0"}), "");
    EXPECT_EQ(indices(dir / "silent.mp4").size(), 200u);

    auto mixed = render_extension_segments(dir / "mixed.mp4", {{clip(240, 0, 0.0), 0, 100}, {clip(240), 0, 100}});
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error(), "EXTEND_AUDIO");
    EXPECT_FALSE(fs::exists(dir / "mixed.mp4"));

    ASSERT_TRUE(render_extension_segments(dir / "short.mp4", {{clip(240, 0, 0.05), 0, 240}}));
    auto left = left_channel(dir / "short.mp4");
    ASSERT_TRUE(left);
    EXPECT_GT(rms(*left, 9 * 48000, 24000), 0.1);
    // The sound ends 2400 samples before the video does. The window begins 600 samples after that
    // point, to let the codec's tail die away, and stops 600 samples before the end.
    EXPECT_LT(rms(*left, 480000 - 1800, 1200), 0.001) << "the missing end is silence";

    auto too_short = render_extension_segments(dir / "short2.mp4", {{clip(240, 0, 0.2), 0, 240}});
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error(), "EXTEND_AUDIO");
    EXPECT_FALSE(fs::exists(dir / "short2.mp4"));

    // Starting at frame 200, 41 frames would need frame 240, one past the last frame of the clip,
    // 239.
    auto past_end = render_extension_segments(dir / "past.mp4", {{clip(240), 200, 41}});
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error(), "EXTEND_TIMING");
    EXPECT_FALSE(fs::exists(dir / "past.mp4"));
}

TEST(ExtensionRender, TwoFilesMeetOnAFrameBoundary) {
    TempDir dir;
    const fs::path low = clip(240, 0, 0.0, 220);
    const fs::path high = clip(240, 500, 0.0, 1800);
    // The second segment starts inside its file: frame 20 of a clip numbered from 500 carries
    // index 520.
    ASSERT_TRUE(render_extension_segments(dir / "joined.mp4", {{low, 0, 100}, {high, 20, 120}}));
    std::vector<int> expected = range(0, 100);
    for (int i : range(520, 120)) expected.push_back(i);
    EXPECT_EQ(indices(dir / "joined.mp4"), expected);

    // The tone changes where output frame 100 begins: count zero crossings in 10 ms blocks.
    auto left = left_channel(dir / "joined.mp4");
    ASSERT_TRUE(left);
    std::size_t change = 0;
    // Windows of 480 samples advance by 96, so they overlap. One trips when rather more than half
    // of it is the high tone, which can put the position found some 200 samples before the
    // boundary, well inside the tolerance. If none trips, change stays 0 and the check fails.
    for (std::size_t at = 0; at + 480 < left->size(); at += 96) {
        int crossings = 0;
        for (std::size_t i = at + 1; i < at + 480; ++i) crossings += ((*left)[i - 1] < 0) != ((*left)[i] < 0);
        if (crossings > 20) {  // 1800 Hz gives 36 crossings in 10 ms, 220 Hz about 4
            change = at;
            break;
        }
    }
    EXPECT_NEAR(static_cast<double>(change), 100 * 2000, 1024);
}

struct Job {
    TempDir root;
    // This initializer reads root, so root has to be declared first. Members are destroyed in
    // reverse, so this pointer is released before the directory goes.
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>(root.path());
    // The same path under which the dispatched commands keep a job, so tests can mix direct calls
    // and commands.
    fs::path dir() const { return root / "data" / "video-extension" / kId; }
};

TEST(ExtensionPrepare, CopiesChecksRendersTheTailAndRecordsThePlan) {
    Job job;
    const fs::path source = clip(288, 0, 0.0);
    auto tail = prepare_video_extension_blocking(job.dir(), source.string(), 5);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(*tail, job.dir() / "tail.mp4");
    EXPECT_EQ(names_in(job.dir()), (std::set<std::string>{"plan.json", "source.mp4", "tail.mp4"}));
    // The tail is the last 240 frames, 10 s, so a source of 288 frames starts it at 288 - 240 =
    // 48.
    EXPECT_EQ(indices(*tail), range(48, 240));

    std::string sha;
    ASSERT_EQ(testing::run_command({"sha256sum", (job.dir() / "source.mp4").string()}, &sha), 0);
    // sha256sum prints 64 hexadecimal digits followed by the file name, and only the digits belong
    // in the plan.
    EXPECT_EQ(testing::read_all(job.dir() / "plan.json"),
              "{\"source_frames\":288,\"added_seconds\":5,\"source_sha256\":\"" + sha.substr(0, 64) + "\"}");
    EXPECT_EQ(testing::read_all(job.dir() / "source.mp4"), testing::read_all(source));

    const std::string plan_before = testing::read_all(job.dir() / "plan.json");
    // A job folder is prepared once. The second attempt must fail with EEXIST, 17, and leave the
    // first attempt's files as they were.
    auto again = prepare_video_extension_blocking(job.dir(), source.string(), 5);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "File exists (os error 17)");
    EXPECT_EQ(testing::read_all(job.dir() / "plan.json"), plan_before);
    EXPECT_EQ(names_in(job.dir()), (std::set<std::string>{"plan.json", "source.mp4", "tail.mp4"}));
}

TEST(ExtensionPrepare, LimitsAndAWholeClipTail) {
    Job job;
    auto over = prepare_video_extension_blocking(job.dir(), clip(721).string(), 10);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "EXTEND_LIMIT");
    // 721 + 240 is one frame over the limit. The copy is already there when the refusal comes, but
    // neither a plan nor a tail has been written.
    EXPECT_EQ(names_in(job.dir()), std::set<std::string>{"source.mp4"});

    Job whole;
    auto tail = prepare_video_extension_blocking(whole.dir(), clip(240).string(), 10);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(indices(*tail), range(0, 240));
}

TEST(ExtensionAssemble, JoinsTheSourceToTheProvidersResult) {
    Job job;
    ASSERT_TRUE(prepare_video_extension_blocking(job.dir(), clip(288, 0, 0.0).string(), 5));
    // The provider's clip must cover the tail and the addition: 240 + 5 * 24 = 360 frames. It
    // replaces the tail, so the result has the source's first 48 frames and then these 360, 408 in
    // all. Numbering from 500 shows where the join falls.
    const fs::path provider = clip(360, 500, 0.0, 660);
    auto first = assemble_video_extension_blocking(job.dir(), provider.string());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(first->filename().string(), std::regex("assembled-[0-9]+\\.mp4")));
    std::vector<int> expected = range(0, 48);
    for (int i : range(500, 360)) expected.push_back(i);
    EXPECT_EQ(indices(*first), expected);
    auto left = left_channel(*first);
    ASSERT_TRUE(left);
    EXPECT_NEAR(static_cast<double>(left->size()), 408 * 2000, 1024);
    // Walks the sound in blocks of 0.1 s to find a hole, above all at the join. The quietest
    // blocks have amplitude 0.02, an RMS of about 0.014, so 0.005 separates them from silence.
    for (std::size_t at = 0; at + 4800 < 407 * 2000; at += 4800) ASSERT_GT(rms(*left, at, 4800), 0.005) << at;

    auto second = assemble_video_extension_blocking(job.dir(), provider.string());
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::exists(*first));

    auto one_short = assemble_video_extension_blocking(job.dir(), clip(359, 500, 0.0, 660).string());
    ASSERT_FALSE(one_short);
    EXPECT_EQ(one_short.error(), "EXTEND_RESULT_LENGTH");
    // The five are the plan, the source, the tail and the two assembled files.
    EXPECT_EQ(names_in(job.dir()).size(), 5u) << "no third assembled file, no work file";
}

TEST(ExtensionAssemble, RefusesAChangedSourceOrPlan) {
    Job job;
    ASSERT_TRUE(prepare_video_extension_blocking(job.dir(), clip(288).string(), 5));
    const std::string provider = clip(360, 500).string();
    const fs::path source = job.dir() / "source.mp4";
    const fs::path plan = job.dir() / "plan.json";
    const std::string original = testing::read_all(source);
    const std::string plan_text = testing::read_all(plan);

    std::string flipped = original;
    // One flipped bit keeps the file's size, so the change has to be noticed from the content. The
    // original is put back afterwards, so that the next case has a single cause of failure.
    flipped[flipped.size() / 2] ^= 0x01;
    testing::write_all(source, flipped);
    EXPECT_EQ(assemble_video_extension_blocking(job.dir(), provider).error(), "EXTEND_SOURCE_CHANGED");
    testing::write_all(source, original);

    auto parsed = parse_extension_plan(plan_text);
    ASSERT_TRUE(parsed);
    // Here the hash is right and only the frame count is wrong, which shows that the count is
    // compared as well.
    testing::write_all(plan, extension_plan_text({287, 5, parsed->source_sha256}));
    EXPECT_EQ(assemble_video_extension_blocking(job.dir(), provider).error(), "EXTEND_SOURCE_CHANGED");

    testing::write_all(plan, "{\"source_frames\":288,");
    auto corrupt = assemble_video_extension_blocking(job.dir(), provider);
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(std::regex_search(corrupt.error(), std::regex(" at line 1 column [0-9]+$"))) << corrupt.error();
    EXPECT_EQ(names_in(job.dir()), (std::set<std::string>{"plan.json", "source.mp4", "tail.mp4"}));

    Job whole;
    // A source of exactly 240 frames is all tail, so nothing of it comes before the provider's
    // clip. The 480 frames, 240 + 10 * 24, are the whole result.
    ASSERT_TRUE(prepare_video_extension_blocking(whole.dir(), clip(240).string(), 10));
    auto alone = assemble_video_extension_blocking(whole.dir(), clip(480, 400).string());
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(indices(*alone), range(400, 480));

    // The last argument stands in for the clock. A time five seconds before the epoch must be
    // reported as an error.
    auto before_1970 = assemble_video_extension_blocking(whole.dir(), clip(480, 400).string(), [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    });
    ASSERT_FALSE(before_1970);
    EXPECT_EQ(before_1970.error(), "the system clock is set before 1970-01-01 00:00:00 UTC");
}

TEST(ExtensionInspection, FormatsTimingAndFilesThatAreNotVideos) {
    TempDir dir;
    // A 0.02 s jitter on frame 100.
    const fs::path jitter = media_fixture(
        "extend-jitter", "mp4",
        {"-f", "lavfi", "-i", "color=c=gray:size=1280x720:rate=24:duration=10", "-vf",
         "settb=1/2400,setpts=N/24/TB+if(eq(N\\,100)\\,0.02/TB\\,0)", "-fps_mode", "passthrough", "-enc_time_base",
         "1/2400", "-video_track_timescale", "2400",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const fs::path rotated = testing::with_track_matrix(clip(48), dir / "rotated.mp4", testing::kQuarterTurn);
    // The clips break one rule apiece: the rate twice, the size, the length (41 s against the
    // tolerated 40.1), the rotation, and a frame 20 ms off its place.
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {clip(48, 0, std::nullopt, 440, "1280x720", "25"), "EXTEND_FORMAT"},
        {clip(48, 0, std::nullopt, 440, "1280x720", "24000/1001"), "EXTEND_FORMAT"},
        {clip(48, 0, std::nullopt, 440, "1920x1080"), "EXTEND_FORMAT"},
        {clip(41 * 24), "EXTEND_FORMAT"},
        {rotated, "EXTEND_FORMAT"},
        {jitter, "EXTEND_TIMING"},
    };
    for (const auto& c : cases) {
        auto inspected = inspect_extension_video(c.path);
        ASSERT_FALSE(inspected) << c.path;
        EXPECT_EQ(inspected.error(), c.error) << c.path;
    }
    auto counted = inspect_extension_video(clip(288));
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, 288u);

    // Matroska named .mp4 and a playlist named .mp4: the MP4 family only, never a reference.
    fs::copy_file(testing::clips::matroska(), dir / "matroska.mp4");
    // The playlist points to a good clip, so following it would succeed; the refusal must come
    // from the kind of file.
    testing::write_all(dir / "list.mp4", "#EXTM3U\n#EXTINF:1,\n" + clip(48).string() + "\n");
    for (const fs::path& p : {dir / "matroska.mp4", dir / "list.mp4", dir / "missing.mp4"}) {
        auto inspected = inspect_extension_video(p);
        ASSERT_FALSE(inspected) << p;
        EXPECT_TRUE(inspected.error().starts_with("video decoding: ")) << inspected.error();
    }
}


TEST(ExtensionCommands, AnswersAreRawAndBadInputTouchesNothing) {
    Job job;
    const std::string source = clip(240).string();
    // The last id looks 36 characters long but ends in a two-byte UTF-8 letter, so it has 37 bytes
    // and a character outside hexadecimal.
    for (const char* bad : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950ee",
                            "0f8fad5b-d9cb-469f-a165-7086772895/.", "0f8fad5b-d9cb-469f-a165-70867728950\xc3\xa9"}) {
        EXPECT_EQ(testing::dispatch_and_wait("prepare_video_extension", {{"source", source}, {"jobId", bad}, {"addedSeconds", 5}}, job.app)
                      .error,
                  "EXTEND_ID");
        EXPECT_EQ(testing::dispatch_and_wait("assemble_video_extension", {{"jobId", bad}, {"providerPath", source}}, job.app).error,
                  "EXTEND_ID");
        EXPECT_EQ(testing::dispatch_and_wait("discard_video_extension", {{"jobId", bad}}, job.app).error, "EXTEND_ID");
    }
    // Not even the parent folder exists, so the id is checked before anything is created.
    EXPECT_FALSE(fs::exists(job.root / "data"));
    for (const Json& added : {Json(-1), Json(2.5)}) {
        auto answer = testing::dispatch_and_wait("prepare_video_extension", {{"source", source}, {"jobId", kId}, {"addedSeconds", added}},
                               job.app);
        EXPECT_TRUE(answer.error.get<std::string>().starts_with("invalid args `addedSeconds`")) << answer.error;
    }

    // Each attempt gets its own id because a refused one leaves source.mp4 behind, as the check
    // below expects.
    const char* ids[] = {"10000000-0000-4000-8000-000000000000", "20000000-0000-4000-8000-000000000000",
                         "30000000-0000-4000-8000-000000000000", "40000000-0000-4000-8000-000000000000"};
    // 4294967295 still fits the argument's type, so the limits answer it and not the argument
    // check that refuses -1 and 2.5.
    std::uint32_t added[] = {0, 2, 11, 4294967295u};
    for (int i = 0; i < 4; ++i) {
        auto answer = testing::dispatch_and_wait("prepare_video_extension", {{"source", source}, {"jobId", ids[i]}, {"addedSeconds", added[i]}},
                               job.app);
        EXPECT_EQ(answer.error, "EXTEND_LIMIT") << added[i];
        EXPECT_EQ(names_in(job.root / "data" / "video-extension" / ids[i]), std::set<std::string>{"source.mp4"});
    }

    TempDir other;
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
    // command has to refuse it, or the test would hang.
    ASSERT_EQ(::mkfifo((other / "pipe.mp4").c_str(), 0600), 0);
    testing::write_all(other / "text.mp4", "not a video");
    struct Case {
        std::string source;
        std::string error;
    } cases[] = {
        {(other / "missing.mp4").string(), "No such file or directory (os error 2)"},
        {other.path().string(), "Is a directory (os error 21)"},
        {(other / "pipe.mp4").string(), "Invalid argument (os error 22)"},
        {(other / "text.mp4").string(), "video decoding: not a readable video: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = fmt::format("5000000{}-0000-4000-8000-000000000000", n++);
        auto answer = testing::dispatch_and_wait("prepare_video_extension", {{"source", c.source}, {"jobId", id}, {"addedSeconds", 5}},
                               job.app);
        EXPECT_TRUE(answer.error.get<std::string>().starts_with(c.error)) << answer.error;
        auto names = names_in(job.root / "data" / "video-extension" / id);
        for (const auto& name : names) EXPECT_FALSE(name.starts_with(".")) << "a work file stayed: " << name;
    }

    // Prepare, assemble and discard through the dispatcher; assemble again after a discard.
    auto tail = testing::dispatch_and_wait("prepare_video_extension", {{"source", source}, {"jobId", kId}, {"addedSeconds", 10}}, job.app);
    ASSERT_TRUE(tail.ok) << tail.error;
    // The answer is JSON text, so the path arrives quoted and escaped and has to be parsed before
    // it is compared.
    EXPECT_EQ(Json::parse(tail.json_text), (job.dir() / "tail.mp4").string());
    auto missing_provider = testing::dispatch_and_wait("assemble_video_extension",
                                     {{"jobId", kId}, {"providerPath", (other / "missing.mp4").string()}}, job.app);
    // A provider file that is missing must not spoil the job: the next call assembles from the
    // same folder.
    EXPECT_TRUE(missing_provider.error.get<std::string>().starts_with("video decoding: no such file: "));
    auto assembled = testing::dispatch_and_wait("assemble_video_extension", {{"jobId", kId}, {"providerPath", clip(480, 400).string()}},
                              job.app);
    ASSERT_TRUE(assembled.ok) << assembled.error;
    EXPECT_TRUE(fs::exists(Json::parse(assembled.json_text).get<std::string>()));
    EXPECT_EQ(testing::dispatch_and_wait("discard_video_extension", {{"jobId", kId}}, job.app).json_text, "null");
    EXPECT_FALSE(fs::exists(job.dir()));
    // Discarding a job that is already gone gives the same answer as the first time, so a caller
    // may repeat it.
    EXPECT_EQ(testing::dispatch_and_wait("discard_video_extension", {{"jobId", kId}}, job.app).json_text, "null");
    EXPECT_EQ(testing::dispatch_and_wait("assemble_video_extension", {{"jobId", kId}, {"providerPath", source}}, job.app).error,
              "No such file or directory (os error 2)");
}

TEST(ExtensionDiscard, NeverFollowsALink) {
    Job job;
    const fs::path jobs = job.root / "data" / "video-extension";
    const fs::path sibling = jobs / "10000000-0000-4000-8000-000000000000";
    fs::create_directories(sibling);
    testing::write_all(sibling / "source.mp4", "sibling");
    TempDir outside;
    testing::write_all(outside / "keep.txt", "keep");

    // The link leads to another job's folder inside the same parent, so a check that merely asks
    // whether the target lies under the jobs folder would accept it. The second link leads out of
    // the tree.
    fs::create_directory_symlink(sibling, job.dir());
    EXPECT_EQ(discard_video_extension_dir(job.dir()).error(), "EXTEND_ID");
    // Removes the link itself and leaves its target, which makes room for the next case under the
    // same name.
    fs::remove(job.dir());
    fs::create_directory_symlink(outside.path(), job.dir());
    EXPECT_EQ(discard_video_extension_dir(job.dir()).error(), "EXTEND_ID");
    fs::remove(job.dir());
    EXPECT_EQ(testing::read_all(sibling / "source.mp4"), "sibling");
    EXPECT_EQ(testing::read_all(outside / "keep.txt"), "keep");

    fs::create_directories(job.dir());
    // Links inside a real job folder are no reason to refuse. They are deleted as entries, and the
    // file and folder they point to must survive.
    fs::create_symlink(outside / "keep.txt", job.dir() / "source.mp4");
    fs::create_directory_symlink(outside.path(), job.dir() / "folder");
    EXPECT_TRUE(discard_video_extension_dir(job.dir()));
    EXPECT_FALSE(fs::exists(job.dir()));
    EXPECT_EQ(testing::read_all(outside / "keep.txt"), "keep");
    EXPECT_TRUE(discard_video_extension_dir(job.dir())) << "missing: null";
    EXPECT_TRUE(discard_video_extension_dir(job.dir())) << "and again";
}

}  // namespace
}  // namespace korvane::media
