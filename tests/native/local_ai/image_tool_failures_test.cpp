// How background removal, depth estimation and object detection fail: every failure that a
// fixture can produce, the answer the interface gets and the text the log gets, and that a
// valid job of the same command succeeds right after (the session cache was released).
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "local_ai/background_remove/background_remove.h"
#include "local_ai/depth_estimate/depth_estimate.h"
#include "local_ai/local_detect/local_detect.h"
#include "local_ai/ort_runtime.h"
#include "support/image_fixtures.h"
#include "support/image_tools.h"
#include "support/log_capture.h"

namespace korvane::local_ai {
namespace {

namespace kt = korvane::testing;
using base::LogLevel;

// Built once and shared by all rows. The text must be longer than 76 characters, because the tests
// cut it there; noise compresses badly, which keeps it long.
const std::string& good_image() {
    static const std::string text = kt::png_text(kt::noise_raster<std::uint8_t>(64, 48, 3));
    return text;
}

// A command that is not named here gets the detection cache, so a new command needs its own line.
SessionCache& cache_of(const std::string& command) {
    if (command == "remove_background") return background_cache();
    if (command == "estimate_depth") return depth_cache();
    return detection_cache();
}

// The cache's label is also the prefix of the task's log lines, such as "depth estimation:
// building".
std::string task_of(const std::string& command) { return cache_of(command).label; }

// Looks for the text anywhere in a message and under any log target.
bool logged(const kt::LogCapture& logs, const std::string& text) {
    for (const auto& line : logs.lines())
        if (line.message.find(text) != std::string::npos) return true;
    return false;
}

struct ImageToolFailures : ::testing::Test {
    kt::ImageToolModels models;
    void SetUp() override { ASSERT_TRUE(models.make(true)); }

