// The conform job on clips made by ffmpeg: the plan's size and length rules, the output checked
// with ffprobe, progress events, the resize, rotation and audio kept, cancellation, the failure
// paths leaving no file behind, the discard's path checks and the commands through the
// dispatcher.
#include "media/video_conform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "os/app_paths.h"
#include "support/fake_app.h"
#include "support/dispatch_wait.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace korvane::media {
namespace {

namespace fs = std::filesystem;
using testing::ffprobe;
using testing::media_fixture;
using testing::TempDir;

// 1920x1080, 25 fps, 3 s, moving pattern, with mono 44.1 kHz AAC.
fs::path full_hd_clip() {
    // Mono at 44.1 kHz differs from the 48 kHz stereo that the full conform test expects, so that
    // check passes only if the audio was converted.
    return media_fixture("conform-1080p", "mp4",
                         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=3", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1"});
}

// A small clip of `seconds` of video with `audio_seconds` of audio (0: none).
fs::path small_clip(double seconds, double audio_seconds) {
    std::vector<std::string> args{"-f", "lavfi", "-i", fmt::format("testsrc2=size=320x240:rate=25:duration={}", seconds)};
    // ffmpeg reads its options by position, so both inputs must come before the codec options.
    // That is why the audio length is tested twice: here for the input, and below for the audio
    // codec.
    if (audio_seconds > 0)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 fmt::format("sine=frequency=300:sample_rate=48000:duration={}", audio_seconds)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (audio_seconds > 0) args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
    return media_fixture(fmt::format("conform-small-{}-{}", seconds, audio_seconds), "mp4", args);
}

// Empty ffprobe output, as for a missing stream, gives -1, which fails the range checks made with
// it. std::stod ignores the line break after the number but throws on text such as N/A.
double probe_number(const fs::path& path, const std::string& stream, const std::string& entry) {
    std::string out = ffprobe(path, {"-select_streams", stream, "-show_entries", "stream=" + entry, "-of", "csv=p=0"});
    return out.empty() ? -1 : std::stod(out);
}

// The conform files of this process's private temporary folder.
std::vector<std::string> conform_files() {
    std::vector<std::string> names;
    auto dir = os::private_temp_dir();
    if (!dir) return names;
    for (const auto& entry : fs::directory_iterator(*dir)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("conform-")) names.push_back(name);
    }
    return names;
}

VideoFormat format_of(std::uint32_t w, std::uint32_t h, double seconds) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.seconds = seconds;
    return f;
}

// The limit applies to the height, the width follows in proportion, and both end up even and at
// least 2. For 1080x1920 limited to 720 the width is 1080 * 720 / 1920 = 405, which becomes 404.
// For 1081x1921 limited to 721 it is 405.7, expected as 406, while the height drops to 720.
// Evening alone is not scaling: 641x361 without a limit becomes 640x360 with needs_scaling false.
TEST(ConformPlan, SizeRule) {
    struct Case {
        std::uint32_t w, h;
        std::optional<std::uint32_t> max;
        FrameSize target;
        bool scaling;
    } cases[] = {
        {1920, 1080, 720, {1280, 720}, true},    {1080, 1920, 720, {404, 720}, true},
        {1081, 1921, 721, {406, 720}, true},     {3840, 2160, 1080, {1920, 1080}, true},
        {641, 361, std::nullopt, {640, 360}, false}, {1, 1, std::nullopt, {2, 2}, false},
        {1920, 1080, std::nullopt, {1920, 1080}, false}, {1920, 1080, 0, {1920, 1080}, false},
        {1920, 1080, 1080, {1920, 1080}, false}, {1920, 1080, 2000, {1920, 1080}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conform_target_size(c.w, c.h, c.max), c.target) << c.w << "x" << c.h;
        ConformPlan plan = make_conform_plan(format_of(c.w, c.h, 4), "/v/a.mp4", {c.max, std::nullopt});
        EXPECT_EQ(plan.needs_scaling, c.scaling) << c.w << "x" << c.h;
        EXPECT_EQ(plan.target_width, c.target.width);
        EXPECT_EQ(plan.target_height, c.target.height);
    }
}

