// The dispatcher's machinery against a table of stand-in bodies bound to real rows (so each
// binding is also checked against the real row at compile time), plus a few rows of its own.
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/log_capture.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"

namespace korvane::app {
namespace {

using app::bind;
using app::bind_signature;
using app::row;
using app::Runs;
using testing::AnswerLog;
using testing::make_invoke;

// What the stand-in bodies were called with, as JSON (absent optionals as null).
class Calls {
public:
    // Bodies run on the calling thread, in tasks and on lane threads, so each access takes the
    // lock.
    void add(std::string command, Json args) {
        std::lock_guard guard(lock_);
        calls_.push_back({std::move(command), std::move(args)});
    }
    // Hands over the recorded calls and leaves the list empty, so a later `take` sees just what
    // was recorded in between. Tests use it both to read the calls and to throw away those of an
    // earlier step.
    std::vector<std::pair<std::string, Json>> take() {
        std::lock_guard guard(lock_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::string, Json>> calls_;
};
Calls g_calls;
// Compared by address and not dereferenced. Atomic because `fake_upscale` sets it from a task's
// thread and the test thread reads it afterwards.
std::atomic<AppHandle*> g_seen_app{nullptr};

template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A record whose keys are deliberately not in alphabetical order.
struct FakeStatus {
    bool supported;
    std::optional<std::string> unsupported_reason;
};
Json to_json(const FakeStatus& s) {
    Json j;
    j["supported"] = s.supported;
    j["unsupportedReason"] = opt(s.unsupported_reason);
    return j;
}

FakeStatus fake_cpu_status() {
    g_calls.add("cpu_status", Json::object());
    return {false, "no_avx2"};
}

// The path picks the outcome: "/fail" gives a plain error, "/bad-utf8" one whose bytes 0xFF and
// 0xFE cannot occur in UTF-8, and other paths succeed without a value. The call is recorded first,
// so a failing body can still be told from one that did not run.
Status fake_delete_to_trash(const std::string& path) {
    g_calls.add("delete_to_trash", {{"path", path}});
    if (path == "/fail") return err("Operation not supported: no trash here");
    if (path == "/bad-utf8") return err("cannot trash \xff\xfe");
    return {};
}

void fake_log_client_info(std::string context, std::string message) {
    g_calls.add("log_client_info", {{"context", context}, {"message", message}});
}

Result<std::string> fake_capture_window(std::uint32_t window_id) {
    g_calls.add("capture_window", {{"windowId", window_id}});
    return std::string("iVBORw0KGgo=");
}

Result<std::string> fake_capture_region(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    g_calls.add("capture_region_global", {{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    return std::string("png");
}

Status fake_set_hotkey(AppHandle& app, bool enabled) {
    g_seen_app = &app;
    g_calls.add("set_region_capture_hotkey_enabled", {{"enabled", enabled}});
    return {};
}

// Derives `durationSeconds` from the two arguments, 3.5 - 1 = 2.5 in the tests, so swapped numbers
// would show in the answer.
Result<Json> fake_trim(const std::string& source, double start, double end, const std::string& folder) {
    g_calls.add("trim_video", {{"sourcePath", source}, {"startSeconds", start}, {"endSeconds", end}, {"folder", folder}});
    return Json{{"path", folder + "/out.mp4"}, {"durationSeconds", end - start}};
}

Result<std::vector<double>> fake_plan(std::string source, std::optional<std::uint32_t> max_height,
                                      std::optional<double> max_seconds) {
    g_calls.add("plan_video_conform", {{"sourcePath", source}, {"maxHeight", opt(max_height)}, {"maxSeconds", opt(max_seconds)}});
    return std::vector<double>{0.0, 2.5};
}

Result<std::string> fake_save_audio(std::string folder, std::string job, std::string audio, std::string ext,
                                    std::string metadata, std::optional<std::string> source,
                                    std::optional<std::string> source_ext) {
    g_calls.add("save_generation_audio", {{"folder", folder}, {"jobId", job}, {"audioBase64", audio}, {"extension", ext},
                                          {"metadataJson", metadata}, {"sourceBase64", opt(source)},
                                          {"sourceExtension", opt(source_ext)}});
    return folder + "/" + job + ".audio.json";
}

// Takes the handle as a shared pointer, and the other arguments by value, so the coroutine's own
// frame holds them while it runs. The two bodies below take `AppHandle&` instead: a binding
// accepts both forms.
runtime::Task<Result<std::string>> fake_upscale(std::shared_ptr<AppHandle> app, std::string image,
                                              std::optional<local_ai::UpscaleModel> model, bool restore, bool sharpen,
                                              std::optional<bool> use_gpu) {
    g_seen_app = app.get();
    g_calls.add("upscale_image", {{"imageBase64", image},
                                  {"model", model ? Json(local_ai::upscale_model_name(*model)) : Json(nullptr)},
                                  {"useRestore", restore}, {"useSharpen", sharpen}, {"useGpu", opt(use_gpu)}});
    co_return std::string("upscaled");
}

runtime::Task<Result<std::string>> fake_remove_background(AppHandle&, std::string, local_ai::ModelTier tier,
                                                        std::optional<bool>) {
    g_calls.add("remove_background", {{"tier", local_ai::model_tier_name(tier)}});
    co_return err("model_missing");
}

runtime::Task<Result<std::string>> fake_estimate_depth(AppHandle&, std::string, local_ai::ModelTier tier,
                                                     std::optional<std::uint32_t> input_size, std::optional<bool>) {
    g_calls.add("estimate_depth", {{"tier", local_ai::model_tier_name(tier)}, {"inputSize", opt(input_size)}});
    co_return std::string("depth");
}

// An awaiting body: the work runs on the blocking pool and the answer comes back through it.
runtime::Task<Result<Json>> fake_find_blender(std::optional<std::string> path) {
    g_calls.add("find_blender", {{"path", opt(path)}});
    auto joined = co_await runtime::run_blocking([] { return Json{{"path", "/usr/bin/blender"}, {"version", "4.2"}}; });
    // A job that fails on the pool arrives here as a result that is not ok, and this turns it into
    // the command's own error answer.
    if (!joined.ok()) co_return err("Blender search failed: " + joined.error());
    co_return std::move(joined).value();
}

// A body of a lane row that waits until the test opens its gate, recording its order.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // The predicate is checked under the lock, so an already open gate lets the caller through at
    // once and a spurious wake-up does not.
    void wait() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return open; });
    }
    void set(bool value) {
        std::lock_guard guard(lock);
        open = value;
        changed.notify_all();
    }
};
// Closed at first, so a body that waits on it stays blocked until a test calls `set(true)`; the
// value outlasts the test that set it.
Gate g_gate;
std::atomic<std::thread::id> g_lane_thread{};

// Notes its thread before the gate and its call after it, so nothing from here shows in `g_calls`
// while the gate is closed and the recorded order is the order in which the calls finish.
std::uint32_t fake_slow(std::uint32_t n) {
    g_lane_thread = std::this_thread::get_id();
    g_gate.wait();
    g_calls.add("slow_lane_command", {{"n", n}});
    return n;
}
std::uint32_t fake_other_lane(std::uint32_t n) { return n + 100; }

// Rows of this suite only.
constexpr app::Signature kSlow = row("slow_lane_command", Runs::Sync, {app::u32("n")}, app::Lane::Media);
// On another lane than `kSlow`, so that it can be answered while the Media lane is blocked.
constexpr app::Signature kOtherLane = row("other_lane_command", Runs::Sync, {app::u32("n")}, app::Lane::Keyring);
constexpr app::Signature kThrows = row("throwing_command", Runs::Sync);
// The `key` argument has the exception test read an argument in the task before the body throws.
constexpr app::Signature kThrowsLater = row("throwing_task", Runs::Async, {app::text("key")});
constexpr app::Signature kBadText = row("bad_text_result", Runs::Sync);

std::string fake_throws() { throw std::runtime_error("sync body blew up"); }
runtime::Task<std::string> fake_throws_later(std::string) {
    // Suspends first, so the exception leaves the coroutine after it has been resumed and not
    // during the call that started it.
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("async body blew up");
}
// 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, so the body succeeds and the
// failure comes when its result is serialised.
std::string fake_bad_text() { return "\xc3("; }

// Built once, on first use. `rows` is static like the table, so it lasts as long as the table
// does. Real commands are bound by name; the suite's own rows go through `bind_signature`, as they
// have no entry in the command table.
const app::CommandTable& test_table() {
    static const app::Command rows[] = {
        bind<"cpu_status", &fake_cpu_status>(),
        bind<"delete_to_trash", &fake_delete_to_trash>(),
        bind<"log_client_info", &fake_log_client_info>(),
        bind<"capture_window", &fake_capture_window>(),
        bind<"capture_region_global", &fake_capture_region>(),
        bind<"set_region_capture_hotkey_enabled", &fake_set_hotkey>(),
        bind<"trim_video", &fake_trim>(),
        bind<"plan_video_conform", &fake_plan>(),
        bind<"save_generation_audio", &fake_save_audio>(),
        bind<"upscale_image", &fake_upscale>(),
        bind<"remove_background", &fake_remove_background>(),
        bind<"estimate_depth", &fake_estimate_depth>(),
        bind<"find_blender", &fake_find_blender>(),
        bind_signature<kSlow, &fake_slow>(),
        bind_signature<kOtherLane, &fake_other_lane>(),
        bind_signature<kThrows, &fake_throws>(),
        bind_signature<kThrowsLater, &fake_throws_later>(),
        bind_signature<kBadText, &fake_bad_text>(),
    };
    static const app::CommandTable table(rows);
    return table;
}

class DispatchTest : public ::testing::Test {
protected:
    // `g_calls` is shared by all the tests, so leftovers of an earlier one are dropped.
    void SetUp() override { g_calls.take(); }

