/*
 * Checks that ONNX Runtime is loaded from a given folder or from beside the executable, and that a
 * loader shares one such load among many callers. The library tests cover an absent file, a bogus
 * file and the real library, judging each by its error code and log lines. The loader tests pass
 * in their own load function, allowance and sometimes thread starter, so they control when and how
 * a load ends. The state moves from NotStarted to Loading and then to Ready or Failed, and
 * ensure_loaded waits for that end no longer than its allowance.
 */
#include "local_ai/ort_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "support/build_paths.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
using korvane::Status;
using korvane::err;
using namespace std::chrono_literals;
using korvane::base::LogLevel;
using korvane::local_ai::LoadState;
using korvane::local_ai::RuntimeLoader;

namespace {

const std::filesystem::path kBuildDir = korvane::testing::binary_dir();

// A load that blocks until the test lets it finish with the given outcome.
class GatedLoad {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the load
    // that runs it.
    korvane::local_ai::RuntimeLoader::LoadFn fn() {
        return [this] {
            calls.fetch_add(1);
            // A promise hands out its future only once, so a second run would throw. One GatedLoad
            // therefore serves exactly one load.
            return gate_.get_future().get();
        };
    }
    // May be called before or after the load starts waiting, because the promise stores the value;
    // calling it twice throws.
    void finish(Status outcome) { gate_.set_value(std::move(outcome)); }
    std::atomic<int> calls{0};

private:
    std::promise<Status> gate_;
};

// Returns at once in any state but Loading. It has no time limit of its own, so the load must be
// certain to end.
void wait_for_outcome(const korvane::local_ai::RuntimeLoader& loader) {
    while (loader.state() == korvane::local_ai::LoadState::Loading) std::this_thread::sleep_for(1ms);
}

}  // namespace

TEST(OrtRuntimeLoad, MissingLibraryIsAnIncompleteInstall) {
    kt::TempDir dir;
    kt::LogCapture logs;
    auto loaded = korvane::local_ai::load_onnxruntime_from(dir.path());
    ASSERT_FALSE(loaded.ok());
    // A missing library and an unloadable one give callers the same code; the log tells them
    // apart.
    EXPECT_EQ(loaded.error(), "processing_failed");
    EXPECT_TRUE(logs.contains(LogLevel::Error, "libonnxruntime.so.1 is not beside the executable; the install is incomplete"));
}

TEST(OrtRuntimeLoad, FileThatIsNoLibraryIsALoadError) {
    kt::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the load reads it.
    std::ofstream(dir / "libonnxruntime.so.1") << "not a shared object";
    kt::LogCapture logs;
    auto loaded = korvane::local_ai::load_onnxruntime_from(dir.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "processing_failed");
    auto lines = logs.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("failed to load libonnxruntime.so.1: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("libonnxruntime.so.1"), std::string::npos);
}

TEST(OrtRuntimeLoad, RealLibraryBesideTheExecutableLoadsWithItsLogLines) {
    ASSERT_TRUE(std::filesystem::exists(kBuildDir / "libonnxruntime.so.1"));
    // Must be read before loading. The library stays in the process, so if something loaded it
    // earlier, the "is not loaded" lines would not appear and are not checked.
    const bool first_load = korvane::local_ai::api() == nullptr;
    kt::LogCapture logs;
    ASSERT_TRUE(korvane::local_ai::load_onnxruntime().ok());
    ASSERT_NE(korvane::local_ai::api(), nullptr);

    auto lines = logs.messages("app_lib::inference");
    // Two lines before the load, three during it and two after it make seven; the fixed indexes
    // below depend on that count.
    ASSERT_EQ(lines.size(), 7u);
    if (first_load) {
        EXPECT_EQ(lines[0], "onnxruntime: before load, libonnxruntime.so.1 is not loaded");
        EXPECT_EQ(lines[1], "onnxruntime: before load, libonnxruntime_providers_shared.so is not loaded");
    }
    auto size = std::filesystem::file_size(kBuildDir / "libonnxruntime.so.1");
    EXPECT_EQ(lines[2], fmt::format("onnxruntime: mapping the dll ({} bytes)", size));
    EXPECT_EQ(lines[3].rfind("onnxruntime: dll mapped in ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("ms, creating environment"), std::string::npos);
    EXPECT_EQ(lines[4].rfind("onnxruntime loaded in ", 0), 0u) << lines[4];
    // The log names the file with symbolic links resolved, so the expected path is made canonical
    // too; a plain join would differ wherever the .so.1 name is a link.
    auto expected_path = std::filesystem::canonical(kBuildDir / "libonnxruntime.so.1").string();
    EXPECT_EQ(lines[5], "onnxruntime: after load, libonnxruntime.so.1 is loaded from " + expected_path);
    EXPECT_EQ(lines[6], "onnxruntime: after load, libonnxruntime_providers_shared.so is not loaded");

    // A second load finds the environment configured: a warning, not an error.
    logs.clear();
    ASSERT_TRUE(korvane::local_ai::load_onnxruntime().ok());
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "onnxruntime environment was already configured; using the existing one"));
    EXPECT_EQ(logs.messages().front(),
              "onnxruntime: before load, libonnxruntime.so.1 is loaded from " + expected_path);

    auto env = korvane::local_ai::environment();
    ASSERT_TRUE(env.ok()) << env.error();
    auto again = korvane::local_ai::environment();
    ASSERT_TRUE(again.ok());
    // Equal values show that repeated calls hand back the one existing environment.
    EXPECT_EQ(*env, *again);
}

TEST(OrtRuntimeLoader, StartsOneThreadAndWaitersProceedWhenTheLoadEnds) {
    GatedLoad load;
    std::atomic<int> spawns{0};
    // The injected starter counts threads and detaches them, so nothing joins the load; the test
    // learns of its end through the waiter.
    korvane::local_ai::RuntimeLoader loader(load.fn(), 60s, [&](std::function<void()> body) {
        spawns.fetch_add(1);
        std::thread(std::move(body)).detach();
    });
    EXPECT_EQ(loader.state(), korvane::local_ai::LoadState::NotStarted);
    loader.start();
    // The repeated start must do nothing; the spawn and call counts below would otherwise reach
    // two.
    loader.start();
    EXPECT_EQ(loader.state(), korvane::local_ai::LoadState::Loading);

    kt::LogCapture logs;
    auto waiter = std::async(std::launch::async, [&] { return loader.ensure_loaded(); });
    // The gate is still closed, so the waiter cannot finish however slow the machine is, and this
    // check cannot fail by bad timing.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    load.finish({});
    Status result = waiter.get();
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(spawns.load(), 1);
    EXPECT_EQ(load.calls.load(), 1);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "onnxruntime: ready"));
    // Once Ready, the answer comes from the stored outcome; the gate could not serve another load.
    EXPECT_TRUE(loader.ensure_loaded().ok());
}

