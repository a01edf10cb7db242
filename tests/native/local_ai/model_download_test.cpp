/*
 * Checks how a model file gets from a catalogue entry to its place on disk, with a loopback HTTP
 * server as the source and a temporary folder as the data folder. A fixture test fills the
 * catalogue, scripts the server's replies, may leave a partial file behind, runs the download and
 * then compares requests, events, log lines, waits and files. Tests that need a pause or a refusal
 * in mid-download run it on a second thread and hold the server's reply part way. Pausing takes
 * just a file name and no app, so a download should have ended before its test does.
 */
#include "local_ai/model_download.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <future>
#include <thread>

#include "net/http_error.h"
#include "support/fake_app.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::local_ai;
using korvane::base::LogLevel;
using namespace std::chrono_literals;

namespace {

// Gives two lower-case digits per byte, 64 characters in all. The zero padding matters: byte 10
// has to become "0a", since a lone "a" would shorten the text and no digest would match.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    return hex;
}

// Repeatable bytes that expose a wrong offset. Multiplying by 31 alone would repeat every 256
// bytes; adding i / 251 shifts the later blocks, so with seed 7 byte 0 is 7 but byte 256 is 8.
// Another seed gives the same length with every byte different, as long as the two seeds differ
// modulo 256.
std::string pattern(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
    return out;
}

constexpr const char* kFile = "test-model.bin";

// Members are built in the order they are declared, so root has to stay above app and the paths,
// and dir above target and partial.
struct DownloadFixture : ::testing::Test {
    kt::TempDir root;
    kt::FakeApp app{root.path()};
    kt::LoopbackHttpServer server;
    kt::LogCapture logs;
    fs::path dir = root / "data" / "models";
    fs::path target = dir / kFile;
    fs::path partial = dir / (std::string(kFile) + ".part");
    std::string body = pattern(10000);
    std::vector<local_ai::ModelCatalogueEntry> entries;
    std::vector<std::chrono::seconds> waits;
    local_ai::DownloadOptions options;

    DownloadFixture() {
        // The options hold a pointer to the vector, so each later call of catalogue() or edit of
        // entries[0] is seen by the next download without touching the options again.
        options.catalogue = &entries;
        options.packaged = std::nullopt;
        options.probe_timeout = 2000ms;
        options.attempt_timeout = 5000ms;
        // Stands in for the wait between attempts: it notes the delay and returns at once, so
        // tests of all five attempts take no real time. The return value tells the download
        // whether it was paused during the wait.
        options.backoff = [this](std::chrono::seconds delay, const runtime::CancellationToken& token) {
            waits.push_back(delay);
            return token.is_cancelled();
        };
    }
    // One catalogue entry for kFile served from `paths`, with the digest of `body`.
    void catalogue(std::vector<std::string> paths, std::string digest = {}) {
        // The digest is taken from body at the time of the call, so a test that changes body must
        // do so before calling catalogue(). An empty digest argument means the same as none.
        local_ai::ModelCatalogueEntry entry{kFile, {}, digest.empty() ? sha256_hex(body) : digest};
        for (auto& p : paths) entry.urls.push_back(server.url(p));
        entries = {entry};
    }
    Result<local_ai::ModelDownloadOutcome> download() { return local_ai::download_model_file(app, kFile, options); }
    std::vector<Json> progress() {
        // Collects the payloads of every download made with this app so far, oldest first. A test
        // that downloads more than once has to remember how many there were before.
        std::vector<Json> out;
        for (auto& e : app.events_named(local_ai::kDownloadProgressEvent)) out.push_back(e.payload);
        return out;
    }
    bool any_log_contains(std::string_view text) {
        for (auto& m : logs.messages("app_lib::models"))
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// Turns success and failure into one text, so a single comparison checks both and a failed test
// prints the error code instead of just "false".
std::string outcome_text(const Result<local_ai::ModelDownloadOutcome>& r) {
    return r ? to_json(*r).dump() : "error " + r.error();
}

}  // namespace

TEST(ModelDownloadFormats, PartialPathOutcomeAndProgressRecords) {
    EXPECT_EQ(local_ai::partial_download_path("/m/depth-estimator-fast.bin"), fs::path("/m/depth-estimator-fast.bin.part"));
    EXPECT_EQ(local_ai::partial_download_path("/m/installer"), fs::path("/m/installer.part"));
    // The flag in the outcome means paused: false gives Completed and true gives Paused.
    EXPECT_EQ(to_json(local_ai::ModelDownloadOutcome{false}).dump(), R"({"status":"Completed"})");
    EXPECT_EQ(to_json(local_ai::ModelDownloadOutcome{true}).dump(), R"({"status":"Paused"})");
    // Comparing the dumped text also pins the order of the keys, which is filename, downloaded,
    // total and not alphabetical.
    EXPECT_EQ(to_json(local_ai::ModelDownloadProgress{"a.bin", 5, 250}).dump(), R"({"filename":"a.bin","downloaded":5,"total":250})");
    // The step is a hundredth of the total, rounded down: 250 gives 2, and anything below 100
    // gives 0, the same as an unknown total of 0.
    EXPECT_EQ(local_ai::progress_step(250), 2u);
    EXPECT_EQ(local_ai::progress_step(99), 0u);
    EXPECT_EQ(local_ai::progress_step(0), 0u);
}

// An empty optional is a source that did not answer the probe, and it must never be chosen. If no
// source answered, or there is none, the result is empty too.
TEST(ModelDownloadFormats, FastestSourceWinsAndTiesGoToTheEarlierEntry) {
    using R = std::optional<local_ai::ProbeResult>;
    struct Case {
        std::vector<R> results;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{R{{30ms, "a"}}, R{{20ms, "b"}}, R{{25ms, "c"}}}, "b"},
        {{R{{20ms, "a"}}, R{{20ms, "b"}}}, "a"},
        {{std::nullopt, R{{90ms, "b"}}, R{{90ms, "c"}}}, "b"},
        {{R{{1s + 5ns, "a"}}, R{{1s + 4ns, "b"}}}, "b"},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{}, std::nullopt},
    };
    // The ties show that a later source must be strictly faster to win. The pair 1s + 5ns and 1s +
    // 4ns would come out as a tie, and so as "a", if times were cut to milliseconds.
    for (const auto& c : cases) EXPECT_EQ(pick_fastest_source(c.results), c.chosen);
}

