// The display-free half of the IPC bridge: who may call, answering exactly once, dropping
// calls at reload, routing to plugins and the command handler, and the events plugin.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "base/json.h"
#include "framework/bridge_core.h"
#include "framework/events.h"
#include "support/log_capture.h"

namespace korvane::framework {
namespace {

// One answer as the call table handed it over. The text is an owned copy because the callback
// receives only a view.
struct Sent {
    bool ok;
    std::string text;
};

// Posts run when the test pumps them, as the main loop would.
struct MainQueue {
    std::mutex lock;
    std::vector<std::function<void()>> jobs;
    // The returned function keeps a pointer to this queue, so the queue must outlive whatever
    // posts through it. Workers may call it, hence the lock.
    PostToMain post() {
        return [this](std::function<void()> fn) {
            std::lock_guard guard(lock);
            jobs.push_back(std::move(fn));
        };
    }
    // Takes the whole list under the lock and runs it after letting go, so a job may post again
    // without deadlock; what it posts waits for the next pump.
    void pump() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard guard(lock);
            now.swap(jobs);
        }
        for (auto& job : now) job();
    }
};

TEST(Caller, OnlyAppOriginPagesWithTheLaunchKeyMayCall) {
    const std::string key = new_invoke_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_NE(key, new_invoke_key());
    // refuse_caller gives the refusal text, or nothing when the page may call, so false here means
    // accepted.
    EXPECT_FALSE(refuse_caller(key, key, "app://localhost/index.html"));
    EXPECT_FALSE(refuse_caller(key, key, "app://localhost"));
    // An empty key, one a character short, and one of full length with only its last character
    // changed, chosen to differ whatever the random key ends in. The last case has both sides
    // empty: they are equal, yet the call must still be refused.
    const std::tuple<std::string, std::string, const char*> refused[] = {
        {key, "", "IPC call refused: missing or wrong invoke key"},
        {key, key.substr(0, 63), "IPC call refused: missing or wrong invoke key"},
        {key, key.substr(0, 63) + (key.back() == 'a' ? "b" : "a"), "IPC call refused: missing or wrong invoke key"},
        {"", "", "IPC call refused: missing or wrong invoke key"},
    };
    for (const auto& [expected, given, text] : refused)
        EXPECT_EQ(refuse_caller(expected, given, "app://localhost/index.html"), text);
    // Tried with the right key, so the page's address alone causes the refusal. Several of these
    // merely begin like the app origin.
    for (const char* page : {"app://localhost.evil/x", "app://evil/index.html", "https://localhost/", "about:blank",
                             "file:///index.html", "app://localhostx", ""})
        EXPECT_EQ(refuse_caller(key, key, page), "IPC call refused: the page is not of the app origin") << page;
}

