/*
 * Downloads an app update's installer, checks its digest and records it as ready to start. The
 * public coroutine fetches the update info, rejects unusable input, reuses a checked installer if
 * one is in place, and otherwise registers a cancellable download. The attempts write to a partial
 * file that gets the installer's name only after its digest matched. Blocking file and network
 * work goes through `run_blocking`, and a pause travels as an ordinary result, not as an error.
 * The registration must be cleared before the ready installer is recorded.
 */
#include "updater/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/system_error.h"
#include "base/error_codes.h"
#include "base/log.h"
#include "os/file_io.h"
#include "updater/install.h"
#include "updater/update_state.h"

namespace korvane::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxVersionLength = 64;

// A missing or unreadable file counts as 0 bytes, which makes a download start from the beginning.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Punctuation is refused in first place, so a version cannot begin with a dot or a dash; a slash
// is refused everywhere.
bool is_version_char(char c, bool first) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return !first && (c == '.' || c == '+' || c == '_' || c == '-');
}

// Makes `dir` a folder only this user can enter: made 0700, or, when it exists, a real folder
// (not a link) of this user whose mode is narrowed to 0700 when it allows more.
Status make_private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return err(fmt::format("{}: {}", dir.string(), base::errno_text(errno)));
    struct stat st {};
    // lstat describes the entry itself, so a link to a folder fails the next check instead of
    // passing as its target.
    if (::lstat(dir.c_str(), &st) != 0) return err(fmt::format("{}: {}", dir.string(), base::errno_text(errno)));
    if (!S_ISDIR(st.st_mode)) return err(fmt::format("{} is not a folder", dir.string()));
    if (st.st_uid != ::geteuid()) return err(fmt::format("{} belongs to another user", dir.string()));
    // 077 selects the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0
    // and needs no chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return err(fmt::format("{}: {}", dir.string(), base::errno_text(errno)));
    return {};
}

struct Located {
    fs::path installer;
    bool ready = false;  // a checked installer is already in place
};

// Steps on the file system before the download registers: the installer's path, and whether
// an installer already there can be used as it is.
Result<Located> locate_installer(const AppHandle& app, const AppUpdateInfo& update) {
    auto installer = update_installer_path(app, update.latest_version);
    if (!installer) return err(installer.take_error());
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and goes through
    // the check and removal below.
    if (!fs::exists(fs::symlink_status(*installer, ec))) return Located{*installer, false};
    InstallerProblem problem;
    // The mode is then changed through the descriptor, not the path, so it reaches the opened file
    // whatever the path names by then.
    if (auto fd = open_verified_installer(*installer, update.sha256, &problem)) {
        // Checked: it may be started (a copy left with fewer bits could not be).
        if (::fchmod(fd->get(), 0700) == 0) return Located{*installer, true};
        problem.reason = base::errno_text(errno);
    }
    KLOG_WARN(kLogTarget, "existing update installer failed its check, downloading it again: {}", problem.reason);
    fs::remove(*installer, ec);
    return Located{*installer, false};
}

// Both values are successes of the coroutine below; failures are carried by the Result around
// them.
enum class Ending { Completed, Paused };

