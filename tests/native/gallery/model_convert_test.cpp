/*
 * Tests the conversion of a stored model to FBX with shell scripts standing in for Blender. The
 * fixture builds a temporary tree with a library, a destination and a traces folder. The fake
 * executables write to traces how often their version was asked, which arguments they got, which
 * bpy calls the script made and which processes they started. The tests run a conversion, then
 * read those traces back and compare them with the answer and the files in the destination. The
 * argument checks are also tested alone, where Blender must not start at all.
 */
#include "gallery/model_convert.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>

#include "gallery/fake_blender.h"
#include "os/child_process.h"
#include "support/build_paths.h"
#include "support/fake_app.h"
#include "support/file_tree.h"
#include "support/task_result.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::gallery;

namespace {

// The journal holds paths as hex, and expected paths go through here before comparison, so that
// bytes which are not valid UTF-8 also fit in JSON. Reading as unsigned char keeps bytes from 0x80
// up from becoming negative indexes. The byte 0x2f, a slash, gives "2f".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Each item must end in a NUL, the last one too, as the recording printf writes them. Empty items
// are kept, and the final NUL adds no extra one: "a", NUL, NUL gives "a" and "".
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\0', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// One JSON object per line, in the order of the calls. Conversions of one test share the file, so
// their entries stand in it together.
std::vector<Json> journal(const fs::path& file) {
    std::vector<Json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// Quotes for the shell. The path must not contain a single quote itself, which holds for the
// fixture's own paths; the odd paths of PathsReachBlenderUnchanged do not pass through here.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct ConvertTest : ::testing::Test {
    kt::TempDir tmp;
    // Resolved once, so that symbolic links in the temporary path cannot make equal paths compare
    // as different. The members below are built from it and have to stay after it.
    fs::path base = fs::canonical(tmp.path());
    fs::path lib = base / "lib";
    fs::path dest = base / "out";
    fs::path traces = base / "traces";
    fs::path versions = traces / "versions";
    std::string id = "1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__model.glb";
    std::shared_ptr<kt::FakeApp> app = std::make_shared<kt::FakeApp>(base / "app");

    void SetUp() override {
        // The destination must exist beforehand, since a missing one is refused. The traces folder
        // must too: a shell redirection creates a file but not its folder.
        fs::create_directories(dest);
        fs::create_directories(traces);
        kt::put_file(lib / id, "glTF model bytes");
    }

    // A blender that answers "--version" with `version_line` and otherwise runs `body`.
    std::string blender(const std::string& folder, const std::string& body,
                        const std::string& version_line = "Blender 4.2.1") {
        // The version branch exits before the body, so the body runs for conversions alone. All
        // fakes of a test add to the same versions file, whose line count is the number of version
        // checks. Each fake has its own folder because the file itself has to be called "blender".
        return kt::write_script(base / "bin" / folder / "blender",
                                "if [ \"$1\" = --version ]; then echo run >> " + quoted(versions) + "; echo '" +
                                    version_line + "'; exit 0; fi\n" + body)
            .string();
    }

    // A blender that records its arguments and runs the script it was given under python3,
    // with the stub bpy module, on the arguments after "--".
    std::string scripted_blender(const std::string& images = "[]") {
        fs::path python = "/usr/bin/python3";
        if (!fs::exists(python)) python = os::find_on_path("python3");
        const fs::path stub = kt::source_dir() / "tests" / "fixtures" / "bpy-stub";
        // The arguments are recorded before the loop shifts them away, with NUL after each so that
        // line breaks inside survive. The shell's process id in the file name keeps parallel
        // conversions apart. The loop picks out the script and stops behind "--", which is put
        // back in front of the remaining arguments for Python. The images text stands in single
        // quotes, so it must not contain one.
        return blender("scripted",
                       "printf '%s\\0' \"$@\" > " + quoted(traces) + "/argv.$$\n"
                       "script=\n"
                       "while [ $# -gt 0 ]; do\n"
                       "  case \"$1\" in\n"
                       "    --python-expr) script=$2; shift 2 ;;\n"
                       "    --) shift; break ;;\n"
                       "    *) shift ;;\n"
                       "  esac\n"
                       "done\n"
                       "export BPY_STUB_JOURNAL=" + quoted(traces / "journal") + "\n"
                       "export BPY_STUB_IMAGES='" + images + "'\n"
                       "PYTHONPATH=" + quoted(stub) + " exec " + quoted(python) + " -c \"$script\" -- \"$@\"\n");
    }

    // The argument lists the scripted blender recorded, one per conversion.
    std::vector<std::vector<std::string>> recorded_argvs() {
        std::vector<std::vector<std::string>> out;
        // Directory order is not fixed, so with several conversions the caller has to tell the
        // lists apart by their content.
        for (const auto& e : fs::directory_iterator(traces))
            if (e.path().filename().string().rfind("argv.", 0) == 0) out.push_back(split_nul(kt::file_text(e.path())));
        return out;
    }
};

}  // namespace

