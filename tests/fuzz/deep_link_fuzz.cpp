// The deep link reader of a command line. The input is the one argument after the program path.
//
// Contract checked: a link is the argument unchanged, a valid URI of the program's scheme
// (in any case) holding no control character; the same argument with a second one beside it
// is no link.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/plugins/deep_link.h"
#include "fuzz_support.h"

using korvane::framework::plugins::link_from_args;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string arg(korvane::fuzz::as_text(data, size));
    const std::vector<std::string> args = {"/usr/bin/korvane", arg};
    const auto link = link_from_args(args);
    if (link) {
        FUZZ_REQUIRE(*link == arg);
        FUZZ_REQUIRE(arg.size() >= 8);
        std::string scheme = arg.substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        FUZZ_REQUIRE(scheme == "korvane:");
        for (const char c : arg) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    const std::vector<std::string> two = {"/usr/bin/korvane", arg, arg};
    FUZZ_REQUIRE(!link_from_args(two));
    return 0;
}
