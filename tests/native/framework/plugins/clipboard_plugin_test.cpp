/*
 * Reads the real GTK clipboard through the plugin and checks the JSON it answers with. Each read
 * sends a command with a fresh answer log, then runs the main loop until the log is filled. The
 * clipboard belongs to the whole display, so the test sets or clears it before each read.
 */
#include "framework/plugins/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "support/fake_responder.h"
#include "support/main_loop.h"

namespace korvane::framework::plugins {
namespace {

class ClipboardPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

    // Calls read_text and runs the main loop until the answer arrives.
    testing::Answer read_text() {
        auto log = std::make_shared<testing::AnswerLog>();
        auto invoke = testing::make_invoke("plugin:clipboard-manager|read_text", Json(), log);
        EXPECT_TRUE(plugin.handle("read_text", std::move(invoke)));
        // The wait is bounded: without an answer the size check below fails and an empty Answer is
        // returned, so front() is not called on an empty list.
        testing::pump_until([&] { return !log->answers().empty(); }, std::chrono::seconds(10));
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? testing::Answer{} : answers.front();
    }

    ClipboardPlugin plugin;
};

TEST_F(ClipboardPluginTest, ReadsTheTextOnTheClipboard) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Outer spaces, a trailing newline and multibyte characters show that the text comes back
    // untrimmed and with its encoding intact.
    const std::string key = "  kv_live_Ключ-✓ 123\n";
    gtk_clipboard_set_text(clipboard, key.c_str(), -1);
    auto a = read_text();
    ASSERT_TRUE(a.ok) << a.error.dump();
    EXPECT_EQ(Json::parse(a.json_text), key);

    // With nothing on the clipboard the answer is empty text, not an error.
    gtk_clipboard_clear(clipboard);
    a = read_text();
    ASSERT_TRUE(a.ok) << a.error.dump();
    EXPECT_EQ(Json::parse(a.json_text), "");

    auto log = std::make_shared<testing::AnswerLog>();
    // False means that the plugin does not serve this command.
    EXPECT_FALSE(plugin.handle("write_text", testing::make_invoke("plugin:clipboard-manager|write_text", Json(), log)));
}

}  // namespace
}  // namespace korvane::framework::plugins