    struct Outcome {
        bool handled;
        std::vector<testing::Answer> answers;
        std::vector<std::pair<std::string, Json>> calls;
    };

    // Dispatches one call and waits until the dispatcher has let go of it.
    Outcome call(const std::string& command, std::variant<Json, framework::Bytes> payload) {
        auto log = std::make_shared<AnswerLog>();
        bool handled = dispatch_command(make_invoke(command, std::move(payload), log, app_), test_table());
        // Waits before the result below is built, because a task or lane answers from its own
        // thread. An unknown command is released too, without an answer, so this holds for it as
        // well.
        EXPECT_TRUE(log->wait_released()) << command;
        return {handled, log->answers(), g_calls.take()};
    }

    // The one error answer of a call, or "" when it succeeded.
    std::string error_of(const std::string& command, Json payload) {
        // For argument errors alone: it also checks that no body ran, so a body's own error, such
        // as `model_missing`, has to be tested through `call`.
        auto out = call(command, std::move(payload));
        EXPECT_EQ(out.answers.size(), 1u);
        // Returns early so that `answers[0]` exists and holds an error below; the empty string
        // then fails the caller's comparison with its message.
        if (out.answers.size() != 1 || out.answers[0].ok) return "";
        EXPECT_TRUE(out.calls.empty()) << "the body ran despite an argument error";
        return out.answers[0].error.get<std::string>();
    }

