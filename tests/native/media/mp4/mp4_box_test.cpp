// The box reader and writer on files built here byte by byte (so that cases ffmpeg never
// writes, such as 2-byte NAL lengths, can be made), plus a bounded random-mutation fuzz run.
#include "media/mp4/box.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media/mp4/copy.h"
#include "media/mp4/writer.h"
#include "base/system_error.h"
#include "os/result_file.h"
#include "support/mp4_fixtures.h"
#include "support/temp_dir.h"
#include "media/video_extract.h"

namespace korvane::media::mp4 {
namespace {

using namespace media::mp4;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Builds an avc1 sample entry with a nested avcC box. An empty sps or pps gives a count of 0 and
// no parameter set, which is how the tests make entries that cannot be described.
Bytes avc1_entry(uint8_t nal_length_size, Bytes sps, Bytes pps) {
    Bytes out;
    ByteWriter w(out);
    size_t box = w.begin_box(fourcc("avc1"));
    w.zeros(6);
    w.u16(1);
    w.zeros(16);
    w.u16(64);
    w.u16(48);
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);
    w.zeros(32);
    w.u16(0x18);
    w.u16(0xffff);
    size_t avcc = w.begin_box(fourcc("avcC"));
    w.u8(1);
    w.u8(0x42);
    w.u8(0);
    w.u8(0x1e);
    // The low two bits hold the length size minus one and the upper six are set, so 2 gives 0xfd
    // and 4 gives 0xff. Pass 1 to 4 only, as a larger value would spill into the upper bits.
    w.u8(uint8_t(0xfc | (nal_length_size - 1)));
    // The SPS count shares its byte with three set bits (0xe1 for one SPS), while the PPS count
    // below has a whole byte to itself.
    w.u8(uint8_t(0xe0 | (sps.empty() ? 0 : 1)));
    if (!sps.empty()) w.u16(uint16_t(sps.size())), w.bytes(sps);
    w.u8(pps.empty() ? 0 : 1);
    if (!pps.empty()) w.u16(uint16_t(pps.size())), w.bytes(pps);
    // The inner box is closed first, so that the size filled in for avc1 covers the finished avcC.
    w.end_box(avcc);
    w.end_box(box);
    return out;
}

// Builds an mp4a sample entry whose esds box carries asc as the decoder configuration. An empty
// asc still writes the 0x05 descriptor, with length 0.
Bytes mp4a_entry(Bytes asc) {
    Bytes out;
    ByteWriter w(out);
    size_t box = w.begin_box(fourcc("mp4a"));
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.u16(2);
    w.u16(16);
    w.u32(0);
    // The rate is 16.16 fixed point. The unsigned suffix matters, because 48000 << 16 is
    // 3145728000, which fits in 32 unsigned bits but not in a signed int.
    w.u32(48000u << 16);
    size_t esds = w.begin_full_box(fourcc("esds"), 0, 0);
    uint8_t dsi = uint8_t(asc.size());
    // Lengths are written as single bytes, so each must stay below 128, which limits asc to 104
    // bytes. For a 2-byte asc the outer length is 3 + 2 + 13 + 2 + 2 + 3 = 25 and the 0x04 length
    // below is 13 + 2 + 2 = 17. A field added to any descriptor must be added to each length that
    // encloses it.
    w.u8(0x03), w.u8(uint8_t(3 + 2 + 13 + 2 + dsi + 3)), w.u16(0), w.u8(0);
    // The two rates differ so that a reader taking the wrong one is noticed: the copy test expects
    // 64000, the second.
    w.u8(0x04), w.u8(uint8_t(13 + 2 + dsi)), w.u8(0x40), w.u8(0x15), w.u24(0), w.u32(96000), w.u32(64000);
    w.u8(0x05), w.u8(dsi), w.bytes(asc);
    w.u8(0x06), w.u8(1), w.u8(2);
    w.end_box(esds);
    w.end_box(box);
    return out;
}

const Bytes kLcStereo48k = {0x11, 0x90};               // AAC LC, index 3, 2 channels
const Bytes kHeAac = {0x2b, 0x92, 0x08, 0x00, 0x56, 0xe5};  // SBR with its extension fields

// Gives video and audio different languages, so a swap of the two tracks shows when they are read
// back. Both kinds get a 64 by 48 display size in 16.16 fixed point.
TrackDescription described(TrackKind kind, uint32_t timescale, Bytes entry) {
    TrackDescription d;
    d.kind = kind;
    d.timescale = timescale;
    d.language = kind == TrackKind::Video ? "eng" : "deu";
    d.sample_entry = std::move(entry);
    d.display_width = 64u << 16;
    d.display_height = 48u << 16;
    return d;
}

// Makes a sample of one repeated byte. Callers vary fill and size together, so a sample read from
// the wrong place differs in content, length or both.
Sample sample(uint32_t duration, bool sync, int32_t offset, uint8_t fill, size_t size) {
    Sample s;
    s.duration = duration;
    s.sync = sync;
    s.rendering_offset = offset;
    s.bytes.assign(size, fill);
    return s;
}

struct TrackPlan {
    TrackDescription description;
    std::vector<Sample> samples;
    // Counted in ticks of the track's own timescale, not the movie's; it reads back as the
    // media_time of the track's single edit.
    int64_t presentation_start = 0;
};

// Feeds a plan into a new writer that has not been finished. Ids follow the order of the plan,
// starting at 1, and tests rely on this when they look up plan[id - 1]. EXPECT is used because
// ASSERT cannot return from a function with a result.
Result<Mp4Writer> writer_for(const std::vector<TrackPlan>& tracks) {
    auto writer = Mp4Writer::start({fourcc("isom"), 512, {fourcc("isom"), fourcc("avc1")}}, 1000);
    EXPECT_TRUE(writer);
    for (const auto& t : tracks) {
        auto id = writer->add_track(t.description);
        EXPECT_TRUE(id) << id.error();
        // All samples of one track are handed over before the next track is added, so the calls
        // themselves are not interleaved by time.
        for (const auto& s : t.samples) EXPECT_TRUE(writer->write_sample(*id, s));
        EXPECT_TRUE(writer->set_presentation_start(*id, t.presentation_start));
    }
    return writer;
}

std::string write_file(const TempDir& dir, const std::string& name, const std::vector<TrackPlan>& tracks) {
    auto writer = writer_for(tracks);
    auto bytes = writer->finish();
    EXPECT_TRUE(bytes);
    // The path is valid only while dir lives. The temporary stream below is destroyed at the end
    // of its statement, so the file is flushed and closed before the path is returned.
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return path;
}

// 12 video frames of 40 ms at 1 kHz with a keyframe every 4 and B-frame style offsets (the
// keyframe shown 80 ms after it is decoded), and 20 audio frames.
std::vector<TrackPlan> two_tracks(uint8_t nal_length_size = 4, Bytes asc = kLcStereo48k) {
    // The start of 80 ticks equals the keyframe's offset, so the first frame, composed at 80, is
    // presented at 0.
    TrackPlan video{described(TrackKind::Video, 1000, avc1_entry(nal_length_size, {0x67, 1, 2}, {0x68, 3})), {}, 80};
    // Within each group of four the offsets are 80, 0, -40 and 0 ms, so negative offsets have to
    // survive as well. Sizes run from 100 to 111 bytes.
    for (int i = 0; i < 12; ++i)
        video.samples.push_back(sample(40, i % 4 == 0, i % 4 == 0 ? 80 : -40 + 40 * (i % 2), uint8_t(i), 100 + i));
    TrackPlan audio{described(TrackKind::Audio, 48000, mp4a_entry(std::move(asc))), {}, 1024};
    // Fill bytes start at 0x80, apart from the video's 0 to 11, so a sample taken from the other
    // track cannot match.
    for (int i = 0; i < 20; ++i) audio.samples.push_back(sample(1024, true, 0, uint8_t(0x80 + i), 20 + i));
    return {video, audio};
}

// 22 MB of video in samples of many sizes, a few above the writer's 1 MiB buffer, each with
// its own byte pattern so that a misplaced or repeated piece shows; and a short audio track.
std::vector<TrackPlan> large_tracks() {
    auto plan = two_tracks();
    plan[0].samples.clear();
    for (int i = 0; i < 60; ++i) {
        // Samples 3, 13, 23 and so on up to 53 exceed 1 MiB; sample 3, for instance, has 1048576 +
        // 12297 bytes. The others grow from 50000 to 517221 bytes, so chunk and buffer boundaries
        // fall at varied places.
        Sample s = sample(40, i % 4 == 0, 0, 0, i % 10 == 3 ? (1u << 20) + 4099 * i : 50000 + 7919 * i);
        // The pattern repeats every 256 bytes and is shifted by the sample number, so a piece
        // displaced by anything but a multiple of 256 is seen.
        for (size_t j = 0; j < s.bytes.size(); ++j) s.bytes[j] = uint8_t(j * 7 + i);
        plan[0].samples.push_back(std::move(s));
    }
    return plan;
}

Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This name hides the system call inside the namespace, which is why the descriptor test below has
// to write ::open.
Mp4File open(const std::string& path) {
    auto f = open_mp4_source(path, "test");
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
}

TEST(Mp4Box, WrittenTablesReadBackSampleForSample) {
    TempDir dir;
    auto plan = two_tracks();
    Mp4File file = open(write_file(dir, "a.mp4", plan));
    EXPECT_EQ(file.file_type().major_brand, fourcc("isom"));
    EXPECT_EQ(file.file_type().minor_version, 512u);
    EXPECT_EQ(file.movie_timescale(), 1000u);
    ASSERT_EQ(file.tracks().size(), 2u);
    for (uint32_t id = 1; id <= 2; ++id) {
        SCOPED_TRACE(id);
        const auto& want = plan[id - 1];
        const Track& t = *file.track(id);
        EXPECT_EQ(t.handler, id == 1 ? fourcc("vide") : fourcc("soun"));
        EXPECT_EQ(t.timescale, want.description.timescale);
        EXPECT_EQ(t.language, want.description.language);
        ASSERT_EQ(t.edits.size(), 1u);
        EXPECT_EQ(t.edits[0].media_time, want.presentation_start);
        ASSERT_EQ(t.tables.sample_count, want.samples.size());
        // Decode times are not stored in the plan; the expected value is the running sum of the
        // durations before the sample.
        uint64_t time = 0;
        for (uint32_t i = 1; i <= want.samples.size(); ++i) {
            auto s = file.read_sample(id, i);
            // There are two layers to check: the outer result says whether reading worked, the
            // inner one whether a sample with that number exists. Numbers start at 1.
            ASSERT_TRUE(s && *s) << i;
            const Sample& w = want.samples[i - 1];
            EXPECT_EQ((*s)->decode_time, time);
            EXPECT_EQ((*s)->duration, w.duration);
            EXPECT_EQ((*s)->rendering_offset, w.rendering_offset);
            EXPECT_EQ((*s)->sync, w.sync);
            EXPECT_EQ((*s)->bytes, w.bytes);
            time += w.duration;
        }
        // One past the last sample is a successful read with nothing in it, not an error, so loops
        // may use it as the end.
        auto past = file.read_sample(id, uint32_t(want.samples.size() + 1));
        ASSERT_TRUE(past);
        EXPECT_FALSE(*past);
    }
    EXPECT_FALSE(file.track(2)->tables.has_sync_table);  // all audio samples are sync
    // Reading out of order restarts the cursor and gives the same answer.
    auto fifth = file.sample_info(1, 5), second = file.sample_info(1, 2);
    ASSERT_TRUE(fifth && second && *fifth && *second);
    // The fifth sample follows four of 40 ms, and the second follows one.
    EXPECT_EQ((*fifth)->decode_time, 160u);
    EXPECT_EQ((*second)->decode_time, 40u);
}

TEST(Mp4Box, CopyKeepsNalLengthSizeAndDecoderConfigurationVerbatim) {
    TempDir dir;
    // Two-byte lengths and an extended audio configuration differ from the defaults of two_tracks,
    // so a copy that rebuilt the entries from common values would fail the box comparisons below.
    std::string path = write_file(dir, "src.mp4", two_tracks(2, kHeAac));
    Mp4File source = open(path);
    auto video = track_config_for(source, 1);
    auto audio = track_config_for(source, 2);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->h264.nal_length_size, 2);
    EXPECT_EQ(video->h264.sps, (Bytes{0x67, 1, 2}));
    EXPECT_EQ(video->h264.pps, (Bytes{0x68, 3}));
    EXPECT_EQ(audio->aac.audio_object_type, 5);
    EXPECT_EQ(audio->aac.bitrate, 64000u);

