/*
 * Runs HttpPlugin against HTTP servers on the loopback interface and checks both what the page is
 * answered and what the servers received. A request moves through a chain of commands: fetch
 * checks it and returns a request rid, fetch_send turns that into a response head with a new body
 * rid, and fetch_read_body is repeated until it answers null. fetch_cancel and fetch_cancel_body
 * end either stage early, and a rid that is used up or cancelled is reported as invalid. A test
 * must first build the plugin, mostly through allow, which sets the permitted origins and the time
 * budget.
 */
#include "framework/plugins/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "framework/capability.h"
#include "support/api_server.h"
#include "support/fake_responder.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"

namespace korvane::framework::plugins {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::AnswerLog;
using testing::LoopbackHttpServer;
using testing::Reply;

// Sent as the X-Korvane-Api-Key header. Tests look for this exact text in the requests the servers
// saw, and one checks that no captured log line contains it.
constexpr const char* kKey = "kv_secret-key-value-0123456789";

// Takes the length from the view and not from a terminator, so bytes after a NUL are encoded too.
// For example, "raw" becomes "cmF3".
std::string b64(std::string_view text) {
    return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Text that does not decode fails the test and gives an empty string, so the caller can go on
// without reading a missing value.
std::string unb64(const std::string& text) {
    auto bytes = base::base64_decode(text);
    EXPECT_TRUE(bytes.ok()) << text;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds the fetch payload. Headers go as a list of name and value pairs, which keeps their order;
// data is null for no body, otherwise Base64 text.
Json config(std::string method, std::string url, const Headers& headers = {}, Json data = nullptr) {
    Json list = Json::array();
    for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
    return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", list}, {"data", data}}}};
}

Json rid(const Json& value) { return {{"rid", value}}; }

// A port on which nothing listens.
int closed_port() {
    // The address leaves the port at 0, so the kernel picks a free one, and getsockname then reads
    // the number back. The socket is bound but never listens and is closed again, so a connection
    // to that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// An answer still to come.
struct Pending {
    std::shared_ptr<AnswerLog> log;

    // Blocks until the command is done with its invoke, then expects exactly one answer. An empty
    // list gives a default Answer, since front() would be undefined.
    Answer wait() const {
        EXPECT_TRUE(log->wait_released());
        auto answers = log->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Answer{} : answers.front();
    }
};

class HttpPluginTest : public ::testing::Test {
protected:
    // The scope of a test: the origins of the given URLs.
    void allow(const std::vector<std::string>& urls, std::chrono::milliseconds timeout = 0ms) {
        std::vector<framework::UrlOrigin> origins;
        // The URLs must parse, as the result is dereferenced unchecked. Only the origin is kept,
        // so allowing a.url("/") permits every path on that server.
        for (const auto& url : urls) origins.push_back(*framework::url_origin(url));
        HttpPluginOptions options;
        options.timeout = timeout;
        // The origins are captured by value because the check is stored in the plugin and runs
        // long after allow has returned.
        options.check_url = [origins](std::string_view url) -> Status {
            auto origin = framework::url_origin(url);
            if (origin && std::find(origins.begin(), origins.end(), *origin) != origins.end()) return {};
            return err("url not allowed on the configured scope: " + std::string(url));
        };
        // Replaces an earlier plugin, so a test that calls allow for each case starts each one
        // with a fresh instance.
        plugin = std::make_unique<HttpPlugin>(std::move(options));
    }

    // Starts a command without waiting for it, which lets a test act while the answer is still
    // outstanding.
    Pending start(const std::string& command, Json payload) {
        auto log = std::make_shared<AnswerLog>();
        {
            // The inner block ends the life of the local invoke before start returns, so this
            // function does not hold on to it while the command runs.
            auto invoke = testing::make_invoke("plugin:http|" + command, std::move(payload), log);
            EXPECT_TRUE(plugin->handle(command, std::move(invoke))) << command;
        }
        return {log};
    }
    Answer call(const std::string& command, Json payload) { return start(command, std::move(payload)).wait(); }
    Json ok(const std::string& command, Json payload) {
        auto a = call(command, std::move(payload));
        EXPECT_TRUE(a.ok) << command << ": " << a.error.dump();
        return a.ok ? Json::parse(a.json_text) : Json();
    }
    // Expects a failure and returns its text; an error that is not a string is returned as JSON,
    // so a mismatch stays readable.
    std::string fails(const std::string& command, Json payload) {
        auto a = call(command, std::move(payload));
        EXPECT_FALSE(a.ok) << command << ": " << a.json_text;
        return a.error.is_string() ? a.error.get<std::string>() : a.error.dump();
    }
    // fetch and fetch_send; the send's answer.
    Answer send(Json request) {
        // If fetch itself fails, ok has already marked the test as failed and id is null.
        Json id = ok("fetch", std::move(request));
        return call("fetch_send", rid(id));
    }

    // The bytes joined in arrival order, with the piece count and the largest piece for the tests
    // that check limits. An empty error means the body was read to its end.
    struct Body {
        std::string bytes;
        std::size_t pieces = 0;
        std::size_t largest_piece = 0;
        std::optional<std::string> error;  // the read that failed
    };
    // Reads a body piece by piece to its end (null) or to a failure.
    Body read_body(const Json& body_rid) {
        Body body;
        for (;;) {
            const Answer a = call("fetch_read_body", rid(body_rid));
            if (!a.ok) {
                // What was read before the failure stays in body, so a caller can see both the
                // bytes and the error.
                body.error = a.error.is_string() ? a.error.get<std::string>() : a.error.dump();
                return body;
            }
            const Json piece = Json::parse(a.json_text);
            // Null is the end mark and has to be tested before the conversion to a string. That is
            // also why an empty piece counts as a failure below: it would be neither data nor an
            // end.
            if (piece.is_null()) return body;
            const std::string bytes = unb64(piece.get<std::string>());
            EXPECT_FALSE(bytes.empty()) << "an empty piece";
            body.bytes += bytes;
            body.pieces += 1;
            body.largest_piece = std::max(body.largest_piece, bytes.size());
        }
    }

    // Two servers with different origins, for redirects from one to the other.
    LoopbackHttpServer a;
    LoopbackHttpServer b;
    // Null until a test builds it, so start and the helpers on top of it must not be used before
    // that.
    std::unique_ptr<HttpPlugin> plugin;
};

TEST_F(HttpPluginTest, StatusHeadersAndBodyRoundTripOffTheCallingThread) {
    // Starts before the plugin exists and at the lowest level, so its detailed lines are part of
    // the search for the key at the end.
    testing::LogCapture capture(base::LogLevel::Trace);
    allow({a.url("/")});
    std::string binary;
    // All 256 byte values, including NUL, so a step that treats the body as text would damage it.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    a.serve("/echo", {Reply{.body = binary, .status = 201, .headers = {{"X-Reply", "yes"}}}});

    const Json request_rid = ok("fetch", config("POST", a.url("/echo"),
                                                {{"Content-Type", "application/json"}, {"X-Korvane-Api-Key", kKey}},
                                                b64(R"({"a":1})")));
    const Answer sent = call("fetch_send", rid(request_rid));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    // The answer records the thread that gave it, which must not be the one that called the
    // plugin.
    EXPECT_NE(sent.thread, std::this_thread::get_id());
    const Json head = Json::parse(sent.json_text);
    EXPECT_EQ(head["status"], 201);
    EXPECT_EQ(head["statusText"], "Created");
    EXPECT_EQ(head["url"], a.url("/echo"));
    // The body gets a rid of its own; the request's rid is not reused.
    EXPECT_NE(head["rid"], request_rid);
    // The server sent X-Reply, but names reach the page in lower case. The pair is searched for
    // because the list may hold other headers as well.
    EXPECT_NE(std::find(head["headers"].begin(), head["headers"].end(), Json::array({"x-reply", "yes"})),
              head["headers"].end())
        << head["headers"].dump();
    const Body body = read_body(head["rid"]);
    EXPECT_EQ(body.bytes, binary);
    EXPECT_EQ(body.error, std::nullopt);

    auto seen = a.requests_to("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].header("x-korvane-api-key"), kKey);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");

    // Both rids are released: the request with its head, the body once its end was answered.
    EXPECT_EQ(fails("fetch_read_body", rid(head["rid"])), "resource id " + head["rid"].dump() + " is invalid");
    // The request rid was used up by the send, so the same request cannot be sent twice.
    EXPECT_EQ(fails("fetch_send", rid(request_rid)), "resource id " + request_rid.dump() + " is invalid");
    for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
}

TEST_F(HttpPluginTest, TheServerGetsTheMethodAndBodyThePageSent) {
    allow({a.url("/")});
    struct Case {
        const char* method;
        Headers headers;
        Json data;
        std::string body;
        std::optional<std::string> content_type;
    };
    // An absent content type must stay absent at the server. The PUT case claims a Content-Length
    // of 99 for five bytes; the server must see 5, the real size of "12345".
    const Case cases[] = {
        {"GET", Headers{}, nullptr, "", std::nullopt},
        // libcurl would label an untyped body a form; the page's request has no type.
        {"POST", Headers{}, b64("raw"), "raw", std::nullopt},
        {"PUT", {{"Content-Type", "text/plain"}, {"Content-Length", "99"}}, b64("12345"), "12345", "text/plain"},
        {"DELETE", Headers{}, nullptr, "", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path of its own for each case, so requests_to returns just the request of that case.
        const std::string path = "/m" + std::to_string(n++);
        a.serve(path, {Reply{.body = "ok"}});
        const Answer sent = send(config(c.method, a.url(path), c.headers, c.data));
        ASSERT_TRUE(sent.ok) << c.method << ": " << sent.error.dump();
        auto seen = a.requests_to(path);
        ASSERT_EQ(seen.size(), 1u) << c.method;
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].body, c.body) << c.method;
        EXPECT_EQ(seen[0].header("content-type"), c.content_type) << c.method;
        // libcurl can add an Expect header to uploads to ask for permission before the body; the
        // page sent none, so none may arrive.
        EXPECT_EQ(seen[0].header("expect"), std::nullopt) << c.method;
        if (!c.body.empty()) {
            EXPECT_EQ(seen[0].header("content-length"), std::to_string(c.body.size()));
        }
        // The body is not read here, so it is cancelled to give its rid back.
        ok("fetch_cancel_body", rid(Json::parse(sent.json_text)["rid"]));
    }
}

TEST_F(HttpPluginTest, RedirectHopsAreCheckedAndCredentialsStayWithTheirOrigin) {
    struct Case {
        const char* name;
        int status;
        bool other_origin;
        bool other_in_scope;
        const char* method;
        bool refused;
        const char* method_at_target;
        bool body_at_target;
    };
    // For the two codes that keep the request, 307 and 308, method and body arrive unchanged;
    // after a 303 the POST becomes a GET without a body. The refused case has no method at the
    // target because nothing arrives there.
    const Case cases[] = {
        {"302 on the same origin", 302, false, true, "GET", false, "GET", false},
        {"302 to another origin", 302, true, true, "GET", false, "GET", false},
        {"302 out of the scope", 302, true, false, "GET", true, "", false},
        {"303 turns a POST into a GET", 303, false, true, "POST", false, "GET", false},
        {"307 keeps a POST and its body across origins", 307, true, true, "POST", false, "POST", true},
        {"308 keeps a PUT on the same origin", 308, false, true, "PUT", false, "PUT", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scope is set for each case, since the same second server is permitted in some and
        // outside the scope in another.
        if (c.other_in_scope) allow({a.url("/"), b.url("/")});
        else allow({a.url("/")});
        LoopbackHttpServer& target = c.other_origin ? b : a;
        // Both names use the same number: the initialisers run in order, and n grows only after
        // the second, giving /from0 with /to0, then /from1 with /to1.
        const std::string from = "/from" + std::to_string(n), to = "/to" + std::to_string(n++);
        a.serve(from, {Reply{.status = c.status, .location = target.url(to)}});
        target.serve(to, {Reply{.body = "landed"}});
        // The string_view makes this compare characters; two plain const char pointers would be
        // compared as addresses.
        const bool has_body = std::string_view(c.method) != "GET";
        Headers headers = {{"X-Korvane-Api-Key", kKey}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"},
                           {"X-Other", "kept"}};
        if (has_body) headers.emplace_back("Content-Type", "text/plain");
        const Answer sent = send(config(c.method, a.url(from), headers, has_body ? Json(b64("data")) : Json()));

        if (c.refused) {
            // The refusal names the redirect target and not the URL the page asked for. The scope
            // is checked before the hop, so the target must have seen no request.
            EXPECT_EQ(sent.error, "url not allowed on the configured scope: " + target.url(to));
            EXPECT_TRUE(target.requests_to(to).empty());
            continue;
        }
        ASSERT_TRUE(sent.ok) << sent.error.dump();
        const Json head = Json::parse(sent.json_text);
        EXPECT_EQ(head["status"], 200);
        // The head reports where the request ended up after the redirect.
        EXPECT_EQ(head["url"], target.url(to));
        EXPECT_EQ(read_body(head["rid"]).bytes, "landed");
        auto seen = target.requests_to(to);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method_at_target);
        EXPECT_EQ(seen[0].body, c.body_at_target ? "data" : "");
        // The content type describes the body, so it goes when the body is dropped and stays when
        // the body is sent on.
        EXPECT_EQ(seen[0].header("content-type").has_value(), c.body_at_target);
        // The three credential headers arrive only when the target has the origin of the first
        // request. X-Other is no credential and arrives in every case that is followed.
        for (const char* credential : {"x-korvane-api-key", "authorization", "cookie"})
            EXPECT_EQ(seen[0].header(credential).has_value(), !c.other_origin) << credential;
        EXPECT_EQ(seen[0].header("x-other"), "kept");
    }
}

TEST_F(HttpPluginTest, TheKeyStaysDroppedWhenARedirectComesBackToItsOrigin) {
    allow({a.url("/"), b.url("/")});
    // The path is a, then b, then a again. The key is dropped on the hop to b, and coming back to
    // the first origin must not restore it.
    a.serve("/start", {Reply{.status = 302, .location = b.url("/via")}});
    b.serve("/via", {Reply{.status = 302, .location = a.url("/end")}});
    a.serve("/end", {Reply{.body = "end"}});
    const Answer sent = send(config("GET", a.url("/start"), {{"X-Korvane-Api-Key", kKey}}));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    ASSERT_EQ(a.requests_to("/start").size(), 1u);
    EXPECT_EQ(a.requests_to("/start")[0].header("x-korvane-api-key"), kKey);
    ASSERT_EQ(a.requests_to("/end").size(), 1u);
    // Comparing the target with the first origin alone would let the key through here; the drop
    // has to last for the rest of the chain.
    EXPECT_EQ(a.requests_to("/end")[0].header("x-korvane-api-key"), std::nullopt);
}

TEST_F(HttpPluginTest, ARedirectLoopEndsAfterTenHops) {
    allow({a.url("/")});
    // The path redirects to itself, so only the hop limit can end the request.
    a.serve("/loop", {Reply{.status = 302, .location = a.url("/loop")}});
    const Answer sent = send(config("GET", a.url("/loop")));
    ASSERT_FALSE(sent.ok);
    EXPECT_TRUE(sent.error.get<std::string>().starts_with("redirect: ")) << sent.error.dump();
    // The first request plus ten followed redirects make 11; the redirect answered to the eleventh
    // is not followed.
    EXPECT_EQ(a.requests_to("/loop").size(), 11u);
}

TEST_F(HttpPluginTest, FetchChecksTheProgramsScopeAndTheRequestItself) {
    // Built with default options, so the program's own scope applies and not one given by allow.
    // Nothing is sent in this test: fetch only checks the request and hands out a rid.
    plugin = std::make_unique<HttpPlugin>();
    struct Case {
        std::string url;
        std::string method;
        Headers headers;
        Json data;
        std::string error;  // empty: a request rid
    };
    const std::string scope = "url not allowed on the configured scope: ";
    const std::string api = "https://" + std::string(framework::kApiHost) + "/status";
    // Plain http is accepted for the web host but not for the API host, so scheme and host count
    // together. A host that merely begins with the API's name is refused, as the whole name must
    // match. Line breaks in a method or a header value are refused too, because they would end the
    // line and start another one in the request.
    const Case cases[] = {
        {api, "GET", Headers{}, nullptr, ""},
        {"http://" + std::string(framework::kWebHost) + "/pricing", "GET", Headers{}, nullptr, ""},
        {"http://" + std::string(framework::kApiHost) + "/status", "GET", Headers{}, nullptr,
         scope + "http://" + std::string(framework::kApiHost) + "/status"},
        // Plain http to the loopback test servers is not in the program's scope.
        {a.url("/x"), "GET", Headers{}, nullptr, scope + a.url("/x")},
        {"https://api.korvane.com.evil.test/", "GET", Headers{}, nullptr,
         scope + "https://api.korvane.com.evil.test/"},
        {"not a url", "GET", Headers{}, nullptr, scope + "not a url"},
        {api, "GET /x HTTP/1.1\r\n", Headers{}, nullptr, "builder: invalid HTTP method"},
        {api, "GET", {{"Bad Name", "v"}}, nullptr, "builder: invalid HTTP header name"},
        {api, "GET", {{"X-A", "v\r\nX-Injected: 1"}}, nullptr, "builder: failed to parse header value"},
        {api, "POST", Headers{}, "not base64!", "builder: request body: "},
    };
    for (const auto& c : cases) {
        const Answer answer = call("fetch", config(c.method, c.url, c.headers, c.data));
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << c.url << ": " << answer.error.dump();
            // An accepted request is answered with its rid as a plain unsigned number.
            EXPECT_TRUE(Json::parse(answer.json_text).is_number_unsigned()) << answer.json_text;
        } else {
            ASSERT_FALSE(answer.ok) << c.url;
            EXPECT_TRUE(answer.error.get<std::string>().starts_with(c.error)) << answer.error.dump();
        }
    }
    EXPECT_TRUE(fails("fetch", Json::object()).starts_with("invalid args `clientConfig` for command `fetch`"));
    // A config without a url is reported as an error of the whole clientConfig argument.
    EXPECT_TRUE(fails("fetch", {{"clientConfig", {{"method", "GET"}}}}).starts_with("invalid args `clientConfig`"));
}

TEST_F(HttpPluginTest, TransferFailuresAnswerTheirErrorText) {
    struct Case {
        const char* name;
        Reply reply;
        std::chrono::milliseconds timeout;
        bool dead_server;
        bool fails_in_body;
        const char* prefix;
    };
    const std::string large(200000, 'x');
    // The prefix tells the phase that failed, and fails_in_body tells which command reports it. In
    // the second case the head and 1000 bytes arrive in time, so the send succeeds and the 300 ms
    // run out during the reads: the budget covers the body as well as the head.
    const Case cases[] = {
        {"no head within the budget", Reply{.head_delay = 1500ms}, 200ms, false, false, "timeout: Operation timed out"},
        {"body slower than the budget", Reply{.body = large, .stall_at = 1000}, 300ms, false, true,
         "timeout: Operation timed out"},
        {"body cut short", Reply{.body = "0123456789", .short_by = 4}, 0ms, false, true, "body: "},
        {"refused connection", Reply{}, 0ms, true, false, "connect: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/e" + std::to_string(n++);
        a.serve(path, {c.reply});
        const std::string url =
            c.dead_server ? "http://127.0.0.1:" + std::to_string(closed_port()) + path : a.url(path);
        // Called for each case, as both the time budget and the origin change; the closed port is
        // an origin of its own.
        allow({url}, c.timeout);
        const Answer sent = send(config("GET", url));
        std::string error;
        if (c.fails_in_body) {
            ASSERT_TRUE(sent.ok) << sent.error.dump();
            // Pieces that arrived before the failure may come first; the failure follows.
            error = read_body(Json::parse(sent.json_text)["rid"]).error.value_or("no failure");
        } else {
            ASSERT_FALSE(sent.ok) << sent.json_text;
            error = sent.error.get<std::string>();
        }
        EXPECT_TRUE(error.starts_with(c.prefix)) << error;
        if (c.dead_server) {
            // A refused connection must name the address it tried.
            EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
        }
    }
    // The reply that stalled is still held back by the server, although the plugin gave up on it
    // long ago.
    a.release_stalls();
}

TEST_F(HttpPluginTest, AReadAnswersWhatHasArrivedAndWaitsForMore) {
    allow({a.url("/")});
    const std::string large(300000, 'y');
    // The server sends 5000 bytes and holds the other 295000 back until release_stalls.
    a.serve("/slow", {Reply{.body = large, .stall_at = 5000}});
    const Answer sent = send(config("GET", a.url("/slow")));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    const Json body_rid = Json::parse(sent.json_text)["rid"];
    // Makes sure the server has reached the stall before the reads begin.
    ASSERT_TRUE(a.wait_for_stalls(1));
    // Everything before the stall is read while the server holds the rest back.
    std::string got;
    while (got.size() < 5000) got += unb64(ok("fetch_read_body", rid(body_rid)).get<std::string>());
    // The loop stops at 5000 or more, so the exact count shows that nothing from beyond the stall
    // was delivered.
    EXPECT_EQ(got.size(), 5000u);
    // All that had arrived is consumed, so this read has nothing to answer with and must wait.
    const Pending next = start("fetch_read_body", rid(body_rid));
    EXPECT_TRUE(next.log->answers().empty());
    // A second read while one waits is refused; the waiting one goes on.
    EXPECT_EQ(fails("fetch_read_body", rid(body_rid)), "body: a read of this body is already waiting");
    a.release_stalls();
    const Answer piece = next.wait();
    ASSERT_TRUE(piece.ok) << piece.error.dump();
    // Pieces are joined in the order they were answered: the early ones, the one that waited, then
    // the rest. The total must equal what the server served.
    got += unb64(Json::parse(piece.json_text).get<std::string>());
    const Body rest = read_body(body_rid);
    EXPECT_EQ(rest.error, std::nullopt);
    EXPECT_EQ(got + rest.bytes, large);
}

TEST_F(HttpPluginTest, AnEmptyBodyEndsAtTheFirstRead) {
    allow({a.url("/")});
    a.serve("/empty", {Reply{.body = ""}});
    const Answer sent = send(config("GET", a.url("/empty")));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    const Json body_rid = Json::parse(sent.json_text)["rid"];
    // The first read answers null, the end mark, and not an empty string. That answer releases the
    // rid, so the next read is an error.
    EXPECT_EQ(ok("fetch_read_body", rid(body_rid)), Json());
    EXPECT_EQ(fails("fetch_read_body", rid(body_rid)), "resource id " + body_rid.dump() + " is invalid");
}

// A byte pattern that shows a piece out of place.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // Takes eight bits from the middle of the product, so neighbouring bytes differ irregularly:
    // the first three are 0, 187 and 119. A swapped or repeated piece would then not match.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

TEST_F(HttpPluginTest, AHugeBodyComesInOrderInPiecesWhileTheUnreadPartStaysWithinItsBound) {
    allow({a.url("/")});
    // Three times what may be held unread: the transfer must pause and resume more than once.
    const std::string huge = pattern(3 * kBodyBufferBytes);
    a.serve("/huge", {Reply{.body = huge, .chunk = 256 * 1024}});
    const Answer sent = send(config("GET", a.url("/huge")));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    // Nobody reads: the transfer fills the bound and pauses there.
    for (int i = 0; i < 1000 && plugin->most_body_bytes_held() + 64 * 1024 < kBodyBufferBytes; ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above waits up to ten seconds for the buffer to fill. Coming within 64 KiB of the
    // bound is enough, since the transfer may pause before it reaches the bound exactly.
    ASSERT_GE(plugin->most_body_bytes_held() + 64 * 1024, kBodyBufferBytes);
    // Reading makes room again, so the paused transfer has to resume for the body to reach its
    // end.
    const Body body = read_body(Json::parse(sent.json_text)["rid"]);
    EXPECT_EQ(body.error, std::nullopt);
    ASSERT_EQ(body.bytes.size(), huge.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies in full.
    EXPECT_TRUE(body.bytes == huge) << "the pieces came out of order";
    EXPECT_LE(body.largest_piece, kBodyPieceBytes);
    // Follows from the size limit: with no piece above kBodyPieceBytes, it takes at least this
    // many to carry the whole body.
    EXPECT_GE(body.pieces, huge.size() / kBodyPieceBytes);
    // The value is the highest ever held, so checking it at the end covers the refills during
    // reading as well as the first fill.
    EXPECT_LE(plugin->most_body_bytes_held(), kBodyBufferBytes);
}

TEST_F(HttpPluginTest, CancellingABodyMidTransferEndsTheConnection) {
    // The body is 1 << 30 bytes, 1073741824 in all, far more than may be buffered, so the transfer
    // is still running when it is cancelled.
    testing::ApiServer server({{"routes", {{"/endless", {{"bytes", 1 << 30}, {"fill", "x"}}}}}});
    ASSERT_TRUE(server.ok()) << server.error();
    allow({server.url("/")});
    const Answer sent = send(config("GET", server.url("/endless")));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    const Json body_rid = Json::parse(sent.json_text)["rid"];
    // One piece with content proves that the body is under way before the cancel.
    EXPECT_FALSE(unb64(ok("fetch_read_body", rid(body_rid)).get<std::string>()).empty());
    EXPECT_EQ(ok("fetch_cancel_body", rid(body_rid)), Json());
    // The server sees the connection go before it has sent its gigabyte.
    std::string outcome;
    for (int i = 0; i < 1000 && outcome.empty(); ++i) {
        const auto requests = server.requests();
        // The outcome is not a string until the server has finished with the request, so the loop
        // polls for it, for about ten seconds at most.
        if (requests.is_array() && !requests.empty() && requests.back()["outcome"].is_string())
            outcome = requests.back()["outcome"].get<std::string>();
        if (outcome.empty()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(outcome, "aborted");
    EXPECT_LE(plugin->most_body_bytes_held(), kBodyBufferBytes);
    EXPECT_EQ(fails("fetch_read_body", rid(body_rid)), "resource id " + body_rid.dump() + " is invalid");
}

TEST_F(HttpPluginTest, CancelStopsARequestOrABodyMidTransferAndReleasesIt) {
    allow({a.url("/")});
    // Before the head: the server holds its answer back.
    a.serve("/held", {Reply{.body = "late", .head_delay = 2000ms}});
    // Only registers the request; the server sees it after fetch_send.
    const Json request_rid = ok("fetch", config("GET", a.url("/held")));
    const Pending sending = start("fetch_send", rid(request_rid));
    for (int i = 0; i < 200 && a.requests_to("/held").empty(); ++i) std::this_thread::sleep_for(10ms);
    // The request must have reached the server before the cancel, otherwise this would test the
    // unsent case at the end instead. The head is delayed by two seconds, which leaves the send
    // pending meanwhile.
    ASSERT_EQ(a.requests_to("/held").size(), 1u);
    EXPECT_EQ(ok("fetch_cancel", rid(request_rid)), Json());
    // The cancelled send is not left hanging: it gets an error as its one answer, separate from
    // the null that answers the cancel.
    EXPECT_EQ(sending.wait().error, "request: cancelled");
    EXPECT_EQ(fails("fetch_cancel", rid(request_rid)), "resource id " + request_rid.dump() + " is invalid");

    // In the body: the read waiting for it is answered at once.
    a.serve("/stalled", {Reply{.body = std::string(300000, 'z'), .stall_at = 1000}});
    const Answer sent = send(config("GET", a.url("/stalled")));
    ASSERT_TRUE(sent.ok) << sent.error.dump();
    const Json body_rid = Json::parse(sent.json_text)["rid"];
    ASSERT_TRUE(a.wait_for_stalls(1));
    // Drains the 1000 bytes sent before the stall, so the next read finds nothing and has to wait.
    for (std::size_t got = 0; got < 1000;) got += unb64(ok("fetch_read_body", rid(body_rid)).get<std::string>()).size();
    const Pending reading = start("fetch_read_body", rid(body_rid));
    EXPECT_EQ(ok("fetch_cancel_body", rid(body_rid)), Json());
    // The server is still holding the rest back, so this answer can come only from the cancel and
    // not from new data.
    EXPECT_EQ(reading.wait().error, "body: cancelled");
    EXPECT_EQ(fails("fetch_read_body", rid(body_rid)), "resource id " + body_rid.dump() + " is invalid");
    a.release_stalls();

    // A request cancelled before it was sent cannot be sent.
    const Json unsent = ok("fetch", config("GET", a.url("/held")));
    // Cancelling releases the rid at once, so the later send finds no request behind it.
    ok("fetch_cancel", rid(unsent));
    EXPECT_EQ(fails("fetch_send", rid(unsent)), "resource id " + unsent.dump() + " is invalid");
}

}  // namespace
}  // namespace korvane::framework::plugins
