// The loopback asset server, asked over a real socket: who it answers, what it answers with,
// ranges, and the files it refuses.
#include "framework/asset_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "support/temp_dir.h"

namespace korvane::framework {
namespace {

namespace fs = std::filesystem;

// A status of 0 means that no complete answer head was read. If a header name repeats, the last
// value replaces the earlier ones.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Returns a connected socket that the caller must close, or -1. The five-second receive timeout
// turns a server that stays silent into a failed check instead of a test that hangs.
int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One send may take only part of the text, so the loop goes on from where it stopped. MSG_NOSIGNAL
// matters because the server may close early, and SIGPIPE would then kill the test process. A
// failed send is not reported here; the caller sees it in the reply.
void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// An empty host leaves the Host line out. The closing header asks the server to end the connection
// after its answer, which is how ask knows that the body is complete.
std::string request_text(const std::string& method, const std::string& target, const std::string& host,
                         const std::vector<std::string>& headers) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) text += "Host: " + host + "\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

// Works on the raw bytes of one answer. Without the blank line that ends the head, it returns the
// default Reply with status 0. The status is the three characters after the first space, so
// "HTTP/1.1 206 Partial Content" gives 206.
Reply parse_reply(const std::string& raw) {
    Reply reply;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    std::size_t line_end = raw.find("\r\n");
    reply.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    std::size_t at = line_end + 2;
    // The blank line's first CRLF also ends the last header. That header's line_end therefore
    // equals end, at becomes end + 2, and the loop stops without reading into the body.
    while (at < end) {
        line_end = raw.find("\r\n", at);
        const std::string line = raw.substr(at, line_end - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        // The parameter is unsigned char because tolower has undefined behaviour for negative char
        // values. Lower-case names let the tests look headers up whatever case the server writes.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = line_end + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

// One request on its own connection, read until the server closes it.
Reply ask(std::uint16_t port, const std::string& method, const std::string& target, const std::string& host,
          const std::vector<std::string>& headers = {}) {
    const int fd = connect_to(port);
    // A failed connection comes back as status 0, which matches none of the statuses the tests
    // expect.
    if (fd < 0) return {};
    send_all(fd, request_text(method, target, host, headers));
    std::string raw;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return parse_reply(raw);
}

// A xorshift generator with a fixed seed, so each run gets the same bytes. The seed must not be
// zero, since zero would stay zero under the shifts. Varied bytes make a body sent from a wrong
// offset differ from the expected slice.
std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets its own directory, server and clip. The server is declared after the directory,
// so it is destroyed first and the files outlive it.
class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = AssetServer::start();
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        // The port is known only after the start. Tests send this exact address and port as the
        // Host header, since other spellings are refused.
        host_ = "127.0.0.1:" + std::to_string(server_->port());
        // Larger than one streamed chunk, so the file goes out in several.
        bytes_ = pattern_bytes(700 * 1024 + 13);
        clip_ = dir_ / "clip.mp4";
        write_file(clip_, bytes_);
    }

    // The request target of a file's URL.
    std::string target_of(const fs::path& path) const {
        // Cutting off the origin leaves a slash, the file's 64-character token and then the path.
        // If no URL could be made, the test is marked failed and the target is empty.
        auto url = server_->url_for(path.string());
        EXPECT_TRUE(url) << url.error();
        return url ? url->substr(server_->origin().size()) : std::string();
    }
    Reply get(const fs::path& path, const std::vector<std::string>& headers = {}) const {
        return ask(server_->port(), "GET", target_of(path), host_, headers);
    }

    testing::TempDir dir_;
    std::unique_ptr<AssetServer> server_;
    std::string host_;
    std::string bytes_;
    fs::path clip_;
};

TEST_F(AssetServerTest, ServesTheWholeFileWithItsTypeAndTheAppOriginAllowed) {
    // The same answer is expected with no Origin header and with the app's own origin, including
    // the header that allows the app origin.
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{}, std::vector<std::string>{"Origin: app://localhost"}}) {
        Reply reply = get(clip_, headers);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), bytes_.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing about 700 KB of binary data,
        // which EXPECT_EQ on the strings would do.
        EXPECT_TRUE(reply.body == bytes_);
        EXPECT_EQ(reply.headers["content-length"], std::to_string(bytes_.size()));
        EXPECT_EQ(reply.headers["content-type"], "video/mp4");
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "app://localhost");
        EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    }
    EXPECT_EQ(server_->origin(), "http://" + host_);
    // rfind with position 0 can match only at the start, so a result of 0 means the URL begins
    // with the origin.
    EXPECT_EQ(server_->url_for(clip_.string())->rfind(server_->origin() + "/", 0), 0u);
}