TEST(OrtRuntimeLoader, FirstJobStartsTheLoaderWhenStartUpDidNot) {
    korvane::local_ai::RuntimeLoader loader([] { return Status{}; }, 60s);
    // Nobody called start(), so ensure_loaded has to begin the load itself before waiting.
    EXPECT_TRUE(loader.ensure_loaded().ok());
    EXPECT_EQ(loader.state(), korvane::local_ai::LoadState::Ready);
}

TEST(OrtRuntimeLoader, SlowLoadTimesOutThatCallerOnlyAndTheNextCallerWaitsAgain) {
    GatedLoad load;
    korvane::local_ai::RuntimeLoader loader(load.fn(), 100ms);
    kt::LogCapture logs;
    Status first = loader.ensure_loaded();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "runtime_load_timeout");
    // The allowance of 100 ms is reported in whole seconds, hence "0s".
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "onnxruntime: still loading after 0s, giving this caller an answer"));
    // The timeout ends only this caller's wait; the load goes on and may still succeed for later
    // callers.
    EXPECT_EQ(loader.state(), korvane::local_ai::LoadState::Loading);

    auto second = std::async(std::launch::async, [&] { return loader.ensure_loaded(); });
    load.finish({});
    EXPECT_TRUE(second.get().ok());
    // The second caller joined the load already running and did not begin another.
    EXPECT_EQ(load.calls.load(), 1);
}

TEST(OrtRuntimeLoader, FailedLoadIsFinalAndAnsweredWithoutWaiting) {
    std::atomic<int> calls{0};
    korvane::local_ai::RuntimeLoader loader([&] { calls.fetch_add(1); return Status(err("processing_failed")); }, 600s);
    kt::LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        Status s = loader.ensure_loaded();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), "processing_failed");
    }
    // The allowance is 600 s, so a caller that waited it out would far exceed 30 s, while a slow
    // machine still has ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Three callers but one load: a failure is kept and repeated to later callers, not retried.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "onnxruntime: load failed (processing_failed)"));
}

// A loader that cannot start, or whose load throws, must not leave the state Loading: every
// job would otherwise wait out its whole allowance.
TEST(OrtRuntimeLoader, LoaderThatCannotStartOrDiesEndsTheWait) {
    struct Case {
        const char* name;
        korvane::local_ai::RuntimeLoader::LoadFn load;
        korvane::local_ai::RuntimeLoader::SpawnFn spawn;
    };
    const Case cases[] = {
        {"spawn fails", [] { return Status{}; },
         [](std::function<void()>) {
             // This is the error std::thread raises when the system cannot provide another thread.
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
        {"load throws", []() -> Status { throw std::runtime_error("library fault"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::local_ai::RuntimeLoader loader(c.load, 600s, c.spawn);
        const auto start = std::chrono::steady_clock::now();
        Status s = loader.ensure_loaded();
        ASSERT_FALSE(s.ok());
        // An exception from either function reaches the caller as an ordinary error code and does
        // not escape ensure_loaded or end the process.
        EXPECT_EQ(s.error(), "processing_failed");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        wait_for_outcome(loader);
        EXPECT_EQ(loader.state(), korvane::local_ai::LoadState::Failed);
    }
}
