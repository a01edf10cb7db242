// The single-instance hand-over reader: the message a later launch sends, read from a socket
// as its bytes arrive, and the decoder under it.
//
// Contract checked: a message decodes exactly when it is the encoding of what it decodes to
// (the wire form has one spelling per hand-over); the reader on a socket answers the decoder's
// value, or fails with its reason and leaves the hand-over empty.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "framework/plugins/single_instance.h"
#include "fuzz_support.h"

using namespace korvane::framework::plugins;

namespace {

// Sends the whole message and ends it, then reads it with a reader as the instance does.
HandoffReader read_over_socket(std::string_view message) {
    int fds[2];
    FUZZ_REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    // The socket buffer takes a fuzz input whole, so one write and one read suffice.
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fds[1], message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        FUZZ_REQUIRE(n > 0);
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    HandoffReader reader;
    HandoffReader::Step step = reader.read_from(fds[0]);
    FUZZ_REQUIRE(step != HandoffReader::Step::More);
    ::close(fds[0]);
    ::close(fds[1]);
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message = korvane::fuzz::as_text(data, size);
    auto decoded = decode(message);
    if (decoded) FUZZ_REQUIRE(encode(*decoded) == message);

    const HandoffReader reader = read_over_socket(message);
    if (decoded) {
        FUZZ_REQUIRE(reader.error().empty());
        FUZZ_REQUIRE(reader.handoff().args == decoded->args && reader.handoff().cwd == decoded->cwd);
    } else {
        FUZZ_REQUIRE(!reader.error().empty());
        FUZZ_REQUIRE(reader.handoff().args.empty() && reader.handoff().cwd.empty());
    }
    return 0;
}
