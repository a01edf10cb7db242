#include "updater/handshake.h"

#include <gtest/gtest.h>

#include "net/http_error.h"
#include "support/api_server.h"
#include "support/block_on.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kt = korvane::testing;
namespace ku = korvane::updater;
using namespace korvane;
using namespace std::chrono_literals;
using korvane::base::LogLevel;

namespace {

// Member order matters: `app` is built on the path of `root`, and `base` comes last so that the
// environment is restored before the server goes away.
struct Handshake : ::testing::Test {
    kt::TempDir root;
    std::shared_ptr<kt::FakeApp> app = std::make_shared<kt::FakeApp>(root.path());
    kt::LogCapture logs;
    std::atomic<bool> first{true};
    kt::ApiServer server;
    std::optional<kt::ScopedEnv> base;

    // A fatal failure here makes gtest skip the test body, so no test runs without its server.
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        point_at(server.origin());
    }
    void point_at(const std::string& url) {
        // The earlier override is undone first, so the new one remembers the value from before the
        // test and not the previous address.
        base.reset();
        base.emplace(ku::kBaseUrlVariable, url.c_str());
    }
    // Short timings keep the tests that use up all three attempts to a few seconds. The launch
    // flag is the fixture's own, so each test starts with it set. An empty `id` plays an
    // installation without one.
    ku::HandshakeOptions options(std::optional<std::string> id = "9b2f4c1e-7d3a-4e8b-a1c5-2f6e8d9b0a17") {
        ku::HandshakeOptions o;
        o.request_timeout = 700ms;
        o.retry_unit = 20ms;
        o.first_launch = &first;
        o.install_id = std::move(id);
        return o;
    }
    Result<ku::StatusResponse> fetch(ku::HandshakeOptions o) { return kt::block_on(ku::fetch_update_status(app, o)); }
    Result<ku::StatusResponse> fetch() { return fetch(options()); }
    // A failed assertion leaves only this helper; the calling test carries on.
    void answer(const kt::ApiJson& route) { ASSERT_TRUE(server.patch_scenario({{"routes", {{"GET /status", route}}}})); }
    // Filtered by target and level, so that lines logged by other parts cannot upset the counts.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : logs.lines())
            if (line.target == "app_lib::updater" && line.level == LogLevel::Warn) out.push_back(line.message);
        return out;
    }
    // Compares only the start, because the rest of a message can carry error detail that the tests
    // do not fix.
    bool warned_starting(std::string_view start) const {
        for (const auto& w : warnings())
            if (w.starts_with(start)) return true;
        return false;
    }
};

}  // namespace

TEST_F(Handshake, QueryReportsTheInstallationAndOnlyTheFirstHandshakeIsALaunch) {
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(fetch(options(std::string())));
    // The handshakes clear the flag through the pointer in their options.
    EXPECT_FALSE(first.load());
    auto requests = server.requests("GET /status");
    ASSERT_EQ(requests.size(), 3u);
    const std::string id = "install_id=9b2f4c1e-7d3a-4e8b-a1c5-2f6e8d9b0a17";
    EXPECT_EQ(requests[0]["query"], "app_version=1.9.5&" + id + "&platform=linux&launch=1");
    EXPECT_EQ(requests[1]["query"], "app_version=1.9.5&" + id + "&platform=linux&launch=0");
    // An empty id drops the platform and launch fields as well, leaving the version alone.
    EXPECT_EQ(requests[2]["query"], "app_version=1.9.5");
    EXPECT_TRUE(warnings().empty());

    // Without an id the flag is still taken, so a later handshake with an id is no launch.
    first = true;
    ASSERT_TRUE(fetch(options(std::string())));
    ASSERT_TRUE(fetch());
    // The journal was not cleared: three requests came before and two since, so index 4 is the
    // latest.
    EXPECT_EQ(server.requests("GET /status")[4]["query"], "app_version=1.9.5&" + id + "&platform=linux&launch=0");
}

TEST_F(Handshake, TheBaseIsReadEachTimeAndUsedVerbatim) {
    // The path is appended without tidying the base, so a trailing slash yields "//status".
    point_at(server.origin() + "/");
    EXPECT_EQ(fetch().error(), "server_error");  // "//status" is no route of the server
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "//status");
    // Dropping the override brings back the variable as it was before the test, so the default
    // shows only if the surrounding environment does not set another address.
    base.reset();
    EXPECT_EQ(ku::api_base_url(), "https://api.korvane.com");
}

TEST_F(Handshake, TheReplyReachesTheInterfaceInItsKeyOrder) {
    ASSERT_TRUE(server.patch_scenario({{"status", {{"account_required", true}}},
                                      {"update", {{"status", "update_required"}, {"latest_version", "2.1.0"}}}}));
    auto check = kt::block_on(ku::check_for_app_update_with(app, options()));
    ASSERT_TRUE(check) << check.error();
    // Compares the dumped text and not parsed objects, so the order of the keys counts too. Fields
    // the scenario leaves out must still appear with their empty values.
    EXPECT_EQ(to_json(*check).dump(),
              R"({"status":"update_required","latestVersion":"2.1.0","mandatory":false,"notes":"","migrationUrl":"",)"
              R"("accountRequired":true,"announcements":[]})");
}