    // 0.2 s lies between the keyframes at 160 and 320 ms and moves back to the first. The end is
    // far beyond the 480 ms of video, so nothing is cut there.
    auto out = copy_trim_at_keyframe(path, 0.2, 10);  // keyframe at 160 ms
    ASSERT_TRUE(out) << out.error();
    EXPECT_DOUBLE_EQ(out->start_seconds, 0.16);
    std::string copy = (dir / "copy.mp4").string();
    auto bytes = out->file->bytes();
    ASSERT_TRUE(bytes) << bytes.error();
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    Mp4File result = open(copy);
    EXPECT_EQ(result.track(1)->entries.front().box, source.track(1)->entries.front().box);
    EXPECT_EQ(result.track(2)->entries.front().box, source.track(2)->entries.front().box);
    // Frames 4 to 11 remain of the 12.
    EXPECT_EQ(result.track(1)->tables.sample_count, 8u);
    // The keyframe (decoded at 160, composed at 240, which the source's edit list shows at 160)
    // is shown first; the audio keeps its place: the source's 160 ms against the kept audio
    // frame that starts at 7168 ticks, with the 1024 ticks of priming the source skipped.
    ASSERT_EQ(result.track(1)->edits.size(), 1u);
    EXPECT_EQ(result.track(1)->edits[0].media_time, 80);
    ASSERT_EQ(result.track(2)->edits.size(), 1u);
    // In the source, 160 ms is tick 1024 + 7680 = 8704, inside audio frame 8. The copy keeps frame
    // 7 as well, which starts at 7168, so the edit skips 8704 - 7168 = 1536 ticks, one and a half
    // frames.
    EXPECT_EQ(result.track(2)->edits[0].media_time, 1024 + 160 * 48 - 7 * 1024);
}

