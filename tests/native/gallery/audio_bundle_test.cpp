/*
 * Drives save_generation_audio against real temporary folders and checks the error it returns, the
 * files it leaves and the exact text of the receipt. A test builds a Save, changes some of its
 * fields and calls run(), then reads the folder back through listing() and receipt_text(). The
 * expectations pin the order of a save: argument checks, folder creation, source checks, the
 * source file, the result, and the receipt after them. Several tests save twice into one folder,
 * because a save also reads the receipt an earlier save of the same job left there. The last test
 * goes through the command dispatcher instead.
 */
#include "gallery/audio_bundle.h"

#include <future>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "base/base64.h"
#include "support/fake_app.h"
#include "support/fake_responder.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace korvane::gallery {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The planted receipts further down spell this id out in their literals. If it changes, they must
// change with it, or they would be refused for naming another job and no longer test the rule each
// was written for.
constexpr const char* kJob = "0f8e2a6c-3b1d-4c5e-9a7f-112233445566";

// The length comes from the view, so NUL bytes inside the input are encoded like the others.
std::string b64(std::string_view bytes) {
    return base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The error_code overload makes a missing folder give an empty set instead of an exception. Rows
// that fail before the folder is created rely on this when they check that nothing was written.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Builds a bundle file name, so name(".mp3") is "korvane-", the job id and ".mp3" joined. The job
// id goes in unchanged, letter case included.
std::string name(std::string_view suffix, std::string_view job = kJob) {
    return "korvane-" + std::string(job) + std::string(suffix);
}

// One call's arguments, defaulting to a valid speech result without a source.
struct Save {
    explicit Save(std::string folder_path, std::string job_id = kJob)
        : folder(std::move(folder_path)), job(std::move(job_id)) {}

    std::string folder;
    std::string job;
    std::string audio = b64("ID3 audio bytes");
    std::string extension = "mp3";
    std::string metadata = R"({"task":"speech","model":"voice-1"})";
    // No value means that no source was given, which is valid. An empty string is a source of zero
    // bytes and is refused with "Invalid source size", so the two must not be merged.
    std::optional<std::string> source;
    std::optional<std::string> source_extension;

    Result<std::string> run() const {
        return save_generation_audio(folder, job, audio, extension, metadata, source, source_extension);
    }
};

std::string receipt_text(const fs::path& folder, std::string_view job = kJob) {
    return testing::read_all(folder / name(".audio.json", job));
}

TEST(AudioBundle, ChecksRunInOrderAndNothingIsWrittenBeforeTheSource) {
    TempDir dir;
    const fs::path folder = dir / "gallery";
    // The object is one level and the arrays are the rest: 1 + 128 = 129 levels here, which is
    // refused, and 1 + 127 = 128 levels in nested_ok, which is accepted. Both texts are
    // well-formed JSON, so depth is the sole difference.
    std::string nested = std::string(R"({"a":)") + std::string(128, '[') + std::string(128, ']') + "}";
    std::string nested_ok = std::string(R"({"a":)") + std::string(127, '[') + std::string(127, ']') + "}";
    // The opening {"pad":" takes 8 bytes and the closing "} takes 2, so max - 9 filler bytes give
    // max + 1 in total. The assertion below guards this sum, since a wrong one would test the
    // wrong side of the limit.
    std::string big_metadata = R"({"pad":")" + std::string(kMaxAudioMetadataBytes - 9, 'x') + "\"}";
    ASSERT_EQ(big_metadata.size(), kMaxAudioMetadataBytes + 1);
    testing::write_all(dir / "file", "x");

    struct Row {
        const char* what;
        std::function<void(Save&)> change;
        const char* error;
        bool folder_made;  // the probe ran (and created the folder)
    };
    // Each row breaks a valid Save. Rows that break two things at once fix the order of the
    // checks: with job "x" and audio "!" the job error must win, and with empty audio and metadata
    // "[]" the size error must win. Rows up to the folder checks leave no folder, while the source
    // and transcript rows fail after it was made.
    const std::vector<Row> rows = {
        {"short job id", [](Save& s) { s.job.pop_back(); }, "Invalid audio result", false},
        {"job id with a non-hex digit", [](Save& s) { s.job[0] = 'g'; }, "Invalid audio result", false},
        {"job id with a moved hyphen", [](Save& s) { std::swap(s.job[8], s.job[9]); }, "Invalid audio result", false},
        {"upper-case extension", [](Save& s) { s.extension = "MP3"; }, "Invalid audio result", false},
        {"extension with its dot", [](Save& s) { s.extension = ".mp3"; }, "Invalid audio result", false},
        {"unlisted extension", [](Save& s) { s.extension = "aac"; }, "Invalid audio result", false},
        {"job id checked before the encoding", [](Save& s) { s.job = "x", s.audio = "!"; }, "Invalid audio result", false},
        {"bad Base64", [](Save& s) { s.audio = "abc"; }, "Invalid audio encoding", false},
        {"Base64 with a line break", [](Save& s) { s.audio = b64("abcdef") + "\n"; }, "Invalid audio encoding", false},
        {"empty result", [](Save& s) { s.audio = ""; }, "Invalid audio size", false},
        {"metadata over 1 MiB", [&](Save& s) { s.metadata = big_metadata; }, "Invalid audio size", false},
        {"size checked before the metadata", [](Save& s) { s.audio = "", s.metadata = "[]"; }, "Invalid audio size", false},
        {"metadata an array", [](Save& s) { s.metadata = "[]"; }, "Invalid audio metadata", false},
        {"metadata null", [](Save& s) { s.metadata = "null"; }, "Invalid audio metadata", false},
        {"metadata not JSON", [](Save& s) { s.metadata = "{task:1}"; }, "Invalid audio metadata", false},
        {"metadata with trailing text", [](Save& s) { s.metadata = "{} x"; }, "Invalid audio metadata", false},
        {"metadata nested too deep", [&](Save& s) { s.metadata = nested; }, "Invalid audio metadata", false},
        {"folder with a NUL", [&](Save& s) { s.folder = (dir / "gal").string() + std::string(1, '\0') + "x"; },
         "the path contains a NUL character", false},
        {"folder under a file", [&](Save& s) { s.folder = (dir / "file" / "gallery").string(); },
         "Not a directory (os error 20)", false},
        {"source without its extension", [](Save& s) { s.source = b64("RIFF"); }, "Invalid source format", true},
        {"source with an upper-case extension", [](Save& s) { s.source = b64("RIFF"), s.source_extension = "WAV"; },
         "Invalid source format", true},
        {"source with a result-only extension", [](Save& s) { s.source = b64("{}"), s.source_extension = "json"; },
         "Invalid source format", true},
        {"source with bad Base64", [](Save& s) { s.source = "a=bc", s.source_extension = "wav"; },
         "Invalid source encoding", true},
        {"empty source", [](Save& s) { s.source = "", s.source_extension = "wav"; }, "Invalid source size", true},
        {"source over 10 MiB", [](Save& s) { s.source = b64(std::string(kMaxSourceBytes + 1, 's')), s.source_extension = "wav"; },
         "Invalid source size", true},
        {"transcript that is no JSON",
         [](Save& s) { s.extension = "json", s.metadata = R"({"task":"transcription"})", s.audio = b64("{text"); },
         "Invalid transcript JSON", true},
        {"transcript without text",
         [](Save& s) { s.extension = "json", s.metadata = R"({"task":"transcription"})", s.audio = b64(R"({"txt":"x"})"); },
         "Transcript text missing", true},
        {"transcript text a number",
         [](Save& s) { s.extension = "json", s.metadata = R"({"task":"transcription"})", s.audio = b64(R"({"text":5})"); },
         "Transcript text missing", true},
        {"transcript an array",
         [](Save& s) { s.extension = "json", s.metadata = R"({"task":"transcription"})", s.audio = b64(R"(["text"])"); },
         "Transcript text missing", true},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // The folder made by an earlier row has to go first, otherwise is_directory below would
        // report that row's folder and not this one's.
        fs::remove_all(folder, ec);
        // A new Save for each row keeps one row's change from leaking into the next.
        Save save{folder.string()};
        row.change(save);
        auto saved = save.run();
        ASSERT_FALSE(saved.ok()) << row.what;
        EXPECT_EQ(saved.error(), row.error) << row.what;
        // This looks at the default folder, also for the two rows that point the save elsewhere.
        // They expect false because nothing may appear here either.
        EXPECT_EQ(fs::is_directory(folder), row.folder_made) << row.what;
        EXPECT_TRUE(listing(folder).empty()) << row.what;
    }

    // The edges of the limits pass.
    Save edges{folder.string()};
    // The same Save is reused, so from here on each run adds one more field at its limit to those
    // already there. Success of the later runs shows that the limits hold separately and not as a
    // shared total.
    edges.metadata = nested_ok;
    EXPECT_TRUE(edges.run().ok());
    // 8 + (max - 10) + 2 bytes is exactly the maximum, one byte less than the refused text above.
    edges.metadata = R"({"pad":")" + std::string(kMaxAudioMetadataBytes - 10, 'x') + "\"}";
    ASSERT_EQ(edges.metadata.size(), kMaxAudioMetadataBytes);
    edges.audio = b64(std::string(kMaxAudioBytes, 'a'));
    edges.source = b64(std::string(kMaxSourceBytes, 's'));
    edges.source_extension = "flac";
    auto at_limits = edges.run();
    ASSERT_TRUE(at_limits.ok()) << at_limits.error();
    // The size on disk is that of the decoded bytes, so the limit applies after Base64 decoding
    // and not to the longer encoded text.
    EXPECT_EQ(fs::file_size(folder / name(".mp3")), kMaxAudioBytes);
    // One byte more is refused while the other fields stay at their accepted limits, so the error
    // can come from the audio alone.
    edges.audio = b64(std::string(kMaxAudioBytes + 1, 'a'));
    EXPECT_EQ(edges.run().error(), "Invalid audio size");
}

