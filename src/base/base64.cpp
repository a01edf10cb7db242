/*
 * Converts bytes to Base64 text and back through lookup tables built at compile time. Encoding
 * sizes the output first, lets parallel_rows fill the whole three-byte groups, then writes the one
 * or two bytes left over on the calling thread. Decoding goes symbol by symbol, stops at the first
 * invalid one, and finishes a padded last group separately.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/parallel_rows.h"

namespace korvane::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63. '=' maps to it too, so padding anywhere but the end is
// refused as an invalid symbol.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kReverse = make_reverse();

// The two symbols of every 12-bit value: half of a group of three bytes in one lookup.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return table;
}
constexpr auto kPairs = make_pairs();

std::string symbol_error(const char* what, unsigned char symbol, std::size_t offset) {
    return fmt::format("{} {}, offset {}.", what, symbol, offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups, so 4 bytes give 8 characters. The full size is set before the
    // blocks run because they write through a raw pointer, which a later reallocation would leave
    // dangling.
    out.resize((bytes.size() + 2) / 3 * 4);
    const std::size_t groups = bytes.size() / 3;
    // Whole groups of three bytes, in blocks that run on several threads for a large input (a
    // screen capture is megabytes): each block's text has its own place in `out`.
    constexpr std::size_t kBlockGroups = std::size_t{1} << 14;
    const std::size_t blocks = (groups + kBlockGroups - 1) / kBlockGroups;
    const std::uint8_t* in = bytes.data();
    char* text = out.data();
    parallel_rows(static_cast<std::uint32_t>(blocks), kBlockGroups * 8, [&](std::uint32_t first, std::uint32_t end) {
        // The last block may be partly filled: 20000 groups make 2 blocks, and the second ends at
        // 20000 instead of 32768.
        const std::size_t last_group = std::min(groups, std::size_t{end} * kBlockGroups);
        for (std::size_t g = std::size_t{first} * kBlockGroups; g < last_group; ++g) {
            const std::uint8_t* b = in + 3 * g;
            // The bytes 4D 61 6E give v = 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and
            // "Fu".
            const std::uint32_t v = (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
            std::memcpy(text + 4 * g, kPairs[v >> 12].data(), 2);
            std::memcpy(text + 4 * g + 2, kPairs[v & 0xfff].data(), 2);
        }
    });
    std::size_t o = 4 * groups, i = 3 * groups;
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // Missing bytes stay zero, which leaves the spare bits clear as base64_decode demands: the
        // single byte 4D becomes "TQ==".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return err(fmt::format("Invalid input length {}.", text.size()));
    std::size_t padding = 0;
    // The length test above guarantees at least four characters here, so the index size - 2 is in
    // range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 - padding);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::uint8_t v = kReverse[c];
        if (v == kInvalid) return err(symbol_error("Invalid symbol", c, i));
        acc = (acc << 6) | v;
        // Four symbols fill 24 bits, which leave as three bytes, highest first; the casts drop the
        // bits above each byte.
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    if (padding > 0) {
        // The last group holds 2 symbols (1 byte, 4 spare bits) or 3 (2 bytes, 2 spare bits);
        // spare bits that are set mean a second text for the same bytes.
        const std::size_t last = symbols - 1;
        const unsigned spare_mask = padding == 2 ? 0x0F : 0x03;
        if (kReverse[static_cast<unsigned char>(text[last])] & spare_mask)
            return err(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
        // The shifts discard the spare bits: "TQ==" leaves acc = 19 * 64 + 16 = 1232, and 1232 >>
        // 4 is 77, the byte 4D.
        if (padding == 2) {
            out.push_back(static_cast<std::uint8_t>(acc >> 4));
        } else {
            out.push_back(static_cast<std::uint8_t>(acc >> 10));
            out.push_back(static_cast<std::uint8_t>(acc >> 2));
        }
    }
    return out;
}

}  // namespace korvane::base