// An absent, zero or negative limit means no limit, and one equal to the length or beyond it trims
// nothing. A source length that is negative or not a number is taken as 0, so a 4 s limit has
// nothing to cut.
TEST(ConformPlan, LengthRule) {
    struct Case {
        double seconds;
        std::optional<double> max;
        double target;
        bool trimming;
    } cases[] = {
        {10, std::nullopt, 10, false}, {10, 0.0, 10, false}, {10, -1.0, 10, false}, {10, 10.0, 10, false},
        {10, 12.0, 10, false},         {10, 4.5, 4.5, true}, {-3, 4.0, 0, false},
        {std::nan(""), 4.0, 0, false},
    };
    for (const auto& c : cases) {
        ConformPlan plan = make_conform_plan(format_of(1280, 720, c.seconds), "/v/a.mp4", {std::nullopt, c.max});
        EXPECT_EQ(plan.source_seconds, std::isnan(c.seconds) || c.seconds < 0 ? 0 : c.seconds);
        EXPECT_EQ(plan.target_seconds, c.target) << c.seconds;
        EXPECT_EQ(plan.needs_trimming, c.trimming) << c.seconds;
    }
}

// Only the last extension counts, in either letter case: a.mp4.mov is transcoded, a.MP4 is not. A
// file called just .mp4 has a name but no extension, so it is transcoded. A byte that is not valid
// UTF-8 changes nothing in the stem, but in the extension it stops the match.
TEST(ConformPlan, ExtensionDecidesTranscoding) {
    struct Case {
        std::string path;
        bool transcode;
    } cases[] = {
        {"/v/a.MP4", false}, {"/v/a.mp4", false},      {"/v/a.mov", true},       {"/v/a", true},
        {"/v/a.mp4.mov", true}, {"/v/.mp4", true},     {"/v/\xff.mp4", false},   {"/v/a.mp\xff", true},
    };
    for (const auto& c : cases) EXPECT_EQ(conform_needs_transcoding(c.path), c.transcode) << c.path;
    ConformPlan plan = make_conform_plan(format_of(1280, 720, 4), "/v/a.mp4", {});
    EXPECT_TRUE(plan.already_conforms);
    EXPECT_FALSE(make_conform_plan(format_of(1280, 720, 4), "/v/a.mov", {}).already_conforms);
}

TEST(ConformPlan, RecordsKeepTheirKeyOrder) {
    ConformPlan plan = make_conform_plan(format_of(1920, 1080, 3.5), "/v/a.mov", {720, 2.5});
    // Comparing the dumped text rather than parsed values pins the key order and the number format
    // too, such as 3.0 not turning into 3 in the progress record.
    EXPECT_EQ(to_json(plan).dump(),
              "{\"source_width\":1920,\"source_height\":1080,\"source_seconds\":3.5,\"target_width\":1280,"
              "\"target_height\":720,\"target_seconds\":2.5,\"already_conforms\":false,\"needs_scaling\":true,"
              "\"needs_trimming\":true,\"needs_transcoding\":true}");
    EXPECT_EQ(to_json(ConformedVideo{"/t/conform-1-2.mp4", 1280, 720, 1.96, 50}).dump(),
              "{\"path\":\"/t/conform-1-2.mp4\",\"width\":1280,\"height\":720,\"seconds\":1.96,\"frames\":50}");
    EXPECT_EQ(to_json(ConformProgress{0.5, 1.5, 3.0}).dump(),
              "{\"fraction\":0.5,\"seconds_done\":1.5,\"seconds_total\":3.0}");
}

