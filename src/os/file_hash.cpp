/*
 * Streams a file through OpenSSL's SHA-256 with one reused buffer and turns the digest into
 * hexadecimal text. The path version opens the file and hands its descriptor to the other, which
 * neither rewinds nor closes it.
 */
#include "os/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "base/text_util.h"
#include "os/file_io.h"

namespace korvane::os {

Result<std::string> sha256_fd_hex(int fd, std::size_t chunk, std::string (*describe)(int)) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return err("failed to initialise SHA-256");
    // A chunk of 0 becomes one byte, because a read of length zero returns 0 and would pass for
    // the end of the file.
    std::vector<unsigned char> buffer(chunk == 0 ? 1 : chunk);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read has consumed nothing, so repeating it skips no data.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(describe(errno));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    // The array fits OpenSSL's largest digest; SHA-256 fills 32 bytes of it, and the length keeps
    // the unused rest out of the text.
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return base::hex_lower(std::span<const std::uint8_t>(digest.data(), length));
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::size_t chunk,
                                    std::string (*describe)(int)) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(describe(errno));
    return sha256_fd_hex(fd.get(), chunk, describe);
}

}  // namespace korvane::os