// The text is built from the kind's word and the last entry of the cause list, so "outer" does not
// show up. With no cause at all the word stands alone, without a colon.
TEST(HttpErrorText, KindWordThenInnermostCause) {
    EXPECT_EQ(net::describe_http_error(net::HttpError{net::HttpErrorKind::Connect, {"outer", "Connection refused"}}),
              "connect: Connection refused");
    EXPECT_EQ(net::describe_http_error(net::HttpError{net::HttpErrorKind::Decode, {}}), "decode");
    struct Case {
        CURLcode code;
        net::TransferPhase phase;
        bool redirected;
        const char* word;
    };
    // The curl code alone does not settle the kind. CURLE_RECV_ERROR is "request" before the
    // response head and "body" after it, and an unsupported protocol is "builder" for the first
    // address but "redirect" once a redirect was followed.
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, net::TransferPhase::BeforeHead, false, "timeout"},
        {CURLE_OPERATION_TIMEDOUT, net::TransferPhase::Body, false, "timeout"},
        {CURLE_COULDNT_CONNECT, net::TransferPhase::BeforeHead, false, "connect"},
        {CURLE_COULDNT_RESOLVE_HOST, net::TransferPhase::BeforeHead, false, "connect"},
        {CURLE_PEER_FAILED_VERIFICATION, net::TransferPhase::BeforeHead, false, "connect"},
        {CURLE_URL_MALFORMAT, net::TransferPhase::BeforeHead, false, "builder"},
        {CURLE_UNSUPPORTED_PROTOCOL, net::TransferPhase::BeforeHead, false, "builder"},
        {CURLE_UNSUPPORTED_PROTOCOL, net::TransferPhase::BeforeHead, true, "redirect"},
        {CURLE_TOO_MANY_REDIRECTS, net::TransferPhase::BeforeHead, true, "redirect"},
        {CURLE_GOT_NOTHING, net::TransferPhase::BeforeHead, false, "request"},
        {CURLE_RECV_ERROR, net::TransferPhase::BeforeHead, false, "request"},
        {CURLE_RECV_ERROR, net::TransferPhase::Body, false, "body"},
        {CURLE_HTTP_RETURNED_ERROR, net::TransferPhase::BeforeHead, false, "status"},
        {CURLE_BAD_CONTENT_ENCODING, net::TransferPhase::Body, false, "decode"},
        {CURLE_LDAP_CANNOT_BIND, net::TransferPhase::BeforeHead, false, "other"},
    };
    for (const auto& c : cases) {
        // The unqualified name is found through the namespace of c.phase, which is a net type.
        net::HttpError e = http_error_from_curl(c.code, "", c.phase, c.redirected);
        EXPECT_EQ(net::http_error_kind_word(e.kind), c.word) << curl_easy_strerror(c.code);
    }
    EXPECT_EQ(net::describe_http_error(net::http_error_from_curl(CURLE_COULDNT_CONNECT, "Failed to connect: refused",
                                                       net::TransferPhase::BeforeHead, false)),
              "connect: Failed to connect: refused");
    // With an empty detail text the cause falls back to curl's own wording for the code; the check
    // above shows that a given detail is used instead.
    EXPECT_EQ(net::describe_http_error(net::http_error_from_curl(CURLE_GOT_NOTHING, "", net::TransferPhase::BeforeHead, false)),
              std::string("request: ") + curl_easy_strerror(CURLE_GOT_NOTHING));
    EXPECT_EQ(net::http_status_text(404), "404 Not Found");
    EXPECT_EQ(net::http_status_text(416), "416 Range Not Satisfiable");
    // A status without a known reason phrase keeps its number and gets a fixed placeholder.
    EXPECT_EQ(net::http_status_text(599), "599 <unknown status code>");
}