TEST_F(AssetServerTest, AnswersOneRangeWithExactBytes) {
    const std::size_t n = bytes_.size();
    const std::string total = "/" + std::to_string(n);
    // With n = 716813, "bytes=-5" selects 716808 to 716812. A suffix longer than the file, n + 50,
    // is cut down to the whole file, and an end beyond the file is cut to n - 1. The last row asks
    // for the final byte alone.
    struct Case {
        std::string range;
        int status;
        std::size_t first, last;  // for 206
    } cases[] = {
        {"bytes=0-9", 206, 0, 9},
        {"bytes=300000-600000", 206, 300000, 600000},  // across chunk boundaries
        {"bytes=" + std::to_string(n - 100) + "-", 206, n - 100, n - 1},
        {"bytes=-5", 206, n - 5, n - 1},
        {"bytes=-" + std::to_string(n + 50), 206, 0, n - 1},
        {"bytes=10-" + std::to_string(n * 4), 206, 10, n - 1},
        {"bytes=" + std::to_string(n - 1) + "-" + std::to_string(n - 1), 206, n - 1, n - 1},
    };
    for (const auto& c : cases) {
        Reply reply = get(clip_, {"Range: " + c.range});
        EXPECT_EQ(reply.status, c.status) << c.range;
        // Both ends of a range are inclusive, so "bytes=0-9" must give "bytes 0-9/716813" and a
        // length of 10, not 9.
        EXPECT_EQ(reply.headers["content-range"],
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + total)
            << c.range;
        EXPECT_EQ(reply.headers["content-length"], std::to_string(c.last - c.first + 1)) << c.range;
        EXPECT_TRUE(reply.body == bytes_.substr(c.first, c.last - c.first + 1)) << c.range;
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "app://localhost") << c.range;
    }
    // These ranges are well formed but select no byte: n is one past the last index, a suffix of
    // zero is empty, and the third lies wholly beyond the file. The 416 answer still tells the
    // client the file's size.
    for (const std::string& range : {"bytes=" + std::to_string(n) + "-", std::string("bytes=-0"),
                                     "bytes=" + std::to_string(n + 7) + "-" + std::to_string(n + 9)}) {
        Reply reply = get(clip_, {"Range: " + range});
        EXPECT_EQ(reply.status, 416) << range;
        EXPECT_EQ(reply.headers["content-range"], "bytes */" + std::to_string(n)) << range;
    }
    // Several ranges or a malformed header: the whole file, as if no range was asked for.
    for (const char* range : {"bytes=0-1,5-6", "bytes=x-", "items=0-5", "bytes=9-3"}) {
        // "bytes=9-3" ends before it starts, so it counts as malformed and not as unsatisfiable.
        Reply reply = get(clip_, {std::string("Range: ") + range});
        EXPECT_EQ(reply.status, 200) << range;
        EXPECT_EQ(reply.body.size(), n) << range;
    }
}

// A file of size 0 has no byte 0, so even "bytes=0-" cannot be met, while an empty header still
// means the whole file. Parsing is called directly here, without a server.
TEST(RangeHeader, EmptyFileHasNoSatisfiableRange) {
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
    EXPECT_EQ(parse_range("bytes=-3", 0).kind, RangeKind::Unsatisfiable);
    EXPECT_EQ(parse_range("", 0).kind, RangeKind::Whole);
    // The unit's case and the spaces around the numbers do not matter: bytes 2 to 4 of 10 are
    // selected.
    const RangeAnswer spaced = parse_range("  BYTES= 2 - 4 ", 10);
    EXPECT_EQ(spaced.kind, RangeKind::Partial);
    EXPECT_EQ(spaced.range.first, 2u);
    EXPECT_EQ(spaced.range.last, 4u);
}

