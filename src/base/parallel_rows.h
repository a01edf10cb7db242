// Splits the rows [0, n) of an image operation across a few threads of its own. Small jobs
// stay on the calling thread. Each row must be computed on its own, so the split never
// changes a result.
//
// Thread-safe: body(begin, end) runs concurrently on disjoint ranges; one thread may run it
// for several ranges, one after another.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace korvane::base {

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
    // Rows are handed out in small blocks from a shared counter rather than in one share per
    // thread, so a thread the system holds back does not hold up the whole operation.
    const std::uint32_t block = static_cast<std::uint32_t>(std::max<std::size_t>(1, n / (threads * 8)));
    std::atomic<std::uint32_t> next{0};
    auto drain = [&] {
        for (;;) {
            const std::uint32_t b = next.fetch_add(block, std::memory_order_relaxed);
            if (b >= n) return;
            body(b, std::min<std::uint32_t>(n, b + block));
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t k = 1; k < threads; ++k) pool.emplace_back(drain);
    drain();
    for (auto& t : pool) t.join();
}

}  // namespace korvane::base
