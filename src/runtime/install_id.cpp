/*
 * Provides a stable random identifier for the installation. Stored text is reused when it passes
 * the check; otherwise random bytes are drawn, shaped into a UUID and written out. `get` keeps the
 * outcome in a static, so the file is touched at the first request only.
 */
#include "runtime/install_id.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/random.h>

#include <fmt/format.h>

#include "base/log.h"
#include "os/text_file.h"
#include "base/text_util.h"

namespace korvane::runtime {
bool is_valid(std::string_view text) { return base::is_canonical_uuid(text); }

std::string format_v4(std::array<std::uint8_t, 16> b) {
    // The masks keep the random low bits and force the high ones: 0xFF becomes 0x4F here and 0xBF
    // in byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out = base::hex_lower(b);
    // Positions refer to the finished text, so they must go in ascending: each dash shifts what
    // follows, and 32 digits grow to 36 characters.
    for (std::size_t dash : {8, 13, 18, 23}) out.insert(dash, 1, '-');
    return out;
}

Result<std::string> generate() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may deliver fewer bytes than asked, so each round fills from `got` onwards.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(base::os_error_text(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return format_v4(bytes);
}

std::optional<std::string> load_or_create(const AppHandle& app) {
    auto folder = app.app_data_dir();
    if (!folder) return std::nullopt;
    const std::filesystem::path file = *folder / "install-id";
    if (auto stored = os::read(file); stored && base::is_valid_utf8(*stored)) {
        const std::string_view id = base::trim(*stored);
        // Text that fails the check falls through and is overwritten below.
        if (is_valid(id)) return std::string(id);
    }
    auto fresh = generate();
    if (!fresh) {
        KLOG_WARN("app_lib::install_id", "install id could not be created: {}", fresh.error());
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    // An id that was not stored is withheld, since the next process would create a different one.
    if (auto written = os::write(file, *fresh); !written) {
        KLOG_WARN("app_lib::install_id", "install id could not be stored: {}", written.error());
        return std::nullopt;
    }
    return fresh.value();
}

const std::string& get(const AppHandle& app) {
    static const std::string id = load_or_create(app).value_or(std::string());
    return id;
}

}  // namespace korvane::runtime