// Steps 7 to 12 of a registered download: choose the mirror, run the attempts, verify and
// move the installer into place.
runtime::Task<Result<Ending>> run_registered(std::shared_ptr<AppHandle> app, const UpdateDownloadOptions& options,
                                             const AppUpdateInfo& update, const fs::path& installer,
                                             const runtime::CancellationToken& token) {
    // The reference parameters live in the frame of the caller, which stays suspended until this
    // coroutine ends. The jobs given to `run_blocking` copy what they use instead.
    const fs::path partial = net::partial_download_path(installer);

    // The list must not be empty, which the caller has checked. A single mirror is used without
    // probing.
    std::string url = update.mirrors.front();
    if (update.mirrors.size() > 1) {
        auto probe = [mirrors = update.mirrors, timeout = options.probe_timeout] {
            return net::probe_sources(mirrors, timeout);
        };
        auto probed = co_await runtime::run_blocking(std::move(probe));
        // Two results are nested here: the outer one belongs to the blocking job, the inner one to
        // the probe itself. The jobs further down follow the same pattern.
        if (!probed) co_return err("internal_error");
        if (!*probed) {
            KLOG_WARN(kLogTarget, "failed to build probe client: {}", probed->error());
            co_return err("internal_error");
        }
        auto chosen = net::pick_fastest_source(probed->value());
        if (!chosen) {
            KLOG_WARN(kLogTarget, "all download sources unreachable for update probe");
            co_return err("download_unavailable");
        }
        url = *chosen;
    }

    std::string last_error;
    for (int k = 0; k < kDownloadAttempts; ++k) {
        if (token.is_cancelled()) co_return Ending::Paused;
        if (k >= 1) {
            // The pause doubles with each retry and stops growing at 32 seconds: k = 1 waits 2, k
            // = 2 waits 4, k = 5 and later wait 32.
            const std::chrono::seconds delay(1LL << std::min(k, 5));
            bool waited = false;
            // A caller may supply its own wait. Either kind returns false when the wait did not
            // run its course, and that ends the download as paused.
            if (options.wait) waited = co_await options.wait(delay, token);
            else waited = co_await runtime::sleep_for(delay, token);
            if (!waited || token.is_cancelled()) co_return Ending::Paused;
        }
        auto attempt = [app, url, partial, timeout = options.attempt_timeout, token] {
            net::AttemptRequest request;
            request.url = url;
            request.partial = partial;
            // The size is read anew for each attempt, so a retry continues after the bytes already
            // on disk: a partial file of 3000 bytes gives offset 3000.
            request.offset = size_or_zero(partial);
            // The file stays non-executable until its digest has matched; the finalize step adds
            // the execute bit.
            request.create_mode = 0600;
            request.timeout = timeout;
            // `app` refers to the closure's own shared_ptr, which outlives the request because the
            // attempt runs inside that closure.
            request.progress = [&app](std::uint64_t downloaded, std::uint64_t total) {
                app->emit(kUpdateProgressEvent, write_update_progress_event(downloaded, total));
            };
            return net::run_attempt(request, token);
        };
        auto attempted = co_await runtime::run_blocking(std::move(attempt));
        if (!attempted) co_return err("internal_error");
        net::AttemptResult result = std::move(attempted.value());
        if (result.end == net::AttemptEnd::Paused) co_return Ending::Paused;
        if (result.end == net::AttemptEnd::Failed) {
            KLOG_WARN(kLogTarget, "app update download attempt {} failed: {}", k, result.error);
            last_error = std::move(result.error);
            continue;
        }
        // A whole body, or a partial file the server says is already whole (416 to its
        // range): either way the digest decides.
        auto verify = [partial, digest = update.sha256] {
            // A file with the wrong digest must go, or the next attempt would resume at its end
            // and meet the same bad bytes. Once it is removed, that attempt starts at offset 0.
            Status verified = net::verify_file_digest(partial, digest);
            if (!verified) {
                std::error_code ignored;
                fs::remove(partial, ignored);
            }
            return verified;
        };
        auto verified = co_await runtime::run_blocking(std::move(verify));
        if (!verified) co_return err("internal_error");
        if (!*verified) {
            KLOG_WARN(kLogTarget, "app update download failed hash verification: {}", verified->error());
            last_error = verified->error();
            // A digest mismatch uses up an attempt just as a failed transfer does, including the
            // longer wait before the next one.
            continue;
        }
        auto finalize = [partial, installer]() -> Status {
            // The mode is set before the rename, so the file already can be started when it
            // appears under the installer's name.
            if (::chmod(partial.c_str(), 0700) != 0) return err(base::errno_text(errno));
            std::error_code ec;
            fs::rename(partial, installer, ec);
            if (ec) return err(ec.message());
            return {};
        };
        auto finalized = co_await runtime::run_blocking(std::move(finalize));
        if (!finalized) co_return err("internal_error");
        if (!*finalized) {
            KLOG_WARN(kLogTarget, "failed to finalize downloaded update file: {}", finalized->error());
            // A failure here is local to the disk, so it ends the download without using the
            // remaining attempts.
            co_return err("storage_error");
        }
        co_return Ending::Completed;
    }
    KLOG_WARN(kLogTarget, "app update download exhausted all {} attempts, last error: {}", kDownloadAttempts,
              last_error);
    co_return err("download_failed");
}

}  // namespace

Json write_update_progress_event(std::uint64_t downloaded, std::uint64_t total) {
    Json out = Json::object();
    out["downloaded"] = downloaded;
    out["total"] = total;
    return out;
}

// Accepts names such as "1.2.3-beta+4" and refuses "", ".1", "1..2", "1/2" and anything over 64
// characters.
bool is_usable_version(std::string_view version) {
    if (version.empty() || version.size() > kMaxVersionLength) return false;
    if (version.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < version.size(); ++i)
        if (!is_version_char(version[i], i == 0)) return false;
    return true;
}

