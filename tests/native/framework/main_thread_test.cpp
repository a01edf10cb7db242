// Work handed to the main thread: from a worker it runs, and what it holds is released, on
// the main thread only, also while no main loop runs (before it starts, once it has ended),
// when GLib would let the worker take the idle context and run the work itself. The replies
// of the script message channel are completed and released this way.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "framework/app_impl.h"

namespace korvane::framework {
namespace {

// Records the thread that ran the work and the one that released what it held.
struct Seen {
    std::thread::id ran;
    std::thread::id released;
};

std::function<void()> recording_work(std::shared_ptr<Seen> seen) {
    auto held = std::shared_ptr<void>(nullptr, [seen](void*) { seen->released = std::this_thread::get_id(); });
    return [seen, held] { seen->ran = std::this_thread::get_id(); };
}

TEST(PostToMain, WorkFromAWorkerWaitsForTheMainThreadWhileNoLoopRuns) {
    ASSERT_TRUE(on_main_thread());
    auto seen = std::make_shared<Seen>();
    std::thread worker([&] {
        EXPECT_FALSE(on_main_thread());
        post_to_main(recording_work(seen));
    });
    worker.join();
    EXPECT_EQ(seen->ran, std::thread::id());
    EXPECT_EQ(seen->released, std::thread::id());
    // A bound, should the work never arrive, so that the case fails rather than hangs.
    bool gave_up = false;
    const auto give_up = [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    };
    const guint bound = g_timeout_add_seconds(30, give_up, &gave_up);
    while (seen->released == std::thread::id() && !gave_up) g_main_context_iteration(nullptr, TRUE);
    if (!gave_up) g_source_remove(bound);
    ASSERT_FALSE(gave_up) << "the work never ran";
    EXPECT_EQ(seen->ran, std::this_thread::get_id());
    EXPECT_EQ(seen->released, std::this_thread::get_id());
}

TEST(PostToMain, WorkPostedOnTheMainThreadRunsAtOnce) {
    auto seen = std::make_shared<Seen>();
    post_to_main(recording_work(seen));
    EXPECT_EQ(seen->ran, std::this_thread::get_id());
    EXPECT_EQ(seen->released, std::this_thread::get_id());
}

}  // namespace
}  // namespace korvane::framework