TEST_F(DownloadFixture, ExistingTargetCompletesWithoutNetworkOrEvents) {
    catalogue({"/a", "/b"});
    // These bytes do not match the catalogue digest, so the test also shows that an existing
    // target is accepted for being there and is not hashed again.
    kt::put_file(target, "already here");
    kt::put_file(partial, "leftover");
    EXPECT_EQ(outcome_text(download()), R"({"status":"Completed"})");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(kt::file_text(target), "already here");
    // The early return must leave no entry for the file among the running downloads, or this pause
    // would find one.
    EXPECT_EQ(local_ai::pause_model_download(kFile).error(), "not_in_progress");
}

// With one source there is nothing to compare, so the only request is the download itself, and it
// carries no Range header because no partial file exists.
TEST_F(DownloadFixture, SingleSourceDownloadsWithoutProbeAndVerifiesBeforeRename) {
    catalogue({"/m"}, "");
    entries[0].sha256 = sha256_hex(body);
    // Upper-cases the digest in the catalogue. The computed one may be in the other case, so the
    // comparison must ignore case or all five attempts would fail.
    for (auto& c : entries[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    server.serve("/m", {kt::Reply{body}});
    EXPECT_EQ(outcome_text(download()), R"({"status":"Completed"})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].range);
    EXPECT_EQ(kt::file_text(target), body);
    EXPECT_FALSE(fs::exists(partial));
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // The last event carries the full count, so a listener can rely on seeing downloaded equal to
    // total at the end.
    EXPECT_EQ(events.back().dump(), R"({"filename":"test-model.bin","downloaded":10000,"total":10000})");
    EXPECT_TRUE(waits.empty());
}

TEST_F(DownloadFixture, ProgressIsReportedPerHundredthPlusTheFinalEvent) {
    // For 1048576 bytes the step is 10485. A body this large arrives in many reads, so there is
    // more than the final event to look at.
    body = pattern(1 << 20);
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{body}});
    ASSERT_TRUE(download());
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // At most 100 events can be a full step apart, as 100 * 10485 = 1048500 still fits in the
    // body, and the final event makes 101.
    EXPECT_LE(events.size(), 101u);
    const std::uint64_t step = local_ai::progress_step(body.size());
    std::uint64_t last = 0;
    // Leaves out the last event, which is sent at the end whatever the distance. After 100 exact
    // steps it would be just 76 bytes further on.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        auto downloaded = events[i]["downloaded"].get<std::uint64_t>();
        EXPECT_GE(downloaded - last, step);
        EXPECT_EQ(events[i]["total"], body.size());
        last = downloaded;
    }
    EXPECT_EQ(events.back()["downloaded"], body.size());
}