TEST(AudioBundle, WritesTheBundleAndASortedCompactReceipt) {
    TempDir dir;
    // Neither "new" nor "gallery" exists yet, so the save has to create both levels.
    const fs::path folder = dir / "new" / "gallery";
    Save save{folder.string()};
    save.metadata = R"({"task":"speech","model":"m","jobId":"j","createdAt":"2026-03-02T09:05:07Z"})";
    auto receipt = save.run();
    ASSERT_TRUE(receipt.ok()) << receipt.error();
    EXPECT_EQ(*receipt, (folder / name(".audio.json")).string());
    // Comparing the whole set, and not just looking for the two names, also catches a leftover
    // file under some other name.
    EXPECT_EQ(listing(folder), (std::set<std::string>{name(".mp3"), name(".audio.json")}));
    EXPECT_EQ(testing::read_all(folder / name(".mp3")), "ID3 audio bytes");
    EXPECT_EQ(receipt_text(folder),
              R"({"createdAt":"2026-03-02T09:05:07Z","file":")" + name(".mp3") + R"(","jobId":"j","model":"m","task":"speech"})");

    // Nested objects sorted too, numbers in their shortest form, the caller's `file` replaced,
    // non-ASCII text kept as UTF-8, control characters escaped, nothing else escaped.
    save.metadata = "{\"z\":{\"b\":1.50,\"a\":[{\"d\":1e2,\"c\":-0.25}]},\"file\":\"mine\",\"B\":true,"
                    "\"t\":\"\\u0635\\u062f\\u0627 é / \\u0001\\n\\\"\"}";
    ASSERT_TRUE(save.run().ok());
    EXPECT_EQ(receipt_text(folder), "{\"B\":true,\"file\":\"" + name(".mp3") +
                                        "\",\"t\":\"\xD8\xB5\xD8\xAF\xD8\xA7 \xC3\xA9 / \\u0001\\n\\\"\","
                                        "\"z\":{\"a\":[{\"c\":-0.25,\"d\":100.0}],\"b\":1.5}}");

    // "{}" gives a receipt with the file alone; an upper-case job id is used as it came.
    const std::string upper = "0F8E2A6C-3B1D-4C5E-9A7F-AABBCCDDEEFF";
    Save plain{folder.string(), upper};
    plain.metadata = "{}";
    plain.extension = "webm";
    ASSERT_TRUE(plain.run().ok());
    EXPECT_EQ(receipt_text(folder, upper), R"({"file":")" + name(".webm", upper) + R"("})");
}

