// Splits the rows [0, n) of an image operation across a few threads of its own. Small jobs
// stay on the calling thread. Each row must be computed on its own, so the split never
// changes a result.
//
// Thread-safe: body(begin, end) runs concurrently on disjoint ranges.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace korvane {

// `work_per_row` is a rough cost of one row in simple operations; about 2^18 of them go to a
// thread at least.
template <class Body>
void parallel_rows(std::uint32_t n, std::size_t work_per_row, Body body) {
    constexpr std::size_t kMinWorkPerThread = 1u << 18;
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t by_work = std::max<std::size_t>(1, std::size_t{n} * work_per_row / kMinWorkPerThread);
    const std::size_t threads = std::min({hw, by_work, std::size_t{n}, std::size_t{16}});
    if (threads <= 1) {
        body(0u, n);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const std::uint32_t chunk = static_cast<std::uint32_t>((n + threads - 1) / threads);
    for (std::size_t k = 1; k < threads; ++k) {
        const std::uint32_t b = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(k * chunk));
        const std::uint32_t e = std::min<std::uint32_t>(n, b + chunk);
        if (b < e) pool.emplace_back([&body, b, e] { body(b, e); });
    }
    body(0u, std::min<std::uint32_t>(n, chunk));
    for (auto& t : pool) t.join();
}

}  // namespace korvane