TEST_F(ConvertTest, ArgumentChecksInOrder) {
    const std::string good_blender = blender("good", "exit 0\n");
    fs::create_directories(base / "folder" / "blender");
    // An executable script in every respect but its name, so the refusal comes from the name.
    const std::string launcher = kt::write_script(base / "bin" / "launcher" / "blender-launcher", "exit 0\n").string();
    kt::put_file(base / "a-file", "x");

    struct Case {
        std::string name;
        std::string format = "fbx";
        std::string id = "a.glb";
        std::optional<std::string> root;
        std::string blender;
        std::string destination;
        std::string error;
    };
    const std::string root = lib.string(), out = dest.string();
    // The rows called "x before y" carry two faults, and the expected error fixes which check
    // comes first: format, id, library, Blender, destination. Strings with a NUL are given their
    // length, as a plain literal would end there: "a\0.glb" counts 6.
    const std::vector<Case> cases = {
        {"upper-case format", "FBX", "a.glb", root, good_blender, out, "Unsupported format"},
        {"another format", "obj", "a.glb", root, good_blender, out, "Unsupported format"},
        {"format before id", "obj", "../a.glb", root, good_blender, out, "Unsupported format"},
        {"a hidden id", "fbx", ".glb", root, good_blender, out, "Invalid model id"},
        {"upper-case extension", "fbx", "a.GLB", root, good_blender, out, "Invalid model id"},
        {"a backslash", "fbx", "sub\\a.glb", root, good_blender, out, "Invalid model id"},
        {"a drive", "fbx", "C:a.glb", root, good_blender, out, "Invalid model id"},
        {"a slash", "fbx", "sub/a.glb", root, good_blender, out, "Invalid model id"},
        {"a NUL in the id", "fbx", std::string("a\0.glb", 6), root, good_blender, out, "Invalid model id"},
        {"id before root", "fbx", "a.gltf", std::string("relative"), good_blender, out, "Invalid model id"},
        {"a relative root", "fbx", "a.glb", std::string("relative/lib"), good_blender, out, "Invalid model library"},
        {"a NUL in the root", "fbx", "a.glb", root + std::string("\0x", 2), good_blender, out, "Invalid model library"},
        {"root before blender", "fbx", "a.glb", std::string("rel"), "blender", out, "Invalid model library"},
        {"a relative blender", "fbx", "a.glb", root, "blender", out, "Select the Blender executable"},
        {"a folder named blender", "fbx", "a.glb", root, (base / "folder" / "blender").string(), out,
         "Select the Blender executable"},
        {"a launcher", "fbx", "a.glb", root, launcher, out, "Select the Blender executable"},
        {"a missing blender", "fbx", "a.glb", root, (base / "none" / "blender").string(), out,
         "Select the Blender executable"},
        {"blender before destination", "fbx", "a.glb", root, "blender", "relative", "Select the Blender executable"},
        {"a relative destination", "fbx", "a.glb", root, good_blender, "out", "Invalid destination folder"},
        {"a missing destination", "fbx", "a.glb", root, good_blender, (base / "none").string(), "Invalid destination folder"},
        {"a file as destination", "fbx", "a.glb", root, good_blender, (base / "a-file").string(),
         "Invalid destination folder"},
        {"a NUL in the destination", "fbx", "a.glb", root, good_blender, out + std::string("\0", 1),
         "Invalid destination folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_conversion_arguments(*app, c.id, c.root, c.blender, c.destination, c.format);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), c.error);
    }
    // The good fake writes this file as soon as its version is asked for.
    EXPECT_FALSE(fs::exists(versions)) << "no check may start Blender";

    // Blanks around the library path are trimmed. The model file a.glb does not exist, so this
    // check settles the path without looking for the file.
    auto given = check_conversion_arguments(*app, "a.glb", "  " + root + " ", good_blender, out, "fbx");
    ASSERT_TRUE(given.ok()) << given.error();
    EXPECT_EQ(*given, lib / "a.glb");
    // A library that is absent or blank means the app's own models folder.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
        auto fallback = check_conversion_arguments(*app, "a.glb", blank, good_blender, out, "fbx");
        ASSERT_TRUE(fallback.ok()) << fallback.error();
        EXPECT_EQ(*fallback, base / "app" / "data" / "models-3d" / "a.glb");
    }
    // The app's folder lookup matters when no library is given, so the failure is provoked with
    // nullopt.
    app->fail_folders(true);
    EXPECT_EQ(check_conversion_arguments(*app, "a.glb", std::nullopt, good_blender, out, "fbx").error(),
              "Library unavailable");
}