TEST(ConformPlan, MeasuresARealSourceAndRefusesWhatIsNotOne) {
    auto plan = plan_video_conform(full_hd_clip().string(), 720, 2.0);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->source_width, 1920u);
    EXPECT_EQ(plan->target_height, 720u);
    EXPECT_EQ(plan->target_seconds, 2.0);
    EXPECT_TRUE(plan->needs_trimming);
    EXPECT_FALSE(plan->needs_transcoding);

    TempDir dir;
    const fs::path fifo = dir / "pipe.mp4";
    // Opening a pipe that has no writer blocks a plain reader, and /dev/zero in the list below
    // never ends. Both must be refused without waiting for their data, or the test hangs instead
    // of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path png_named_mp4 = dir / "picture.mp4";
    fs::copy_file(testing::clips::png_picture(), png_named_mp4);
    const fs::path random = dir / "random.mp4";
    testing::write_all(random, std::string(4096, '\x5a'));
    const std::string playlist = (dir / "list.mp4").string();
    // The playlist names a real transport stream, so a demuxer that followed it would find video
    // and the plan would succeed.
    testing::write_all(playlist, "#EXTM3U\n#EXTINF:1,\n" + testing::clips::transport_stream().string() + "\n");
    // The explicit length of 11 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end at /tmp.
    for (const std::string& bad :
         {std::string(), std::string("relative.mp4"), std::string("/tmp\0/x.mp4", 11), (dir / "missing.mp4").string(),
          dir.path().string(), fifo.string(), std::string("/dev/zero"), png_named_mp4.string(), random.string(),
          testing::clips::audio_only().string(), playlist}) {
        auto refused = plan_video_conform(bad, std::nullopt, std::nullopt);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "processing_failed") << bad;
    }
}

TEST(ConformJob, SolidColourStaysSolidThroughAResize) {
    TempDir dir;
    testing::FakeApp app(dir.path());
    // The 641x361 source must come out at 640x360 even without a limit, so the pixels cannot pass
    // through unchanged. The 0.5 is the source length that progress is measured against.
    auto job = run_conform_job(testing::clips::odd_size_444().string(), dir / "out.mp4", {}, 0.5, app);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->width, 640u);
    EXPECT_EQ(job->height, 360u);
    int frames = 0;
    // The check steps 97 pixels of 4 bytes at a time. As 640 is not a multiple of 97, the sampled
    // column moves: seven steps from column 0 make 679 pixels and land on column 39 of the next
    // row, which spreads the samples over the picture.
    auto run = decode_video_frames(dir / "out.mp4", 0, [&](const DecodedFrame& f) -> Result<Flow> {
        ++frames;
        // Uniform within the encoder's noise, and the source's colour within the H.264 round trip.
        for (std::size_t i = 0; i < f.size; i += 4 * 97)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(f.rgba[i + c], f.rgba[c], 3);
                EXPECT_NEAR(f.rgba[i + c], (0x3366CC >> (16 - 8 * c)) & 0xFF, 6);
            }
        return Flow::GoOn;
    });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(frames, 5);
}