TEST(Mp4Box, DescribesOnlyTracksItCanWriteAgain) {
    struct Case {
        const char* what;
        Bytes entry;
        TrackKind kind;
        bool describable;
    };
    // An audio configuration opens with 5 bits of object type, 4 of frequency index and 4 of
    // channel configuration. An object type of 31 is an escape: six more bits are added to 32, so
    // 0xf8 0x06 gives 32 + 0.
    const Case cases[] = {
        {"H.264", avc1_entry(4, {0x67}, {0x68}), TrackKind::Video, true},
        {"H.264 without PPS", avc1_entry(4, {0x67}, {}), TrackKind::Video, false},
        {"H.264 without SPS", avc1_entry(4, {}, {0x68}), TrackKind::Video, false},
        {"AAC LC", mp4a_entry(kLcStereo48k), TrackKind::Audio, true},
        {"channel configuration 0", mp4a_entry({0x11, 0x80}), TrackKind::Audio, false},
        {"frequency index 13", mp4a_entry({0x16, 0x90}), TrackKind::Audio, false},
        {"explicit frequency", mp4a_entry({0x17, 0x80, 0x00, 0x00, 0x10}), TrackKind::Audio, false},
        {"object type 32 after the escape", mp4a_entry({0xf8, 0x06, 0x40}), TrackKind::Audio, true},
        {"object type 18", mp4a_entry({0x91, 0x90}), TrackKind::Audio, false},
        {"no decoder configuration", mp4a_entry({}), TrackKind::Audio, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case gets its own file with one track and one sample, so the answer depends on the
        // sample entry and track kind alone.
        Mp4File f = open(write_file(dir, "t.mp4", {{described(c.kind, 1000, c.entry), {sample(10, true, 0, 1, 4)}, 0}}));
        EXPECT_EQ(track_config_for(f, 1).has_value(), c.describable);
        // An id the file does not have gives no value instead of failing in another way.
        EXPECT_FALSE(track_config_for(f, 2).has_value());
    }
}

TEST(Mp4Box, KeyframeListingUsesPresentationTimesAndTreatsAMissingSyncTableAsAllSync) {
    TempDir dir;
    auto plan = two_tracks();
    auto times = video_keyframes(write_file(dir, "b.mp4", plan));
    ASSERT_TRUE(times) << times.error();
    // Keyframes are frames 0, 4 and 8. Frame 4 is decoded at 160 ms, composed at 240 and presented
    // at 240 - 80 = 160.
    EXPECT_EQ(*times, (std::vector<double>{0, 0.16, 0.32}));  // the edit list takes back the 80 ms offset

    plan[0].presentation_start = 0;  // shown 80 ms after they are decoded
    auto later = video_keyframes(write_file(dir, "late.mp4", plan));
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, (std::vector<double>{0.08, 0.24, 0.40}));

    // With every sample marked sync the writer leaves out the sync table, as the first test shows
    // for audio, and then each of the 12 frames must be listed.
    for (auto& s : plan[0].samples) s.sync = true;
    auto all = video_keyframes(write_file(dir, "c.mp4", plan));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 12u);
}