TEST_F(ConvertTest, ConvertsThroughTheScriptWithItsTextures) {
    // Four images for the stub: one packed, one without data, one not packed, and a render result.
    // Only the first and third are to be saved.
    const std::string blender_path =
        scripted_blender(R"([{"packed": true}, {"data": false}, {"packed": false}, {"type": "RENDER_RESULT"}])");
    auto answer = kt::task_result(convert_model(app, id, lib.string(), blender_path, dest.string(), "fbx"));
    ASSERT_TRUE(answer.ok()) << answer.error();

    const fs::path target = *answer;
    const fs::path folder = target.parent_path();
    EXPECT_EQ(folder.parent_path(), dest);
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("korvane-fbx-[1-9][0-9]{18,}")))
        << folder.filename();
    EXPECT_EQ(target.filename(), "model.fbx");
    EXPECT_EQ(kt::file_text(target), "FBX stub");
    // The number is the position in Blender's image list, not a running count, so skipping image 1
    // leaves a gap between 000 and 002.
    EXPECT_EQ(kt::names_in(folder / "textures"), (std::vector<std::string>{"texture_000.png", "texture_002.png"}));

    auto argvs = recorded_argvs();
    ASSERT_EQ(argvs.size(), 1u);
    // The export folder's name is not known in advance, so the expected list is built from the
    // path in the answer.
    std::vector<std::string> expected = conversion_argv(blender_path, (lib / id).string(), target.string(), "fbx");
    expected.erase(expected.begin());  // the shell's "$@" starts after the program
    EXPECT_EQ(argvs[0], expected);
    // Spelled out as literals, because the comparison above would also accept a change made inside
    // conversion_argv.
    EXPECT_EQ((std::vector<std::string>(expected.begin(), expected.begin() + 5)),
              (std::vector<std::string>{"--background", "--factory-startup", "--disable-autoexec", "--python-exit-code", "1"}));

    const auto calls = journal(traces / "journal");
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call["call"]);
    // The order matters as much as the calls: the scene is reset before the import, and textures
    // are saved before the export. The unpack belongs to image_0 alone, the packed one, and
    // follows its save because REMOVE drops the packed copy.
    EXPECT_EQ(names, (std::vector<std::string>{"wm.read_factory_settings", "import_scene.gltf", "image.save",
                                               "image.unpack", "image.save", "export_scene.fbx"}));
    EXPECT_EQ(calls[0]["use_empty"], true);
    EXPECT_EQ(calls[1]["filepath"], hex((lib / id).string()));
    EXPECT_EQ(calls[2]["filepath"], hex((folder / "textures" / "texture_000.png").string()));
    EXPECT_EQ(calls[2]["file_format"], "PNG");
    EXPECT_EQ(calls[3]["image"], "image_0");
    EXPECT_EQ(calls[3]["method"], "REMOVE");
    EXPECT_EQ(calls[4]["image"], "image_2");
    EXPECT_EQ(calls[5]["filepath"], hex(target.string()));
    // Blender's FBX exporter embeds textures only with path mode COPY, so these two options belong
    // together.
    EXPECT_EQ(calls[5]["options"], Json::parse(R"({"add_leaf_bones": false, "bake_anim": false, "embed_textures": true,
        "object_types": ["ARMATURE", "EMPTY", "MESH"], "path_mode": "COPY"})"));
}

