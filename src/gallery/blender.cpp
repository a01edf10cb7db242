/*
 * Decides whether a Blender executable is usable by running it and reading its version, either for
 * a path the caller gives or for the first suitable one found on the machine. find_blender moves
 * the work to the blocking pool, where find_blender_blocking chooses between one check and a
 * discovery run. Discovery gathers places from the environment, expands them into candidate paths
 * and tries these in order. Both routes end in check_blender_version, so a discovered file meets
 * the same conditions as a chosen one.
 */
#include "gallery/blender.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/text_util.h"
#include "os/child_process.h"

namespace korvane::gallery {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// does not.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends what the pipe holds now, keeping the first kVersionOutputLimit bytes and reading
// (and dropping) the rest so that the child never blocks on a full pipe. Answers false once
// the pipe has ended; a read error sets `failed`.
bool drain(int fd, std::string& kept, bool& truncated, bool& failed) {
    // The descriptor must be non-blocking: the loop ends only at the end of the pipe, on an error,
    // or when a read would have to wait.
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With 65530 bytes kept and 100 read, room is 6, so 6 are appended, 94 dropped and the
            // text is marked truncated. The min keeps the unsigned subtraction from wrapping.
            const std::size_t room = kVersionOutputLimit - std::min(kept.size(), kVersionOutputLimit);
            const std::size_t take = std::min(room, static_cast<std::size_t>(n));
            kept.append(buffer, take);
            if (take < static_cast<std::size_t>(n)) truncated = true;
            continue;
        }
        // Zero means every write end is closed, whereas EAGAIN below means the pipe is open but
        // empty for now.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        failed = true;
        return false;
    }
}

// A text cut at the byte limit may end inside a UTF-8 sequence; that partial character is
// dropped rather than taken for invalid output.
void drop_cut_character(std::string& text) {
    // Three steps back are enough, since a cut UTF-8 character leaves at most three of its four
    // bytes. Text ending in C3 alone needs two bytes and has one, so C3 is removed; text ending in
    // C3 A9 is complete and stays.
    std::size_t start = text.size();
    for (int back = 0; back < 3 && start > 0; ++back) {
        const auto c = static_cast<unsigned char>(text[start - 1]);
        --start;
        // Bytes of the form 10xxxxxx continue a character; the first byte of another form begins
        // it and tells its length.
        if ((c & 0xC0) != 0x80) {
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (text.size() - start < need) text.resize(start);
            return;
        }
    }
}

std::optional<std::string> env_folder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

}  // namespace

Json to_json(const BlenderInfo& info) { return Json{{"path", info.path}, {"version", info.version}}; }

bool is_blender_executable(std::string_view file_stem) { return base::ascii_lower(file_stem) == "blender"; }

bool is_blender_path(const std::string& path) {
    // A NUL inside the string would end the path early for stat, so the file examined would differ
    // from the path reported.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    if (!is_regular_file(path)) return false;
    // Only the last extension is removed: "blender.bin" gives "blender" and passes, while
    // "blender-4.2" gives "blender-4" and fails.
    return is_blender_executable(fs::path(path).stem().string());
}