// Without a Content-Length on a plain answer the total is unknown and reported as 0. There is then
// no hundredth to step by, so nothing is sent until the end.
TEST_F(DownloadFixture, UnknownLengthSendsOnlyTheFinalEvent) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.body = body, .content_length = false}});
    ASSERT_TRUE(download());
    auto events = progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"filename":"test-model.bin","downloaded":10000,"total":0})");
    EXPECT_EQ(kt::file_text(target), body);
}

TEST_F(DownloadFixture, ProbeNeverChoosesA404AndPrefersTheFasterSource) {
    // The path "/missing" is never given a reply, so the server answers it with 404. That answer
    // may well be the quickest of the three, and still must not win.
    catalogue({"/missing", "/slow", "/fast"});
    // The delay of 300 ms is far below the probe timeout of 2000 ms, so this source does answer
    // the probe and loses on time alone.
    server.serve("/slow", {kt::Reply{.body = body, .head_delay = 300ms}});
    server.serve("/fast", {kt::Reply{body}});
    ASSERT_TRUE(download());
    for (auto& path : {"/missing", "/slow", "/fast"}) {
        auto probes = server.requests_to(path);
        ASSERT_FALSE(probes.empty()) << path;
        // A probe asks for the first 65536 bytes only, since both ends of the range are included.
        EXPECT_EQ(probes[0].range, "bytes=0-65535") << path;
    }
    EXPECT_EQ(server.requests_to("/missing").size(), 1u);
    EXPECT_EQ(server.requests_to("/slow").size(), 1u);
    auto fast = server.requests_to("/fast");
    ASSERT_EQ(fast.size(), 2u);
    // The winner is asked a second time from byte 0: the bytes read by the probe are not kept as a
    // partial file.
    EXPECT_FALSE(fast[1].range);
    EXPECT_EQ(kt::file_text(target), body);
}

// Each source gets its one probe and nothing more. A failed probe round ends the call with its own
// error and does not enter the five attempts.
TEST_F(DownloadFixture, NoSourceAnsweringTheProbeIsUnavailable) {
    catalogue({"/gone", "/also-gone"});
    EXPECT_EQ(download().error(), "download_unavailable");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "all download sources unreachable for model probe"));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(DownloadFixture, CatalogueGapsAnswerBeforeAnyRequest) {
    // An entry that exists but lists no address is "unavailable", while a name without an entry,
    // further down, is an "internal_error".
    catalogue({});
    EXPECT_EQ(download().error(), "download_unavailable");
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "no download source configured for this model"));

    // The program's catalogue has no digests yet: nothing unverified is ever fetched.
    catalogue({"/m"}, "not-a-digest");
    server.serve("/m", {kt::Reply{body}});
    EXPECT_EQ(download().error(), "download_unavailable");
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(local_ai::download_model_file(app, "nope.bin", options).error(), "internal_error");
    EXPECT_TRUE(logs.contains(LogLevel::Error, "unknown model filename requested: nope.bin"));
    // None of the refused calls above may leave the file marked as downloading.
    EXPECT_EQ(local_ai::pause_model_download(kFile).error(), "not_in_progress");
}

// A partial of 1000 bytes holds bytes 0 to 999, so the request continues at 1000, and only the
// missing 9000 bytes travel.
TEST_F(DownloadFixture, ResumeAsksForTheRestAndCountsFromThePartialSize) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{body}});
    kt::put_file(partial, body.substr(0, 1000));
    ASSERT_TRUE(download());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=1000-");
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // Counting starts at the partial's size. A count of the received bytes alone could begin below
    // 1000 and make the progress jump back.
    EXPECT_GT(events.front()["downloaded"].get<std::uint64_t>(), 1000u);
    // The total is that of the whole file, not the 9000 bytes still to come.
    EXPECT_EQ(events.front()["total"], 10000);
    EXPECT_EQ(kt::file_text(target), body);
}