    // The bodies use the handle's address and nothing behind it, so its folder need not exist.
    std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>("/nonexistent");
};

TEST_F(DispatchTest, NamesMatchExactlyAndUnknownCallsAreDroppedUnanswered) {
    // The near misses differ by case, by one character or by a space at either end, so trimming,
    // case folding or prefix matching would show as a handled call.
    struct Case {
        const char* name;
        bool handled;
    } cases[] = {
        {"cpu_status", true},  {"CPU_STATUS", false}, {"Cpu_status", false}, {"cpu_status ", false},
        {" cpu_status", false}, {"cpu_statu", false},  {"cpu_statuss", false}, {"", false},
        {"webview_status", false},  // a real command whose body this table does not bind
    };
    for (const auto& c : cases) {
        auto out = call(c.name, Json::object());
        EXPECT_EQ(out.handled, c.handled) << '"' << c.name << '"';
        EXPECT_EQ(out.answers.size(), c.handled ? 1u : 0u) << '"' << c.name << '"';
    }
}

TEST_F(DispatchTest, SynchronousCommandAnswersInsideTheCallWithItsRecordInKeyOrder) {
    auto log = std::make_shared<AnswerLog>();
    ASSERT_TRUE(dispatch_command(make_invoke("cpu_status", Json::object(), log), test_table()));
    // Answered and released before dispatch returned, on this thread.
    ASSERT_TRUE(log->is_released());
    auto answers = log->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
    EXPECT_EQ(answers[0].json_text, R"({"supported":false,"unsupportedReason":"no_avx2"})");
}

// A Status without an error and a body returning void both become `null`. Texts are compared
// rather than parsed values, so that `0.0` in the plan cannot turn into `0` unnoticed and the key
// order of an object counts.
TEST_F(DispatchTest, ResultsAreSerialisedByTheirShape) {
    struct Case {
        const char* command;
        Json payload;
        const char* answer;
    } cases[] = {
        {"delete_to_trash", {{"path", "/tmp/x"}}, "null"},
        {"log_client_info", {{"context", "boot"}, {"message", "hi"}}, "null"},
        {"capture_window", {{"windowId", 7}}, R"("iVBORw0KGgo=")"},
        {"trim_video", {{"sourcePath", "/a.mp4"}, {"startSeconds", 1}, {"endSeconds", 3.5}, {"folder", "/o"}},
         R"({"path":"/o/out.mp4","durationSeconds":2.5})"},
        {"plan_video_conform", {{"sourcePath", "/a.mp4"}}, "[0.0,2.5]"},
    };
    for (const auto& c : cases) {
        auto out = call(c.command, c.payload);
        ASSERT_EQ(out.answers.size(), 1u) << c.command;
        EXPECT_TRUE(out.answers[0].ok) << c.command << ": " << out.answers[0].error.dump();
        EXPECT_EQ(out.answers[0].json_text, c.answer) << c.command;
    }
}

TEST_F(DispatchTest, BodyErrorsAreSentUnchangedAsJsonStrings) {
    auto out = call("delete_to_trash", Json{{"path", "/fail"}});
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_FALSE(out.answers[0].ok);
    EXPECT_EQ(out.answers[0].error, Json("Operation not supported: no trash here"));

    // Bytes that are not UTF-8 (a Linux file name in a system message) cannot travel as JSON:
    // they are replaced, and the call is still answered.
    out = call("delete_to_trash", Json{{"path", "/bad-utf8"}});
    ASSERT_EQ(out.answers.size(), 1u);
    // Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(out.answers[0].error, Json("cannot trash \xef\xbf\xbd\xef\xbf\xbd"));
    // `dump` throws on text that is not UTF-8, so this shows that the replaced error can be sent.
    EXPECT_NO_THROW(out.answers[0].error.dump());
}

TEST_F(DispatchTest, ResultThatCannotBeSerialisedIsAnsweredWithTheSerialisersMessage) {
    auto out = call("bad_text_result", Json::object());
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_FALSE(out.answers[0].ok);
    // Looks for one word, because the rest of the text is the serialiser's own wording.
    EXPECT_NE(out.answers[0].error.get<std::string>().find("UTF-8"), std::string::npos) << out.answers[0].error;
}

// The table order is sourcePath, startSeconds, endSeconds, folder, and the order of keys in the
// payload plays no part. With folder and endSeconds alone, sourcePath is still the one reported;
// with "0" and "x" for the two times, startSeconds is. A null for a required key counts as a wrong
// type, not as a missing key.
TEST_F(DispatchTest, FirstUnreadableArgumentInTableOrderDecidesTheError) {
    struct Case {
        Json payload;
        const char* error;
    } cases[] = {
        {Json::object(),
         "invalid args `sourcePath` for command `trim_video`: command trim_video missing required key sourcePath"},
        {{{"folder", "/o"}, {"endSeconds", 2}},
         "invalid args `sourcePath` for command `trim_video`: command trim_video missing required key sourcePath"},
        {{{"sourcePath", "/a"}},
         "invalid args `startSeconds` for command `trim_video`: command trim_video missing required key startSeconds"},
        {{{"sourcePath", "/a"}, {"startSeconds", "0"}, {"endSeconds", "x"}},
         "invalid args `startSeconds` for command `trim_video`: invalid type: expected a number, found the string \"0\""},
        {{{"sourcePath", nullptr}, {"startSeconds", 0}},
         "invalid args `sourcePath` for command `trim_video`: invalid type: expected a string, found null"},
        // A payload that is not an object has no keys.
        {Json::array({"/a", 0, 1, "/o"}),
         "invalid args `sourcePath` for command `trim_video`: command trim_video missing required key sourcePath"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of("trim_video", c.payload), c.error) << c.payload.dump();
}

TEST_F(DispatchTest, IntegerKindsAreRangeCheckedAndNeverWrapped) {
    // The accepted values reach the edges of each range: 4294967295 is the largest unsigned 32-bit
    // value, -2147483648 and 2147483647 are the signed limits. One step further is refused, where
    // a plain cast would give 0 for 4294967296 and 4294967295 for -1. `2.0` and `1e3` are refused
    // too: they are parsed as floating point although they are whole.
    struct Case {
        const char* command;
        const char* key;
        Json value;
        bool accepted;
    } cases[] = {
        {"capture_window", "windowId", 0, true},
        {"capture_window", "windowId", 4294967295u, true},
        {"capture_window", "windowId", -1, false},
        {"capture_window", "windowId", 4294967296ll, false},
        {"capture_window", "windowId", Json::parse("18446744073709551615"), false},
        {"capture_window", "windowId", Json::parse("-9223372036854775808"), false},
        {"capture_window", "windowId", 1.5, false},
        {"capture_window", "windowId", Json::parse("2.0"), false},
        {"capture_window", "windowId", Json::parse("1e3"), false},
        {"capture_window", "windowId", "12", false},
        {"capture_window", "windowId", true, false},
        {"capture_window", "windowId", nullptr, false},
        {"capture_region_global", "x", -100, true},
        {"capture_region_global", "x", -2147483648ll, true},
        {"capture_region_global", "x", 2147483647, true},
        {"capture_region_global", "x", 2147483648ll, false},
        {"capture_region_global", "x", -2147483649ll, false},
        {"capture_region_global", "width", -1, false},
    };
    for (const auto& c : cases) {
        // Starts from a payload that would succeed, then overwrites one key, so an error can come
        // from that key alone.
        Json payload = std::string(c.command) == "capture_window"
                           ? Json{{"windowId", 1}}
                           : Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
        payload[c.key] = c.value;
        auto out = call(c.command, payload);
        ASSERT_EQ(out.answers.size(), 1u);
        std::string what = std::string(c.key) + "=" + c.value.dump();
        if (c.accepted) {
            EXPECT_TRUE(out.answers[0].ok) << what << ": " << out.answers[0].error;
            ASSERT_EQ(out.calls.size(), 1u) << what;
            EXPECT_EQ(out.calls[0].second[c.key], c.value) << what;
        } else {
            ASSERT_FALSE(out.answers[0].ok) << what;
            std::string prefix = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
            // `rfind` from position 0 can match just at the start, so this is a prefix test; the
            // two messages after the loop are compared in full.
            EXPECT_EQ(out.answers[0].error.get<std::string>().rfind(prefix, 0), 0u) << out.answers[0].error;
            EXPECT_TRUE(out.calls.empty()) << what;
        }
    }
    // A number outside the range is an invalid value, while a string that looks like a number is
    // an invalid type, with no conversion tried.
    EXPECT_EQ(error_of("capture_window", {{"windowId", -1}}),
              "invalid args `windowId` for command `capture_window`: invalid value: the integer -1 is out of range "
              "for an unsigned 32-bit integer");
    EXPECT_EQ(error_of("capture_window", {{"windowId", "12"}}),
              "invalid args `windowId` for command `capture_window`: invalid type: expected an unsigned 32-bit "
              "integer, found the string \"12\"");
}

TEST_F(DispatchTest, FloatKindWidensIntegers) {
    // 4294967296 is one past the unsigned 32-bit range, yet a double holds it exactly, so an F64
    // argument takes it.
    auto out = call("trim_video", Json{{"sourcePath", "/a"}, {"startSeconds", 2}, {"endSeconds", 4294967296ll}, {"folder", "/o"}});
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0].second["startSeconds"], Json(2.0));
    EXPECT_EQ(out.calls[0].second["endSeconds"], Json(4294967296.0));
}

TEST_F(DispatchTest, OptionalKindsTakeMissingAndNullAsAbsent) {
    Json base = {{"folder", "/g"}, {"jobId", "j1"}, {"audioBase64", "AAAA"}, {"extension", "mp3"}, {"metadataJson", "{}"}};
    // `extra` is merged into the payload; `source` and `source_ext` are what the body has to
    // receive, null for absent.
    struct Case {
        Json extra;
        Json source;
        Json source_ext;
    } cases[] = {
        {Json::object(), nullptr, nullptr},
        {{{"sourceBase64", nullptr}, {"sourceExtension", nullptr}}, nullptr, nullptr},
        {{{"sourceBase64", "BBBB"}}, "BBBB", nullptr},  // the body decides what a lone source means
        {{{"sourceBase64", "BBBB"}, {"sourceExtension", "wav"}}, "BBBB", "wav"},
    };
    for (const auto& c : cases) {
        Json payload = base;
        // Adds the case's keys to a copy, so `base` stays the same for the next one.
        payload.update(c.extra);
        auto out = call("save_generation_audio", payload);
        ASSERT_EQ(out.calls.size(), 1u) << payload.dump();
        EXPECT_EQ(out.calls[0].second["sourceBase64"], c.source);
        EXPECT_EQ(out.calls[0].second["sourceExtension"], c.source_ext);
    }
    // A present value of the wrong type is an error even for an optional argument; it is not taken
    // as absent.
    EXPECT_EQ(error_of("save_generation_audio", [&] { Json p = base; p["sourceExtension"] = 3; return p; }()),
              "invalid args `sourceExtension` for command `save_generation_audio`: invalid type: expected a "
              "string, found the integer 3");

    auto plan = call("plan_video_conform", Json{{"sourcePath", "/a"}, {"maxHeight", nullptr}, {"maxSeconds", 8}});
    ASSERT_EQ(plan.calls.size(), 1u);
    EXPECT_EQ(plan.calls[0].second, (Json{{"sourcePath", "/a"}, {"maxHeight", nullptr}, {"maxSeconds", 8.0}}));
    EXPECT_EQ(error_of("plan_video_conform", {{"sourcePath", "/a"}, {"maxHeight", -5}}),
              "invalid args `maxHeight` for command `plan_video_conform`: invalid value: the integer -5 is out of "
              "range for an unsigned 32-bit integer");
}

TEST_F(DispatchTest, EnumerationsMatchTheirNamesCaseSensitively) {
    Json depth = {{"imageBase64", "AAAA"}, {"useGpu", nullptr}};
    for (const char* tier : {"fast", "quality"}) {
        Json p = depth;
        p["tier"] = tier;
        auto out = call("estimate_depth", p);
        ASSERT_EQ(out.calls.size(), 1u) << tier;
        // The body turns the enumeration back into its name, so this checks the round trip from
        // text to value to text.
        EXPECT_EQ(out.calls[0].second["tier"], tier);
    }
    // Nothing is trimmed, and an empty string is an unknown name rather than a missing one.
    for (const char* tier : {"Fast", "QUALITY", " fast", "fast ", ""}) {
        Json p = depth;
        p["tier"] = tier;
        EXPECT_EQ(error_of("estimate_depth", p).rfind("invalid args `tier` for command `estimate_depth`: unknown variant", 0), 0u)
            << tier;
    }
    EXPECT_EQ(error_of("remove_background", {{"imageBase64", "AAAA"}, {"tier", "Fast"}}),
              "invalid args `tier` for command `remove_background`: unknown variant \"Fast\", expected `fast` or "
              "`quality`");
    EXPECT_EQ(error_of("remove_background", {{"imageBase64", "AAAA"}}),
              "invalid args `tier` for command `remove_background`: command remove_background missing required key tier");

    Json upscale = {{"imageBase64", "AAAA"}, {"useRestore", false}, {"useSharpen", false}};
    for (const char* model : {"standard", "standardAlt", "cleanup", "cleanupAlt"}) {
        Json p = upscale;
        p["model"] = model;
        auto out = call("upscale_image", p);
        ASSERT_EQ(out.calls.size(), 1u) << model;
        EXPECT_EQ(out.calls[0].second["model"], model);
    }
    // Differs from `standardAlt` in the case of one letter.
    EXPECT_EQ(error_of("upscale_image", [&] { Json p = upscale; p["model"] = "standardalt"; return p; }()),
              "invalid args `model` for command `upscale_image`: unknown variant \"standardalt\", expected "
              "`standard`, `standardAlt`, `cleanup` or `cleanupAlt`");
}

TEST_F(DispatchTest, AsynchronousCommandReadsItsArgumentsInTheTask) {
    // Argument errors of an asynchronous command are answered from its task.
    auto log = std::make_shared<AnswerLog>();
    // Kept in a variable, unlike elsewhere, so the test can look at it after it has been moved
    // from.
    framework::Invoke invoke = make_invoke("upscale_image", Json{{"useRestore", true}}, log, app_);
    ASSERT_TRUE(dispatch_command(std::move(invoke), test_table()));
    EXPECT_EQ(invoke.responder, nullptr);  // the whole invoke moved into the task  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(log->wait_released());
    auto answers = log->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].thread, std::this_thread::get_id());
    EXPECT_EQ(answers[0].error,
              "invalid args `imageBase64` for command `upscale_image`: command upscale_image missing required key "
              "imageBase64");
    EXPECT_TRUE(g_calls.take().empty());

