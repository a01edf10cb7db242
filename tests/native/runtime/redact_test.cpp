/*
 * Checks the masking of log messages against tables of input and expected output. The running
 * user's home folder is passed in as an argument, so the results do not depend on who runs the
 * tests. Table rows are checked twice, once for the masked text and once to see that masking it
 * again changes nothing. Separate tests cover the quick check that tells whether a text could
 * change at all, and home folders in unusual places.
 */
#include "runtime/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::runtime {
namespace {

// A message and the text expected in the log, which is also fed back in as a message of its own.
struct Case {
    std::string message;
    std::string logged;
};

const std::string kHex64(64, 'a');
// The closing plus sign belongs to the run, hence the 45 in the expected mask.
const std::string kBase64_45 = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn+";
// With its three-character prefix the key is 43 long, the number shown in the masks. One key
// character fewer, as in the last row of the first table, and it is left alone.
const std::string kKey = "kv_" + std::string(40, 'Z');  // two letters, "_", 40 key characters

// Home folder of the simulated running user for these cases: not under /home or /Users.
constexpr std::string_view kHome = "/root";

// Characters that are never drawn do not break a run and are not counted: a key cut after 20
// characters still gives 20 + 23 = 43. They are not stripped from text that stays, either: the row
// with 3 + 17 + 17 = 37 visible characters is too short to mask and keeps its zero-width space.
TEST(Redact, TableOfCases) {
    // Several rows pin down which rule wins and how far it reaches. A web address ending in .onnx
    // becomes [model], not [url]. Model suffixes and host names match in any case, but "Users" and
    // "/home" only as written. After a Windows home the name runs to the next backslash, so
    // "erin/docs/a" disappears whole. Punctuation around a token survives, as does the exact
    // whitespace between tokens.
    const Case cases[] = {
        {"opened C:\\Users\\alice\\AppData\\Local\\x.json", "opened C:\\Users\\[user]\\AppData\\Local\\x.json"},
        {"home /Users/bob", "home /Users/[user]"},
        {"(C:\\Users\\carol)", "(C:\\Users\\[user])"},
        {"C:\\Users\\", "C:\\Users\\[user]"},
        {"C:\\users\\dave\\x", "C:\\users\\dave\\x"},
        {"C:\\Users\\erin/docs/a", "C:\\Users\\[user]"},
        {"loaded MODEL.ONNX", "loaded [model]"},
        {"fetch s3://bucket/key,", "fetch [url],"},
        {"got https://x.y/m.onnx", "got [model]"},
        {"talking to Korvane-Server now", "talking to [host] now"},
        {"api.PELANDOR.example", "[host]"},
        {"mirror files.net.", "mirror [host]."},
        {"see docs.io/guide", "see [host]"},
        {"digest " + kHex64, "digest [data:64 chars]"},
        {"id 0f8fad5b-d9cb-469f-a165-70867728950e sent.", "id 0f8fad5b-d9cb-469f-a165-70867728950e sent."},
        {"payload \"" + kBase64_45 + "\", next", "payload \"[data:45 chars]\", next"},
        {"v1.9.5", "v1.9.5"},
        {"wait ... done.", "wait ... done."},
        {"a  b\tc\nd. " + kHex64 + "\r\n", "a  b\tc\nd. [data:64 chars]\r\n"},
        // Unicode whitespace separates tokens too (U+00A0, U+3000).
        {"x.com\xC2\xA0y.org\xE3\x80\x80z", "[host]\xC2\xA0[host]\xE3\x80\x80z"},
        // Linux home folders.
        {"open /home/alice/.config/x.json", "open /home/[user]/.config/x.json"},
        {"cwd=/home/bob", "cwd=/home/[user]"},
        {"(/root/.local/state/app.log)", "(/[user]/.local/state/app.log)"},
        {"/rootfs/etc/x.conf", "/rootfs/etc/x.conf"},
        {"/HOME/carol/x", "/HOME/carol/x"},
        // Every home folder of a list of paths, and percent-encoded ones.
        {"PATH=/home/alice/bin:/home/alice/.local/bin:/usr/bin", "PATH=/home/[user]/bin:/home/[user]/.local/bin:/usr/bin"},
        {"dirs=/root/x:/home/bob:/home/carol", "dirs=/[user]/x:/home/[user]:/home/[user]"},
        {"C:\\Users\\erin\\x;/home/erin/y", "C:\\Users\\[user]\\x;/home/[user]/y"},
        {"GET /thumb?path=/home%2Fdan%2Fa.png", "GET /thumb?path=/home%2F[user]%2Fa.png"},
        {"src=%2fhome%2fdan%2fb.png&x", "src=%2fhome%2f[user]%2fb.png&x"},
        {"at %2Froot%2F.cache", "at %2F[user]%2F.cache"},
        {"list=/home/eve%3A/home/fay", "list=/home/[user]%3A/home/[user]"},
        // Keys and data runs split by zero-width characters.
        {"key " + kKey.substr(0, 20) + "\u200b" + kKey.substr(20), "key [data:43 chars]"},
        {"token=" + kKey.substr(0, 5) + "\u2060" + kKey.substr(5) + "&x=1", "token=[data:43 chars]&x=1"},
        {"digest " + kHex64.substr(0, 30) + "\ufeff" + kHex64.substr(30), "digest [data:64 chars]"},
        // ... and by the other characters that are never drawn: the soft hyphen, the combining
        // grapheme joiner, a bidirectional mark, an invisible operator, a variation selector, a
        // tag character.
        {"key " + kKey.substr(0, 20) + "\u00ad" + kKey.substr(20), "key [data:43 chars]"},
        {"key " + kKey.substr(0, 9) + "\u034f" + kKey.substr(9), "key [data:43 chars]"},
        {"key " + kKey.substr(0, 30) + "\u200e\u2062" + kKey.substr(30), "key [data:43 chars]"},
        {"digest " + kHex64.substr(0, 10) + "\ufe0f" + kHex64.substr(10, 20) + "\U000e0041" + kHex64.substr(30),
         "digest [data:64 chars]"},
        {"token=" + kKey.substr(0, 3) + "\u180e" + kKey.substr(3) + "&x=1", "token=[data:43 chars]&x=1"},
        {"short kv_" + std::string(17, 'Z') + "\u200b" + std::string(17, 'Z'),
         "short kv_" + std::string(17, 'Z') + "\u200b" + std::string(17, 'Z')},
        // API keys inside longer tokens.
        {"body={\"apiKey\":\"" + kKey + "\"}", "body={\"apiKey\":\"[data:43 chars]\"}"},
        {"GET /v1/status?key=" + kKey + "&lang=fa", "GET /v1/status?key=[data:43 chars]&lang=fa"},
        {"/home/dan/" + kKey + ".txt", "/home/[user]/[data:43 chars].txt"},
        {"key:kv_" + std::string(39, 'Z'), "key:kv_" + std::string(39, 'Z')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.message, kHome), c.logged) << "message: " << c.message;
        // A mask must not match a rule itself, or a line that passes through twice would change
        // again.
        EXPECT_EQ(redact(c.logged, kHome), c.logged) << "not stable: " << c.logged;
    }
}