TEST_F(DownloadFixture, PartialContentTotalWithoutContentLength) {
    // Without Content-Length the total comes from Content-Range; with neither it is unknown,
    // and the digest still decides. Either way the download completes.
    for (bool with_range : {true, false}) {
        SCOPED_TRACE(with_range);
        // The second round would otherwise find the finished target of the first and return
        // without a request.
        fs::remove(target);
        // Events pile up over both rounds, so the check below needs to know that this round added
        // some.
        const std::size_t before = progress().size();
        catalogue({"/m"});
        server.serve("/m", {kt::Reply{.body = body, .content_length = false, .content_range = with_range}});
        kt::put_file(partial, body.substr(0, 4000));
        EXPECT_EQ(outcome_text(download()), R"({"status":"Completed"})");
        auto events = progress();
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events.back()["downloaded"], 10000);
        EXPECT_EQ(events.back()["total"], with_range ? 10000 : 0);
        EXPECT_EQ(kt::file_text(target), body);
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(DownloadFixture, ServerIgnoringTheRangeTruncatesThePartial) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.body = body, .ranges = false}});
    // Wrong bytes on purpose. If the full answer were appended to them the file would have 11000
    // bytes and fail its digest, which would show up as a second request and a wait.
    kt::put_file(partial, std::string(1000, 'x'));
    ASSERT_TRUE(download());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);  // right the first time: nothing was appended to the old bytes
    EXPECT_EQ(requests[0].range, "bytes=1000-");
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().dump(), R"({"filename":"test-model.bin","downloaded":10000,"total":10000})");
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(kt::file_text(target), body);
}

// The request for "bytes=10000-" starts one past the last byte, 9999, so the server has nothing to
// send and answers 416. The partial then goes straight to the digest check, which decides whether
// it is kept.
TEST_F(DownloadFixture, CompletePartialAnswered416IsVerifiedAsItIs) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{body}});
    kt::put_file(partial, body);
    EXPECT_EQ(outcome_text(download()), R"({"status":"Completed"})");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(kt::file_text(target), body);
    EXPECT_FALSE(fs::exists(partial));

    // A full-length partial with wrong bytes: deleted, then fetched again from byte 0.
    fs::remove(target);
    kt::put_file(partial, pattern(body.size(), 99));
    EXPECT_EQ(outcome_text(download()), R"({"status":"Completed"})");
    auto requests = server.requests();
    // One request comes from the first half of the test. The second half adds the 416 and, after
    // the mismatch, a fetch without a range.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].range, "bytes=10000-");
    EXPECT_FALSE(requests[2].range);
    EXPECT_EQ(kt::file_text(target), body);
    EXPECT_TRUE(any_log_contains("failed hash verification: hash mismatch"));
}

TEST_F(DownloadFixture, ShortBodyFailsTheAttemptAfterTheFinalEventAndTheNextResumes) {
    catalogue({"/m"});
    // The first reply announces 10000 bytes and ends after 9990, the second is whole. Attempts are
    // numbered from 0 in the log.
    server.serve("/m", {kt::Reply{.body = body, .short_by = 10}, kt::Reply{body}});
    ASSERT_TRUE(download());
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "model download attempt 0 for test-model.bin failed: incomplete download: "
                                           "got 9990 of 10000 bytes"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Unlike a digest mismatch, a short body keeps its partial, so the next attempt asks for the
    // last ten bytes only.
    EXPECT_EQ(requests[1].range, "bytes=9990-");
    bool final_short_event = false;
    // Looks through every event, because those of the second attempt follow the one for 9990 and
    // the last event is for 10000.
    for (auto& e : progress()) final_short_event |= e["downloaded"] == 9990;
    EXPECT_TRUE(final_short_event);
    // One failure means one wait, and the first delay is 2 s.
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{2s});
    EXPECT_EQ(kt::file_text(target), body);
}

TEST_F(DownloadFixture, DigestMismatchDeletesThePartialAndRestartsFromZero) {
    catalogue({"/m"});
    // The wrong body has the right length, so it passes the length check and only the digest can
    // catch it.
    server.serve("/m", {kt::Reply{pattern(body.size(), 3)}, kt::Reply{body}});
    ASSERT_TRUE(download());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Had the partial been kept, this request would ask for "bytes=10000-" and could never repair
    // the file.
    EXPECT_FALSE(requests[1].range);
    EXPECT_TRUE(any_log_contains("model download for test-model.bin failed hash verification: hash mismatch: expected " +
                                 entries[0].sha256 + ", got " + sha256_hex(pattern(body.size(), 3))));
    EXPECT_EQ(kt::file_text(target), body);
}