TEST(AudioBundle, SourceIsWrittenAndCarriedOverOnlyInItsOwnForm) {
    TempDir dir;
    const fs::path folder = dir / "gallery";
    Save first{folder.string()};
    first.metadata = "{}";
    ASSERT_TRUE(first.run().ok());
    EXPECT_EQ(receipt_text(folder), R"({"file":")" + name(".mp3") + R"("})") << "no earlier receipt, no source";

    // Copying `first` keeps the folder and the job id, so this save meets the receipt written just
    // above and replaces it.
    Save with_source = first;
    with_source.source = b64("RIFF wav bytes");
    with_source.source_extension = "wav";
    ASSERT_TRUE(with_source.run().ok());
    EXPECT_EQ(testing::read_all(folder / name(".source.wav")), "RIFF wav bytes");
    const std::string with_source_receipt =
        R"({"file":")" + name(".mp3") + R"(","sourceFile":")" + name(".source.wav") + R"("})";
    EXPECT_EQ(receipt_text(folder), with_source_receipt);

    // A retry without the source keeps the reference.
    ASSERT_TRUE(first.run().ok());
    EXPECT_EQ(receipt_text(folder), with_source_receipt);

    // Planted receipts: names outside this job's source form are not carried.
    const fs::path receipt = folder / name(".audio.json");
    // Each value is raw JSON put in place of sourceFile. In turn they are a relative path, a
    // number, an array around a good name, another job's name, an extension that is not accepted,
    // a good name with a path after it, this job's id in capitals, and an empty extension.
    const std::vector<std::string> planted = {
        R"("../x")",
        "5",
        R"(["korvane-0f8e2a6c-3b1d-4c5e-9a7f-112233445566.source.wav"])",
        R"("korvane-11111111-2222-3333-4444-555555555555.source.wav")",
        R"("korvane-0f8e2a6c-3b1d-4c5e-9a7f-112233445566.source.exe")",
        R"("korvane-0f8e2a6c-3b1d-4c5e-9a7f-112233445566.source.wav/../../x")",
        R"("korvane-0F8E2A6C-3B1D-4C5E-9A7F-112233445566.source.wav")",
        R"("korvane-0f8e2a6c-3b1d-4c5e-9a7f-112233445566.source.")",
    };
    for (const std::string& value : planted) {
        // The receipt must be planted again for each value, because the save before it has already
        // rewritten the file without a sourceFile.
        testing::write_all(receipt, R"({"file":"x","sourceFile":)" + value + "}");
        ASSERT_TRUE(first.run().ok()) << value;
        EXPECT_EQ(receipt_text(folder), R"({"file":")" + name(".mp3") + R"("})") << value;
    }

    // A receipt over 2 MiB is not read, even with a valid name in it.
    testing::write_all(receipt, R"({"sourceFile":")" + name(".source.wav") + R"(","pad":")" +
                                    std::string(3 * 1024 * 1024, 'p') + "\"}");
    ASSERT_TRUE(first.run().ok());
    EXPECT_EQ(receipt_text(folder), R"({"file":")" + name(".mp3") + R"("})");
}