    // After a failing row: nothing holds the command's cache, and with the stand-ins a valid
    // job of the same command succeeds.
    void expect_recovers(const std::string& command) {
        // Emptying the cache makes the job below build its session from the good model instead of
        // using one left over.
        kt::expect_unlocked_and_clear(cache_of(command));
        // This and the next line also undo the row's setup. The loop over the rows relies on it: a
        // row with no models folder of its own does not choose one and runs with what is set here.
        models.use_good();
        models.app()->fail_folders(false);
        const kt::Answer again =
            kt::call_command(command, {{"imageBase64", good_image()}, {"tier", "fast"}}, models.app());
        EXPECT_TRUE(again.ok) << command << " after the failure: " << again.error.dump();
    }
};

TEST_F(ImageToolFailures, EachConditionAnswersItsCodeAndLogsItsText) {
    // The commands take bare Base64. The data URL prefix, a line break after 76 characters as in
    // mail, and a single blank are each refused and not skipped.
    const std::string data_url = "data:image/png;base64," + good_image();
    const std::string line_break = good_image().substr(0, 76) + "\n" + good_image().substr(76);
    const std::string blank = good_image().substr(0, 40) + " " + good_image().substr(40);
    // Valid Base64 of six bytes, so the decoding step passes and the failure comes from finding
    // the image format.
    const std::string not_an_image = base::base64_encode(std::vector<std::uint8_t>{'n', 'o', ' ', 'i', 'm', 'g'});
    // The header alone announces 900 million pixels. The job must refuse on the announced size, as
    // there is no pixel data to read.
    const std::string huge = base::base64_encode(kt::png_with_header_only(30000, 30000));
    const Json good = {{"imageBase64", good_image()}, {"tier", "fast"}};
    // Replaces or adds keys on a copy, so the good payload stays the same for the other rows.
    const auto with = [&](Json changes) {
        Json payload = good;
        payload.update(changes);
        return payload;
    };
    // A missing key is a different failure from a key with a wrong value, so it needs its own
    // helper.
    const auto without = [&](const char* key) {
        Json payload = good;
        payload.erase(key);
        return payload;
    };

    // The rows follow the order of a job's steps. The rows with too many values exceed the limit
    // by one: 518 × 518 is 268324 and the model gives 268325, 1008 × 1008 is 1016064 and it gives
    // 1016065.
    const struct Row {
        std::string command;
        Json payload;
        std::string models;  // a folder of broken variants; "" the stand-ins
        // Makes finding the folder itself fail, which answers internal_error; a folder without the
        // model file answers model_missing.
        bool folders_fail;
        // What the interface gets. For processing_failed the details are in the log only, while a
        // refused argument is answered with its full text.
        std::string answer;
        std::string log;     // some log line holds this text
        // A missing model is true here as well, because the line is logged before the model file
        // is looked for. Rows that fail on arguments, input size or decoding stop earlier and have
        // false.
        bool session_steps;  // the job got as far as "{task}: loading onnxruntime"
    } rows[] = {
        // Base64 and image decoding.
        {"remove_background", with({{"imageBase64", data_url}}), "", false, "processing_failed", "Invalid", false},
        {"estimate_depth", with({{"imageBase64", line_break}}), "", false, "processing_failed", "Invalid", false},
        {"detect_objects", with({{"imageBase64", blank}}), "", false, "processing_failed", "Invalid", false},
        {"remove_background", with({{"imageBase64", not_an_image}}), "", false, "processing_failed",
         "The image format could not be determined", false},
        {"estimate_depth", with({{"imageBase64", not_an_image}}), "", false, "processing_failed",
         "The image format could not be determined", false},
        {"detect_objects", with({{"imageBase64", huge}}), "", false, "processing_failed", "allocation limit", false},
        // The models folder and the model file.
        {"remove_background", good, "", true, "internal_error", "", true},
        {"remove_background", good, "absent", false, "model_missing", "", true},
        {"estimate_depth", good, "absent", false, "model_missing", "", true},
        {"detect_objects", good, "absent", false, "model_missing", "", true},
        {"remove_background", good, "not-a-model", false, "processing_failed",
         "failed to load background removal model background-remover-fast.bin: failed to load model: ", true},
        {"estimate_depth", good, "not-a-model", false, "processing_failed",
         "failed to load depth estimation model depth-estimator-fast.bin: failed to load model: ", true},
        {"detect_objects", with({{"tier", "quality"}}), "not-a-model", false, "processing_failed",
         "failed to load object detection model object-detect-quality.bin: failed to load model: ", true},
        // Outputs that break the model contract.
        {"remove_background", good, "no-output-image", false, "processing_failed",
         "the model has no output \"output_image\"", true},
        {"remove_background", good, "background-too-many", false, "processing_failed",
         "the model gave 1048577 values, more than the 1048576 of the mask", true},
        {"estimate_depth", good, "depth-too-many", false, "processing_failed",
         "the model gave 268325 values, more than the 268324 of a 518x518 map", true},
        {"estimate_depth", with({{"tier", "quality"}}), "depth-too-many", false, "processing_failed",
         "the model gave 1016065 values", true},
        {"detect_objects", good, "detect-narrow", false, "processing_failed", "rows hold 37 values, fewer than 38", true},
        {"detect_objects", good, "detect-no-rows", false, "processing_failed",
         "\"output0\" holds 0 values, fewer than its 5 rows of 38", true},
        {"detect_objects", good, "detect-short-prototypes", false, "processing_failed",
         "\"output1\" holds 25600 values, too few for prototype plane 1", true},
        // The side of the fast depth model: refused before decoding.
        {"estimate_depth", with({{"inputSize", 0}, {"imageBase64", "not even base64"}}), "", false, "invalid_input",
         "depth estimation: input size 0 is outside 1..2048, refused", false},
        {"estimate_depth", with({{"inputSize", 2049}}), "", false, "invalid_input", "input size 2049 is outside", false},
        // Arguments the readers refuse: no job is sent.
        {"remove_background", with({{"tier", "Fast"}}), "", false,
         "invalid args `tier` for command `remove_background`: unknown variant \"Fast\", expected `fast` or `quality`",
         "", false},
        {"detect_objects", without("tier"), "", false,
         "invalid args `tier` for command `detect_objects`: command detect_objects missing required key tier", "", false},
        {"estimate_depth", with({{"tier", 0}}), "", false,
         "invalid args `tier` for command `estimate_depth`: invalid type: expected a string, found the integer 0", "",
         false},
        {"detect_objects", with({{"useGpu", "yes"}}), "", false,
         "invalid args `useGpu` for command `detect_objects`: invalid type: expected a boolean, found the string "
         "\"yes\"",
         "", false},
        {"estimate_depth", with({{"inputSize", -1}}), "", false,
         "invalid args `inputSize` for command `estimate_depth`: invalid value: the integer -1 is out of range for an "
         "unsigned 32-bit integer",
         "", false},
    };
    for (const auto& row : rows) {
        // The payload holds a whole picture as text, so only its first 120 characters go into the
        // trace.
        SCOPED_TRACE(row.command + " " + row.payload.dump().substr(0, 120) + " models " + row.models);
        // A session cached by an earlier job would be used without looking at the models folder.
        kt::expect_unlocked_and_clear(cache_of(row.command));
        if (!row.models.empty()) models.use_broken(row.models);
        // Set for each row, to false as well, so the setting never carries over from another row.
        models.app()->fail_folders(row.folders_fail);
        // Opened after the setup, so it holds the lines of this job only. The check for zero lines
        // below depends on that.
        kt::LogCapture logs;
        const kt::Answer answer = kt::call_command(row.command, row.payload, models.app());
        // Ends the test when a job succeeds, since its answer then holds no error to compare.
        ASSERT_FALSE(answer.ok) << answer.json_text.substr(0, 200);
        EXPECT_EQ(answer.error, row.answer);
        // An empty text means that the row makes no claim about the log, not that the log is
        // empty.
        if (!row.log.empty()) {
            EXPECT_TRUE(logged(logs, row.log)) << "no log line holds: " << row.log;
        }
        // Codes the interface knows, such as model_missing, pass unchanged. Other error text is
        // replaced by this code, and the log line keeps the text.
        if (row.answer == "processing_failed") {
            EXPECT_TRUE(logged(logs, "unsanitized backend error, replaced with 'processing_failed': "));
        }
        // Checked in both directions: a job that stops early must not have reached the session
        // steps.
        EXPECT_EQ(logged(logs, task_of(row.command) + ": loading onnxruntime"), row.session_steps);
        // Refused by an argument reader: no job ran, so nothing at all was logged.
        if (row.answer.starts_with("invalid args")) {
            // The message is built only when the check fails. There is then at least one line, so
            // front() has something to return.
            EXPECT_EQ(logs.lines().size(), 0u) << logs.lines().front().message;
        }
        // Comes after all log checks, because logs is still capturing and the recovery job adds
        // lines of its own.
        expect_recovers(row.command);
    }
}

// The CPU test and the runtime wait, injected through the engine the jobs run with.
TEST_F(ImageToolFailures, TheCpuTestComesAfterDecodingAndTheRuntimeWaitAfterIt) {
    // One hundred equal bytes: valid Base64 that matches no image format.
    const std::string damaged = base::base64_encode(std::vector<std::uint8_t>(100, 7));
    // Only the CPU test is replaced here. The runtime, the GPU state and the session builder are
    // the ones real jobs use.
    const Engine no_avx2{[] { return false; }, ensure_runtime_loaded, &process_gpu(), &runtime_session_builder()};
    // The CPU test answers true on any machine, so the job gets as far as the failing runtime
    // wait.
    const Engine not_ready{[] { return true; }, [] { return Status(err("runtime_load_timeout")); }, &process_gpu(),
                           &runtime_session_builder()};
    using Job = std::function<std::string(const std::string& image, const Engine& engine)>;
    // The three jobs return different result types, so a generic lambda reduces each to its error,
    // or to "ok".
    const auto error_of = [](const auto& result) { return result.ok() ? std::string("ok") : result.error(); };
    // The jobs are called directly because the engine is an argument of theirs, which the command
    // payload has no key for.
    const struct { std::string command; Job job; } commands[] = {
        {"remove_background",
         [&](const std::string& image, const Engine& engine) {
             return error_of(background_remove::remove_background_job(*models.app(), image, ModelTier::Fast,
                                                                      std::nullopt, engine));
         }},
        {"estimate_depth",
         [&](const std::string& image, const Engine& engine) {
             // 854 lies inside 1..2048. A side outside it would be refused before decoding and
             // hide the step under test.
             return error_of(depth_estimate::estimate_depth_job(*models.app(), image, ModelTier::Fast, 854, false,
                                                                engine));
         }},
        {"detect_objects",
         [&](const std::string& image, const Engine& engine) {
             return error_of(local_detect::detect_objects_job(*models.app(), image, ModelTier::Quality, true, engine));
         }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        {
            kt::LogCapture logs;
            EXPECT_EQ(c.job(good_image(), no_avx2), "cpu_unsupported");  // a known code: unchanged
            // The CPU test stops the job before any session step, and its code needs no
            // replacement.
            EXPECT_FALSE(logged(logs, "loading onnxruntime"));
            EXPECT_FALSE(logged(logs, "unsanitized"));
        }
        {
            kt::LogCapture logs;
            // Both the picture and the CPU are bad here. The decoding error is the one answered,
            // which shows that decoding comes first.
            EXPECT_EQ(c.job(damaged, no_avx2), "processing_failed");
            EXPECT_TRUE(logged(logs, "The image format could not be determined"));
        }
        {
            kt::LogCapture logs;
            EXPECT_EQ(c.job(good_image(), not_ready), "runtime_load_timeout");
            // The loading line is written before the wait, so it is there even though the wait
            // fails.
            EXPECT_TRUE(logged(logs, task_of(c.command) + ": loading onnxruntime"));
            // The cache is locked only once the runtime is ready, so a job stuck in the wait does
            // not hold up others of its task.
            EXPECT_FALSE(logged(logs, task_of(c.command) + ": session cache locked"));
        }
        // Runs through the command with the real engine, which shows that the injected failure
        // left nothing behind.
        expect_recovers(c.command);
    }
}

TEST_F(ImageToolFailures, EachTaskHasItsOwnCacheAndLock) {
    // Loads the runtime first, so a failure to load it ends the test here and is not mistaken for
    // a locking problem.
    ASSERT_TRUE(ensure_runtime_loaded().ok());
    const auto call = [&](const char* command) {
        return kt::call_command(command, {{"imageBase64", good_image()}, {"tier", "fast"}}, models.app());
    };
    // With the background-removal cache held here, depth and detection jobs still run.
    {
        // A job that needed this lock would wait for it and the call would not return, so sharing
        // a lock shows as a hang and not as a failed check.
        std::lock_guard held(background_cache().lock);
        EXPECT_TRUE(call("estimate_depth").ok);
        EXPECT_TRUE(call("detect_objects").ok);
    }
    // Starts after the first depth job, so that job's building line is not captured and the check
    // for no depth build below can hold.
    kt::LogCapture logs;
    // The guard above is released by now, which this job needs for its own cache.
    EXPECT_TRUE(call("remove_background").ok);
    EXPECT_TRUE(call("estimate_depth").ok);
    // Background removal builds its own session; the depth session was already built.
    EXPECT_TRUE(logged(logs, "background removal: building background-remover-fast.bin session on"));
    EXPECT_FALSE(logged(logs, "depth estimation: building"));
    // Five jobs ran, two of them for depth, yet each cache holds one session: the second depth job
    // used the first one's, and no task stored into another's cache.
    for (SessionCache* cache : {&background_cache(), &depth_cache(), &detection_cache()}) {
        // Released at the end of each round, so the depth cache can be locked again below.
        std::lock_guard guard(cache->lock);
        EXPECT_EQ(cache->sessions.size(), 1u) << cache->label;
    }
    std::lock_guard guard(depth_cache().lock);
    // The payload names no device, and the session is stored under the CPU key.
    EXPECT_EQ(depth_cache().sessions.count("cpu::depth-estimator-fast.bin"), 1u);
}

}  // namespace
}  // namespace korvane::local_ai