TEST(Mp4Box, TreeSerialisesBackToTheSameBytes) {
    // A real movie box (ffmpeg's, with udta/meta/ilst) survives parse and serialise unchanged.
    std::string path = testing::mp4_fixture("gop29");
    auto file = BufferedFile::open(path);
    ASSERT_TRUE(file);
    auto size = file->size();
    ASSERT_TRUE(size);
    auto top = read_top_level(*file, *size);
    ASSERT_TRUE(top) << top.error();
    auto moov = read_movie_box(*file, *top);
    ASSERT_TRUE(moov) << moov.error();
    // Makes sure the fixture really holds the nested metadata boxes; without them the comparison
    // below would prove less.
    ASSERT_TRUE(moov->find({fourcc("udta"), fourcc("meta"), fourcc("ilst")}));
    const TopBox* where = nullptr;
    for (const auto& b : *top)
        if (b.type == fourcc("moov")) where = &b;
    ASSERT_TRUE(where);
    // The range covers the box header as well as its contents, because serialize writes both.
    Bytes original(where->size);
    ASSERT_TRUE(file->read_at(where->offset, original));
    Bytes again;
    serialize(*moov, again);
    EXPECT_EQ(again, original);
}

TEST(Mp4Box, RejectsBoxSizesThatDoNotFit) {
    struct Case {
        const char* what;
        Bytes data;
    };
    // A size counts its own 8-byte header, so 4 is too small and 20 is too large for 10 bytes. A
    // size of 1 means that a 64-bit size follows, here 2^32 in a 16-byte buffer. The last child
    // claims 9 bytes where its parent has 8 left.
    const Case cases[] = {
        {"size past the end", {0, 0, 0, 20, 'f', 'r', 'e', 'e', 0, 0}},
        {"size below the header", {0, 0, 0, 4, 'f', 'r', 'e', 'e'}},
        {"truncated header", {0, 0, 0}},
        {"64-bit size past the end", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 1, 0, 0, 0, 0}},
        {"child past its parent", {0, 0, 0, 16, 'm', 'o', 'o', 'v', 0, 0, 0, 9, 'f', 'r', 'e', 'e'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parse_boxes(c.data));
    }
    // 40 nested containers exceed the depth limit.
    Box deep{fourcc("udta"), true, {}, {}, {}};
    // Each pass wraps a copy of the previous tree in one more container.
    for (int i = 0; i < 40; ++i) deep = Box{fourcc("udta"), true, {}, {}, {deep}};
    Bytes bytes;
    serialize(deep, bytes);
    auto parsed = parse_boxes(bytes);
    ASSERT_FALSE(parsed);
    // The text is compared so that a rejection for another reason, such as a wrong size, does not
    // pass.
    EXPECT_EQ(parsed.error(), "boxes are nested too deeply");
}