// The arguments text `{"<key>":[[…]]}` nested `depth` levels in all.
std::string nested_arguments(std::string_view key, std::size_t depth, std::string_view before = "") {
    // The object itself is one level, so depth - 1 arrays follow: key v and depth 3 give
    // {"v":[[]]}. depth must be at least 1, or the subtraction wraps around. Text passed in before
    // has to bring its own trailing comma.
    return "{" + std::string(before) + "\"" + std::string(key) + "\":" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

TEST(Caller, ArgumentsNestedPastTheBoundAreRefusedBeforeRouting) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    const std::string too_deep = "IPC call refused: the arguments are nested deeper than 512 levels";
    const Case cases[] = {
        {"", std::nullopt},
        {nested_arguments("v", 254), std::nullopt},  // 512 characters, as many as the bound
        {nested_arguments("value", 512), std::nullopt},
        {nested_arguments("value", 513), too_deep},
        {nested_arguments("value", 100'000), too_deep},
        {"{\"value\":", "IPC call refused: the arguments are not valid JSON"},
    };
    // Five characters of opening, 253 brackets each way and the closing brace make 5 + 506 + 1 =
    // 512, which pins the claim made beside the case.
    EXPECT_EQ(nested_arguments("v", 254).size(), 512u);
    for (const auto& c : cases) {
        auto parsed = parse_call_arguments(c.text);
        // Failures print the length, as the deepest text runs to some 200000 characters.
        EXPECT_EQ(parsed.ok(), !c.error) << c.text.size();
        if (c.error && !parsed.ok()) {
            EXPECT_EQ(parsed.error(), *c.error);
        }
    }
    // A default view has a null data pointer as well as no length; both must read as an empty
    // object.
    EXPECT_EQ(*parse_call_arguments(std::string_view()), Json::object());
}

// Both readings of the arguments: of a view, and of a text whose buffer the last long string takes.
Result<Json> parsed_as_view(const std::string& text) { return parse_call_arguments(std::string_view(text)); }
// Passes a fresh copy, so that its buffer can be taken while the caller's text stays whole for the
// comparison afterwards.
Result<Json> parsed_as_owned(const std::string& text) { return parse_call_arguments(std::string(text)); }
using Reading = Result<Json> (*)(const std::string&);
// The tests below run each text through both readings, since the two must agree on values and on
// refusals.
constexpr Reading kReadings[] = {parsed_as_view, parsed_as_owned};

// A NUL byte ends the text for the JSON reader, which would then take what stands before it as
// the whole arguments: refused wherever it stands, in short texts and in ones with long strings.
TEST(Caller, ArgumentsHoldingANulByteAreRefused) {
    using namespace std::string_literals;
    const std::string b64(5000, 'Q');
    // The s suffix keeps the bytes after the NUL; a string made from a plain literal would end at
    // it and the case would test nothing.
    const std::string texts[] = {
        "{}\0"s,
        "{}\0{\"junk\":1}"s,
        "{\"a\":1}\0 trailing"s,
        "{\"imageBase64\":\""s + b64 + "\"}\0x"s,
        "{\"imageBase64\":\""s + b64 + "\0\"}"s,
    };
    for (const Reading read : kReadings)
        for (const auto& text : texts) {
            auto parsed = read(text);
            // Must stop here on success, because error() is read next.
            ASSERT_FALSE(parsed.ok()) << text.size();
            EXPECT_EQ(parsed.error(), "IPC call refused: the arguments are not valid JSON");
        }
}

// Arguments holding long strings (an image's Base64) read to the very value, or the very
// refusal, that the JSON reader gives for the whole text: strings in every position, keys
// among them, escapes, multi-byte UTF-8, repeated keys, and texts the reader refuses; read from
// a view and from a text of their own alike.
TEST(Caller, LongStringArgumentsReadAsTheWholeTextDoes) {
    const std::string b64 = std::string(5000, 'Q') + "UJD+/=";
    // Sequences of two, three and four bytes stand in the middle of a long string, so handling
    // that splits or miscounts them would show.
    const std::string utf8 = std::string(3000, 'a') + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + std::string(3000, 'z');
    // The doubled backslashes leave JSON escapes in the text, which the reader has to decode to a
    // newline, a quote, an accented letter and a backslash.
    const std::string escaped = std::string(4100, 'e') + "\\n\\\"\\u00e9\\\\" + std::string(10, 'f');
    // The integers in the fourth text are the largest unsigned and the smallest signed 64-bit
    // values, so they must keep their exact value beside long strings. In the fifth, the repeated
    // key must resolve as it does when the whole text is parsed.
    const std::string valid[] = {
        "{\"imageBase64\":\"" + b64 + "\"}",
        "{\"a\":1,\"imageBase64\":\"" + b64 + "\",\"b\":[true,null,-1.5e3,\"x\"],\"c\":\"" + utf8 + "\"}",
        "{\"" + b64 + "\":\"" + b64 + "\",\"k\":\"" + escaped + "\"}",
        " [ \"" + b64 + "\" , {\"n\": [\"" + utf8 + "\", 18446744073709551615, -9223372036854775808]}, \"short\" ] ",
        "{\"same\":\"" + b64 + "\",\"other\":2,\"same\":\"" + utf8 + "\"}",
        "\"" + b64 + "\"",
    };
    for (const Reading read : kReadings)
        for (const auto& text : valid) {
            auto parsed = read(text);
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            const Json whole = Json::parse(text);
            EXPECT_EQ(*parsed, whole);
            // Compares the written form too, since a whole number and a floating one can compare
            // equal yet print differently.
            EXPECT_EQ(parsed->dump(), whole.dump());
        }
    const std::string invalid = "IPC call refused: the arguments are not valid JSON";
    const std::string refused[] = {
        "{\"imageBase64\":\"" + b64 + "\"",                                   // object left open
        "{\"imageBase64\":\"" + b64,                                          // string left open
        "{\"imageBase64\":\"" + b64 + "\"} x",                                 // text after the value
        "{\"imageBase64\":\"" + b64 + "\x01\"}",                               // a control character
        "{\"imageBase64\":\"" + b64 + "\xc3\x28\"}",                           // malformed UTF-8
        "{\"imageBase64\":\"" + b64 + "\xed\xa0\x80\"}",                       // an encoded surrogate
        "{\"imageBase64\" \"" + b64 + "\"}",                                   // no colon
        "{\"imageBase64\":\"" + b64 + "\",}",                                  // trailing comma
        "{\"imageBase64\":\"" + b64 + "\\",                                  // escape at the very end
    };
    for (const Reading read : kReadings)
        for (const auto& text : refused) {
            auto parsed = read(text);
            // Prints only the last eight characters, which is where these texts differ; the rest
            // is thousands of identical letters.
            ASSERT_FALSE(parsed.ok()) << text.substr(text.size() - 8);
            EXPECT_EQ(parsed.error(), invalid);
            // Checks the test data itself: the plain reader, told not to throw, must refuse the
            // same text.
            EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded());
        }
    // The object and 512 arrays make 513 levels, one past the bound, so the depth must still be
    // counted when a long string stands beside the nesting.
    const std::string deep = "{\"imageBase64\":\"" + b64 + "\",\"v\":" + std::string(512, '[') + std::string(512, ']') + "}";
    auto parsed = parse_call_arguments(deep);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "IPC call refused: the arguments are nested deeper than 512 levels");
}