TEST(ConformJob, FullHdToHdWithALengthLimit) {
    TempDir dir;
    testing::FakeApp app(dir.path());
    auto result = conform_video_blocking(full_hd_clip().string(), {720, 2.0}, app);
    ASSERT_TRUE(result) << result.error();

    auto private_dir = os::private_temp_dir();
    ASSERT_TRUE(private_dir);
    const fs::path out(result->path);
    EXPECT_EQ(out.parent_path(), *private_dir);
    EXPECT_TRUE(std::regex_match(out.filename().string(), std::regex(fmt::format("conform-{}-[0-9]+\\.mp4", getpid()))));
    EXPECT_EQ(result->width, 1280u);
    EXPECT_EQ(result->height, 720u);
    // Fifty frames lie before the 2 s limit, numbered 0 to 49, and the length reported is the time
    // of the last one: 49 / 25 = 1.96, not 2.
    EXPECT_NEAR(result->seconds, 1.96, 1e-9);
    EXPECT_EQ(result->frames, 50u);
    // The comparison is exact, so a conform file left in the private folder by another test in
    // this process would fail it too. Tests that create one there must delete it again.
    EXPECT_EQ(conform_files(), std::vector<std::string>{out.filename().string()}) << "the work file is gone";

    EXPECT_EQ(ffprobe(out, {"-select_streams", "v", "-show_entries", "stream=codec_name,pix_fmt,r_frame_rate",
                            "-of", "csv=p=0"}),
              "h264,yuv420p,25/1\n");
    EXPECT_EQ(ffprobe(out, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames", "-of",
                            "csv=p=0"}),
              "50\n");
    EXPECT_EQ(ffprobe(out, {"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                            "csv=p=0"}),
              "aac,48000,2\n");
    EXPECT_NEAR(probe_number(out, "v", "bit_rate"), 2.5e6, 0.6e6);

    auto events = app.events_named(kConformProgressEvent);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().payload["fraction"], 0.0);
    EXPECT_EQ(events.front().payload["seconds_done"], 0.0);
    // Events are at least one hundredth apart, with 1e-12 of room for rounding in the subtraction.
    // The fraction reaches 1 only in the last event, so a consumer can take 1.0 as the end.
    for (std::size_t i = 1; i < events.size(); ++i) {
        double step = events[i].payload["fraction"].get<double>() - events[i - 1].payload["fraction"].get<double>();
        EXPECT_GE(step, 0.01 - 1e-12) << i;
        if (i + 1 < events.size()) {
            EXPECT_LT(events[i].payload["fraction"].get<double>(), 1.0) << i;
        }
    }
    const Json& last = events.back().payload;
    // The last fraction is not the ratio of the two times: 1.96 of the source's 3 s would give
    // about 0.65. The total stays the source length although the limit ends the job at 2 s.
    EXPECT_EQ(last["fraction"], 1.0);
    EXPECT_NEAR(last["seconds_done"].get<double>(), 1.96, 1e-9);
    EXPECT_NEAR(last["seconds_total"].get<double>(), 3.0, 0.05);
    for (const auto& e : events) EXPECT_EQ(e.payload["seconds_total"], last["seconds_total"]);

    EXPECT_TRUE(discard_conformed_video(result->path));
    EXPECT_TRUE(conform_files().empty());
}

