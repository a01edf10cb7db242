// Splits the rows [0, n) of an image operation across the calling thread and a few workers of
// a process-wide pool. Small jobs stay on the calling thread. Each row must be computed on its
// own, so the split never changes a result.
//
// The workers are started on first use and kept for the life of the process, so an operation
// repeated frame after frame (a video resize) starts no thread per call. The caller always
// works on its own rows too: a job completes even when every worker is busy elsewhere, and a
// body may itself split rows.
//
// Thread-safe: body(begin, end) runs concurrently on disjoint ranges; one thread may run it
// for several ranges, one after another. Several threads may split rows at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace korvane::base {

namespace detail {

// Runs `drain(context)` on the calling thread and on up to `helpers` workers of the pool, and
// returns once every run of it has returned. A worker that has not started it by the time the
// caller's run returns never starts it.
void run_with_row_workers(std::size_t helpers, void (*drain)(void*), void* context);

// How many threads a row split may use at most, the caller included.
std::size_t row_threads_available();

}  // namespace detail

// `work_per_row` is a rough cost of one row in simple operations; about 2^18 of them go to a
// thread at least.
template <class Body>
void parallel_rows(std::uint32_t n, std::size_t work_per_row, Body body) {
    constexpr std::size_t kMinWorkPerThread = 1u << 18;
    const std::size_t by_work = std::max<std::size_t>(1, std::size_t{n} * work_per_row / kMinWorkPerThread);
    const std::size_t threads = std::min({detail::row_threads_available(), by_work, std::size_t{n}});
    if (threads <= 1) {
        body(0u, n);
        return;
    }
    // Rows are handed out in small blocks from a shared counter rather than in one share per
    // thread, so a thread the system holds back does not hold up the whole operation.
    struct Split {
        Body& body;
        std::uint32_t n;
        std::uint32_t block;
        std::atomic<std::uint32_t> next{0};
    } split{body, n, static_cast<std::uint32_t>(std::max<std::size_t>(1, n / (threads * 8)))};
    detail::run_with_row_workers(
        threads - 1,
        [](void* context) {
            auto& s = *static_cast<Split*>(context);
            for (;;) {
                const std::uint32_t b = s.next.fetch_add(s.block, std::memory_order_relaxed);
                if (b >= s.n) return;
                s.body(b, std::min<std::uint32_t>(s.n, b + s.block));
            }
        },
        &split);
}

}  // namespace korvane::base
