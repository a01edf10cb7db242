// The lossless copy and the frame-exact trim of a large clip against ffmpeg doing the same work,
// in turns in the same run: peak resident memory of each (one child process per run, measured
// with getrusage) and the time of the copy, after a warm-up run of each that brings the clip
// into the page cache; each output is removed after its run, so every run writes a new file.
// Our copy is reported saved only once it is durable (its data synced before the rename), so
// ffmpeg's copy is timed together with an fsync of its output: the same promise for both.
// Targets: copy memory <= 1.5, copy time <= 1.0, trim memory <= 1.0. The same copy of the clip
// as a fragmented file (every sample in movie fragments, as recorders write it), whose index the
// reader builds from the fragments: memory <= 1.5 against ffmpeg's copy of that file.
//
// The clip, 1080p at 40 Mb/s with AAC, about 1.5 GB for the default 300 s, is made at bench time
// from one 30 s piece repeated without re-encoding, and removed afterwards; its fragmented twin
// is a stream copy of it.
// KORVANE_BENCH_CLIP_SECONDS (a multiple of 30) makes it shorter or longer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fmt/format.h>

#include "media/mp4/copy.h"
#include "media/video_trim.h"
#include "os/result_file.h"
#include "rows.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kCopyStart = 60.5;
constexpr double kTrimStart = 100.3;  // mid-GOP: the frame-exact way
constexpr double kTrimSeconds = 6;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

int shell(const std::string& command) { return std::system(command.c_str()); }

fs::path make_clip(const fs::path& dir, int seconds) {
    fs::path piece = dir / "piece.mp4", list = dir / "pieces.txt", clip = dir / "clip.mp4";
    std::printf("generating a %d s 1080p clip at 40 Mb/s\n", seconds);
    std::fflush(stdout);
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=30 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset ultrafast "
                          "-b:v 40M -minrate 40M -maxrate 40M -bufsize 40M -x264-params nal-hrd=cbr -g 50 "
                          "-c:a aac -b:a 128k '{}'",
                          piece.string())) != 0)
        fail("ffmpeg could not generate the clip");
    {
        std::ofstream out(list);
        for (int i = 0; i < seconds / 30; ++i) out << "file '" << piece.string() << "'\n";
    }
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '{}' -c copy '{}'", list.string(),
                          clip.string())) != 0)
        fail("ffmpeg could not join the clip");
    fs::remove(piece);
    fs::remove(list);
    return clip;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
};

// Runs `argv` as a child and waits for it: its wall time and peak resident memory.
Run measure(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv[0] + " " + argv[1] + " failed");
    return {std::chrono::duration<double>(Clock::now() - t0).count(), usage.ru_maxrss};
}

// Syncs the file at `path` to the disk; false when it cannot.
bool sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Both sides' runs in turns (the one going first changes every round). `remove_output` runs
// after each run, outside its time, so that every run writes a new file into an empty place:
// overwriting the last one would make the run truncate a file of a gigabyte and wait for its
// pages on the way.
struct Sides {
    korvane::bench::Turns seconds, peak_mib;
};

Sides in_turns(int turns, const std::function<Run()>& ours, const std::function<Run()>& theirs) {
    Sides out;
    for (int i = 0; i < turns; ++i) {
        const bool ours_first = i % 2 == 0;
        const Run a = ours_first ? ours() : theirs();
        const Run b = ours_first ? theirs() : ours();
        const Run& o = ours_first ? a : b;
        const Run& t = ours_first ? b : a;
        out.seconds.ours.push_back(o.seconds);
        out.seconds.baseline.push_back(t.seconds);
        out.peak_mib.ours.push_back(o.peak_kib / 1024.0);
        out.peak_mib.baseline.push_back(t.peak_kib / 1024.0);
    }
    return out;
}