TEST(AudioBundle, AFifoInPlaceOfTheReceiptIsNotWaitedOn) {
    TempDir dir;
    const fs::path folder = dir / "gallery";
    fs::create_directories(folder);
    const fs::path receipt = folder / name(".audio.json");
    ASSERT_EQ(::mkfifo(receipt.c_str(), 0600), 0);
    Save save{folder.string()};
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. The
    // save therefore runs on its own thread, so that this one can give up after 20 seconds.
    auto pending = std::async(std::launch::async, [&] { return save.run(); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock the save so that the suite can end, then fail.
        testing::write_all(receipt, "{}");
        FAIL() << "the save waited on the FIFO";
    }
    auto saved = pending.get();
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The path now names a regular file, so the save replaced the FIFO and did not write into it.
    EXPECT_TRUE(fs::is_regular_file(receipt));
    EXPECT_EQ(receipt_text(folder), R"({"file":")" + name(".mp3") + R"(","model":"voice-1","task":"speech"})");
}

TEST(AudioBundle, TranscriptionsWriteTheirTextBesideTheResult) {
    TempDir dir;
    const fs::path folder = dir / "gallery";
    struct Row {
        const char* what;
        std::string extension;
        std::string metadata;
        std::string result;
        std::optional<std::string> text;  // the .txt expected, or none
    };
    // The results are raw strings, so \n in them is a JSON escape, while the expected text holds a
    // real line break. That shows the text is decoded and not copied. A text file needs both the
    // "json" extension and a task equal to the string "transcription"; the last three rows each
    // miss one of these.
    const std::vector<Row> rows = {
        {"transcription", "json", R"({"task":"transcription"})", R"({"text":"سلام\nworld","segments":[]})",
         "سلام\nworld"},
        {"empty transcript", "json", R"({"task":"transcription"})", R"({"text":""})", ""},
        {"speech saved as json", "json", R"({"task":"speech"})", R"({"text":"not a transcript"})", std::nullopt},
        {"transcription saved as audio", "mp3", R"({"task":"transcription"})", "ID3", std::nullopt},
        {"task that is no text", "json", R"({"task":["transcription"]})", R"({"text":"x"})", std::nullopt},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // Without this, the .txt of an earlier row would still be there when a later row expects
        // none.
        fs::remove_all(folder, ec);
        Save save{folder.string()};
        save.extension = row.extension;
        save.metadata = row.metadata;
        save.audio = b64(row.result);
        auto saved = save.run();
        ASSERT_TRUE(saved.ok()) << row.what << ": " << saved.error();
        EXPECT_EQ(testing::read_all(folder / name("." + row.extension)), row.result) << row.what;
        const std::string receipt = receipt_text(folder);
        // An empty transcript counts as present here: the optional holds "", so the row expects an
        // empty .txt file and a textFile entry.
        if (row.text) {
            EXPECT_EQ(testing::read_all(folder / name(".txt")), *row.text) << row.what;
            EXPECT_NE(receipt.find(R"("textFile":")" + name(".txt") + "\""), std::string::npos) << row.what;
        } else {
            EXPECT_FALSE(fs::exists(folder / name(".txt"))) << row.what;
            EXPECT_EQ(receipt.find("textFile"), std::string::npos) << row.what;
        }
    }
}