// Creates the folders as a side effect, so it touches the disk even when only the path is wanted.
// The version is inserted as given and must have passed `is_usable_version`: "1.2.0" yields
// "korvane-setup-1.2.0.run".
Result<fs::path> update_installer_path(const AppHandle& app, std::string_view version) {
    auto cache = app.app_cache_dir();
    if (!cache) {
        KLOG_ERROR(kLogTarget, "failed to resolve app cache dir: {}", cache.error());
        return err("internal_error");
    }
    std::error_code ec;
    fs::create_directories(*cache, ec);
    const fs::path dir = *cache / "updates";
    // The private folder is attempted only when the cache folder is there, because mkdir creates a
    // single level.
    Status made = ec ? Status(err(fmt::format("{}: {}", cache->string(), ec.message()))) : make_private_folder(dir);
    if (!made) {
        KLOG_WARN(kLogTarget, "failed to create update download directory: {}", made.error());
        return err("storage_error");
    }
    return dir / fmt::format("korvane-setup-{}.run", version);
}

runtime::Task<Result<net::DownloadOutcome>> download_app_update_with(std::shared_ptr<AppHandle> app,
                                                                     UpdateDownloadOptions options) {
    auto status = co_await fetch_update_status(app, options.handshake);
    if (!status) co_return err(status.take_error());
    if (!status->app_update) {
        KLOG_WARN(kLogTarget, "download_app_update called with no update info available from the server");
        co_return err("no_update_info");
    }
    // Moved into a local that stays alive across the awaits below, since `run_registered` takes it
    // by reference.
    const AppUpdateInfo update = std::move(*status->app_update);
    if (update.mirrors.empty()) {
        KLOG_WARN(kLogTarget, "no download source configured for this update");
        co_return err("download_unavailable");
    }
    // The version names a file: nothing but a plain name part may reach the path.
    if (!is_usable_version(update.latest_version)) {
        KLOG_WARN(kLogTarget, "update version is not usable in a file name: {}", update.latest_version);
        co_return err("download_unavailable");
    }

    // Runs as a blocking job because it may have to check a whole existing installer.
    auto locate = [app, update] { return locate_installer(*app, update); };
    auto located = co_await runtime::run_blocking(std::move(locate));
    if (!located) co_return err("internal_error");
    if (!*located) co_return err(located->take_error());
    const fs::path installer = located->value().installer;
    // The flag tells whether the download was paused, so false stands for a finished one.
    const net::DownloadOutcome completed{false};
    // An installer that is already in place needs no transfer, so this path returns without
    // registering a download.
    if (located->value().ready) {
        ReadyInstaller ready{installer, update.sha256};
        if (Status recorded = set_ready_installer(std::move(ready)); !recorded) co_return err(recorded.take_error());
        co_return completed;
    }

    runtime::CancellationToken token;
    // The same token goes to the registry and to the attempts, which is how a cancellation made
    // through the registry reaches them.
    if (Status registered = register_update_download(token); !registered) co_return err(registered.take_error());

    // From here every way out clears the registry.
    Result<Ending> ended = err("internal_error");
    // An exception is caught here so that control still reaches the clearing step; `ended` then
    // keeps its initial "internal_error".
    try {
        ended = co_await run_registered(app, options, update, installer, token);
    } catch (...) {
        runtime::record_panic(std::current_exception());
    }
    // Cleared before the outcome is looked at, so completed, paused and failed downloads all leave
    // the registry. If clearing fails, its error is returned in place of the outcome.
    if (Status cleared = clear_update_download(); !cleared) co_return err(cleared.take_error());
    if (!ended) co_return err(base::sanitize_error_code(ended.take_error(), "download_failed"));
    if (*ended == Ending::Paused) {
        const net::DownloadOutcome paused{true};
        co_return paused;
    }
    // Reached only after the digest matched and the rename succeeded, so the recorded path and
    // digest belong together.
    ReadyInstaller ready{installer, update.sha256};
    if (Status recorded = set_ready_installer(std::move(ready)); !recorded) co_return err(recorded.take_error());
    co_return completed;
}

runtime::Task<Result<net::DownloadOutcome>> download_app_update(std::shared_ptr<AppHandle> app) {
    UpdateDownloadOptions options;
    co_return co_await download_app_update_with(std::move(app), std::move(options));
}

}  // namespace korvane::updater
