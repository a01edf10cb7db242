/*
 * Serves local files over loopback HTTP to whoever holds a URL made here. Making a URL normalises
 * the path, signs it and percent-encodes it; answering one decodes the path, signs it again and
 * compares, so no list of issued URLs is kept. start() launches a thread that owns the libsoup
 * server and its main loop, then waits for the port; the destructor quits that loop and joins. On
 * that thread on_request_started arms a timer, serve() checks the request and hands an open file
 * to the message, and send_next_chunk runs again after each written chunk.
 */
#include "framework/asset_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "framework/bridge_core.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/text_util.h"

namespace korvane::framework {

namespace {

constexpr const char* kTarget = "app_lib::asset_server";
constexpr std::size_t kSecretBytes = 32;
// The hex length of an HMAC-SHA256: 32 bytes at two digits each. serve() cuts the URL at this
// width, so it must change together with the digest used in token().
constexpr std::size_t kTokenChars = 64;
// The most memory one transfer reads at a time, 256 KiB, whatever the size of the file.
constexpr std::uint64_t kChunkBytes = 256 * 1024;
constexpr const char* kTransferKey = "korvane-asset-transfer";
constexpr const char* kHeadTimerKey = "korvane-asset-head-timer";

// Accepts digits and nothing else: an empty text, a sign, trailing characters or a value beyond 64
// bits gives false. For "12x" the number may already be in out, so a caller must not use it after
// false.
bool parse_decimal(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Keeps the unreserved URL characters and "/" and writes other bytes as %XX, byte by byte, so a
// name that is not valid UTF-8 survives the round trip through serve(). A space (0x20) becomes
// %20.
std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        // Without the cast a byte above 0x7F could be negative, which isalnum does not allow and
        // which would index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// Ends a request with a short text. The text is copied into the message, so a view of a temporary
// string may be passed.
void answer_text(SoupServerMessage* msg, guint status, std::string_view text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// The part of a file still to be sent. Freed with its message.
struct Transfer {
    // Owned by the transfer: its destructor closes the descriptor, so an early return from serve()
    // and the end of the message both release it.
    int fd = -1;
    // The offset of the next byte to read. For the range 500-999 it starts at 500 while end is
    // 1000.
    std::uint64_t next = 0;
    std::uint64_t end = 0;  // one past the last byte
    // Borrowed from State, so that a failed read can queue the closing of the connection on the
    // server's own loop.
    GMainContext* context = nullptr;
    ~Transfer() {
        if (fd >= 0) close(fd);
    }
};

// The response promised more bytes than the file now has: the only honest ending is to drop
// the connection, or the client would wait for them. Done from an idle callback, once the
// message's output is paused waiting for a chunk that never comes.
void drop_connection_later(SoupServerMessage* msg, GMainContext* context) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            auto* m = static_cast<SoupServerMessage*>(data);
            // Stealing takes the connection away from libsoup and gives this callback its
            // reference, hence the unref after the close. A null result leaves nothing to close.
            if (GIOStream* stream = soup_server_message_steal_connection(m)) {
                g_io_stream_close(stream, nullptr, nullptr);
                g_object_unref(stream);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(msg), g_object_unref);
    // The context takes its own reference to the source, so the local one can go at once. The
    // reference to the message is dropped with the source, which keeps the message alive until the
    // callback has run.
    g_source_attach(idle, context);
    g_source_unref(idle);
}

// Reads one chunk and appends it to the body; the "wrote-chunk" handler set in serve() calls this
// again once it is out. A 600 KiB file takes chunks of 256, 256 and 88 KiB, and a fourth call
// finds next equal to end and completes the body.
void send_next_chunk(SoupServerMessage* msg, Transfer& t) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (t.next >= t.end) {
        soup_message_body_complete(body);
        return;
    }
    const std::uint64_t want = std::min(kChunkBytes, t.end - t.next);
    auto* buffer = static_cast<char*>(g_malloc(want));
    std::uint64_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the chunk is full.
    // Reading at an explicit offset leaves t.next as the one record of progress.
    while (got < want) {
        const ssize_t n = pread(t.fd, buffer + got, want - got, static_cast<off_t>(t.next + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file has become shorter since serve() took its size. The Content-Length
        // is already promised then, so the partial chunk is discarded and the connection dropped.
        if (n <= 0) {
            KLOG_ERROR(kTarget, "a file being served ended early or could not be read: {}",
                       n < 0 ? base::errno_text(errno) : std::string("end of file"));
            g_free(buffer);
            drop_connection_later(msg, t.context);
            return;
        }
        got += static_cast<std::uint64_t>(n);
    }
    t.next += got;
    // The body takes over the buffer and frees it with g_free, which is why it came from g_malloc.
    soup_message_body_append(body, SOUP_MEMORY_TAKE, buffer, got);
}

}  // namespace

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
    header = base::trim_ascii(header);
    constexpr std::string_view kUnit = "bytes=";
    // Another unit leaves the default answer, Whole, as does each malformed form below; the caller
    // then sends the entire file.
    if (!base::ascii_istarts_with(header, kUnit)) return {};
    std::string_view wanted = base::trim_ascii(header.substr(kUnit.size()));
    if (wanted.find(',') != std::string_view::npos) return {};
    const std::size_t dash = wanted.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first_text = base::trim_ascii(wanted.substr(0, dash)),
                           last_text = base::trim_ascii(wanted.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    // With a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole
    // file, 0 to 999.
    if (first_text.empty()) {  // the final n bytes
        if (!parse_decimal(last_text, last)) return {};
        // Asking for the last zero bytes, or for the end of an empty file, matches nothing. The
        // check also keeps size - 1 below from wrapping around.
        if (last == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        return {RangeKind::Partial, {size - std::min(last, size), size - 1}};
    }
    if (!parse_decimal(first_text, first)) return {};
    if (last_text.empty()) {
        // An open end runs to the last byte. For an empty file 0 merely avoids the wrap-around,
        // since the first >= size test below then refuses the range.
        last = size == 0 ? 0 : size - 1;
    } else {
        // A reversed range such as "bytes=5-2" counts as malformed, not as unsatisfiable, so it
        // yields the whole file.
        if (!parse_decimal(last_text, last) || last < first) return {};
    }
    // Only the start decides whether a range can be met; an end past the file is cut back. With a
    // size of 1000, "bytes=900-2000" gives 900 to 999, while "bytes=1000-" is unsatisfiable.
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
    return {RangeKind::Partial, {first, std::min(last, size - 1)}};
}

std::string_view content_type_for_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".mp4", "video/mp4"},   {".m4v", "video/mp4"},         {".mov", "video/quicktime"},
        {".webm", "video/webm"}, {".mkv", "video/x-matroska"},  {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},   {".aac", "audio/aac"},         {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},         {".opus", "audio/ogg"},
        {".flac", "audio/flac"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".webp", "image/webp"},       {".gif", "image/gif"},
        {".bmp", "image/bmp"},   {".avif", "image/avif"},       {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
    }};
    // Case is ignored, so "CLIP.MP4" matches. Each extension starts with its only dot, so no name
    // can match two different entries and their order does not matter.
    for (const auto& [ext, type] : kTypes)
        if (base::ascii_iends_with(name, ext)) return type;
    return "application/octet-stream";
}

Result<std::string> canonical_path(std::string_view path) {
    // File system calls stop at a NUL, so a path holding one would be signed as one name and
    // opened as another.
    if (path.find('\0') != std::string_view::npos) return err("the path contains a NUL character");
    if (path.empty() || path.front() != '/') return err("the path is not absolute");
    // Works on the text alone: "/a/./b/../c/" becomes "/a/c/" and then loses its slash. No link is
    // followed, so "/link/../c" becomes "/c" wherever link points. The size test in the loop keeps
    // the root "/" itself.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The part of the server that its thread works with. The libsoup callbacks receive it as a raw
// pointer, so it has to outlive the thread; the destructor of AssetServer joins before it is
// freed.
struct AssetServer::State {
    std::array<unsigned char, kSecretBytes> secret{};
    // Compared byte for byte with the Host header, so it has to keep the form that origin() puts
    // into URLs.
    std::string host;  // "127.0.0.1:<port>"
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    AssetServerLimits limits;
    // The sockets of the open connections, each let go when it is closed or freed. Touched on
    // the server's thread only.
    std::set<GSocket*> open_sockets;

    // Ends a connection from under libsoup: its next read sees the end, and libsoup closes it
    // and frees its descriptor.
    static void shut(GSocket* socket) { g_socket_shutdown(socket, TRUE, TRUE, nullptr); }

    static void on_socket_freed(gpointer data, GObject* socket) {
        // The socket is already being torn down here, so its pointer serves as a key for the set
        // and is not used as an object.
        static_cast<State*>(data)->open_sockets.erase(reinterpret_cast<GSocket*>(socket));
    }

    // A new request begins on a connection (its first one, since every answer closes): it is
    // counted, refused beyond the limit, and given head_time for its head.
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<State*>(data);
        GSocket* socket = soup_server_message_get_socket(msg);
        if (!socket) return;
        // A closed connection's socket may outlive it a while: it no longer counts.
        std::erase_if(self->open_sockets, [self](GSocket* s) {
            if (!g_socket_is_closed(s)) return false;
            // Each socket in the set carries exactly one weak reference. Taking it out of the set
            // must drop that reference too, or the socket's later end would still call back.
            g_object_weak_unref(G_OBJECT(s), &State::on_socket_freed, self);
            return true;
        });
        // The insert succeeds once per socket, which keeps a second weak reference from being
        // added. The new socket counts itself: with a limit of 256, the 257th is shut.
        if (self->open_sockets.insert(socket).second) {
            g_object_weak_ref(G_OBJECT(socket), &State::on_socket_freed, self);
            // The refused socket stays in the set until it is closed or freed, and it gets no
            // timer.
            if (self->open_sockets.size() > self->limits.max_connections) return shut(socket);
        }
        // The timer holds no reference: the message owns it, and a message freed with its
        // connection takes the timer with it.
        GSource* timer = g_timeout_source_new(static_cast<guint>(self->limits.head_time.count()));
        g_source_set_callback(
            timer,
            [](gpointer m) -> gboolean {
                auto* message = static_cast<SoupServerMessage*>(m);
                if (GSocket* s = soup_server_message_get_socket(message)) shut(s);
                // Clearing the key destroys this very source while it runs. GLib holds its own
                // reference during the dispatch, so returning G_SOURCE_REMOVE afterwards is
                // harmless.
                g_object_set_data(G_OBJECT(message), kHeadTimerKey, nullptr);
                return G_SOURCE_REMOVE;
            },
            msg, nullptr);
        g_source_attach(timer, self->context);
        // Dropping the key (the head has come, or the message is freed) stops the timer.
        g_object_set_data_full(G_OBJECT(msg), kHeadTimerKey, timer, [](gpointer t) {
            auto* source = static_cast<GSource*>(t);
            // Destroying detaches the timer from the context so that it cannot fire; the unref
            // then gives back the reference from its creation. An unref alone would leave it armed
            // with a pointer to the message.
            g_source_destroy(source);
            g_source_unref(source);
        });
    }

    // The head has come, or the request ended without one: the timer (and its hold on the
    // message) goes.
    static void on_request_over(SoupServer*, SoupServerMessage* msg, gpointer) {
        // Runs more than once for a normal request, when it is read and when it finishes; the
        // second time the key is already empty and nothing happens.
        g_object_set_data(G_OBJECT(msg), kHeadTimerKey, nullptr);
    }

    // Signs the exact bytes given and does not normalise them, so "/a/../b" and "/b" have
    // different tokens. It reads nothing but the secret, which does not change after start, so
    // other threads may call it while the server runs.
    std::string token(std::string_view canonical) const {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), mac, &length);
        return base::hex_lower(std::span(mac, length));
    }

    static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        static_cast<State*>(data)->serve(msg);
    }

    void serve(SoupServerMessage* msg) {
        // One request per connection. libsoup keeps an idle keep-alive connection open after
        // its client has closed it (the socket stays in CLOSE-WAIT with its descriptor for
        // the life of the process), so the server closes each one once its answer is sent.
        // A media element opens a new loopback connection per range, which costs little.
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
        const char* host_header = soup_message_headers_get_one(request, "Host");
        // These checks come before the token and before the file system is touched, so a page of a
        // foreign origin learns nothing about a path.
        if (!host_header || host_header != host) return answer_text(msg, SOUP_STATUS_FORBIDDEN, "wrong host");
        const char* origin = soup_message_headers_get_one(request, "Origin");
        // Browsers leave Origin out of many plain GET requests, so its absence is accepted and a
        // present but different value is refused.
        if (origin && std::string_view(origin) != framework::kAppOrigin)
            return answer_text(msg, SOUP_STATUS_FORBIDDEN, "foreign origin");
        const char* method = soup_server_message_get_method(msg);
        // libsoup interns method names, so comparing the pointers is enough.
        const bool head = method == SOUP_METHOD_HEAD;
        if (!head && method != SOUP_METHOD_GET) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            return answer_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
        }

        // "/<token>/<percent-encoded absolute path>"
        const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
        std::string_view target = raw ? raw : "";
        // At least 66 characters are needed: a slash, 64 token digits and the slash that begins
        // the path, found at index 65. Testing the length first keeps both index accesses inside
        // the text.
        if (target.size() < 2 + kTokenChars || target[0] != '/' || target[1 + kTokenChars] != '/')
            return answer_text(msg, SOUP_STATUS_FORBIDDEN, "bad token");
        const std::string_view given = target.substr(1, kTokenChars);
        // Starts at the slash after the token, so the decoded path is absolute, as canonical_path
        // left it when the URL was made.
        auto path = base::percent_decode(target.substr(1 + kTokenChars), true);
        // open() would stop at a NUL, while the token covers the bytes beyond it.
        if (!path || path->find('\0') != std::string::npos)
            return answer_text(msg, SOUP_STATUS_BAD_REQUEST, "bad path");
        const std::string expected = token(*path);
        // Takes the same time wherever the first difference lies, so timing does not reveal how
        // much of a guessed token is right. Both sides hold 64 characters by now.
        if (CRYPTO_memcmp(expected.data(), given.data(), kTokenChars) != 0)
            return answer_text(msg, SOUP_STATUS_FORBIDDEN, "bad token");

        // Non-blocking, so that a FIFO behind the name cannot stall the server before fstat.
        const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            return answer_text(msg, errno == EACCES ? SOUP_STATUS_FORBIDDEN : SOUP_STATUS_NOT_FOUND,
                               errno == EACCES ? "not readable" : "not found");
        }
        auto transfer = std::make_unique<Transfer>();
        // Owned from here on, so the returns below close the file without further care.
        transfer->fd = fd;
        transfer->context = context;
        struct stat info {};
        // Asked of the open descriptor and not of the path, so the file checked is the file sent
        // even if the name is replaced meanwhile.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return answer_text(msg, SOUP_STATUS_FORBIDDEN, "not a regular file");
        const auto size = static_cast<std::uint64_t>(info.st_size);

        SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
        // Set before the range is judged, so a 416 answer carries these headers too and the page
        // can read it.
        soup_message_headers_replace(response, "Access-Control-Allow-Origin", std::string(framework::kAppOrigin).c_str());
        soup_message_headers_replace(response, "Accept-Ranges", "bytes");
        soup_message_headers_replace(response, "Cache-Control", "no-store");
        soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");

        const char* range_header = soup_message_headers_get_one(request, "Range");
        const RangeAnswer range = range_header ? parse_range(range_header, size) : RangeAnswer{};
        if (range.kind == RangeKind::Unsatisfiable) {
            soup_message_headers_replace(response, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
            return answer_text(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, "range not satisfiable");
        }
        soup_message_headers_set_content_type(response, std::string(content_type_for_name(*path)).c_str(), nullptr);
        if (range.kind == RangeKind::Partial) {
            soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
            soup_message_headers_set_content_range(response, static_cast<goffset>(range.range.first),
                                                   static_cast<goffset>(range.range.last), static_cast<goffset>(size));
            transfer->next = range.range.first;
            // From an inclusive end to one past it: "bytes=0-499" gives next 0 and end 500, a
            // length of 500.
            transfer->end = range.range.last + 1;
        } else {
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            transfer->end = size;
        }
        // Set before the HEAD test, so HEAD reports the length GET would send. The chunks that
        // follow are pieces of this fixed length.
        soup_message_headers_set_content_length(response, static_cast<goffset>(transfer->end - transfer->next));
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        // Nothing is to be sent for HEAD or an empty file. The transfer is still local here, so
        // returning closes the descriptor.
        if (head || transfer->end == transfer->next) {
            soup_message_body_complete(body);
            return;
        }
        // Chunk by chunk: each one is read when the one before it has been written, and
        // dropped once written.
        soup_message_body_set_accumulate(body, FALSE);
        // Ownership passes to the message, which deletes the transfer when it is freed. The signal
        // handler borrows the same pointer and belongs to the same message.
        Transfer* t = transfer.release();
        g_object_set_data_full(G_OBJECT(msg), kTransferKey, t, [](gpointer p) { delete static_cast<Transfer*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                             send_next_chunk(m, *static_cast<Transfer*>(p));
                         }),
                         t);
        // The first chunk has to be pushed by hand, since "wrote-chunk" fires only after one has
        // been written.
        send_next_chunk(msg, *t);
    }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(AssetServerLimits limits) {
    std::unique_ptr<AssetServer> self(new AssetServer());
    self->state_ = std::make_unique<State>();
    State* state = self->state_.get();
    state->limits = limits;
    // Drawn anew for each server and kept in memory, so URLs made by an earlier run are refused by
    // this one.
    if (RAND_bytes(state->secret.data(), static_cast<int>(state->secret.size())) != 1)
        return err("the asset server could not draw its secret");
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);

    // Carries the port, or the reason there is none, out of the new thread. start() blocks on it,
    // so a server it returns is already listening.
    std::promise<Result<std::uint16_t>> bound;
    auto ready = bound.get_future();
    state->thread = std::thread([state, &bound] {
        pthread_setname_np(pthread_self(), "korvane-asset");
        // Has to come before the server listens: libsoup attaches its sources to the thread's
        // default context, and this loop runs no other one.
        g_main_context_push_thread_default(state->context);
        // Raw paths: the path is decoded here, once, to the bytes the token was made for.
        SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
        // A null path makes this the handler for all paths.
        soup_server_add_handler(server, nullptr, &State::on_request, state, nullptr);
        g_signal_connect(server, "request-started", G_CALLBACK(&State::on_request_started), state);
        for (const char* over : {"request-read", "request-finished", "request-aborted"})
            g_signal_connect(server, over, G_CALLBACK(&State::on_request_over), state);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        // Port 0 lets the system pick a free one, which is read back below from the server's own
        // URI.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        g_object_unref(loopback);
        GError* error = nullptr;
        const gboolean listening = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(address);
        std::uint16_t port = 0;
        if (listening) {
            GSList* uris = soup_server_get_uris(server);
            if (uris) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        }
        if (!listening || port == 0) {
            bound.set_value(err("the asset server could not listen on 127.0.0.1: " +
                                std::string(error && error->message ? error->message : "no port")));
            if (error) g_error_free(error);
        } else {
            // Set before the loop runs, because g_main_loop_run does not return until the server
            // is being stopped.
            bound.set_value(port);
            g_main_loop_run(state->loop);
            soup_server_disconnect(server);
        }
        g_object_unref(server);
        // Sockets still alive after the server is gone must not call back into a freed state.
        for (GSocket* socket : state->open_sockets) g_object_weak_unref(G_OBJECT(socket), &State::on_socket_freed, state);
        state->open_sockets.clear();
        g_main_context_pop_thread_default(state->context);
    });
    auto port = ready.get();
    if (!port) {
        // After a failure the thread skips the loop and ends by itself, so the join needs no quit.
        state->thread.join();
        g_main_loop_unref(state->loop);
        g_main_context_unref(state->context);
        // An empty state makes the destructor return at once; otherwise it would join and unref a
        // second time.
        self->state_.reset();
        KLOG_ERROR(kTarget, "{}", port.error());
        return err(port.error());
    }
    self->port_ = *port;
    state->host = "127.0.0.1:" + std::to_string(*port);
    return self;
}