TEST(Caller, NavigationStaysOnTheAppOrigin) {
    // The about: pages may be navigated to, although about:blank is refused as a caller above:
    // showing a page and letting it call are separate decisions.
    for (const char* ok : {"app://localhost/index.html?window=capture-overlay", "app://localhost/", "about:blank",
                           "about:srcdoc"})
        EXPECT_TRUE(navigation_allowed(ok)) << ok;
    // In the address with an @, localhost is only user information and the host is what follows.
    // In the blob address the scheme is blob, whatever origin is written inside it.
    for (const char* no : {"https://example.com/", "http://127.0.0.1:8080/", "file:///etc/passwd", "app://other/",
                           "app://localhost@evil.com/", "javascript:alert(1)", "data:text/html,x", "blob:app://localhost/1"})
        EXPECT_FALSE(navigation_allowed(no)) << no;
}

TEST(Scripts, TheKeyLivesInAClosureAndEventsAreSafeScriptText) {
    const std::string script = bridge_user_script("k3y");
    EXPECT_NE(script.find("const key = \"k3y\";"), std::string::npos);
    EXPECT_NE(script.find("\"X-Korvane-Invoke-Key\": key"), std::string::npos);
    EXPECT_NE(script.find("app://localhost/__korvane_ipc__/"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
    // JSON allows U+2028 inside a string, but older JavaScript treats it as a line end there, so
    // it must come out escaped. 7 is the handler number passed to deliver.
    const std::string delivery = event_delivery_script(7, "ping", Json("a\u2028b</script>\""));
    EXPECT_EQ(delivery,
              "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.deliver(7,{\"event\":\"ping\",\"payload\":"
              "\"a\\u2028b</script>\\\"\"});");
    // The first character carries success or failure and the rest is the JSON text unchanged, so
    // the page can split the reply without parsing a wrapper.
    EXPECT_EQ(encode_reply(true, "{\"a\":1}"), "1{\"a\":1}");
    EXPECT_EQ(encode_reply(false, "\"no\""), "0\"no\"");
}

class ResponderTest : public ::testing::Test {
protected:
    // Registers a send callback under a ticket and gives the ticket to a responder. An answer then
    // goes from the responder to the queue, and on pump through the table into sent.
    std::unique_ptr<BridgeResponder> call(std::string command = "cmd") {
        CallTicket ticket = table->add([this](bool ok, std::string_view text) { sent.push_back({ok, std::string(text)}); });
        return std::make_unique<BridgeResponder>(table, ticket, std::move(command), queue.post());
    }
    // Mind the two resets: table->reset() drops the pending calls as a reload does, while
    // table.reset() lets go of the table itself.
    std::shared_ptr<CallTable> table = std::make_shared<CallTable>();
    MainQueue queue;
    std::vector<Sent> sent;
};

TEST_F(ResponderTest, AnswersOnceOnTheMainThreadAndLogsASecondAnswer) {
    // Set up before the worker starts, so it is there when the second answer is logged.
    testing::LogCapture log;
    auto responder = call("save_logs");
    // Both answers come from one thread, which fixes their order: the resolve wins and the reject
    // is the late one.
    std::thread worker([&] {
        responder->resolve("{\"x\":1}");
        responder->reject(Json("late"));
    });
    // After the join, only the test thread touches sent, and only through pump, so sent needs no
    // lock.
    worker.join();
    EXPECT_TRUE(sent.empty());  // nothing reaches the page off the main thread
    queue.pump();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].ok);
    EXPECT_EQ(sent[0].text, "{\"x\":1}");
    EXPECT_EQ(table->pending(), 0u);
    EXPECT_TRUE(log.contains(base::LogLevel::Error, "command save_logs answered twice; the second answer is dropped"));

    auto failing = call();
    failing->reject(Json("processing_failed"));
    queue.pump();
    EXPECT_FALSE(sent[1].ok);
    EXPECT_EQ(sent[1].text, "\"processing_failed\"");
}