TEST(Mp4Box, ShiftsChunkOffsetsOrRefusesWithoutChangingThem) {
    TempDir dir;
    std::string path = write_file(dir, "s.mp4", two_tracks());
    auto file = BufferedFile::open(path);
    ASSERT_TRUE(file);
    auto top = read_top_level(*file, *file->size());
    ASSERT_TRUE(top);
    auto moov = read_movie_box(*file, *top);
    ASSERT_TRUE(moov);
    // Takes the track boxes to follow one leading child of the movie box, hence the 1. It parses
    // the tree afresh on each call, so it sees what shift_chunk_offsets really stored; a failed
    // parse gives an empty list, which the size check below catches.
    auto offsets = [](const Box& m, int trak) {
        const Box* t = &m.children[size_t(1 + trak)];
        auto track = parse_track(*t);
        return track ? track->tables.chunk_offsets : std::vector<uint64_t>{};
    };
    auto before = offsets(*moov, 0);
    ASSERT_GE(before.size(), 1u);
    // Starting one past the first offset leaves that chunk alone and moves the later ones.
    ASSERT_TRUE(shift_chunk_offsets(*moov, before[0] + 1, 1000));
    auto after = offsets(*moov, 0);
    EXPECT_EQ(after[0], before[0]);  // below `from`: unchanged
    for (size_t i = 1; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] + 1000);

    // Adding UINT32_MAX to any offset above zero passes what a 32-bit entry can hold.
    auto refused = shift_chunk_offsets(*moov, 0, int64_t(UINT32_MAX));
    ASSERT_FALSE(refused);
    // Compared with after, not before, since the first shift succeeded and must still be in place.
    EXPECT_EQ(offsets(*moov, 0), after);
}