// HEAD must report the same length and type as GET would, though no body follows. For bytes 5 to
// 14 that is 14 - 5 + 1 = 10.
TEST_F(AssetServerTest, HeadSendsTheHeadersAlone) {
    Reply whole = ask(server_->port(), "HEAD", target_of(clip_), host_);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers["content-length"], std::to_string(bytes_.size()));
    EXPECT_EQ(whole.headers["content-type"], "video/mp4");
    EXPECT_TRUE(whole.body.empty());
    Reply part = ask(server_->port(), "HEAD", target_of(clip_), host_, {"Range: bytes=5-14"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers["content-length"], "10");
    EXPECT_EQ(part.headers["content-range"], "bytes 5-14/" + std::to_string(bytes_.size()));
    EXPECT_TRUE(part.body.empty());
}

TEST_F(AssetServerTest, RefusesWrongTokensHostsOriginsAndMethods) {
    const std::string target = target_of(clip_);
    std::string flipped = target;
    // Index 0 is the slash and indexes 1 to 64 are the token, so index 5 lies inside it. The swap
    // always changes the character and keeps the length, so only the token's value is wrong.
    flipped[5] = flipped[5] == 'a' ? 'b' : 'a';
    write_file(dir_ / "other.mp4", "other");
    // The first 65 characters are the slash and the token, and what follows from index 65 is the
    // path. Joining this prefix to the clip's path pairs a valid token with a file it was not made
    // for.
    const std::string other_token = target_of(dir_ / "other.mp4").substr(0, 65);
    const std::string port = std::to_string(server_->port());
    // Each row spoils one part of a request that would otherwise be served, so the status can be
    // traced to that part. The wrong methods get 405, bad escapes in the path get 400, and a bad
    // token, host or origin gets 403.
    struct Case {
        const char* what;
        std::string method, target, host;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"altered token", "GET", flipped, host_, {}, 403},
        {"another file's token", "GET", other_token + target.substr(65), host_, {}, 403},
        {"no token", "GET", target.substr(65), host_, {}, 403},
        {"name host", "GET", target, "localhost:" + port, {}, 403},
        {"other port", "GET", target, "127.0.0.1:1", {}, 403},
        {"bare address", "GET", target, "127.0.0.1", {}, 403},
        {"rebound name", "GET", target, "attacker.example:" + port, {}, 403},
        {"foreign origin", "GET", target, host_, {"Origin: http://attacker.example"}, 403},
        {"opaque origin", "GET", target, host_, {"Origin: null"}, 403},
        {"other app origin", "GET", target, host_, {"Origin: app://localhost.attacker"}, 403},
        {"post", "POST", target, host_, {"Content-Length: 0"}, 405},
        {"put", "PUT", target, host_, {"Content-Length: 0"}, 405},
        {"encoded NUL", "GET", target + "%00.txt", host_, {}, 400},
        {"broken escape", "GET", target + "%G1", host_, {}, 400},
    };
    for (const auto& c : cases) {
        Reply reply = ask(server_->port(), c.method, c.target, c.host, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        // A refusal must not carry the start of the clip, and the next check makes sure that it
        // does not allow an origin either.
        EXPECT_TRUE(reply.body.find(bytes_.substr(0, 64)) == std::string::npos) << c.what;
        EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u) << c.what;
    }
    // No Host at all (HTTP/1.0 allows leaving it out).
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    // This request is written by hand because request_text always writes HTTP/1.1.
    send_all(fd, "GET " + target + " HTTP/1.0\r\n\r\n");
    std::string raw;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_NE(parse_reply(raw).status, 200) << raw.substr(0, 40);
    // The exact refusal code is left open, but an error answer has to arrive. A connection dropped
    // without one would parse as status 0 and fail here.
    EXPECT_GE(parse_reply(raw).status, 400);
}