    // Null optionals reach the body as absent; the app handle is the invoke's.
    g_seen_app = nullptr;
    auto out = call("upscale_image", Json{{"imageBase64", "AAAA"}, {"model", nullptr}, {"useRestore", false},
                                          {"useSharpen", false}, {"useGpu", nullptr}});
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].json_text, R"("upscaled")");
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0].second["model"], nullptr);
    EXPECT_EQ(out.calls[0].second["useGpu"], nullptr);
    EXPECT_EQ(g_seen_app.load(), app_.get());

    auto depth = call("estimate_depth", Json{{"imageBase64", "AAAA"}, {"tier", "fast"}, {"inputSize", 518}});
    ASSERT_EQ(depth.calls.size(), 1u);
    EXPECT_EQ(depth.calls[0].second["inputSize"], 518);
    EXPECT_EQ(error_of("estimate_depth", {{"imageBase64", "AAAA"}, {"tier", "fast"}, {"inputSize", "518"}}),
              "invalid args `inputSize` for command `estimate_depth`: invalid type: expected an unsigned 32-bit "
              "integer, found the string \"518\"");

    auto failed = call("remove_background", Json{{"imageBase64", "AAAA"}, {"tier", "quality"}});
    ASSERT_EQ(failed.answers.size(), 1u);
    EXPECT_EQ(failed.answers[0].error, "model_missing");

    // A null here means that the key is left out of the payload; the body then records null for
    // the absent path, so one expectation serves both rounds.
    for (Json path : {Json(nullptr), Json("/opt/blender/blender")}) {
        Json payload = Json::object();
        if (!path.is_null()) payload["path"] = path;
        auto found = call("find_blender", payload);
        ASSERT_EQ(found.answers.size(), 1u);
        EXPECT_EQ(found.answers[0].json_text, R"({"path":"/usr/bin/blender","version":"4.2"})");
        ASSERT_EQ(found.calls.size(), 1u);
        EXPECT_EQ(found.calls[0].second["path"], path);
    }
}