std::optional<std::string> parse_blender_version(std::string_view output) {
    constexpr std::string_view kPrefix = "Blender ";
    std::size_t pos = 0;
    // The last line sets pos to size + 1, which ends the loop; empty output gets one pass over an
    // empty line.
    while (pos <= output.size()) {
        const std::size_t end = std::min(output.find('\n', pos), output.size());
        std::string_view line = output.substr(pos, end - pos);
        if (end < output.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (line.substr(0, kPrefix.size()) != kPrefix) continue;

        std::string_view rest = line.substr(kPrefix.size());
        std::size_t start = 0;
        while (start < rest.size()) {
            // The result is the width in bytes of the whitespace at that position, and 0 when
            // there is none.
            const std::size_t w = base::whitespace_at(rest, start);
            if (w == 0) break;
            start += w;
        }
        std::size_t stop = start;
        while (stop < rest.size() && base::whitespace_at(rest, stop) == 0) ++stop;
        const std::string_view token = rest.substr(start, stop - start);
        // The first line with the prefix decides alone: a bad token there ends the search, and
        // later lines are not tried.
        if (token.empty()) return std::nullopt;

        // "4.2.1" gives "4"; a token without a dot is taken whole, because find then answers npos.
        std::string_view major = token.substr(0, token.find('.'));
        // from_chars does not accept a plus sign, so one is removed here; "+4" reads as 4, and
        // "++4" is refused below.
        if (!major.empty() && major.front() == '+') major.remove_prefix(1);
        std::uint32_t number = 0;
        if (major.empty() || major.front() == '+' || major.front() == '-') return std::nullopt;
        const auto [ptr, ec] = std::from_chars(major.data(), major.data() + major.size(), number);
        // The number must fill the whole part, so "4a" fails, as does 4294967296, which overflows
        // 32 bits.
        if (ec != std::errc() || ptr != major.data() + major.size()) return std::nullopt;
        if (number < 4) return std::nullopt;
        return std::string(token);
    }
    return std::nullopt;
}

Result<BlenderInfo> check_blender_version(const std::string& path, const VersionCheckLimits& limits) {
    if (!is_blender_path(path)) return err("Select Blender 4 or newer");
    auto started = os::Child::start({path, "--version"}, os::ChildOptions{.pipe_stdout = true});
    if (!started) return err("Cannot start Blender");
    os::Child& child = *started;

    const auto start = std::chrono::steady_clock::now();
    std::string output;
    bool truncated = false, read_failed = false, open = true;
    int status = 0;
    for (;;) {
        if (open) open = drain(child.stdout_fd(), output, truncated, read_failed);
        auto polled = child.try_wait();
        // A failed wait is reported with the same text as a time-out.
        if (!polled) {
            child.terminate();
            return err("Blender version check timed out");
        }
        if (*polled) {
            status = **polled;
            break;
        }
        // Tested after try_wait, so a child that has already ended is judged by its status even
        // when the limit has passed.
        if (std::chrono::steady_clock::now() - start >= limits.timeout) {
            child.terminate();
            return err("Blender version check timed out");
        }
        // Waiting on the pipe doubles as the pause between polls and wakes for output.
        if (open) {
            // The result of poll can be ignored, since the next pass drains the pipe and checks
            // the child whatever ended the wait.
            pollfd watch{child.stdout_fd(), POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(limits.poll.count()));
        } else {
            // Once the pipe has ended, poll would return at once for the hang-up and the loop
            // would spin, so a plain sleep takes its place.
            std::this_thread::sleep_for(limits.poll);
        }
    }
    // What the child wrote before it ended is in the pipe; a helper it left behind may keep
    // the pipe open, so this reads what is there and does not wait for the end.
    if (open) drain(child.stdout_fd(), output, truncated, read_failed);

    // A child ended by a signal fails here as well, and this failure takes precedence over
    // unreadable output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("Blender version check failed");
    // Trimmed only after a cut of our own; output that Blender itself ended inside a character
    // still fails the UTF-8 check.
    if (truncated) drop_cut_character(output);
    if (read_failed || !base::is_valid_utf8(output)) return err("Cannot read Blender version");
    auto version = parse_blender_version(output);
    if (!version) return err("Blender 4 or newer is required");
    return BlenderInfo{path, std::move(*version)};
}

DiscoveryPlaces discovery_places() {
    DiscoveryPlaces places;
    places.scan_folders = {"/opt", "/usr/local"};
    places.fixed = {"/snap/blender/current/blender"};
    // Without an absolute HOME, only the system-wide places and PATH remain.
    if (auto home = env_folder("HOME")) {
        const fs::path h(*home);
        places.scan_folders.insert(places.scan_folders.end(), {h / "Applications", h / ".local/opt", h});
        places.fixed.push_back(h / ".local/share/Steam/steamapps/common/Blender/blender");
        places.fixed.push_back(h / ".steam/steam/steamapps/common/Blender/blender");
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // An empty entry means the current folder; discovery never looks there.
            if (!entry.empty() && entry.front() == '/') places.path_folders.emplace_back(std::string(entry));
            // Leaving here matters: npos + 1 wraps to 0, so remove_prefix would remove nothing and
            // the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return places;
}

std::vector<fs::path> blender_candidates(const DiscoveryPlaces& places) {
    std::vector<fs::path> candidates;
    for (const auto& folder : places.scan_folders) {
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) continue;
        std::size_t taken = 0;
        // readdir gives entries in no sorted order, so in a folder with more than 32 entries the
        // directory decides which are taken. "." and ".." do not use up the allowance.
        while (taken < kScanEntriesPerFolder) {
            const dirent* entry = ::readdir(listing);
            if (!entry) break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Plain files are not filtered out here; the path below them does not exist, so
            // discovery skips it.
            candidates.push_back(folder / entry->d_name / "blender");
            ++taken;
        }
        ::closedir(listing);
    }
    candidates.insert(candidates.end(), places.fixed.begin(), places.fixed.end());
    for (const auto& folder : places.path_folders) candidates.push_back(folder / "blender");

    // fs::path orders component by component.
    std::sort(candidates.begin(), candidates.end());
    // unique removes only neighbouring duplicates, so it relies on the sort before it.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::reverse(candidates.begin(), candidates.end());
    return candidates;
}

Result<BlenderInfo> discover_blender(const DiscoveryPlaces& places, const VersionCheckLimits& limits) {
    std::vector<std::pair<dev_t, ino_t>> tried;
    std::size_t checks = 0;
    for (const auto& candidate : blender_candidates(places)) {
        if (checks == kMaxVersionChecks) break;
        if (!candidate.is_absolute()) continue;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(candidate.c_str(), X_OK) != 0)
            continue;
        const std::pair file{st.st_dev, st.st_ino};
        if (std::find(tried.begin(), tried.end(), file) != tried.end()) continue;
        // Recorded before the check, so a file that fails is not run again under another name.
        tried.push_back(file);
        // With the default limits, eight checks that all time out take about 80 seconds.
        ++checks;
        // The first success ends the search; the error of a failed candidate is dropped.
        if (auto info = check_blender_version(candidate.string(), limits)) return info;
    }
    return err("Blender 4 or newer was not found");
}

Result<BlenderInfo> find_blender_blocking(const std::optional<std::string>& path) {
    // A given path that fails is answered with its own error, without falling back to discovery.
    if (path) return check_blender_version(*path);
    return discover_blender(discovery_places());
}

runtime::Task<Result<BlenderInfo>> find_blender_with(std::optional<std::string> path,
                                                     Result<BlenderInfo> (*find)(const std::optional<std::string>&)) {
    // The lambda holds its own copy of the path for use on the pool.
    auto work = [path, find] { return find(path); };
    auto joined = co_await runtime::run_blocking(std::move(work));
    // This covers only a body that did not finish; an error the body itself answers is passed on
    // unchanged below.
    if (!joined) co_return err("Blender discovery failed");
    co_return std::move(joined).value();
}

runtime::Task<Result<BlenderInfo>> find_blender(std::optional<std::string> path) {
    co_return co_await find_blender_with(std::move(path), &find_blender_blocking);
}

}  // namespace korvane::gallery