// The single scripted reply serves every attempt, so each one downloads the whole wrong body,
// fails the digest and deletes the partial, which is why no request carries a range.
TEST_F(DownloadFixture, FiveMismatchesExhaustTheAttemptsWithTheBackOff) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{pattern(body.size(), 3)}});
    EXPECT_EQ(download().error(), "download_failed");
    EXPECT_EQ(server.requests().size(), 5u);
    for (auto& r : server.requests()) EXPECT_FALSE(r.range);
    // Delays double from 2 s. Five attempts have four gaps, so there is no wait after the last
    // failure, when nothing would follow it.
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s}));
    EXPECT_TRUE(any_log_contains("model download for test-model.bin exhausted all 5 attempts, last error: hash mismatch"));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadFixture, FailedAttemptsAreLoggedFromIndexZeroToFour) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.body = body, .status = 404}});
    // A 404 counts as a failed attempt here and is tried again. With one source there was no probe
    // to rule it out beforehand.
    EXPECT_EQ(download().error(), "download_failed");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(logs.contains(LogLevel::Warn, fmt::format("model download attempt {} for test-model.bin failed: "
                                                           "server returned HTTP 404 Not Found", i)));
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "model download for test-model.bin exhausted all 5 attempts, last error: "
                                           "server returned HTTP 404 Not Found"));
}

TEST_F(DownloadFixture, AttemptFailuresOfTransportAndFiles) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string attempt_error;  // start of the logged error text
    };
    std::string dead_url;
    {
        kt::LoopbackHttpServer gone;  // its port is free once it is gone
        dead_url = gone.url("/m");
    }
    const Case cases[] = {
        // A 206 when no range was asked: the partial file is only ever appended to.
        {"206 without partial", [&] { server.serve("/m", {kt::Reply{.body = body, .status = 206}}); }, "No such file"},
        {"refused connection", [&] { entries[0].urls = {dead_url}; }, "connect: "},
        // Redirects lead to https only.
        {"redirect to http",
         [&] { server.serve("/m", {kt::Reply{.status = 302, .location = server.url("/other")}}); }, "redirect: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check further down reads messages[0], which must be the first line of this round and
        // not one left from the round before.
        logs.clear();
        // Has to come before arrange(), since the refused-connection case overwrites the addresses
        // that this call sets.
        catalogue({"/m"});
        c.arrange();
        EXPECT_EQ(download().error(), "download_failed");
        auto messages = logs.messages("app_lib::models");
        ASSERT_FALSE(messages.empty());
        const std::string prefix = "model download attempt 0 for test-model.bin failed: " + c.attempt_error;
        // Compares only the start of the message, as the rest is text from curl or the system that
        // may vary.
        EXPECT_EQ(messages[0].substr(0, prefix.size()), prefix) << messages[0];
        EXPECT_TRUE(server.requests_to("/other").empty());
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(DownloadFixture, PauseDuringTheWaitSendsNoFurtherRequest) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.status = 500}});
    options.backoff = [&](std::chrono::seconds delay, const runtime::CancellationToken& token) {
        waits.push_back(delay);
        // The pause comes from inside the wait, on the downloading thread itself. It has to return
        // at once, so the download must not hold anything here that the pause would wait for.
        EXPECT_TRUE(local_ai::pause_model_download(kFile).ok());
        return token.is_cancelled();
    };
    EXPECT_EQ(outcome_text(download()), R"({"status":"Paused"})");
    // After the cancelled wait the second attempt must not start, so the failed first request
    // stays the only one.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(local_ai::pause_model_download(kFile).error(), "not_in_progress");
}