// A lane row leaves the caller at once: while its body waits, a main-lane call is answered
// inside its own call and another lane's call is answered too; the waiting lane then answers
// its calls from its own thread in the order they came, and reads their arguments there.
TEST_F(DispatchTest, LaneRowsRunOffTheCallingThreadInOrderWithoutHoldingOtherCalls) {
    // Closed before the first call, since the gate is global and its last state carries over.
    g_gate.set(false);
    std::vector<std::shared_ptr<AnswerLog>> slow;
    for (std::uint32_t n = 0; n < 4; ++n) {
        slow.push_back(std::make_shared<AnswerLog>());
        // Call 2 cannot be read as a number, which puts a failing call in the middle of the queue.
        Json payload = n == 2 ? Json{{"n", "two"}} : Json{{"n", n}};
        ASSERT_TRUE(dispatch_command(make_invoke("slow_lane_command", payload, slow.back(), app_), test_table()));
    }
    // Holds whether or not the lane has started: the first body cannot pass the closed gate.
    EXPECT_FALSE(slow[0]->is_released());

    auto status = std::make_shared<AnswerLog>();
    ASSERT_TRUE(dispatch_command(make_invoke("cpu_status", Json::object(), status, app_), test_table()));
    EXPECT_TRUE(status->is_released());
    auto other = call("other_lane_command", Json{{"n", 1}});
    ASSERT_EQ(other.answers.size(), 1u);
    EXPECT_EQ(other.answers[0].json_text, "101");
    EXPECT_NE(other.answers[0].thread, std::this_thread::get_id());
    // Call 2 has no answer yet either, although its argument is unreadable: it is read in its
    // turn, behind the two calls that wait.
    for (auto& log : slow) EXPECT_TRUE(log->answers().empty());
    // `fake_slow` records after the gate, so what is there by now belongs to other commands and is
    // dropped before the lane's calls are counted.
    g_calls.take();

    g_gate.set(true);
    for (auto& log : slow) ASSERT_TRUE(log->wait_released());
    // An error answer carries no JSON text, hence the empty string for call 2.
    const std::vector<std::string> expected = {"0", "1", "", "3"};
    for (std::size_t n = 0; n < slow.size(); ++n) {
        auto answers = slow[n]->answers();
        ASSERT_EQ(answers.size(), 1u) << n;
        EXPECT_NE(answers[0].thread, std::this_thread::get_id()) << n;
        EXPECT_EQ(answers[0].json_text, expected[n]) << n;
    }
    EXPECT_EQ(slow[2]->answers()[0].error,
              "invalid args `n` for command `slow_lane_command`: invalid type: expected an unsigned 32-bit integer, "
              "found the string \"two\"");
    auto calls = g_calls.take();
    ASSERT_EQ(calls.size(), 3u);
    // Call 2 failed before its body, so the records are 0, 1, 3 and the one at index 2 holds 3.
    // Their order shows that the lane kept the order of arrival.
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].second["n"], i == 2 ? 3 : i) << i;
    EXPECT_NE(g_lane_thread.load(), std::this_thread::get_id());
}

