/*
 * Checks file dialogs in two stages: JSON options are first turned into a plain setup, then a GTK
 * chooser is built from that setup. The planning and answer tests need no display, whereas the
 * fixture's tests need GTK to be initialised. Choosers are built and read back without being
 * shown. The last test sends commands through the plugin itself, using requests that are answered
 * without opening a dialog.
 */
#include "framework/plugins/dialog_chooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "support/fake_responder.h"
#include "support/temp_dir.h"

namespace korvane::framework::plugins {
namespace {

// Each letter becomes a two-case class and digits stay as they are, so "mp4" gives "*.[mM][pP]4".
// One leading dot is absorbed, so ".JPG" does not produce two. A star inside an extension is
// bracketed to match literally, while a lone star or an empty extension matches every file.
TEST(DialogPluginTest, ExtensionsMatchInAnyCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"png", "*.[pP][nN][gG]"},   {".JPG", "*.[jJ][pP][gG]"}, {"mp4", "*.[mM][pP]4"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"}, {"*", "*"},      {"", "*"},
        {"a*b", "*.[aA][*][bB]"},
    };
    for (const auto& [extension, pattern] : cases) EXPECT_EQ(extension_pattern(extension), pattern) << extension;
}

TEST(DialogPluginTest, OptionsBecomeTheChooserSetup) {
    testing::TempDir dir;
    // Only this file exists in the folder, so the "existing file" and "missing file" cases differ
    // in nothing but whether the path is there.
    std::ofstream(dir / "exists.png") << "x";
    const std::string folder = dir.path().string();
    const Json images = Json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}}});
    struct Case {
        const char* what;
        bool save;
        Json options;
        ChooserAction action;
        bool multiple;
        std::string current_folder, current_name, selected_file;
    };
    // A default path is split by what exists. Opening a folder path sets only the folder; an
    // existing file sets folder and selection; a missing file keeps just its folder. Saving puts
    // the last part in the name field, and a folder that does not exist is dropped:
    // "/no/such/folder/a.png" leaves "a.png". Saving also ignores `multiple`, as there is one
    // target.
    const Case cases[] = {
        {"no options", false, nullptr, ChooserAction::OpenFile, false, "", "", ""},
        {"folder", false, {{"directory", true}, {"multiple", false}}, ChooserAction::SelectFolder, false, "", "", ""},
        {"several files", false, {{"multiple", true}, {"filters", images}}, ChooserAction::OpenFile, true, "", "", ""},
        {"start folder", false, {{"defaultPath", folder}}, ChooserAction::OpenFile, false, folder, "", ""},
        {"existing file", false, {{"defaultPath", folder + "/exists.png"}}, ChooserAction::OpenFile, false, folder, "",
         folder + "/exists.png"},
        {"missing file", false, {{"defaultPath", folder + "/missing.png"}}, ChooserAction::OpenFile, false, folder, "",
         ""},
        {"save beside", true, {{"defaultPath", folder + "/out.png"}, {"filters", images}}, ChooserAction::Save, false,
         folder, "out.png", ""},
        {"save a name", true, {{"defaultPath", "crop.png"}}, ChooserAction::Save, false, "", "crop.png", ""},
        {"save in a missing folder", true, {{"defaultPath", "/no/such/folder/a.png"}}, ChooserAction::Save, false, "",
         "a.png", ""},
        {"save is single", true, {{"multiple", true}, {"title", "Save crop"}}, ChooserAction::Save, false, "", "", ""},
    };
    for (const auto& c : cases) {
        auto setup = plan_chooser(c.save, c.options);
        // A refused plan has no setup to read, so the test stops here and names the case and the
        // error.
        ASSERT_TRUE(setup) << c.what << ": " << setup.error();
        EXPECT_EQ(setup->action, c.action) << c.what;
        EXPECT_EQ(setup->multiple, c.multiple) << c.what;
        EXPECT_EQ(setup->current_folder, c.current_folder) << c.what;
        EXPECT_EQ(setup->current_name, c.current_name) << c.what;
        EXPECT_EQ(setup->selected_file, c.selected_file) << c.what;
    }
    auto setup = plan_chooser(false, {{"title", "Pick"}, {"filters", images}});
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->title, "Pick");
    ASSERT_EQ(setup->filters.size(), 1u);
    EXPECT_EQ(setup->filters[0].name, "Images");
    EXPECT_EQ(setup->filters[0].patterns, (std::vector<std::string>{"*.[pP][nN][gG]", "*.[jJ][pP][gG]"}));

    // Null options are accepted in the table above, but any other value that is not an object is
    // refused. A filter is refused as a whole if its extensions are absent or are not strings.
    const std::pair<Json, std::string> refused[] = {
        {"png", "options must be an object"},
        {{{"title", 5}}, "title must be a string"},
        {{{"multiple", "yes"}}, "multiple must be a boolean"},
        {{{"filters", "png"}}, "filters must be a list of {name, extensions}"},
        {{{"filters", {{{"name", "x"}}}}}, "filters must be a list of {name, extensions}"},
        {{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "filters must be a list of {name, extensions}"},
    };
    for (const auto& [options, error] : refused) EXPECT_EQ(plan_chooser(false, options).error(), error) << options;
}