TEST(ConformJob, KeepsTheDisplayRotation) {
    TempDir dir;
    testing::FakeApp app(dir.path());
    // The clip is stored as 320x240 and shown as 240x320. A limit of 120 on the stored height
    // gives 160x120; applied to the shown height of 320 it would give a width of 90.
    fs::path rotated = testing::with_track_matrix(small_clip(1, 0), dir / "rotated.mp4", testing::kQuarterTurn);
    ASSERT_TRUE(ffprobe(rotated, {"-select_streams", "v", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"})
                    .starts_with("-90\n"));
    auto job = run_conform_job(rotated.string(), dir / "out.mp4", {120, std::nullopt}, 1, app);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->width, 160u) << "the limit applies to the stored height";
    EXPECT_TRUE(ffprobe(dir / "out.mp4",
                        {"-select_streams", "v", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"})
                    .starts_with("-90\n"));
}

TEST(ConformJob, AudioTailAndVideoOnlySources) {
    TempDir dir;
    testing::FakeApp app(dir.path());
    // The sound runs half a second longer than the picture. The reported length still comes from
    // the last video frame, 49 / 25 = 1.96, while the audio stream must keep its tail.
    auto tail = run_conform_job(small_clip(2, 2.5).string(), dir / "tail.mp4", {}, 2.5, app);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_NEAR(tail->seconds, 1.96, 1e-9);
    EXPECT_GE(probe_number(dir / "tail.mp4", "a", "duration"), 2.45);

    // A source of unknown length reports nothing but the final event.
    testing::FakeApp unknown_length(dir.path());
    auto silent = run_conform_job(small_clip(1, 0).string(), dir / "silent.mp4", {}, 0, unknown_length);
    ASSERT_TRUE(silent) << silent.error();
    auto events = unknown_length.events_named(kConformProgressEvent);
    ASSERT_EQ(events.size(), 1u);
    // The last of the 25 frames is at 24 / 25 = 0.96. With a total of 0 no ratio can be formed,
    // yet the closing event still carries the fraction 1.0.
    EXPECT_EQ(events[0].payload.dump(), "{\"fraction\":1.0,\"seconds_done\":0.96,\"seconds_total\":0.0}");
    EXPECT_EQ(ffprobe(dir / "silent.mp4", {"-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0"}),
              "");
}

// Emits nothing of its own: on the first progress event it runs `first` (once per app).
class HookedApp : public testing::FakeApp {
public:
    HookedApp(fs::path root, std::function<void()> first) : FakeApp(std::move(root)), first_(std::move(first)) {}
    // The event is recorded before the hook runs, and fired_ is set before the hook is called, so
    // an event sent from inside the hook would not start it again. The hook runs on the emitting
    // thread and holds it up while it blocks. fired_ has no lock, so give each app to one job at a
    // time.
    void emit(std::string_view event, const Json& payload) override {
        FakeApp::emit(event, payload);
        if (std::exchange(fired_, true)) return;
        if (first_) first_();
    }

private:
    std::function<void()> first_;
    bool fired_ = false;
};


TEST(ConformCancel, ACancelOnTheFirstEventStopsTheJob) {
    TempDir dir;
    // The join makes sure the cancel has been made before emit returns to the job. The first event
    // has the fraction 0, so nearly the whole clip is still ahead.
    auto app = std::make_shared<HookedApp>(dir.path(), [] { std::thread(cancel_video_conform).join(); });
    auto answer = testing::dispatch_and_wait("conform_video", {{"sourcePath", full_hd_clip().string()}, {"maxHeight", 720}}, app);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "cancelled");
    EXPECT_TRUE(conform_files().empty());
}

TEST(ConformCancel, AnEarlierCancelIsClearedByTheNextJob) {
    TempDir dir;
    testing::FakeApp app(dir.path());
    // No job is running here, so there is nothing to stop. If the request lingered, the next job
    // would end as cancelled; its 25 frames show that the whole second was converted.
    cancel_video_conform();
    auto job = run_conform_job(small_clip(1, 0).string(), dir / "out.mp4", {}, 1, app);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->frames, 25u);
}

TEST(ConformCancel, OneCancelStopsEveryRunningJob) {
    TempDir dir;
    std::mutex lock;
    std::condition_variable both;
    int started = 0;
    // Each job waits in its first event until both have started; the second one cancels.
    auto rendezvous = [&] {
        // wait_for gives up the lock while waiting, which lets the second job in to raise the
        // count to 2. The cancel has to wait for that because a job clears earlier cancels, so one
        // sent by the first job could be wiped by the second. The 60 s bound keeps the test from
        // hanging if a job fails before its first event.
        std::unique_lock guard(lock);
        if (++started == 2) {
            cancel_video_conform();
            both.notify_all();
        }
        both.wait_for(guard, std::chrono::seconds(60), [&] { return started == 2; });
    };
    HookedApp first(dir / "a", rendezvous);
    HookedApp second(dir / "b", rendezvous);
    Result<ConformedVideo> a = err("not run"), b = err("not run");
    std::thread ta([&] { a = run_conform_job(full_hd_clip().string(), dir / "a.mp4", {720, std::nullopt}, 3, first); });
    std::thread tb([&] { b = run_conform_job(full_hd_clip().string(), dir / "b.mp4", {720, std::nullopt}, 3, second); });
    ta.join();
    tb.join();
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), "cancelled");
    EXPECT_EQ(b.error(), "cancelled");
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_FALSE(fs::exists(dir / "b.mp4"));
}

// The conform-* files in `folder`.
std::vector<std::string> conform_files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("conform-")) names.push_back(entry.path().filename());
    return names;
}