TEST_F(Handshake, NoResponseIsTriedThreeTimesThenNetworkError) {
    answer("hang");
    const auto started = std::chrono::steady_clock::now();
    auto check = kt::block_on(ku::check_for_app_update_with(app, options()));
    EXPECT_EQ(check.error(), "network_error");
    // Three timeouts of 700 ms and at least three wait units of 20 ms make 2160 ms. There is only
    // a lower bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 700ms + 3 * 20ms);
    auto w = warnings();
    // One warning for each attempt and a last one for giving up.
    ASSERT_EQ(w.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w[i].starts_with(fmt::format("app update handshake attempt {}/3 failed (timeout: ", i + 1))) << w[i];
    EXPECT_TRUE(w[3].starts_with("app update handshake gave up after 3 attempts (timeout: ")) << w[3];
    EXPECT_EQ(server.requests("GET /status").size(), 3u);
}

TEST_F(Handshake, AnErrorStatusIsOneRequestAndServerError) {
    for (int status : {404, 500, 503}) {
        logs.clear();
        // Journal and log are emptied for each status, so the counts of one below belong to this
        // round alone.
        ASSERT_TRUE(server.clear_journal());
        answer({{"status", status}});
        EXPECT_EQ(fetch().error(), "server_error");
        EXPECT_EQ(server.requests("GET /status").size(), 1u);
        EXPECT_EQ(warnings(), std::vector<std::string>{"app update handshake returned HTTP " + net::http_status_text(status)});
    }
    // The loop builds its expected text with `http_status_text`; this spells one out in full. Only
    // the last status, 503, is still in the log.
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "app update handshake returned HTTP 503 Service Unavailable"));
}

TEST_F(Handshake, ABodyThatCannotBeReadIsNotRetried) {
    // The reply begins and then stalls. That gives the same error code as no reply at all, but
    // ends the handshake after one request.
    answer({{"body", R"({"account_required":true})"}, {"stallAfter", 5}});
    EXPECT_EQ(fetch().error(), "network_error");
    EXPECT_EQ(server.requests("GET /status").size(), 1u);
    EXPECT_TRUE(warned_starting("failed to read app update handshake response body: ")) << ::testing::PrintToString(warnings());
}

TEST_F(Handshake, BodiesAreDecodedAsABrowserWouldAndThenRead) {
    const std::string json = R"({"announcements":[{"id":"é","title":{"fr":"Café ✓"}}]})";
    struct Case {
        const char* name;
        kt::ApiJson answer;
        std::string result;  // the first announcement's id and title, or the error code
        std::string warning;  // the start of the one warning, or empty
    };
    // A byte order mark outranks the charset label, and a latin1 label is read as windows-1252,
    // whose case leaves out the check mark because that encoding lacks it. The 2 MiB of blanks
    // fails while being read, before parsing, yet gives server_error where a stalled body gives
    // network_error.
    const Case cases[] = {
        {"UTF-16LE with a BOM under a UTF-8 label",
         {{"body", json}, {"encoding", "utf-16le-bom"}, {"headers", {{"Content-Type", "application/json; charset=utf-8"}}}},
         "é Café ✓", ""},
        {"UTF-8 with a BOM", {{"body", json}, {"encoding", "utf-8-bom"}}, "é Café ✓", ""},
        {"windows-1252 by its label",
         {{"body", R"({"announcements":[{"id":"é","title":{"fr":"Café"}}]})"}, {"encoding", "windows-1252"},
          {"headers", {{"Content-Type", "application/json; charset=latin1"}}}},
         "é Café", ""},
        {"HTML", {{"body", "<html><body>down</body></html>"}, {"headers", {{"Content-Type", "text/html"}}}},
         "server_error", "failed to parse app update handshake response: "},
        {"wrong types", {{"json", {{"account_required", "yes"}}}}, "server_error",
         "failed to parse app update handshake response: invalid type"},
        {"2 MiB", {{"bytes", 2 << 20}, {"fill", " "}}, "server_error",
         "failed to read app update handshake response body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        answer(c.answer);
        auto read = fetch();
        std::string result = read ? read->announcements.at(0).id + " " + read->announcements.at(0).title.at(0).second
                                  : read.error();
        EXPECT_EQ(result, c.result);
        if (c.warning.empty()) EXPECT_TRUE(warnings().empty());
        else EXPECT_TRUE(warned_starting(c.warning)) << ::testing::PrintToString(warnings());
    }
}

TEST_F(Handshake, UnusableBasesAndHopsFailEveryAttempt) {
    kt::ApiServer other;
    ASSERT_TRUE(other.ok()) << other.error();
    std::string refused;
    {
        // Started only to obtain an address; the server is gone at the end of this block, so
        // connecting there is refused.
        kt::ApiServer gone;
        ASSERT_TRUE(gone.ok());
        refused = gone.origin();
    }
    struct Case {
        std::string base;
        kt::ApiJson route;  // the status answer of the stand-in, or null
        std::string kind;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:21", nullptr, "builder: "},
        {"http://example.invalid", nullptr, "builder: "},
        {"file:///etc", nullptr, "builder: "},
        {"not a url", nullptr, "builder"},
        {refused, nullptr, "connect: "},
        // A redirect may lead to https only: the second stand-in is plain http.
        {server.origin(), {{"redirect", other.origin()}}, "redirect: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        logs.clear();
        point_at(c.base);
        if (!c.route.is_null()) answer(c.route);
        EXPECT_EQ(fetch().error(), "network_error");
        auto w = warnings();
        // Even an address that can never work goes through all three attempts, then the closing
        // warning.
        ASSERT_EQ(w.size(), 4u) << ::testing::PrintToString(w);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(w[i].starts_with(fmt::format("app update handshake attempt {}/3 failed ({}", i + 1, c.kind))) << w[i];
    }
    EXPECT_EQ(server.requests("GET /status").size(), 3u);
    // The redirect is refused before its target is contacted.
    EXPECT_TRUE(other.requests().empty());
}