// Links are judged by what they point to: the link to the folder is refused like the folder, and
// the link to the clip is served.
TEST_F(AssetServerTest, ServesRegularFilesOnly) {
    fs::create_directory(dir_ / "folder");
    fs::create_directory_symlink(dir_ / "folder", dir_ / "folder-link");
    fs::create_symlink(clip_, dir_ / "clip-link.mp4");
    // The pipe has no writer, so a plain blocking open for reading would wait forever. The 403
    // must come back before the client's receive timeout.
    ASSERT_EQ(mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int status;
    } cases[] = {
        {"folder", 403}, {"folder-link", 403}, {"pipe.mp4", 403}, {"missing.mp4", 404}, {"clip-link.mp4", 200},
    };
    for (const auto& c : cases) {
        Reply reply = get(dir_ / c.name);
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_TRUE(reply.body == bytes_) << c.name;
        }
        EXPECT_EQ(reply.body.find("clip.mp4"), std::string::npos) << c.name;  // no listing
    }
    // The tree's own root, through the URL of "/".
    EXPECT_EQ(get("/").status, 403);
}

// Characters such as '#', '?' and '%' have a meaning of their own in a URL, so these names work
// only if url_for escapes them and the server decodes them again. Extensions match in either case,
// and one without a listed type falls back to application/octet-stream.
TEST_F(AssetServerTest, ServesAnyNameOnAnyPathAndTypesByExtension) {
    fs::create_directories(dir_ / "Gallery 2026" / "ünï cödé");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"my clip #1?.MP4", "video/mp4"}, {"voice 100%.wav", "audio/wav"}, {"song.mp3", "audio/mpeg"},
        {"still.webp", "image/webp"},     {"photo.JPG", "image/jpeg"},    {"notes.txt", "application/octet-stream"},
    };
    for (const auto& [name, type] : files) {
        const fs::path path = dir_ / "Gallery 2026" / "ünï cödé" / name;
        // Each file holds its own name, so a body taken from another file would show.
        write_file(path, name);
        Reply reply = get(path);
        EXPECT_EQ(reply.status, 200) << name;
        EXPECT_EQ(reply.body, name);
        EXPECT_EQ(reply.headers["content-type"], type) << name;
    }
    // Dot segments resolve to the same file, and so to the same URL.
    EXPECT_EQ(*server_->url_for((dir_ / "Gallery 2026" / ".." / "clip.mp4").string()),
              *server_->url_for(clip_.string()));
}

// The same path gets a different token from each server, so a URL from one is worthless at the
// other.
TEST_F(AssetServerTest, TokensBelongToOneServer) {
    auto second = AssetServer::start();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->port(), server_->port());
    EXPECT_NE((*second)->token_for(clip_.string()), server_->token_for(clip_.string()));
    EXPECT_EQ(server_->token_for(clip_.string()).size(), 64u);
    // The Host header names the second server correctly, which leaves the token from the first as
    // the only reason for the 403.
    Reply reply = ask((*second)->port(), "GET", target_of(clip_), "127.0.0.1:" + std::to_string((*second)->port()));
    EXPECT_EQ(reply.status, 403);
}