// No choice gives JSON null in both modes. Otherwise the flag, not the number of paths, decides
// the shape: a single path in multiple mode is still a list, so the page can rely on one type.
TEST(DialogPluginTest, AnswersByChoice) {
    EXPECT_EQ(dialog_answer(false, {}), Json());
    EXPECT_EQ(dialog_answer(true, {}), Json());
    EXPECT_EQ(dialog_answer(false, {"/a.png"}), "/a.png");
    EXPECT_EQ(dialog_answer(true, {"/a.png", "/b.png"}), Json::array({"/a.png", "/b.png"}));
    EXPECT_EQ(dialog_answer(true, {"/a.png"}), Json::array({"/a.png"}));
}

class DialogChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(DialogChooserTest, ChooserIsBuiltAsPlanned) {
    auto setup = plan_chooser(true, {{"title", "Save crop"},
                                     {"defaultPath", "crop.png"},
                                     {"filters", {{{"name", "PNG image"}, {"extensions", {"png"}}}}}});
    ASSERT_TRUE(setup) << setup.error();
    // The caller owns the returned reference and drops it with g_object_unref. A native chooser is
    // not a widget, so gtk_widget_destroy does not apply to it.
    GtkFileChooserNative* dialog = make_chooser(*setup, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_STREQ(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog)), "Save crop");
    // GTK returns a new string here, which has to be freed, unlike the title and the filter name.
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "crop.png");
    g_free(name);

    // The list cells belong to the caller but the filters stay with the chooser, so g_slist_free
    // releases the cells alone.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* filter = GTK_FILE_FILTER(filters->data);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "PNG image");
    for (const auto& [file, matches] : std::vector<std::pair<const char*, bool>>{
             {"shot.png", true}, {"SHOT.PNG", true}, {"shot.Png", true}, {"shot.jpg", false}, {"png", false}}) {
        GtkFileFilterInfo info{};
        // `contains` tells GTK which fields of the record are filled in; a pattern filter needs
        // the display name. The bare name "png" fails because the pattern requires a dot before
        // the extension.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = file;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, matches) << file;
    }
    g_slist_free(filters);
    g_object_unref(dialog);

    // Folder selection may be combined with `multiple`. Overwrite confirmation is expected to be
    // off here, since nothing is going to be written.
    setup = plan_chooser(false, {{"directory", true}, {"multiple", true}});
    ASSERT_TRUE(setup);
    dialog = make_chooser(*setup, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog)));
    g_object_unref(dialog);
}

TEST_F(DialogChooserTest, BadOptionsAndMessageAreAnsweredWithoutADialog) {
    DialogPlugin plugin;
    // The log is read right after handle() with no main loop running, so these answers must be
    // given during the call itself.
    auto ask = [&](const std::string& command, Json payload) {
        auto log = std::make_shared<testing::AnswerLog>();
        EXPECT_TRUE(plugin.handle(command, testing::make_invoke("plugin:dialog|" + command, std::move(payload), log)));
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        return answers.empty() ? testing::Answer{} : answers.front();
    };
    // The planner's own message is kept and prefixed with the argument and command names, so the
    // page can tell which call was refused.
    EXPECT_EQ(ask("open", {{"options", {{"directory", "yes"}}}}).error,
              "invalid args `options` for command `open`: directory must be a boolean");
    EXPECT_EQ(ask("save", {{"options", {{"filters", {1}}}}}).error,
              "invalid args `options` for command `save`: filters must be a list of {name, extensions}");
    // "message" is recognised and answered with an error, whereas "ask" below is not taken by the
    // plugin at all and handle() returns false.
    EXPECT_EQ(ask("message", {{"message", "hi"}}).error, "dialog.message is not supported");
    auto log = std::make_shared<testing::AnswerLog>();
    EXPECT_FALSE(plugin.handle("ask", testing::make_invoke("plugin:dialog|ask", Json::object(), log)));
}

}  // namespace
}  // namespace korvane::framework::plugins