TEST(ConformFailures, LeaveNoFileBehind) {
    TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir.path());

    // The first video frame at 1 s, the audio from 0: nothing lies before a 0.5 s limit.
    fs::path late = media_fixture("conform-late-video", "mp4",
                                  {"-itsoffset", "1", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                   "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3", "-fps_mode",
                                   "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    // Muxing may shift the first timestamp to 0, which would put video before the 0.5 s limit, so
    // the fixture itself is checked first.
    ASSERT_NEAR(probe_number(late, "v", "start_time"), 1.0, 0.01);
    auto answer = testing::dispatch_and_wait("conform_video", {{"sourcePath", late.string()}, {"maxSeconds", 0.5}}, app);
    EXPECT_EQ(answer.error, "processing_failed");
    {
        testing::FakeApp plain(dir.path());
        // The dispatcher answers with processing_failed alone. Calling the job directly shows the
        // detailed text, which proves that the lack of frames was the cause.
        auto direct = run_conform_job(late.string(), dir / "late.mp4", {std::nullopt, 0.5}, 3, plain);
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error(), "conform: no frames were decoded from this file");
    }
    EXPECT_TRUE(conform_files().empty());

    const std::string whole = testing::read_all(small_clip(2, 2));
    testing::write_all(dir / "truncated.mp4", whole.substr(0, whole.size() / 2));
    answer = testing::dispatch_and_wait("conform_video", {{"sourcePath", (dir / "truncated.mp4").string()}}, app);
    EXPECT_EQ(answer.error, "processing_failed");
    EXPECT_TRUE(conform_files().empty());

    testing::FakeApp plain(dir.path());
    auto missing_folder = run_conform_job(small_clip(1, 0).string(), dir / "no-such" / "out.mp4", {}, 1, plain);
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().starts_with("video encoding: creating the writer: ")) << missing_folder.error();
    EXPECT_FALSE(fs::exists(dir / "no-such"));

    fs::create_directories(dir / "taken.mp4" / "inside");
    // A folder with content already has the output's name, so a file cannot replace it. The job
    // gets as far as writing the result and fails there, with a work file still to be removed.
    auto onto_folder = run_conform_job(small_clip(1, 0).string(), dir / "taken.mp4", {}, 1, plain);
    ASSERT_FALSE(onto_folder);
    EXPECT_TRUE(onto_folder.error().starts_with("conform: writing the result: ")) << onto_folder.error();
    EXPECT_TRUE(conform_files_in(dir.path()).empty()) << "the work file is gone too";
}

TEST(ConformDiscard, ChecksThePathBeforeDeleting) {
    testing::LogCapture logs;
    auto private_dir = os::private_temp_dir();
    ASSERT_TRUE(private_dir);
    const fs::path own = *private_dir;
    TempDir outside;

    testing::write_all(own / "conform-1.mp4", "x");
    EXPECT_TRUE(discard_conformed_video((own / "conform-1.mp4").string()));
    EXPECT_FALSE(fs::exists(own / "conform-1.mp4"));
    EXPECT_TRUE(discard_conformed_video((own / "conform-1.mp4").string())) << "already gone";

    // Each refused path names a real file that must survive.
    fs::create_directories(outside / "x");
    testing::write_all(outside / "x" / "conform-1.mp4", "keep");
    testing::write_all(outside / "conform-1.mp4", "keep");
    // The name check is strict about letter case in both the prefix and the extension, unlike the
    // planning rule, which takes .MP4 as .mp4.
    testing::write_all(own / "Conform-1.mp4", "keep");
    testing::write_all(own / "conform-1.MP4", "keep");
    fs::create_directory_symlink(outside.path(), own / "sub");
    // The path climbs out of the private folder and down into the other temporary one. It reaches
    // a real file only if both folders share a parent, which the next assertion confirms;
    // otherwise the refusal would prove nothing.
    const std::string dotdot = (own / ".." / outside.path().filename() / "x" / "conform-1.mp4").string();
    ASSERT_TRUE(fs::exists(dotdot));
    for (const std::string& refused :
         {(own / "Conform-1.mp4").string(), (own / "conform-1.MP4").string(), std::string("conform-1.mp4"),
          (outside / "conform-1.mp4").string(), dotdot, (own / "sub" / "conform-1.mp4").string()}) {
        auto answer = discard_conformed_video(refused);
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error(), "processing_failed");
    }
    EXPECT_EQ(logs.count("refusing to discard a path that is not a conform output"), 6u);
    for (const fs::path& kept : {outside / "x" / "conform-1.mp4", outside / "conform-1.mp4", own / "Conform-1.mp4",
                                 own / "conform-1.MP4"})
        EXPECT_EQ(testing::read_all(kept), "keep") << kept;

    // A link named like an output goes; what it points at stays.
    fs::create_symlink(outside / "conform-1.mp4", own / "conform-9.mp4");
    EXPECT_TRUE(discard_conformed_video((own / "conform-9.mp4").string()));
    // is_symlink looks at the link itself, while exists would follow it and answer for the target.
    EXPECT_FALSE(fs::is_symlink(own / "conform-9.mp4"));
    EXPECT_EQ(testing::read_all(outside / "conform-1.mp4"), "keep");

    // The name passes the check, so it is the deletion that fails. The folder is empty and
    // std::filesystem::remove would delete it, so the discard must use a removal that refuses
    // folders.
    fs::create_directory(own / "conform-2.mp4");
    auto folder = discard_conformed_video((own / "conform-2.mp4").string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "processing_failed");
    bool warned = false;
    for (const auto& m : logs.messages("app_lib::video_conform"))
        warned |= m.starts_with("could not discard a conformed upload: ");
    EXPECT_TRUE(warned);
    // Removing sub takes away the link, not the folder behind it. A conform-2.mp4 left here would
    // show up in conform_files() and break the tests that check that list.
    for (const char* name : {"Conform-1.mp4", "conform-1.MP4", "sub", "conform-2.mp4"}) fs::remove(own / name);
}