TEST(Redact, RootsHomeAndTildeNamesAreMaskedWhoeverRuns) {
    // The first table runs with /root as the user's own home, so it cannot tell that rule from the
    // one for root. With another home, /root must still be masked.
    constexpr std::string_view kUserHome = "/home/someone";
    // A tilde name is masked when the tilde starts a token or follows a separator such as "=", ":"
    // or "(", and a slash or %2F follows the name. That is why "~alice" alone stays and
    // "PROGRA~1/bin" does too. "/rootfs" stays because the folder name has to end right after
    // "root".
    const Case cases[] = {
        {"(/root/.local/state/app.log)", "(/[user]/.local/state/app.log)"},
        {"cp /root/x /tmp", "cp /[user]/x /tmp"},
        {"dirs=/home/bob:/root", "dirs=/home/[user]:/[user]"},
        {"at %2Froot%2F.cache", "at %2F[user]%2F.cache"},
        {"/rootfs/etc/x.conf", "/rootfs/etc/x.conf"},
        {"open ~alice/docs/x.json", "open ~[user]/docs/x.json"},
        {"cfg=~bob/.config", "cfg=~[user]/.config"},
        {"PATH=~carol/bin:~dan/.local/bin", "PATH=~[user]/bin:~[user]/.local/bin"},
        {"(~eve%2Fa)", "(~[user]%2Fa)"},
        // No name, no path, or a tilde inside a word: nothing to hide.
        {"open ~/x", "open ~/x"},
        {"took ~5 ms", "took ~5 ms"},
        {"ran PROGRA~1/bin", "ran PROGRA~1/bin"},
        {"home ~alice", "home ~alice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.message, kUserHome), c.logged) << "message: " << c.message;
        EXPECT_EQ(redact(c.logged, kUserHome), c.logged) << "not stable: " << c.logged;
    }
}

TEST(Redact, QuickPathOnlyForTextsThatCannotChange) {
    EXPECT_FALSE(needs_redaction("worker started, queue empty", kHome));
    // One below the limit: 39 characters in a row cannot be a data run, while the 40 in the list
    // below can.
    EXPECT_FALSE(needs_redaction(std::string(39, 'x'), kHome));
    for (const std::string& text : {std::string(40, 'x'), std::string("a.b"), std::string("s3://x"),
                                   std::string("C:\\Users\\x"), std::string("/Users/x"), std::string("/home/x"),
                                   std::string("/root/x"), std::string("KORVANE"), std::string("/home%2Fx"),
                                   std::string("~a/x")}) {
        EXPECT_TRUE(needs_redaction(text, kHome)) << text;
        // The same texts must be caught for another home folder, so /root/x may not depend on root
        // being the running user.
        EXPECT_TRUE(needs_redaction(text, "/home/someone")) << text;
    }
}

TEST(Redact, OwnHomeUsesTheRunningUsersFolder) {
    // Only the last part of the home path is treated as a name, so /var/lib stays readable.
    EXPECT_EQ(redact("at /var/lib/svc/cache/x", "/var/lib/svc"), "at /var/lib/[user]/cache/x");
    // A trailing slash on the home folder makes no difference, and the path may end the message.
    EXPECT_EQ(redact("at /var/lib/svc", "/var/lib/svc/"), "at /var/lib/[user]");
    // A home of "/" has no name to hide.
    EXPECT_EQ(redact("at /etc/hosts", "/"), "at /etc/hosts");
}

}  // namespace
}  // namespace korvane::runtime
