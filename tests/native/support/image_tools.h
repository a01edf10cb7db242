// What the suites of the local image tools share: a fake app whose models folder holds the
// stand-in models and can be pointed at a folder of broken variants instead, calls through the
// dispatcher that wait for their one answer, and images in and out of Base64 PNG text.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "base/base64.h"
#include "image/image_core.h"
#include "image/png_encode.h"
#include "local_ai/inference.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/files.h"
#include "support/stand_in_models.h"
#include "support/temp_dir.h"

namespace korvane::testing {

class ImageToolModels {
public:
    ImageToolModels() : app_(std::make_shared<FakeApp>(root_.path())) {}

    // Writes the stand-ins into the default models folder and, when asked, the broken
    // variants beside it. The session caches live as long as the process and are keyed by file
    // name, so they are emptied here and whenever the folder changes: each job then builds from
    // the files this fixture points at, whatever ran before it in the same process.
    bool make(bool with_broken = false) {
        clear_image_tool_caches();
        return make_stand_in_models(good_folder()) && (!with_broken || make_broken_models(broken_folder()));
    }

    std::filesystem::path good_folder() const { return root_.path() / "data" / "models"; }
    std::filesystem::path broken_folder() const { return root_.path() / "broken"; }

    // Points the models folder at one case of the broken variants, or back at the stand-ins.
    void use_broken(const std::string& name) {
        write_all(root_.path() / "data" / "models-location.json",
                  Json{{"path", (broken_folder() / name).string()}}.dump());
        clear_image_tool_caches();
    }
    void use_good() {
        std::filesystem::remove(root_.path() / "data" / "models-location.json");
        clear_image_tool_caches();
    }

    std::shared_ptr<FakeApp> app() const { return app_; }
    const std::filesystem::path& root() const { return root_.path(); }

private:
    static void clear_image_tool_caches() {
        for (local_ai::SessionCache* cache :
             {&local_ai::background_cache(), &local_ai::depth_cache(), &local_ai::detection_cache()}) {
            std::lock_guard guard(cache->lock);
            cache->sessions.clear();
        }
    }

    TempDir root_;
    std::shared_ptr<FakeApp> app_;
};

// Dispatches `command` and waits (bounded) until the invoke is done with; the one answer.
inline Answer call_command(const std::string& command, const Json& payload, std::shared_ptr<AppHandle> app,
                           std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto log = std::make_shared<AnswerLog>();
    EXPECT_TRUE(app::dispatch_command(make_invoke(command, payload, log, std::move(app))));
    EXPECT_TRUE(log->wait_released(limit)) << command << " was not answered";
    const auto answers = log->answers();
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{} : answers.front();
}

// The text of a successful answer that is a JSON string.
inline std::string answered_text(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.error.dump();
    if (!answer.ok) return {};
    const Json value = Json::parse(answer.json_text);
    EXPECT_TRUE(value.is_string());
    return value.is_string() ? value.get<std::string>() : std::string();
}

template <class Raster>
std::string png_text(const Raster& image) {
    return base::base64_encode(*image::encode_png(image));
}

inline image::DecodedImage decode_png_text(const std::string& text) {
    auto bytes = base::base64_decode(text);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes.ok()) return {};
    auto decoded = image::decode_image(*bytes);
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? std::move(*decoded) : image::DecodedImage{};
}

// The session-step lines of `task` (app_lib::inference lines that begin with "{task}: "),
// checked one by one to begin with `prefixes`.
template <class Logs>
void expect_session_steps(const Logs& logs, const std::string& task, const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    for (const auto& line : logs.messages("app_lib::inference"))
        if (line.starts_with(task + ": ")) lines.push_back(line);
    ASSERT_EQ(lines.size(), prefixes.size()) << task;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
}

// Proves that nothing holds the cache's lock, and empties the cache so that the next job
// builds its session from whatever the models folder now holds.
inline void expect_unlocked_and_clear(local_ai::SessionCache& cache) {
    std::unique_lock guard(cache.lock, std::try_to_lock);
    ASSERT_TRUE(guard.owns_lock()) << cache.label << " cache is still locked";
    cache.sessions.clear();
}

}  // namespace korvane::testing
