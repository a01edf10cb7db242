// What the media benchmarks share: a wall clock, a shell, the better of two runs, and the
// real time the ffmpeg command line reports for itself with -benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace korvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline int shell(const std::string& command) { return std::system(command.c_str()); }

// The wall time of a run and, for the command line, the "rtime=" it printed into its log.
struct Timing {
    double wall = 1e30;
    double reported = 1e30;
};

inline double reported_rtime(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    auto at = all.rfind("rtime=");
    return at == std::string::npos ? 1e30 : std::stod(all.substr(at + 6));
}

template <class F>
Timing best_of_two(F&& run) {
    Timing best;
    for (int i = 0; i < 2; ++i) {
        Timing t = run();
        best.wall = std::min(best.wall, t.wall);
        best.reported = std::min(best.reported, t.reported);
    }
    return best;
}

inline void report(const char* what, const Timing& ours, const Timing& cli) {
    fmt::print("{}: ours {:.3f} s; ffmpeg command line {:.3f} s as a process, {:.3f} s by its own -benchmark; "
               "ratio {:.3f} (process), {:.3f} (strict)\n",
               what, ours.wall, cli.wall, cli.reported, ours.wall / cli.wall, ours.wall / cli.reported);
}

}  // namespace korvane::bench