TEST_F(DispatchTest, ApplicationHandleComesFromTheInvoke) {
    // Reset, so that an address left by an earlier test cannot satisfy the last check.
    g_seen_app = nullptr;
    // `app` in the payload is a key no argument asks for: the handle comes from the invoke, and
    // the text under the same name changes nothing.
    auto out = call("set_region_capture_hotkey_enabled", Json{{"enabled", true}, {"app", "not this"}});
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].json_text, "null");
    EXPECT_EQ(g_seen_app.load(), app_.get());
}

TEST_F(DispatchTest, BytesPayloadFailsOnlyCommandsThatReadAKey) {
    framework::Bytes body{0x89, 0x50, 0x4e, 0x47};
    // Reads no key, so the kind of payload does not matter to it.
    auto status = call("cpu_status", body);
    ASSERT_EQ(status.answers.size(), 1u);
    EXPECT_TRUE(status.answers[0].ok);

    auto trash = call("delete_to_trash", body);
    ASSERT_EQ(trash.answers.size(), 1u);
    EXPECT_EQ(trash.answers[0].error,
              "invalid args `path` for command `delete_to_trash`: command delete_to_trash expected a value for key "
              "path but the IPC call used a bytes payload");
    EXPECT_TRUE(trash.calls.empty());

    auto task = call("upscale_image", body);
    ASSERT_EQ(task.answers.size(), 1u);
    EXPECT_EQ(task.answers[0].error,
              "invalid args `imageBase64` for command `upscale_image`: command upscale_image expected a value for "
              "key imageBase64 but the IPC call used a bytes payload");
}