TEST_F(ResponderTest, CallsPendingAtReloadAreDroppedNeverAnsweredToTheNewPage) {
    auto before = call();
    table->reset();  // the page reloaded
    auto after = call();
    EXPECT_EQ(table->pending(), 1u);
    // This ticket was issued before the reset. Its answer is still posted, but the table no longer
    // knows the call and sends nothing.
    before->resolve("1");
    after->resolve("2");
    queue.pump();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "2");
    // An answer that arrives after the webview itself is gone goes nowhere.
    auto orphan = call();
    // Gives up the fixture's hold on the table. For the answer below to go nowhere, the responder
    // must not keep the table alive by itself.
    table.reset();
    orphan->resolve("3");
    queue.pump();
    EXPECT_EQ(sent.size(), 1u);
}

// The thread the main loop runs on, as the responder is told of it.
thread_local bool g_on_main = false;
// The flag is thread-local, so a worker reads its own copy, still false, while the test thread has
// set its own to true.
bool on_the_main_thread() { return g_on_main; }

TEST_F(ResponderTest, AnAnswerOnTheMainThreadArrivesAtOnceAndOneFromAWorkerWaitsForIt) {
    auto make = [this] {
        CallTicket ticket = table->add([this](bool ok, std::string_view text) { sent.push_back({ok, std::string(text)}); });
        // The extra argument lets the responder ask which thread it is on. The responders from
        // call() go without it, and their answers wait for the pump.
        return std::make_unique<BridgeResponder>(table, ticket, "cmd", queue.post(), on_the_main_thread);
    };
    g_on_main = true;
    auto here = make();
    auto there = make();
    here->resolve("\"here\"");
    ASSERT_EQ(sent.size(), 1u);  // nothing was queued for it
    EXPECT_EQ(sent[0].text, "\"here\"");
    // A second answer is dropped on the direct path too, which the unchanged count after the join
    // shows.
    here->resolve("\"again\"");
    std::thread worker([&] { there->reject(Json("there")); });
    worker.join();
    EXPECT_EQ(sent.size(), 1u);
    queue.pump();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].ok);
    EXPECT_EQ(sent[1].text, "\"there\"");
    // Answered on the main thread after a reload, a call is dropped as a posted answer is.
    auto stale = make();
    table->reset();
    stale->resolve("1");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(table->pending(), 0u);
    // Tests run one after another on this thread, so the flag would otherwise stay set for those
    // that follow.
    g_on_main = false;
}