// The head has already promised the full length when the file is cut, so the server cannot change
// its answer. Ending the connection early is how the client learns that the body is incomplete.
TEST_F(AssetServerTest, AFileThatShrinksWhileSentEndsTheConnection) {
    const fs::path big = dir_ / "growing.mp4";
    // 256 << 20 is 268435456 bytes, far more than the socket buffers normally hold, so the server
    // is still sending when the file is cut.
    constexpr std::uintmax_t kSize = std::uintmax_t{256} << 20;  // sparse: costs no disk
    write_file(big, "");
    fs::resize_file(big, kSize);
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    send_all(fd, request_text("GET", target_of(big), host_, {}));
    char buffer[65536];
    std::string start;
    // Waiting for the complete head makes sure that the server has opened the file and begun its
    // answer before the size changes.
    while (start.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        start.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(parse_reply(start).status, 200);
    fs::resize_file(big, 0);
    // The last read may have brought body bytes along with the head. They are counted too, with 4
    // taken off for the blank line.
    std::uintmax_t received = start.size() - start.find("\r\n\r\n") - 4;
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::uintmax_t>(n);
    close(fd);
    // A read of 0 is an orderly end. A timeout would leave n at -1, and the check on the byte
    // count alone would not notice it.
    EXPECT_EQ(n, 0) << "the connection should end, not time out";
    EXPECT_LT(received, kSize);
}

// The server's connections on `port` that their client has closed but the server has not.
std::size_t close_wait_sockets(std::uint16_t port) {
    // The -H option drops the title line, so each line of output is one socket and counting
    // newlines counts sockets. The filter takes the server's side, where its port is the source
    // port.
    const std::string command = "ss -Htn state close-wait '( sport = :" + std::to_string(port) + " )'";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return SIZE_MAX;
    std::size_t lines = 0;
    for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
    // If the command fails, the result is SIZE_MAX, so a missing or failing tool cannot pass for
    // zero sockets.
    return pclose(out) == 0 ? lines : SIZE_MAX;
}

// The count includes the descriptor that the directory walk itself holds. Both sides of a
// comparison contain it, so it cancels out.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Reads one answer whose body is `Content-Length` bytes long (the connection may stay open).
Reply read_one_answer(int fd, std::size_t body_limit = SIZE_MAX) {
    std::string raw;
    char buffer[65536];
    // SIZE_MAX stands for "length not known yet" and keeps the loop reading until the head is
    // complete.
    std::size_t wanted = SIZE_MAX;
    while (raw.size() < wanted) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = raw.find("\r\n\r\n");
        if (wanted == SIZE_MAX && end != std::string::npos) {
            const Reply head = parse_reply(raw.substr(0, end + 4));
            auto length = head.headers.find("content-length");
            const std::size_t body = length == head.headers.end() ? 0 : std::stoul(length->second);
            // The target is the head, its 4-byte blank line and the body, or body_limit if that is
            // smaller. With a limit of 4096 the loop stops soon after 4 KB of the body, though the
            // last read may bring more. An answer without a length counts as having no body.
            wanted = end + 4 + std::min(body, body_limit);
        }
    }
    return parse_reply(raw);
}

TEST_F(AssetServerTest, ConnectionsTheClientClosesLeaveNothingOpen) {
    const fs::path big = dir_ / "long.mp4";
    write_file(big, "");
    fs::resize_file(big, std::uintmax_t{64} << 20);  // sparse
    // The four ways a connection can finish: a full answer, a partial one, a refusal, and a client
    // that leaves in the middle of a transfer.
    struct Kind {
        const char* what;
        std::string target;
        std::string host;
        std::size_t body_limit;  // the client hangs up after this much of the body
        int status;
    };
    const Kind kinds[] = {
        {"whole file, keep-alive", target_of(clip_), host_, SIZE_MAX, 200},
        {"range, keep-alive", target_of(clip_), host_, SIZE_MAX, 206},
        {"refused", target_of(clip_), "localhost", SIZE_MAX, 403},
        {"aborted transfer", target_of(big), host_, 4096, 200},
    };
    // Taken while the server is running and no client is connected. Each kind must return to this
    // number before the next one starts.
    const std::size_t descriptors_before = open_descriptors();
    for (const auto& kind : kinds) {
        // Fifty rounds make even one leaked descriptor per connection stand out clearly.
        for (int i = 0; i < 50; ++i) {
            const int fd = connect_to(server_->port());
            ASSERT_GE(fd, 0);
            // No Connection header is sent, and HTTP/1.1 then keeps the connection open by
            // default. The server must nevertheless answer "close".
            std::string request = "GET " + kind.target + " HTTP/1.1\r\nHost: " + kind.host + "\r\n";
            if (kind.status == 206) request += "Range: bytes=10-99\r\n";
            send_all(fd, request + "\r\n");
            Reply reply = read_one_answer(fd, kind.body_limit);
            EXPECT_EQ(reply.status, kind.status) << kind.what;
            EXPECT_EQ(reply.headers["connection"], "close") << kind.what;
            close(fd);
        }
        // Everything the server held for these connections is let go, soon.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The server notices a closed client in its own time, so both counts are polled. The loop
        // ends early on success, and the checks after it report what is still open at the
        // deadline.
        while ((close_wait_sockets(server_->port()) != 0 || open_descriptors() != descriptors_before) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(close_wait_sockets(server_->port()), 0u) << kind.what;
        EXPECT_EQ(open_descriptors(), descriptors_before) << kind.what;
    }
}

// Connections that send half a request head and then nothing, as a hostile local process
// would, each held by the server with a descriptor of its own.
std::vector<int> half_heads(std::uint16_t port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connect_to(port);
        EXPECT_GE(fd, 0);
        // The text stops inside the Host line, and the blank line that would complete the head is
        // missing. The caller owns the returned descriptors and must close them.
        send_all(fd, "GET /" + std::string(64, 'a') + "/tmp/x.mp4 HTTP/1.1\r\nHost: 127.0.0.1");
        fds.push_back(fd);
    }
    return fds;
}