TEST_F(ConvertTest, PathsReachBlenderUnchanged) {
    // Quotes, command substitutions, a separator, a line break and bytes that are not UTF-8. It is
    // used as part of a file name, so it has no slash, and it also avoids the backslash and colon
    // that the id check refuses.
    const std::string odd = "a b 'q' \"dq\" $(touch pwned) `touch pwned2` ; \nline \xff\xfe";
    const fs::path odd_lib = base / ("lib " + odd);
    const fs::path odd_dest = base / ("out " + odd);
    const std::string odd_id = "1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__" + odd + ".glb";
    kt::put_file(odd_lib / odd_id, "glTF");
    fs::create_directories(odd_dest);
    const std::string blender_path = scripted_blender();

    auto first = kt::task_result(convert_model(app, odd_id, odd_lib.string(), blender_path, odd_dest.string(), "fbx"));
    ASSERT_TRUE(first.ok()) << first.error();
    // A second conversion with plain paths gives a script to compare with the first.
    auto second = kt::task_result(convert_model(app, id, lib.string(), blender_path, dest.string(), "fbx"));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(fs::path(*first).parent_path().parent_path(), odd_dest);
    EXPECT_TRUE(fs::exists(*first));

    auto argvs = recorded_argvs();
    ASSERT_EQ(argvs.size(), 2u);
    // Index 8 is the model path, 9 the target and 6 the script. The lists come in no fixed order,
    // so the model path decides which conversion is which.
    const auto& odd_argv = argvs[0][8] == (odd_lib / odd_id).string() ? argvs[0] : argvs[1];
    // The comparison of addresses works because both names refer to elements of argvs and not to
    // copies.
    const auto& plain_argv = &odd_argv == &argvs[0] ? argvs[1] : argvs[0];
    EXPECT_EQ(odd_argv[8], (odd_lib / odd_id).string());
    EXPECT_EQ(odd_argv[9], *first);
    EXPECT_EQ(odd_argv[6], plain_argv[6]) << "the script never carries a path";
    EXPECT_EQ(odd_argv[6], conversion_script());
    const auto calls = journal(traces / "journal");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Json& c) {
        return c["call"] == "import_scene.gltf" && c["filepath"] == hex((odd_lib / odd_id).string());
    }));
    // Had a shell evaluated the path, its touch commands would have left these files in the
    // working directory.
    for (const char* name : {"pwned", "pwned2"}) {
        EXPECT_FALSE(fs::exists(base / name));
        EXPECT_FALSE(fs::exists(fs::current_path() / name));
    }
}

