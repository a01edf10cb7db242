// Runs one command through the program's live table and waits for its one answer, for suites
// that test a command body end to end (asynchronous ones included).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "support/fake_responder.h"

namespace korvane::testing {

inline Answer dispatch_and_wait(const std::string& command, Json payload, std::shared_ptr<AppHandle> app,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto log = std::make_shared<AnswerLog>();
    EXPECT_TRUE(app::dispatch_command(make_invoke(command, std::move(payload), log, std::move(app)))) << command;
    EXPECT_TRUE(log->wait_released(limit)) << command;
    auto answers = log->answers();
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{} : answers[0];
}

}  // namespace korvane::testing