// True once the server has ended the connection (a read sees its end), waiting up to `limit`.
bool ended_by_server(int fd, std::chrono::seconds limit) {
    // Replaces the five-second timeout set by connect_to. If the limit passes, recv returns -1 and
    // the answer is false, so only an orderly end counts.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
}

TEST(AssetServerConnections, AHeadThatDoesNotArriveInTimeEndsItsConnection) {
    AssetServerLimits limits;
    // A short head time keeps the test quick, while the 20 seconds allowed for each socket below
    // leave room for a slow machine.
    limits.head_time = std::chrono::milliseconds(300);
    auto started = AssetServer::start(limits);
    ASSERT_TRUE(started) << started.error();
    const std::size_t descriptors_before = open_descriptors();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> fds = half_heads((*started)->port(), 40);
    for (int fd : fds) EXPECT_TRUE(ended_by_server(fd, std::chrono::seconds(20))) << "a half head was kept open";
    std::printf("40 half heads ended by the server after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    // The client's ends count as descriptors too, so they must be closed before the number can
    // return to its starting value.
    for (int fd : fds) close(fd);
    // The server's ends are let go too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (open_descriptors() != descriptors_before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(open_descriptors(), descriptors_before);

    // A client that sends its head at once is still served.
    testing::TempDir dir;
    // The limit applies to late heads and must not harm the server itself, so an ordinary request
    // follows on the same instance.
    write_file(dir / "a.mp4", "abc");
    auto url = (*started)->url_for((dir / "a.mp4").string());
    const Reply reply = ask((*started)->port(), "GET", url->substr((*started)->origin().size()),
                            "127.0.0.1:" + std::to_string((*started)->port()));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "abc");
}