TEST_F(ResponderTest, DroppingTheTableReleasesPendingSendsUnanswered) {
    bool released = false;
    // A shared_ptr built with a deleter runs it even for a null pointer. The guard lives in the
    // callback, so released turns true exactly when the table destroys that callback.
    table->add([guard = std::shared_ptr<void>(nullptr, [&](void*) { released = true; })](bool, std::string_view) {});
    EXPECT_FALSE(released);
    table->reset();
    EXPECT_TRUE(released);
}

class EchoPlugin final : public Plugin {
public:
    std::string_view name() const override { return "echo"; }
    // Returning false leaves the call unanswered and tells the router that the command is unknown.
    // A payload that is not JSON would make std::get throw, so tests send this plugin JSON only.
    bool handle(std::string_view command, Invoke&& invoke) override {
        if (command != "say") return false;
        invoke.responder->resolve(std::get<Json>(invoke.payload).dump());
        return true;
    }
};

class RoutingTest : public ::testing::Test {
protected:
    Invoke make(std::string command, Json payload = Json::object()) {
        Invoke invoke;
        invoke.command = std::move(command);
        invoke.payload = std::move(payload);
        invoke.window_label = "main";
        CallTicket t = table->add([this](bool ok, std::string_view text) { sent.push_back({ok, std::string(text)}); });
        // This post runs the function on the spot, so answers land in sent at once and routing
        // tests need no pump.
        invoke.responder = std::make_unique<BridgeResponder>(table, t, invoke.command, [](auto fn) { fn(); });
        // Kept because route gives the invoke away together with its responder, and the
        // framework's own answer still needs the ticket.
        last = t;
        return invoke;
    }
    // What the framework does with route_invoke's outcome.
    void route(Invoke&& invoke, const CallSite& site = {"main", "app://localhost/index.html"}) {
        // An error text means that nobody took the call, so it is answered here through the table.
        // last belongs to the newest make, so each invoke has to be routed before another is made.
        if (auto error = route_invoke(std::move(invoke), site, routes)) table->answer(last, false, Json(*error).dump());
    }

    std::shared_ptr<CallTable> table = std::make_shared<CallTable>();
    std::vector<Sent> sent;
    CallTicket last;
    EchoPlugin echo;
    std::vector<std::string> handled;
    CommandHandler handler = [this](Invoke&& invoke) {
        if (invoke.command != "cpu_status") return false;  // drops the invoke unanswered, as the dispatcher does
        handled.push_back(invoke.command);
        invoke.responder->resolve("true");
        return true;
    };
    // Left empty, which lets calls through. A test that wants refusals points routes.authorizer at
    // a rule of its own.
    Authorizer allow_all;
    Routes routes{&handler, [this](std::string_view n) -> Plugin* { return n == "echo" ? &echo : nullptr; }, &allow_all};
};

