/*
 * Feeds server replies as text through the reader, the step that turns them into a check result,
 * and the writer that produces the JSON for the interface. Accepted replies are compared with the
 * whole output text, so key order and filled-in defaults count as much as values. Rejected replies
 * are checked by a part of their error message. Two further tests take the reader alone through
 * extreme nesting and the writer alone through a result built by hand.
 */
#include "updater/status.h"

#include <gtest/gtest.h>

#include <string>

namespace ku = korvane::updater;

namespace {

// Runs the whole path from reply to output. A rejected reply comes back as "error: …" text, so a
// failed comparison shows the reason. `version` is the running version, which the result reports
// as the latest when the reply holds no update.
std::string check_json(std::string_view reply, std::string_view version = "1.9.5") {
    auto read = ku::read_status_response(reply);
    if (!read) return "error: " + read.error();
    return ku::write_update_check(ku::update_check_result(std::move(read.value()), version));
}

// An object nested `depth` levels deep: {"x":{"x":…{}…}}.
std::string nested(std::size_t depth, const char* open, const char* close) {
    // Nothing is put between the openers and closers: depth 2 with "[" and "]" gives [[]], which
    // is valid, but with {"x": and } it gives {"x":{"x":}}, where the caller must still insert an
    // innermost value.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// The result when the reply has no update: status "ok" and the default version of `check_json`,
// 1.9.5.
constexpr const char* kEmptyCheck =
    R"({"status":"ok","latestVersion":"1.9.5","mandatory":false,"notes":"","migrationUrl":"","accountRequired":false,"announcements":[]})";

}  // namespace

TEST(StatusRecords, RepliesTheInterfaceReceivesInTheirKeyOrder) {
    struct Case {
        const char* reply;
        const char* check;
    };
    // Replies may span source lines, since whitespace between JSON tokens is ignored. Expected
    // texts are compared exactly, so long ones are split into adjacent literals that join without
    // a gap. 4294967295 is the largest 32-bit unsigned value, and the next test rejects the number
    // after it. "Account_Required" differs in case from the real key, so it counts as unknown and
    // its 7 is not checked for type.
    const Case cases[] = {
        {"{}", kEmptyCheck},
        {R"( {"app_update": null} )", kEmptyCheck},
        {"\t\r\n{}\n ", kEmptyCheck},
        {R"({"account_required":true})",
         R"({"status":"ok","latestVersion":"1.9.5","mandatory":false,"notes":"","migrationUrl":"","accountRequired":true,"announcements":[]})"},
        // Every field of the update, mirrors and digest never sent on; any status passes through.
        {R"({"app_update":{"status":"deprecated","latest_version":"2.0.0-rc.1","mandatory":true,"notes":"N",
             "mirrors":["https://a/x","https://b/x"],"sha256":"ab","migration_url":"https://web"}})",
         R"({"status":"deprecated","latestVersion":"2.0.0-rc.1","mandatory":true,"notes":"N","migrationUrl":"https://web","accountRequired":false,"announcements":[]})"},
        {R"({"app_update":{"status":"whatever","latest_version":""}})",
         R"({"status":"whatever","latestVersion":"","mandatory":false,"notes":"","migrationUrl":"","accountRequired":false,"announcements":[]})"},
        // Announcements in order with duplicates, defaults filled, a camelCase delay ignored, the
        // link written as null or as an object, a repeated locale replacing the earlier text.
        {R"({"announcements":[
              {"id":"a","dismissAfterSeconds":30},
              {"id":"a","kind":"promo","blocking":true,"dismiss_after_seconds":4294967295,
               "title":{"en":"T","fa":"ت","en":"T2"},"body":{"pt-BR":"B"},
               "link":{"url":"https://korvane.com/x","label":{"en":"Go"}}},
              {"id":"b","kind":"odd","link":null,"dismiss_after_seconds":0}]})",
         R"({"status":"ok","latestVersion":"1.9.5","mandatory":false,"notes":"","migrationUrl":"","accountRequired":false,"announcements":[)"
         R"({"id":"a","kind":"","blocking":false,"dismissAfterSeconds":0,"title":{},"body":{},"link":null},)"
         R"({"id":"a","kind":"promo","blocking":true,"dismissAfterSeconds":4294967295,"title":{"en":"T2","fa":"ت"},"body":{"pt-BR":"B"},"link":{"url":"https://korvane.com/x","label":{"en":"Go"}}},)"
         R"({"id":"b","kind":"odd","blocking":false,"dismissAfterSeconds":0,"title":{},"body":{},"link":null}]})"},
        // Unknown keys of any value at every level, duplicates inside them included.
        {R"({"extra":[1,{"a":[null,true]},"x"],"announcements":[{"id":"z","more":{"id":1,"id":2},
             "link":{"url":"u","note":[[]]}}],"app_update":{"status":"s","latest_version":"v","X":{}},"Account_Required":7})",
         R"({"status":"s","latestVersion":"v","mandatory":false,"notes":"","migrationUrl":"","accountRequired":false,"announcements":[)"
         R"({"id":"z","kind":"","blocking":false,"dismissAfterSeconds":0,"title":{},"body":{},"link":{"url":"u","label":{}}}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_json(c.reply), c.check) << c.reply;
}