TEST_F(DispatchTest, KeysNoArgumentAsksForChangeNothing) {
    auto plain = call("cpu_status", Json::object());
    auto extra = call("cpu_status", Json{{"verbose", true}, {"cpu_status", 1}});
    ASSERT_EQ(plain.answers.size(), 1u);
    ASSERT_EQ(extra.answers.size(), 1u);
    EXPECT_EQ(extra.answers[0].json_text, plain.answers[0].json_text);

    // The near names hold a number and a null; either one taken for `sourcePath` would be refused
    // as not a string, and the body would not have been called.
    auto trim = call("trim_video", Json{{"sourcePath", "/a"}, {"startSeconds", 0}, {"endSeconds", 1}, {"folder", "/o"},
                                        {"source_path", 5}, {"SourcePath", nullptr}});
    ASSERT_EQ(trim.calls.size(), 1u);
    EXPECT_EQ(trim.calls[0].second["sourcePath"], "/a");
}

TEST_F(DispatchTest, ExceptionEscapingABodyIsLoggedAndAnsweredOnce) {
    testing::LogCapture captured;
    for (const char* command : {"throwing_command", "throwing_task"}) {
        // One payload serves both: `throwing_task` reads `key`, while `throwing_command` has no
        // arguments and ignores it. The answer is the fixed `internal_error`; the exception's own
        // text goes to the log.
        auto out = call(command, Json{{"key", "v"}});
        ASSERT_EQ(out.answers.size(), 1u) << command;
        EXPECT_EQ(out.answers[0].error, "internal_error") << command;
    }
    std::vector<std::string> panics;
    // Other records may be captured as well, so level and target pick out the panics.
    for (const auto& r : captured.lines())
        if (r.level == base::LogLevel::Error && r.target == "app_lib::app_log") panics.push_back(r.message);
    ASSERT_EQ(panics.size(), 2u);
    // Each call is waited for before the next starts, so the synchronous record comes first. The
    // place named between the two ends is not pinned.
    EXPECT_TRUE(panics[0].starts_with("panic: panicked at ") && panics[0].ends_with(":\nsync body blew up")) << panics[0];
    EXPECT_TRUE(panics[1].starts_with("panic: panicked at ") && panics[1].ends_with(":\nasync body blew up")) << panics[1];
}