TEST_F(RoutingTest, UnknownNamesAreAnsweredByTheFrameworkWithTheNameAsSent) {
    route(make("cpu_status"));
    // The trailing space makes this a different name. It is echoed unchanged, which is why the
    // expected text has two spaces before "not".
    route(make("cpu_status "));
    route(make("CPU_STATUS"));
    route(make("plugin:echo|say", Json{{"a", 1}}));
    // The plugin exists but declines the command. The next call names no known plugin, and the
    // last has no separator; all three get the same kind of answer.
    route(make("plugin:echo|shout"));
    route(make("plugin:nope|say"));
    route(make("plugin:echo"));
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].text, "true");
    EXPECT_EQ(sent[1].text, "\"Command cpu_status  not found\"");
    EXPECT_EQ(sent[2].text, "\"Command CPU_STATUS not found\"");
    EXPECT_EQ(sent[3].text, "{\"a\":1}");
    EXPECT_EQ(sent[4].text, "\"Command plugin:echo|shout not found\"");
    EXPECT_EQ(sent[5].text, "\"Command plugin:nope|say not found\"");
    EXPECT_EQ(sent[6].text, "\"Command plugin:echo not found\"");
    // Only the echo call at index 3 may succeed; the first answer is the handler's own and is
    // checked above.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].ok, i == 3) << i;
    EXPECT_EQ(handled, std::vector<std::string>{"cpu_status"});
    EXPECT_EQ(table->pending(), 0u);
}

TEST_F(RoutingTest, TheAuthorizerRefusesBeforeAnyHandlerRuns) {
    Authorizer only_main_plugins = [](std::string_view command, const CallSite& site) {
        return !command.starts_with("plugin:") || site.window_label == "main";
    };
    routes.authorizer = &only_main_plugins;
    // The echo plugin would accept this command, so the refusal can only come from the authorizer.
    // The same window's cpu_status goes through, as the rule restricts plugin commands only.
    route(make("plugin:echo|say"), {"other", "app://localhost/index.html"});
    route(make("cpu_status"), {"other", "app://localhost/index.html"});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "\"Command plugin:echo|say not allowed by ACL\"");
    EXPECT_EQ(sent[1].text, "true");
}

class EventsTest : public RoutingTest {
protected:
    EventsTest() {
        // Replaces the echo lookup, so in these tests the only known plugin is the event plugin.
        routes.plugin = [this](std::string_view n) -> Plugin* { return n == "event" ? &plugin : nullptr; };
    }
    void call(std::string_view label, std::string command, Json args) {
        // The label is set on the invoke and on the call site alike, so a call looks the same to
        // the authorizer and to the plugin.
        Invoke invoke = make("plugin:event|" + command, std::move(args));
        invoke.window_label = std::string(label);
        route(std::move(invoke), {std::string(label), "app://localhost/index.html"});
    }
    std::vector<std::pair<std::string, std::string>> delivered;
    // Records each script with its window in place of running it. The hub is declared ahead of the
    // plugin, which is constructed from it.
    EventHub hub{[this](std::string_view label, const std::string& script) {
        delivered.emplace_back(std::string(label), script);
    }};
    EventPlugin plugin{hub};
};

TEST_F(EventsTest, ListenersHearTheirEventByTargetUntilUnlistenOrReload) {
    call("main", "listen", {{"event", "ping"}, {"target", nullptr}, {"handler", 1}});
    call("main", "listen", {{"event", "ping"}, {"target", "main"}, {"handler", 2}});
    call("capture-overlay", "listen", {{"event", "ping"}, {"target", nullptr}, {"handler", 1}});
    call("main", "listen", {{"event", "other"}, {"handler", 3}});  // target may be left out
    // listen answers with the listener's id, which unlisten takes later as eventId. It is separate
    // from the handler number given by the page.
    EXPECT_EQ(sent[0].text, "1");
    EXPECT_EQ(hub.listener_count(), 4u);

    call("capture-overlay", "emit_to", {{"target", "capture-overlay"}, {"event", "ping"}, {"payload", "a"}});
    const auto seen = delivered;
    ASSERT_EQ(seen.size(), 2u);  // the untargeted listeners of both windows, not main's "main" listener
    EXPECT_EQ(seen[0].first, "main");
    // A page's event names the window it came from; the native side's events name none.
    EXPECT_NE(seen[0].second.find("deliver(1,{\"event\":\"ping\",\"payload\":\"a\",\"source\":\"capture-overlay\"})"),
              std::string::npos);
    EXPECT_EQ(seen[1].first, "capture-overlay");

    delivered.clear();
    // Id 1 is main's untargeted listener. With the overlay forgotten as well, only handler 2 is
    // left for "ping".
    call("main", "unlisten", {{"event", "ping"}, {"eventId", 1}});
    hub.forget("capture-overlay");  // its page reloaded
    // An emit without a target also reaches the listener registered for "main", and its script
    // carries no source field.
    hub.emit("ping", Json{{"n", 2}});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].second.find("deliver(2,{\"event\":\"ping\",\"payload\":{\"n\":2}})"), std::string::npos);
}

