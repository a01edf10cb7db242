// How every bench reports: each row is ours against its baseline, measured in turns in the
// same process (so that a change of the machine's load falls on both), summed up as medians
// with their minimum and maximum. A row prints one line for people and one "@row" line of
// tab-separated fields that bench/table.mjs gathers into the closing table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::bench {

// At least this many turns of each side make a row.
constexpr int kMinTurns = 5;

struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double mid = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {mid, v.front(), v.back()};
}

// Samples of both sides of a row, taken in turns.
struct Turns {
    std::vector<double> ours, baseline;
};

// Runs `turns` rounds of both sides, each answering its measure (a time or a size) or a
// negative value when it failed; the side that goes first changes every round, so neither
// always runs on the other's warm caches. Empty when a run failed.
inline Turns alternate(int turns, const std::function<double()>& ours, const std::function<double()>& baseline) {
    Turns out;
    for (int i = 0; i < turns; ++i) {
        const bool ours_first = i % 2 == 0;
        const double a = ours_first ? ours() : baseline();
        const double b = ours_first ? baseline() : ours();
        if (a < 0 || b < 0) return {};
        out.ours.push_back(ours_first ? a : b);
        out.baseline.push_back(ours_first ? b : a);
    }
    return out;
}

// Seconds of one call of `body`, or -1 when it answered false.
inline double timed(const std::function<bool()>& body) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A value in `unit` with the digits its size needs: microseconds for times under 10 ms.
inline std::string shown(double v, std::string_view unit) {
    char text[64];
    const bool fine = (unit == "ms" && v < 10) || (unit == "s" && v < 0.01);
    std::snprintf(text, sizeof text, unit == "s" ? (fine ? "%.6f" : "%.3f") : (fine ? "%.3f" : "%.1f"), v);
    return text;
}

// Prints the row of `name`: the medians of both sides (each in `unit`, after `scale`), their
// spreads and the median of the turns' ratios against `target` (met when at most the target; a
// target of 0 is a row shown for what it tells, without one).
inline void print_row(std::string_view name, const Turns& turns, std::string_view unit, double target,
                      std::string_view baseline_name, double scale = 1) {
    auto scaled = [scale](std::vector<double> v) {
        for (double& x : v) x *= scale;
        return v;
    };
    const Spread ours = spread(scaled(turns.ours)), base = spread(scaled(turns.baseline));
    // The median of each turn's ratio: both sides of a turn ran under the same load, which
    // a ratio of the two medians would mix across turns.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < turns.ours.size() && i < turns.baseline.size(); ++i)
        if (turns.baseline[i] > 0) ratios.push_back(turns.ours[i] / turns.baseline[i]);
    const double ratio = ratios.size() == turns.ours.size() && !ratios.empty() ? spread(ratios).median : 0;
    const bool met = ratio > 0 && ratio <= target;
    const std::string u(unit);
    char verdict[64];
    if (target > 0)
        std::snprintf(verdict, sizeof verdict, "target <= %.2f, %s", target, met ? "met" : "missed");
    else
        std::snprintf(verdict, sizeof verdict, "no target");
    std::printf("%.*s: ours %s %s (%s-%s), %.*s %s %s (%s-%s), median of %zu turns; ratio %.3f (%s)\n",
                static_cast<int>(name.size()), name.data(), shown(ours.median, unit).c_str(), u.c_str(),
                shown(ours.min, unit).c_str(), shown(ours.max, unit).c_str(), static_cast<int>(baseline_name.size()),
                baseline_name.data(), shown(base.median, unit).c_str(), u.c_str(), shown(base.min, unit).c_str(),
                shown(base.max, unit).c_str(), turns.ours.size(), ratio, verdict);
    std::printf("@row\t%.*s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.4f\t%g\t%zu\n", static_cast<int>(name.size()), name.data(),
                u.c_str(), shown(ours.median, unit).c_str(), shown(ours.min, unit).c_str(),
                shown(ours.max, unit).c_str(), shown(base.median, unit).c_str(), shown(base.min, unit).c_str(),
                shown(base.max, unit).c_str(), ratio, target, turns.ours.size());
    std::fflush(stdout);
}

// A row whose run failed: the table shows it as failed instead of leaving it out.
inline void print_failed_row(std::string_view name, std::string_view why) {
    std::printf("%.*s: failed: %.*s\n@row\t%.*s\tfailed\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(why.size()), why.data(), static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
}

}  // namespace korvane::bench