TEST_F(DownloadFixture, TheRealBackOffWaitEndsAsSoonAsThePauseArrives) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.status = 500}});
    // Without a replacement the download uses its own wait, which is the thing under test here.
    options.backoff = nullptr;
    const auto started = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return download(); });
    // The log line for the failed attempt is the sign that the wait is about to start, so the
    // pause is not sent before the request has been answered.
    while (!logs.contains(LogLevel::Warn, "model download attempt 0 for test-model.bin failed: server returned HTTP 500 "
                                       "Internal Server Error"))
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(local_ai::pause_model_download(kFile).ok());
    EXPECT_EQ(outcome_text(running.get()), R"({"status":"Paused"})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);  // the first wait is 2 s
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadFixture, PauseWhileStreamingKeepsTheBytesAndANewDownloadResumes) {
    catalogue({"/m"});
    // The server sends 5000 bytes in chunks of 1000 and then holds the connection, which gives the
    // pause a known position to hit.
    server.serve("/m", {kt::Reply{.body = body, .stall_at = 5000, .chunk = 1000}, kt::Reply{body}});
    auto running = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    // A stalled server does not mean the client has read everything. Waiting up to about one
    // second for the 5000 event makes the partial's size certain; 5000 can be reported because the
    // step is 100.
    for (int i = 0; i < 500; ++i) {
        auto events = progress();
        if (!events.empty() && events.back()["downloaded"] == 5000) break;
        std::this_thread::sleep_for(2ms);
    }
    // A second download of the same file is refused and leaves the first alone.
    EXPECT_EQ(download().error(), "busy");
    EXPECT_TRUE(local_ai::pause_model_download(kFile).ok());
    auto paused = running.get();
    EXPECT_EQ(outcome_text(paused), R"({"status":"Paused"})");
    EXPECT_EQ(fs::file_size(partial), 5000u);
    EXPECT_EQ(local_ai::pause_model_download(kFile).error(), "not_in_progress");

    ASSERT_TRUE(download());
    auto requests = server.requests();
    // The call refused as busy sent nothing, so only the paused download and the resumed one are
    // counted.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=5000-");
    EXPECT_EQ(kt::file_text(target), body);
}

// The refused second call must not end, pause or unregister the first one. Once the server goes
// on, the first completes as if nothing had happened.
TEST_F(DownloadFixture, StalledBodyCanFinishAfterASecondCallWasRefused) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.body = body, .stall_at = 3000}});
    auto running = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    EXPECT_EQ(download().error(), "busy");
    server.release_stalls();
    EXPECT_EQ(outcome_text(running.get()), R"({"status":"Completed"})");
    EXPECT_EQ(kt::file_text(target), body);
}

TEST_F(DownloadFixture, DiscardDeletesOnlyThePlainNamedPartial) {
    EXPECT_TRUE(local_ai::discard_model_download(app, kFile).ok());  // nothing to discard
    kt::put_file(partial, "bytes");
    EXPECT_TRUE(local_ai::discard_model_download(app, kFile).ok());
    EXPECT_FALSE(fs::exists(partial));

    // This is the file that "../outside" would reach if the name were joined to the models folder
    // and ".part" added.
    kt::put_file(root / "data" / "outside.part", "keep");
    for (const char* name : {"../outside", "a/b", "a\\b", "c:d", "..", "."})
        EXPECT_EQ(local_ai::discard_model_download(app, name).error(), "invalid_input") << name;
    EXPECT_TRUE(fs::exists(root / "data" / "outside.part"));

    // A folder with something in it cannot be deleted as if it were a file, so the discard fails
    // and its content stays.
    kt::put_file(dir / "folder.part" / "inside", "x");
    EXPECT_EQ(local_ai::discard_model_download(app, "folder").error(), "storage_error");
    EXPECT_TRUE(any_log_contains("failed to discard partial download for folder: "));

    // When the app cannot name its data folder the error is "internal_error", apart from the
    // "storage_error" of a failed deletion.
    app.fail_folders(true);
    EXPECT_EQ(local_ai::discard_model_download(app, kFile).error(), "internal_error");
}