// The same file with every sample referenced in `source`, a file of `tracks`, instead of held.
Result<Mp4Writer> referencing_writer_for(const std::vector<TrackPlan>& tracks, Mp4File& source) {
    auto writer = Mp4Writer::start({fourcc("isom"), 512, {fourcc("isom"), fourcc("avc1")}}, 1000);
    EXPECT_TRUE(writer);
    for (const auto& t : tracks) {
        auto id = writer->add_track(t.description);
        EXPECT_TRUE(id) << id.error();
        for (uint32_t i = 1; i <= t.samples.size(); ++i) {
            auto info = source.sample_info(*id, i);
            EXPECT_TRUE(info && *info);
            // The same id serves writer and source because both were built from the same plan in
            // the same order. The source must stay open until the writer has finished, as the
            // bytes are still to be read from it.
            EXPECT_TRUE(writer->write_sample_from(*id, source, *id, i, **info));
        }
        EXPECT_TRUE(writer->set_presentation_start(*id, t.presentation_start));
    }
    return writer;
}

// The file written to a descriptor is the one written to memory, with its samples held or read
// from a source file, wherever the descriptor stands: at the start of a file, after bytes
// already in it, or on a pipe, which has no position to start disk writes by.
TEST(Mp4Box, WritesTheSameFileToADescriptorAsToMemory) {
    const auto plan = large_tracks();
    auto reference = writer_for(plan)->finish();
    ASSERT_TRUE(reference) << reference.error();
    // Guards the plan itself: a smaller file might never reach the disk writes this test is about.
    ASSERT_GT(reference->size(), 20'000'000u);
    TempDir sources;
    const std::string source_path = (sources / "source.mp4").string();
    std::ofstream(source_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(reference->data()), static_cast<std::streamsize>(reference->size()));
    auto source = open_mp4_source_for_writer(source_path, "open: ", "parse: ");
    ASSERT_TRUE(source) << source.error();

    // An odd length, not a multiple of 4096, so the output begins in the middle of a block.
    const Bytes prefix(12345, 0xa5);
    enum class Into { FileStart, AfterPrefix, Pipe };
    for (bool referenced : {false, true}) {
        for (Into into : {Into::FileStart, Into::AfterPrefix, Into::Pipe}) {
            SCOPED_TRACE(::testing::Message() << (referenced ? "referenced" : "held") << " samples, descriptor "
                                              << static_cast<int>(into));
            // Every combination gets a fresh writer, since finishing uses one up.
            auto writer = referenced ? referencing_writer_for(plan, **source) : writer_for(plan);
            Bytes got;
            bool write_failed = false;
            Status written;
            if (into == Into::Pipe) {
                int ends[2];
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                // The pipe must be drained while finish_to runs. It holds far less than 20 MB, so
                // without a second thread the write would block forever.
                std::thread reader([&] {
                    uint8_t buffer[65536];
                    while (true) {
                        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
                        if (n < 0 && errno == EINTR) continue;
                        // Zero means that the write end was closed, which is the reader's only
                        // normal way out.
                        if (n <= 0) break;
                        got.insert(got.end(), buffer, buffer + n);
                    }
                });
                written = writer->finish_to(ends[1], write_failed);
                ::close(ends[1]);
                // Joined only after the write end is closed, otherwise the reader would wait for
                // more data. The join also makes got ready for use on this thread.
                reader.join();
                ::close(ends[0]);
            } else {
                TempDir dir;
                int fd = ::open((dir / "out.mp4").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                if (into == Into::AfterPrefix) {
                    // A return of 0 means success here. The descriptor now stands at 12345, and
                    // the writer has to start from there.
                    ASSERT_EQ(base::write_all(fd, prefix.data(), prefix.size()), 0);
                }
                written = writer->finish_to(fd, write_failed);
                ::close(fd);
                got = file_bytes(dir / "out.mp4");
                if (into == Into::AfterPrefix) {
                    ASSERT_GE(got.size(), prefix.size());
                    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), got.begin())) << "the bytes before it changed";
                    // The prefix is removed once it has been checked, so all three destinations
                    // share the comparisons below.
                    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
                }
            }
            ASSERT_TRUE(written) << written.error();
            EXPECT_FALSE(write_failed);
            ASSERT_EQ(got.size(), reference->size());
            EXPECT_TRUE(got == *reference) << "the bytes differ from the file written to memory";
        }
    }
}