AssetServer::~AssetServer() {
    if (!state_) return;
    // Queued on the server's context, so a loop that has not started running yet still ends.
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    // The thread uses the loop, the context and the state until its very end, so all three are
    // released after the join.
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

std::string AssetServer::origin() const { return "http://" + state_->host; }

std::string AssetServer::token_for(std::string_view canonical) const { return state_->token(canonical); }

Result<std::string> AssetServer::url_for(std::string_view path) const {
    auto canonical = canonical_path(path);
    if (!canonical) return err(canonical.error());
    // No slash is added before the path, since it begins with one. The token is made from the
    // unencoded path, because serve() decodes before it signs: "/media/my clip.mp4" is signed with
    // its space and sent as "/media/my%20clip.mp4".
    return origin() + "/" + token_for(*canonical) + percent_encode_path(*canonical);
}

Result<AssetServer*> shared() {
    static std::mutex mutex;
    // Never destroyed: pages may load from it until the process ends.
    static AssetServer* server = nullptr;
    // Held while the server starts, so callers arriving together wait and get the same one. A
    // failed start leaves the pointer null.
    std::lock_guard lock(mutex);
    if (!server) {
        auto started = AssetServer::start();
        if (!started) return err(started.error());
        server = started->release();
    }
    return server;
}

Result<std::string> asset_url(const std::string& path) {
    auto server = shared();
    if (!server) return err(server.error());
    return (*server)->url_for(path);
}

}  // namespace korvane::framework