// The child side: one copy or one trim into `folder`.
int child(const std::string& mode, const std::string& source, double start, double end, const std::string& folder) {
    if (mode == "--trim") {
        auto r = korvane::media::trim_video(source, start, end, folder);
        if (!r) fail("trim failed: " + r.error());
        return r->lossless ? 1 : 0;  // the frame-exact way is what is measured
    }
    auto out = korvane::media::mp4::copy_trim_at_keyframe(source, start, end);
    if (!out) fail("copy failed: " + out.error());
    auto name = korvane::os::save_result_file(folder, "copy", ".mp4", [&](int fd) {
        bool write_failed = false;
        return out->file->write_to(fd, write_failed);
    });
    if (!name) fail("save failed: " + name.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6) return child(argv[1], argv[2], std::atof(argv[3]), std::atof(argv[4]), argv[5]);

    int seconds = 300;
    if (const char* s = std::getenv("KORVANE_BENCH_CLIP_SECONDS")) seconds = std::max(30, std::atoi(s) / 30 * 30);
    fs::path dir = fs::temp_directory_path() / fmt::format("korvane-mp4-bench-{}", ::getpid());
    fs::create_directories(dir);
    fs::path clip = make_clip(dir, seconds);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const double copy_end = seconds;
    const double trim_end = kTrimStart + kTrimSeconds;
    const std::string out = (dir / "out").string();
    fs::create_directories(out);

    std::vector<std::string> ours_copy{self, "--copy", clip.string(), fmt::format("{}", kCopyStart),
                                       fmt::format("{}", copy_end), out};
    std::vector<std::string> ffmpeg_copy{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                         fmt::format("{}", kCopyStart), "-i", clip.string(), "-t",
                                         fmt::format("{}", copy_end - kCopyStart), "-c", "copy",
                                         (dir / "ffmpeg-copy.mp4").string()};
    const fs::path ffmpeg_copy_out = dir / "ffmpeg-copy.mp4";
    auto clear_out = [&] {
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    };
    auto run_ours_copy = [&] {
        Run r = measure(ours_copy);
        clear_out();
        return r;
    };
    auto run_ffmpeg_copy = [&] {
        const auto t0 = Clock::now();
        Run r = measure(ffmpeg_copy);
        if (!sync_file(ffmpeg_copy_out)) fail("cannot sync ffmpeg's copy");
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        fs::remove(ffmpeg_copy_out);
        return r;
    };
    run_ours_copy();  // warm-up: the clip in the page cache
    run_ffmpeg_copy();
    const Sides copy = in_turns(korvane::bench::kMinTurns, run_ours_copy, run_ffmpeg_copy);

    // The fragmented twin in place of the clip, which leaves the page cache to it.
    const fs::path fragmented = dir / "fragmented.mp4";
    if (shell(fmt::format("ffmpeg -nostdin -v error -y -i '{}' -c copy -movflags frag_keyframe+empty_moov '{}'",
                          clip.string(), fragmented.string())) != 0)
        fail("ffmpeg could not fragment the clip");
    std::vector<std::string> ours_fragmented_copy = ours_copy;
    ours_fragmented_copy[2] = fragmented.string();
    std::vector<std::string> ffmpeg_fragmented_copy = ffmpeg_copy;
    ffmpeg_fragmented_copy[8] = fragmented.string();
    auto run_ours_fragmented = [&] {
        Run r = measure(ours_fragmented_copy);
        clear_out();
        return r;
    };
    auto run_ffmpeg_fragmented = [&] {
        Run r = measure(ffmpeg_fragmented_copy);
        fs::remove(ffmpeg_copy_out);
        return r;
    };
    run_ours_fragmented();
    run_ffmpeg_fragmented();
    const Sides fragmented_copy = in_turns(korvane::bench::kMinTurns, run_ours_fragmented, run_ffmpeg_fragmented);
    fs::remove(fragmented);

    // The trim's encoder settings: automatic bitrate (width x height x fps x 0.1), no B-frames.
    const unsigned bitrate = 1920u * 1080u * 25u / 10u;
    std::vector<std::string> ours_trim{self, "--trim", clip.string(), fmt::format("{}", kTrimStart),
                                       fmt::format("{}", trim_end), out};
    std::vector<std::string> ffmpeg_trim{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                         fmt::format("{}", kTrimStart), "-i", clip.string(), "-t",
                                         fmt::format("{}", kTrimSeconds), "-c:v", "libx264", "-b:v",
                                         fmt::format("{}", bitrate), "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "copy",
                                         (dir / "ffmpeg-trim.mp4").string()};
    const Sides trim = in_turns(
        korvane::bench::kMinTurns,
        [&] {
            Run r = measure(ours_trim);
            clear_out();
            return r;
        },
        [&] {
            Run r = measure(ffmpeg_trim);
            fs::remove(dir / "ffmpeg-trim.mp4");
            return r;
        });

    std::printf("clip %.2f GB, %d s; copy %.1f s to %.0f s; trim %.1f s to %.1f s\n", fs::file_size(clip) / 1e9,
                seconds, kCopyStart, copy_end, kTrimStart, trim_end);
    korvane::bench::print_row("keyframe copy 1.5 GB, peak memory", copy.peak_mib, "MiB", 1.5, "ffmpeg");
    korvane::bench::print_row("keyframe copy 1.5 GB, time (both made durable)", copy.seconds, "s", 1.0,
                              "ffmpeg + fsync");
    korvane::bench::print_row("frame-exact trim, peak memory", trim.peak_mib, "MiB", 1.0, "ffmpeg");
    korvane::bench::print_row("keyframe copy of the fragmented twin, peak memory", fragmented_copy.peak_mib, "MiB", 1.5,
                              "ffmpeg");
    fs::remove_all(dir);
    return 0;
}