// With a head time of five minutes, the cap is the only limit that can end a connection during
// this test.
TEST(AssetServerConnections, ConnectionsBeyondTheCapAreEndedAsTheyStart) {
    AssetServerLimits limits;
    limits.max_connections = 16;  // the head time stays far beyond the test
    limits.head_time = std::chrono::minutes(5);
    auto started = AssetServer::start(limits);
    ASSERT_TRUE(started) << started.error();
    // These 16 fill the cap and stay open while the extra 8 arrive. Closing any of them earlier
    // would free a place.
    std::vector<int> held = half_heads((*started)->port(), 16);
    // The server takes connections in the order they came: the extra ones are past the cap.
    std::vector<int> extra = half_heads((*started)->port(), 8);
    for (int fd : extra) EXPECT_TRUE(ended_by_server(fd, std::chrono::seconds(20))) << "a connection past the cap was kept";
    for (int fd : held) {
        char byte;
        // With MSG_DONTWAIT, -1 and EAGAIN mean that the connection is open with nothing to read.
        // A connection ended by the server would return 0.
        EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "a connection within the cap was ended";
        EXPECT_EQ(errno, EAGAIN);
    }
    for (int fd : extra) close(fd);
    for (int fd : held) close(fd);

    // Once the held ones are gone, a real request is served again.
    testing::TempDir dir;
    write_file(dir / "a.mp4", "abc");
    auto url = (*started)->url_for((dir / "a.mp4").string());
    const std::string host = "127.0.0.1:" + std::to_string((*started)->port());
    Reply reply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The server may need a moment to see that the held connections are gone. Until then a request
    // can be cut off with status 0, so it is repeated until one succeeds or the deadline passes.
    while (reply.status != 200 && std::chrono::steady_clock::now() < until)
        reply = ask((*started)->port(), "GET", url->substr((*started)->origin().size()), host);
    EXPECT_EQ(reply.status, 200);
}

// Single dots, double slashes and a trailing slash disappear, and ".." removes the part before it:
// "/a/./b/../c.mp4" loses "b" and becomes "/a/c.mp4". An empty path gets the same error as a
// relative one.
TEST(AssetPath, CanonicalFormsAndRefusals) {
    EXPECT_EQ(*canonical_path("/a/./b/../c.mp4"), "/a/c.mp4");
    EXPECT_EQ(*canonical_path("/a//b/"), "/a/b");
    EXPECT_EQ(*canonical_path("/"), "/");
    EXPECT_EQ(canonical_path("relative/c.mp4").error(), "the path is not absolute");
    EXPECT_EQ(canonical_path("").error(), "the path is not absolute");
    // The length is given because a plain conversion from the literal would stop at the NUL and
    // leave the valid path "/tmp/a".
    EXPECT_EQ(canonical_path(std::string("/tmp/a\0/etc/passwd", 19)).error(), "the path contains a NUL character");
}

// The command and the page's policy share the process's one server.
TEST(SharedAssetServer, TheCommandAndThePagePolicyNameTheSameOrigin) {
    testing::TempDir dir;
    write_file(dir / "a.png", "png");
    auto url = asset_url((dir / "a.png").string());
    ASSERT_TRUE(url) << url.error();
    auto server = shared();
    ASSERT_TRUE(server);
    // The URL came from asset_url and the server from shared(), so equal origins show that both
    // use the same instance.
    EXPECT_EQ(url->rfind((*server)->origin() + "/", 0), 0u);
    Reply reply = ask((*server)->port(), "GET", url->substr((*server)->origin().size()),
                      "127.0.0.1:" + std::to_string((*server)->port()));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "png");
    EXPECT_EQ(asset_url("a.png").error(), "the path is not absolute");

    const std::string policy = framework::content_security_policy();
    // Returns one directive from its name up to the next semicolon, or to the end of the policy if
    // it is the last. A missing directive gives an empty string, which fails the comparisons
    // below.
    auto directive = [&](const std::string& name) {
        const std::size_t at = policy.find(name + " ");
        return at == std::string::npos ? std::string() : policy.substr(at, policy.find(';', at) - at);
    };
    for (const char* name : {"img-src", "media-src"})
        EXPECT_EQ(directive(name), std::string(name) + " 'self' data: blob: " + (*server)->origin());
    // The server's origin is left out here, so the policy lets the page show images and media from
    // it but not fetch from it by script.
    EXPECT_EQ(directive("connect-src"), "connect-src 'self' blob: data:");
    EXPECT_EQ(directive("script-src"), "script-src 'self' 'wasm-unsafe-eval'");
    EXPECT_EQ(directive("style-src"), "style-src 'self' 'unsafe-inline'");
    // Only the one port in use may appear; a wildcard would admit every other server on the
    // loopback address.
    EXPECT_EQ(policy.find("127.0.0.1:*"), std::string::npos);
}

}  // namespace
}  // namespace korvane::framework