TEST_F(EventsTest, IllTypedArgumentsAreAnsweredWithTheArgumentError) {
    call("main", "listen", {{"event", "ping"}, {"handler", -1}});
    call("main", "listen", {{"target", "main"}, {"handler", 1}});
    call("main", "emit_to", {{"target", 5}, {"event", "x"}});
    Invoke bytes = make("plugin:event|emit");
    // Swaps the JSON for raw bytes after make, so no key can be looked up and the error names the
    // payload kind instead.
    bytes.payload = Bytes{1, 2};
    route(std::move(bytes));
    // An array has no keys, so it is reported as a missing event rather than as a wrong type.
    call("main", "unlisten", Json::array());
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].text, "\"invalid args `handler` for command `listen`: expected a non-negative integer\"");
    EXPECT_EQ(sent[1].text, "\"invalid args `event` for command `listen`: command listen missing required key event\"");
    EXPECT_EQ(sent[2].text, "\"invalid args `target` for command `emit_to`: expected a string\"");
    EXPECT_EQ(sent[3].text,
              "\"invalid args `event` for command `emit`: command emit expected a value for key event but the IPC "
              "call used a bytes payload\"");
    EXPECT_EQ(sent[4].text, "\"invalid args `event` for command `unlisten`: command unlisten missing required key event\"");
    // The refused listen calls must not leave a half-registered listener behind.
    EXPECT_EQ(hub.listener_count(), 0u);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(EventsTest, AnEventNestedAsDeepAsTheBoundAllowsIsDelivered) {
    call("main", "listen", {{"event", "deep"}, {"handler", 1}});
    // The object takes one level and the payload gets the other kMaxJsonDepth - 1. The delivered
    // script wraps the payload in an object again, so it is as deep as the arguments were.
    auto args = parse_call_arguments(nested_arguments("payload", base::kMaxJsonDepth, "\"event\":\"deep\","));
    ASSERT_TRUE(args.ok()) << args.error();
    call("main", "emit", std::move(*args));
    ASSERT_EQ(delivered.size(), 1u);
    const std::string& script = delivered[0].second;
    // Looks for the whole unbroken run of opening brackets, which a payload cut short or replaced
    // would not contain.
    EXPECT_NE(script.find("\"payload\":" + std::string(base::kMaxJsonDepth - 1, '[')), std::string::npos);
    EXPECT_TRUE(sent.back().ok);
}

TEST(AppInfo, AnswersThePackageFacts) {
    AppInfoPlugin app("Korvane", "1.9.5", "com.korvane.desktop");
    std::vector<std::string> answers;
    // Records answers directly, with no table or queue between. out has to be set before the
    // responder is moved into the invoke, which holds it by its base type.
    struct Capture : Responder {
        std::vector<std::string>* out;
        void resolve(std::string text) override { out->push_back(text); }
        void reject(Json) override { out->push_back("rejected"); }
    };
    for (const char* command : {"version", "name", "identifier", "exit"}) {
        Invoke invoke;
        auto responder = std::make_unique<Capture>();
        responder->out = &answers;
        invoke.responder = std::move(responder);
        // "exit" is not a command of this plugin: handle must return false and leave it
        // unanswered, so only three answers are collected.
        EXPECT_EQ(app.handle(command, std::move(invoke)), std::string_view(command) != "exit");
    }
    // The answers are JSON text, hence the quotes inside each string.
    EXPECT_EQ(answers, (std::vector<std::string>{"\"1.9.5\"", "\"Korvane\"", "\"com.korvane.desktop\""}));
}

}  // namespace
}  // namespace korvane::framework