// Keys come in the record's own iteration order, so the comparisons below check the order as well
// as the names.
std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    return keys;
}

TEST(ConformCommands, ThroughTheDispatcher) {
    TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir.path());
    auto plan = testing::dispatch_and_wait("plan_video_conform",
                         {{"sourcePath", full_hd_clip().string()}, {"maxHeight", 720}, {"maxSeconds", nullptr}}, app);
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_EQ(keys_of(Json::parse(plan.json_text)), (std::vector<std::string>{"source_width", "source_height", "source_seconds", "target_width",
                                              "target_height", "target_seconds", "already_conforms", "needs_scaling",
                                              "needs_trimming", "needs_transcoding"}));

    // The cases are a missing source, a negative height, a fractional height and a length given as
    // text. The error is about the arguments and not processing_failed, so they are refused before
    // the path is examined.
    for (const Json& bad : {Json{{"maxHeight", 720}}, Json{{"sourcePath", "/a.mp4"}, {"maxHeight", -1}},
                            Json{{"sourcePath", "/a.mp4"}, {"maxHeight", 1.5}},
                            Json{{"sourcePath", "/a.mp4"}, {"maxSeconds", "2"}}}) {
        for (const char* command : {"plan_video_conform", "conform_video"}) {
            auto answer = testing::dispatch_and_wait(command, bad, app);
            EXPECT_FALSE(answer.ok);
            EXPECT_TRUE(answer.error.get<std::string>().starts_with("invalid args `")) << answer.error;
        }
    }
    EXPECT_TRUE(app->events().empty());

    auto done = testing::dispatch_and_wait("conform_video", {{"sourcePath", small_clip(1, 1).string()}, {"maxHeight", 120}}, app);
    ASSERT_TRUE(done.ok) << done.error;
    Json video = Json::parse(done.json_text);
    EXPECT_EQ(keys_of(video), (std::vector<std::string>{"path", "width", "height", "seconds", "frames"}));
    auto events = app->events_named(kConformProgressEvent);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["fraction"], 1.0);
    // The fractions rise strictly, including the step to the final 1.0, so no event repeats the
    // one before it.
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GT(events[i].payload["fraction"].get<double>(), events[i - 1].payload["fraction"].get<double>());

    EXPECT_EQ(testing::dispatch_and_wait("cancel_video_conform", Json::object(), app).json_text, "null");
    EXPECT_EQ(testing::dispatch_and_wait("discard_conformed_video", {{"path", video["path"]}}, app).json_text, "null");
    EXPECT_FALSE(fs::exists(video["path"].get<std::string>()));
}

}  // namespace
}  // namespace korvane::media