TEST_F(ConvertTest, ConversionFailures) {
    const std::string exits_clean = blender("clean", "exit 0\n");
    const std::string exits_one = blender("one", "exit 1\n");
    const std::string old = blender("old", "exit 0\n", "Blender 3.4.1");

    auto run = [&](const std::string& blender_path, const fs::path& model) {
        return convert_model_blocking(blender_path, model, dest.string(), "fbx");
    };
    // Exit code 0 is not enough: this fake writes no FBX file, so the conversion still counts as
    // failed.
    EXPECT_EQ(run(exits_clean, lib / id).error(), "Blender conversion failed");
    EXPECT_EQ(run(exits_one, lib / id).error(), "Blender conversion failed");
    // Has to stand before the later runs, as it counts the folders of exactly the two failures
    // above.
    EXPECT_EQ(kt::names_in(dest).size(), 2u) << "export folders of failed conversions stay";
    EXPECT_EQ(run(old, lib / id).error(), "Blender 4 or newer is required");

    const auto versions_before = kt::count_lines(versions);
    EXPECT_EQ(run(exits_clean, lib / "missing.glb").error(), "Model unavailable");
    // One more version line although the model is missing, so Blender's version was asked for
    // before the model was looked at.
    EXPECT_EQ(kt::count_lines(versions), versions_before + 1) << "the version check runs first";

    // Sparse files: the size counts, not the blocks.
    for (auto [size, too_large] : {std::pair{kMaxConvertedModelBytes + 1, true}, std::pair{kMaxConvertedModelBytes, false}}) {
        const fs::path big = lib / ("big-" + std::to_string(size) + ".glb");
        // Creates the empty file first, since resize_file works on an existing one.
        std::ofstream(big).close();
        fs::resize_file(big, size);
        EXPECT_EQ(run(exits_clean, big).error(), too_large ? "Model too large" : "Blender conversion failed");
    }
}

TEST_F(ConvertTest, AHangingConversionIsKilledWithItsGroup) {
    // The shell writes down its own process id and that of a background sleep, then waits. Without
    // job control the sleep stays in the shell's process group.
    const std::string hang = blender("hang",
                                     "echo $$ > " + quoted(traces / "self.pid") + "\n"
                                     "sleep 600 &\n"
                                     "echo $! > " + quoted(traces / "child.pid") + "\n"
                                     "wait\n");
    ConversionLimits limits;
    // Short enough for a test, yet it must leave the fake time to write both id files; the ASSERT
    // below tells that case apart.
    limits.timeout = std::chrono::milliseconds(1500);
    EXPECT_EQ(convert_model_blocking(hang, lib / id, dest.string(), "fbx", limits).error(), "Conversion timed out");
    ASSERT_TRUE(fs::exists(traces / "child.pid")) << "the fake did not get to start its child";
    const pid_t self = kt::read_pid(traces / "self.pid"), child = kt::read_pid(traces / "child.pid");
    // If the shell alone were killed, the sleep would run on for 600 seconds and this wait would
    // give up after 10. Polling is needed because a killed process may take a moment to disappear.
    EXPECT_TRUE(kt::wait_until([&] { return kt::process_gone(self) && kt::process_gone(child); }));
}

TEST_F(ConvertTest, TwoConversionsGiveTwoFolders) {
    const std::string blender_path = scripted_blender();
    // The async policy forces separate threads, so both conversions of the same model into the
    // same destination can overlap and compete for a folder name.
    auto a = std::async(std::launch::async, [&] { return convert_model_blocking(blender_path, lib / id, dest.string(), "fbx"); });
    auto b = std::async(std::launch::async, [&] { return convert_model_blocking(blender_path, lib / id, dest.string(), "fbx"); });
    auto first = a.get(), second = b.get();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(fs::path(*first).parent_path(), fs::path(*second).parent_path());
    EXPECT_TRUE(fs::is_regular_file(*first));
    EXPECT_TRUE(fs::is_regular_file(*second));
}

TEST_F(ConvertTest, AWorkerThatCannotFinishAnswersConversionWorkerFailed) {
    const std::string good = blender("good", "exit 0\n");
    // Takes the place of the conversion itself and throws instead of returning an error.
    ConvertBody broken = [](const std::string&, const fs::path&, const std::string&, const std::string&) -> Result<std::string> {
        throw std::runtime_error("broke");
    };
    // The arguments are valid, so the checks pass and the body is reached. Its exception must come
    // back as an ordinary error with a fixed text, without the "broke" of the exception.
    auto answer = kt::task_result(convert_model_with(app, id, lib.string(), good, dest.string(), "fbx", broken));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Conversion worker failed");
}