// A write that fails megabytes into a large file, after its disk writes began (the file size
// limit stands in for a full disk), answers the system's text and leaves no file, hidden or
// named, nor the folder the save created.
TEST(Mp4Box, AWriteFailingPartWayThroughALargeFileLeavesNothing) {
    auto writer = writer_for(large_tracks());
    TempDir dir;
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when the limit is hit. Ignored, the write fails with
    // EFBIG instead, which can be tested.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    // About 12.6 MB, a little over half of the file. Only the soft limit is lowered, so it can be
    // raised again afterwards.
    limit.rlim_cur = 12u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool write_failed = false;
    auto saved = os::save_result_file(dir / "results", "large", ".mp4",
                                      [&](int fd) { return writer->finish_to(fd, write_failed); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are process-wide, so both are put back before the checks below, where a
    // failing ASSERT would leave the test early.
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), base::os_error_text(EFBIG));
    EXPECT_TRUE(write_failed);
    // The results folder was created by the save, so it has to be gone too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Mutates valid files at random and runs everything that reads them: parsing, every sample of
// every track, the description and the copy. Nothing may crash, hang or read outside the file.
// Most mutations land in the movie box, where the tables are.
TEST(Mp4Box, SurvivesRandomMutations) {
    TempDir dir;
    std::vector<Bytes> seeds;
    for (const std::string& path : {write_file(dir, "seed.mp4", two_tracks()), testing::mp4_fixture("gop29")}) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 rng(20240611);
    std::string path = (dir / "m.mp4").string();
    const int kRounds = 3000;
    int parsed = 0;
    for (const Bytes& valid : seeds) {
        // Falls back to the whole file; the block below narrows it to the movie box and closes the
        // file before the path is rewritten.
        std::pair<size_t, size_t> moov{0, valid.size()};
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(valid.data()), static_cast<std::streamsize>(valid.size()));
            auto file = BufferedFile::open(path);
            ASSERT_TRUE(file);
            auto top = read_top_level(*file, valid.size());
            ASSERT_TRUE(top);
            for (const auto& b : *top)
                if (b.type == fourcc("moov")) moov = {b.offset, b.size};
        }
        for (int round = 0; round < kRounds; ++round) {
            Bytes data = valid;
            int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                // Three draws in four land in the movie box, the rest anywhere in the file.
                size_t at = rng() % 4 ? moov.first + rng() % moov.second : rng() % data.size();
                // An earlier edit in this round may have cut the data short of this position. The
                // cut keeps at least one byte, so the modulo above never divides by zero.
                if (at >= data.size()) continue;
                // One case in eight writes a random byte, one writes all ones or zeros, one
                // truncates, and the other five flip a single bit.
                switch (rng() % 8) {
                    case 0: data[at] = uint8_t(rng()); break;
                    case 1: data[at] = (rng() % 2) ? 0xff : 0x00; break;
                    case 2: data.resize(at + 1); break;
                    default: data[at] ^= uint8_t(1u << (rng() % 8)); break;
                }
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            auto f = open_mp4_source(path, "fuzz");
            // Refusing a damaged file is a correct answer; only files that still open go on.
            if (!f) continue;
            ++parsed;
            for (const auto& [id, track] : f->tracks()) {
                (void)track_config_for(*f, id);
                // A damaged count can run into billions, so the cap keeps a round short.
                uint32_t n = std::min<uint32_t>(track.tables.sample_count, 64);
                for (uint32_t i = 1; i <= n; ++i) {
                    auto s = f->read_sample(id, i);
                    if (!s) break;
                    if (*s) {
                        // A sample larger than the whole file could only come from reading outside
                        // it.
                        ASSERT_LE((*s)->bytes.size(), data.size());
                    }
                }
            }
            (void)video_keyframes(path);
            (void)copy_trim_at_keyframe(path, 0.1, 0.3);
        }
    }
    // Counted over both seeds, so more than 300 of the 6000 rounds must open.
    EXPECT_GT(parsed, kRounds / 10);  // the mutations reach the sample tables, not only the parser
}

}  // namespace
}  // namespace korvane::media::mp4