// A valid part doesn't save the reply: an announcement without an id rejects it even when the one
// before it is complete.
TEST(StatusRecords, OneFaultRejectsTheWholeReplyNamingWhatWasWrong) {
    struct Case {
        // Holds a std::string because two replies contain a NUL byte, where a C string would end.
        std::string reply;
        std::string error_part;  // the message contains this
    };
    // Null is accepted for `app_update` and `link` but not for `kind`, `account_required` or
    // `announcements`. A repeated known key is a fault even when both values are null. For the
    // delay, whole numbers outside 0 to 4294967295 are an invalid value, while 1.0 and 1e3 are an
    // invalid type, because the way a number is written decides, not its size. Offset 19 counts
    // from zero: {"app_update":null} fills bytes 0 to 18. A form feed is not JSON whitespace,
    // unlike the tab, CR and LF accepted above.
    const Case cases[] = {
        {R"({"app_update":{}})", "missing field `status`"},
        {R"({"app_update":{"status":"s"}})", "missing field `latest_version`"},
        {R"({"announcements":[{"id":"ok"},{"kind":"info"}]})", "missing field `id`"},
        {R"({"announcements":[{"id":"a","link":{"label":{"en":"x"}}}]})", "missing field `url`"},
        {R"({"account_required":true,"account_required":false})", "duplicate field `account_required`"},
        {R"({"announcements":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        {R"({"announcements":[{"id":"a","link":{"url":"x","url":"y"}}]})", "duplicate field `url`"},
        {R"({"app_update":null,"app_update":null})", "duplicate field `app_update`"},
        {R"({"announcements":[{"id":"a","kind":null}]})", "invalid type: null, expected a string"},
        {R"({"account_required":null})", "invalid type: null, expected a boolean"},
        {R"({"announcements":null})", "invalid type: null, expected a sequence"},
        {R"({"account_required":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"account_required":"true"})", "expected a boolean"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":-1}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":4294967296}]})", "invalid value: integer `4294967296`"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":1.5}]})", "invalid type: floating point `1.5`"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":1.0}]})", "invalid type: floating point `1.0`"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":1e3}]})", "invalid type: floating point `1e3`"},
        {R"({"announcements":[{"id":"a","dismiss_after_seconds":"5"}]})", "expected u32"},
        {R"({"announcements":[{"id":"a","title":{"en":1}}]})", "invalid type: integer `1`, expected a string"},
        {R"({"announcements":[{"id":"a","title":["en"]}]})", "invalid type: sequence, expected a map"},
        {R"({"app_update":{"status":"s","latest_version":"v","mirrors":["a",2]}})", "expected a string"},
        {R"({"announcements":["a"]})", "invalid type: string \"a\", expected struct Announcement"},
        {R"({"announcements":[{"id":"a","link":"https://x"}]})", "expected struct AnnouncementLink"},
        {R"({"app_update":true})", "invalid type: boolean `true`, expected struct AppUpdateInfo"},
        {R"([])", "invalid type: sequence, expected struct StatusResponse"},
        {R"("ok")", "invalid type: string \"ok\", expected struct StatusResponse"},
        {"null", "invalid type: null, expected struct StatusResponse"},
        {"12", "expected struct StatusResponse"},
        {"{} x", "parse error"},
        {"{}{}", "parse error"},
        {"", "parse error"},
        {"{\"a\":1,}", "parse error"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"\f{}", "parse error"},
        {"<html><body>Service down</body></html>", "parse error"},
        {std::string(R"({"app_update":null})") + '\0' + "\"", "NUL byte at offset 19"},
        {std::string(R"({"announcements":[{"id":")") + '\0' + R"("}]})", "NUL byte"},
    };
    for (const auto& c : cases) {
        auto read = ku::read_status_response(c.reply);
        // Fatal, because the next line asks for the error, which exists only when the read failed.
        ASSERT_FALSE(read) << c.reply;
        // Looks for a part of the message, so the surrounding wording may change without touching
        // the table.
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.reply << " → " << read.error();
    }
}

// A reader that called itself for each level could exhaust the stack here. The opener {"x": is 5
// characters, so 100,000 of them end at position 500,000, where the innermost {} is inserted to
// make the text valid. The arrays need no insertion.
TEST(StatusRecords, DeepNestingInsideAnUnknownKeyIsSkippedWithoutRecursion) {
    // 100,000 levels of objects ({"x":{"x":…{}…}}) and of arrays ([[…]]).
    for (const std::string& deep : {nested(100000, "{\"x\":", "}").insert(500000, "{}"), nested(100000, "[", "]")}) {
        auto read = ku::read_status_response(R"({"announcements":[{"id":"deep","skip":)" + deep + "}]}");
        ASSERT_TRUE(read) << read.error();
        // Fatal, so that the element below is not read from an empty list.
        ASSERT_EQ(read->announcements.size(), 1u);
        EXPECT_EQ(read->announcements[0].id, "deep");
    }
}

// Skips the reader, so the values come straight from the struct. The odd version string passes
// through unchanged, and "zz" stays ahead of "aa", which shows that locales are written in their
// given order and not sorted.
TEST(StatusRecords, WriterKeepsValuesAsReceived) {
    ku::UpdateCheckResult r;
    r.status = "update_required";
    r.latest_version = "../weird version";
    // The values follow the struct's field order: id, kind, blocking, delay, title, body, link.
    // The empty body is written as {} and the absent link as null.
    r.announcements.push_back({"x", "warning", true, 7, {{"zz", "1"}, {"aa", "2"}}, {}, std::nullopt});
    EXPECT_EQ(ku::write_update_check(r),
              R"({"status":"update_required","latestVersion":"../weird version","mandatory":false,"notes":"","migrationUrl":"",)"
              R"("accountRequired":false,"announcements":[{"id":"x","kind":"warning","blocking":true,"dismissAfterSeconds":7,)"
              R"("title":{"zz":"1","aa":"2"},"body":{},"link":null}]})");
    // Checks the locale map writer by itself; it returns a JSON value, so the text comes from
    // `dump`.
    EXPECT_EQ(ku::write_locale_map({{"en", "a"}}).dump(), R"({"en":"a"})");
}