TEST(AudioBundle, AFailedWriteKeepsTheFilesBeforeItAndTheEarlierReceipt) {
    TempDir dir;
    const fs::path folder = dir / "gallery";
    Save earlier{folder.string()};
    // The earlier save uses another extension, which leaves the .mp3 name free for the directory
    // that makes the next save fail.
    earlier.extension = "wav";
    ASSERT_TRUE(earlier.run().ok());
    const std::string earlier_receipt = receipt_text(folder);

    // A directory under the result's own name makes writing the result fail with error 21, after
    // the source has been written and before the receipt is.
    fs::create_directories(folder / name(".mp3"));
    Save again{folder.string()};
    again.source = b64("fLaC source");
    again.source_extension = "flac";
    auto saved = again.run();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_EQ(testing::read_all(folder / name(".source.flac")), "fLaC source");
    EXPECT_EQ(receipt_text(folder), earlier_receipt);
    // The .mp3 entry is the planted directory. The exact set also shows that the failed write left
    // no partial file under another name.
    EXPECT_EQ(listing(folder), (std::set<std::string>{name(".wav"), name(".audio.json"), name(".mp3"),
                                                      name(".source.flac")}));
}

TEST(AudioBundle, TheCommandReadsItsOptionalArguments) {
    TempDir dir;
    auto app = std::make_shared<testing::FakeApp>(dir / "app");
    // The first round sends sourceBase64 as an explicit JSON null and leaves sourceExtension out,
    // which must count as no source. The second sends both.
    for (const Json& source : {Json(nullptr), Json(b64("OggS"))}) {
        auto log = std::make_shared<testing::AnswerLog>();
        Json payload = {{"folder", (dir / "gallery").string()}, {"jobId", kJob}, {"audioBase64", b64("ID3")},
                        {"extension", "mp3"}, {"metadataJson", "{}"}, {"sourceBase64", source}};
        if (!source.is_null()) payload["sourceExtension"] = "ogg";
        ASSERT_TRUE(app::dispatch_command(testing::make_invoke("save_generation_audio", payload, log, app)));
        // The answer is awaited before the log is read. Exactly one answer is then expected, so a
        // command that answered twice would fail here.
        ASSERT_TRUE(log->wait_released());
        const auto answers = log->answers();
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(answers[0].ok) << answers[0].error.dump();
        // The answer is JSON text, so the expected receipt path is dumped as JSON too, with its
        // quotes and escapes.
        EXPECT_EQ(answers[0].json_text, Json((dir / "gallery" / name(".audio.json")).string()).dump());
    }
    EXPECT_TRUE(fs::exists(dir / "gallery" / name(".source.ogg")));
}

}  // namespace
}  // namespace korvane::gallery
