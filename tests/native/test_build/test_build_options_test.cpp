// The test build's start-up options: `--cpu-status=` makes `cpu_status` answer unsupported,
// and a file given with `--model-catalogue=` makes its entries downloadable.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "local_ai/cpu_status.h"
#include "local_ai/models.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::local_ai {
namespace {

// The program name goes in front before any pointer is taken, since growing `args` could move its
// strings and leave `argv` dangling. The pointers borrow from the by-value `args`, so they hold
// only until this returns.
Status prepare_with(Status (*prepare)(std::span<char* const>), std::vector<std::string> args) {
    args.insert(args.begin(), "korvane-test-catalogue");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    return prepare(std::span<char* const>(argv.data(), argv.size()));
}

TEST(TestBuildCpuStatus, AnswersUnsupportedForTheReasonGiven) {
    for (const char* reason : {"no_avx2", "not_x86"}) {
        // The chosen reason outlasts the call, which is why `cpu_status` can be asked afterwards
        // without arguments.
        ASSERT_TRUE(prepare_with(prepare_cpu_status, {std::string("--cpu-status=") + reason}).ok()) << reason;
        EXPECT_EQ(to_json(cpu_status()).dump(),
                  std::string(R"({"supported":false,"unsupportedReason":")") + reason + R"("})");
    }
    // Without the option the processor answers again.
    ASSERT_TRUE(prepare_with(prepare_cpu_status, {"--model-catalogue=/x.json"}).ok());
    EXPECT_EQ(to_json(cpu_status()).dump(), to_json(processor_cpu_status()).dump());
}

TEST(TestBuildCpuStatus, RefusesAnotherValueAndKeepsTheProcessorsAnswer) {
    // An empty value, a plausible word and a valid reason in capitals: the match is exact and
    // case-sensitive.
    for (const char* value : {"--cpu-status=", "--cpu-status=supported", "--cpu-status=NO_AVX2"}) {
        auto prepared = prepare_with(prepare_cpu_status, {value});
        ASSERT_FALSE(prepared.ok()) << value;
        EXPECT_NE(prepared.error().find("no_avx2 or not_x86"), std::string::npos) << prepared.error();
        // Compared with the processor's own answer rather than a fixed text, so the check holds on
        // whatever machine runs it.
        EXPECT_EQ(to_json(cpu_status()).dump(), to_json(processor_cpu_status()).dump()) << value;
    }
}

TEST(TestBuildCatalogue, OffersTheDownloadOfTheFilesItLists) {
    testing::TempDir dir;
    // Sixty-four hex digits, the length of a SHA-256 in hex. The test only asks whether a source
    // exists, so no content has to match it.
    const std::string digest(64, 'a');
    testing::write_all(dir / "catalogue.json",
                      R"([{"file":"upscaler-restore.bin","urls":["http://127.0.0.1:9/a"],"sha256":")" + digest + R"("}])");
    ASSERT_TRUE(prepare_with(prepare_catalogue, {"--model-catalogue=" + (dir / "catalogue.json").string()}).ok());
    EXPECT_TRUE(check_model_download_source("upscaler-restore.bin"));
    // A file that the catalogue does not list gets no source from it.
    EXPECT_FALSE(check_model_download_source("upscaler-sharpen.bin"));
}

}  // namespace
}  // namespace korvane::local_ai