TEST_F(DownloadFixture, RemoveTakesOnlyCatalogueFilesAndNeverAFolder) {
    catalogue({"/m"});
    auto remove = [&](const std::string& name) { return local_ai::remove_model_file(app, name, options); };
    // Success has no value to show, so it is written as "null" to compare in the same way as an
    // error code.
    auto answer = [](const Status& s) { return s ? std::string("null") : s.error(); };

    // Names that are not plain or not in the catalogue touch nothing, not even the folder.
    for (const char* name : {"../test-model.bin", "a/test-model.bin", "", "..", "other.bin", "test-model.bin.part"})
        EXPECT_EQ(answer(remove(name)), "invalid_input") << name;
    EXPECT_FALSE(fs::exists(dir));

    EXPECT_EQ(answer(remove(kFile)), "null");  // absent

    // One call takes both the finished model and its partial.
    kt::put_file(target, "model");
    kt::put_file(partial, "part");
    EXPECT_EQ(answer(remove(kFile)), "null");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(partial));

    // With a folder in the model's place the removal must fail and leave the content alone; a
    // recursive delete would wipe it.
    kt::put_file(target / "inside", "x");
    EXPECT_EQ(answer(remove(kFile)), "storage_error");
    EXPECT_TRUE(fs::exists(target / "inside"));
    EXPECT_TRUE(any_log_contains("failed to remove model file test-model.bin: "));
    fs::remove_all(target);

    // The same holds for the partial's place, even when the model itself is an ordinary file.
    kt::put_file(target, "model");
    kt::put_file(partial / "inside", "x");
    EXPECT_EQ(answer(remove(kFile)), "storage_error");
    EXPECT_TRUE(fs::exists(partial / "inside"));
}

TEST_F(DownloadFixture, RemoveIsRefusedWhileTheFileDownloadsOrTheFolderMoves) {
    catalogue({"/m"});
    server.serve("/m", {kt::Reply{.body = body, .stall_at = 3000}});
    auto running = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    // The server has sent its first bytes; on a busy machine the ".part" appears a moment later.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(partial) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_EQ(local_ai::remove_model_file(app, kFile, options).error(), "busy");
    EXPECT_TRUE(fs::exists(partial));
    server.release_stalls();
    EXPECT_EQ(outcome_text(running.get()), R"({"status":"Completed"})");

    {
        // The claim stands for a running relocation and is given back when this block ends, which
        // lets the removal below succeed.
        auto claim = local_ai::RelocationClaim::try_acquire();
        ASSERT_TRUE(claim.has_value());
        EXPECT_EQ(local_ai::remove_model_file(app, kFile, options).error(), "busy");
        EXPECT_EQ(kt::file_text(target), body);
    }
    // While a removal runs it holds the file as a download would, so no move starts beside it;
    // once done both are free again.
    EXPECT_TRUE(local_ai::remove_model_file(app, kFile, options).ok());
    EXPECT_FALSE(fs::exists(target));
    // The claim taken here is a temporary and is released again at the end of the statement.
    EXPECT_TRUE(local_ai::RelocationClaim::try_acquire().has_value());
}

TEST(ModelDownloadTasks, BodiesRunOnTheBlockingPoolAndAnswerTheirTask) {
    kt::TempDir root;
    auto app = std::make_shared<kt::FakeApp>(root.path());
    // The finished file lets the download command complete without a network, and the remove
    // command at the end has a file to delete.
    kt::put_file(root / "data" / "models" / "upscaler-standard.bin", "model");
    kt::put_file(root / "data" / "models" / "upscaler-cleanup.bin.part", "partial");
    std::promise<std::pair<std::string, std::string>> answers;
    // The lambda captures nothing and takes all it needs as parameters. These live in the
    // coroutine's frame, while captures would be lost with the lambda object as soon as this
    // statement ends. The promise is passed by reference and must outlive the coroutine.
    runtime::spawn([](std::shared_ptr<kt::FakeApp> fake, std::promise<std::pair<std::string, std::string>>& out)
                     -> runtime::Task<void> {
        auto downloaded = co_await local_ai::download_model_file_command(fake, "upscaler-standard.bin");
        auto discarded = co_await local_ai::discard_model_download_command(fake, "upscaler-cleanup.bin");
        // Comes last, because the download above relies on this file being there.
        auto removed = co_await local_ai::remove_model_file_command(fake, "upscaler-standard.bin");
        out.set_value({outcome_text(downloaded), std::string(discarded ? "null" : discarded.error()) + "," +
                                                     (removed ? "null" : removed.error())});
    }(app, answers));
    auto future = answers.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<std::string, std::string>{R"({"status":"Completed"})", "null,null"}));
    EXPECT_FALSE(fs::exists(root / "data" / "models" / "upscaler-cleanup.bin.part"));
    EXPECT_FALSE(fs::exists(root / "data" / "models" / "upscaler-standard.bin"));
}