TEST_F(DispatchTest, ConcurrentAsynchronousCallsAreEachAnsweredExactlyOnce) {
    constexpr int kCalls = 200;
    std::vector<std::shared_ptr<AnswerLog>> logs;
    for (int i = 0; i < kCalls; ++i) {
        logs.push_back(std::make_shared<AnswerLog>());
        // Odd calls succeed; even ones name a tier that does not exist and fail while their
        // arguments are read, so successes and errors are mixed.
        Json payload = i % 2 ? Json{{"imageBase64", "AAAA"}, {"tier", "fast"}, {"inputSize", i}}
                             : Json{{"imageBase64", "AAAA"}, {"tier", "slow"}};
        ASSERT_TRUE(dispatch_command(make_invoke("estimate_depth", payload, logs.back(), app_), test_table()));
    }
    // All 200 calls are dispatched before the first wait, which lets them run side by side; the
    // order in which they finish does not matter here.
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(logs[i]->wait_released()) << i;
        auto answers = logs[i]->answers();
        ASSERT_EQ(answers.size(), 1u) << i;
        EXPECT_EQ(answers[0].ok, i % 2 == 1) << i;
    }
    // The 100 even calls stopped before their body, so exactly the 100 odd ones are recorded.
    EXPECT_EQ(g_calls.take().size(), static_cast<std::size_t>(kCalls / 2));
}

}  // namespace
}  // namespace korvane::app
