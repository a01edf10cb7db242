/*
 * Resolves and prepares the 3D model library folder and moves a library from one folder to
 * another. Inspection and migration share one start: under a lock, plan_migration resolves both
 * roots, prepares the destination and settles the cases with nothing to move, and then the current
 * library's files are listed. Inspection adds up their sizes. Migration copies and verifies the
 * files, syncs the target folders and only then deletes the sources, so a failure while copying
 * leaves the current library complete. The asynchronous commands run these blocking bodies on the
 * pool.
 */
#include "gallery/model_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include "base/system_error.h"
#include "base/text_util.h"
#include "os/file_io.h"

namespace korvane::gallery {

namespace fs = std::filesystem;

namespace {

// Block size for both the comparison and the fallback copy, in bytes.
constexpr std::size_t kCompareBlock = 65536;

// Inspection and migration never run at the same time: two migrations would write the same
// temporary names, and one could rename the other's half-written copy into place.
std::mutex& migration_lock() {
    // Created on first use, which the language makes thread-safe. The mutex is not recursive: code
    // that already holds it must not take it again.
    static std::mutex lock;
    return lock;
}

std::string io_text(int code) { return base::os_error_text(code); }
std::string io_text(const std::error_code& ec) { return base::os_error_text(ec.value()); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The C library stops at a NUL, so such a path would name another file.
std::string nul_text() { return io_text(EINVAL); }

std::optional<struct stat> stat_of(const fs::path& path) {
    struct stat st{};
    // Any failure gives no value, so an unreadable path looks the same as a missing one. Links are
    // followed, which makes a dangling link count as missing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// The library's three folders: the copies of a migration land in each.
os::Cleared remove_stale_copies_unlocked(const fs::path& root) {
    // The caller must hold migration_lock(). Migration calls this while it has the lock, and
    // remove_stale_library_copies takes the lock for callers from outside.
    os::Cleared cleared;
    const auto now = std::chrono::system_clock::now();
    for (const fs::path& folder : {root, root / "thumbnails", root / "metadata"}) {
        const os::Cleared in_folder = os::remove_partial_files_of_ended_processes(folder, now);
        cleared.entries += in_folder.entries;
        cleared.bytes += in_folder.bytes;
    }
    return cleared;
}

// Inode numbers repeat across file systems, so the device has to match as well.
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Result<fs::path> real_path(const fs::path& path) {
    // With a null buffer realpath allocates the result, which is freed below once the path has
    // copied it. The path must exist, or this fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return err(io_text(errno));
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// Reads until `size` bytes are in or the file ends: a single read may legally return less.
Result<std::size_t> read_full(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            return err(io_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Less than `size` therefore means that the file ended, and 0 that nothing was left.
    // files_identical and copy_contents rely on this.
    return got;
}

Status write_whole(int fd, const char* data, std::size_t size) {
    const int failed = base::write_all(fd, data, size);
    // This marker is not a system error number, so it is handled before the value is turned into
    // system text.
    if (failed == base::kWroteNothing) return err("failed to write whole buffer");
    if (failed != 0) return err(io_text(failed));
    return {};
}

// Copies the rest of `in` to `out`: copy_file_range where the file systems allow it (a
// reflink or an in-kernel copy), plain reads and writes where they do not.
Status copy_contents(int in, int out) {
    for (;;) {
        // The null offsets make the kernel use and advance the descriptors' own positions. If a
        // later call fails as unsupported, the plain loop below goes on exactly where this one
        // stopped. One call asks for at most 1 GiB.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        // These codes can mean that this kind of copy is not possible between the two files, so
        // the plain copy gets its turn. Another error, such as a full disk, ends the copy.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) break;
        return err(io_text(errno));
    }
    std::array<char, kCompareBlock> buffer;
    for (;;) {
        auto got = read_full(in, buffer.data(), buffer.size());
        if (!got) return err(got.take_error());
        if (*got == 0) return {};
        KORVANE_TRY(write_whole(out, buffer.data(), *got));
    }
}

// Owns one descriptor and closes it on every way out of the scope. Copying is forbidden because
// two owners would close the same number twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports a failed close.
    Status close() {
        // The number is cleared before the close, also when that close fails: the destructor must
        // not close it a second time, as another thread may have been given the same number by
        // then. A second call finds -1 and succeeds.
        const int f = fd;
        fd = -1;
        if (f >= 0 && ::close(f) != 0) return err(io_text(errno));
        return {};
    }
};

Status write_probe(const fs::path& root) {
    auto now = unix_time_ns();
    if (!now) return err(now.take_error());
    const fs::path probe =
        root / (".korvane-model-write-test-" + std::to_string(::getpid()) + "-" + decimal_text(*now));
    // Fd closes the descriptor if a later step returns early.
    Fd file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) return err("Model library is not writable: " + io_text(errno));
    Status written = write_whole(file.fd, "ok", 2);
    if (written && ::fsync(file.fd) != 0) written = err(io_text(errno));
    // Closed whether or not the write worked, and before the file is deleted; its error counts
    // only when nothing failed earlier.
    Status closed = file.close();
    if (written && !closed) written = std::move(closed);
    if (!written) {
        ::unlink(probe.c_str());
        return written;
    }
    // A folder in which the probe cannot be deleted is refused as well.
    if (::unlink(probe.c_str()) != 0) return err(io_text(errno));
    return {};
}

Result<fs::path> canonical_gallery(const std::string& gallery) {
    if (has_nul(gallery)) return err("Cannot resolve Gallery folder: " + nul_text());
    // The Gallery folder need not exist yet; its nearest existing ancestor is then resolved, so
    // the overlap test still compares real locations.
    auto canonical = canonical_or_ancestor(fs::path(gallery));
    if (!canonical) return err("Cannot resolve Gallery folder: " + canonical.error());
    return canonical;
}

// The current root of a migration: canonical when it exists, as given otherwise.
struct CurrentRoot {
    fs::path path;
    std::optional<struct stat> info;  // set when the folder exists
};

Result<CurrentRoot> current_root(const fs::path& root) {
    CurrentRoot out{root, stat_of(root)};
    // A missing root is no error: real_path would fail on it, so the path stays as given and
    // `info` stays empty.
    if (!out.info) return out;
    auto canonical = real_path(root);
    if (!canonical) return err(canonical.take_error());
    out.path = std::move(*canonical);
    return out;
}

// Steps shared by inspection and migration: both roots resolved, the destination prepared
// (created, checked and proven writable even when the rest fails), and the early answers.
struct MigrationPlan {
    fs::path current;
    fs::path destination;
    std::optional<ModelLibrarySummary> answer;  // an early answer: nothing to move
};

Result<MigrationPlan> plan_migration(const AppHandle& app, const std::optional<std::string>& current,
                                     const std::optional<std::string>& destination,
                                     const std::optional<std::string>& gallery_folder) {
    auto current_value = resolve_model_library_root(app, current);
    if (!current_value) return err(current_value.take_error());
    auto destination_value = resolve_model_library_root(app, destination);
    if (!destination_value) return err(destination_value.take_error());
    // The destination is prepared before the current root is looked at. When both settings name
    // the same folder and it did not exist, it has just been created, so the check below finds it
    // and answers that there is nothing to move.
    auto prepared = prepare_model_library(*destination_value, gallery_folder);
    if (!prepared) return err(prepared.take_error());

    auto from = current_root(*current_value);
    if (!from) return err(from.take_error());
    MigrationPlan plan{from->path, *prepared, std::nullopt};
    // A missing current root holds no files, so neither comparison is needed; the listing later
    // comes out empty.
    if (from->info) {
        // A bind mount or a link reaches the same folder under another name: moving it onto
        // itself would delete the only copy of every file.
        const auto to = stat_of(plan.destination);
        if (same_library_path(plan.current, plan.destination) || (to && same_inode(*from->info, *to))) {
            // Zero files and zero bytes, with the destination as the path: the caller skips
            // listing and copying.
            plan.answer = ModelLibrarySummary{plan.destination.string(), 0, 0};
        } else if (paths_overlap(plan.current, plan.destination)) {
            // Equality has to be tested before this, because paths_overlap is also true for equal
            // paths and would turn "nothing to move" into an error. One folder inside the other is
            // refused in both directions.
            return err("Choose a folder outside the current 3D model library");
        }
    }
    return plan;
}

}  // namespace

Json to_json(const ModelLibraryPath& record) { return Json{{"path", record.path}}; }

Json to_json(const ModelLibrarySummary& record) {
    return Json{{"path", record.path}, {"files", record.files}, {"bytes", record.bytes}};
}

Result<unsigned __int128> unix_time_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A negative value would become a huge number in the unsigned cast below.
    if (now.tv_sec < 0) return err("the system clock is set before 1970-01-01 00:00:00 UTC");
    // Widened before the multiplication, so the product cannot overflow 64 bits.
    return static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
}

std::string decimal_text(unsigned __int128 value) {
    std::string out;
    do {
        // Digits come out lowest first and are put in front: 305 grows as "5", "05", "305".
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return out;
}

Result<fs::path> default_model_library_dir(const AppHandle& app) {
    auto local = app.app_local_data_dir();
    if (!local) return err("Model library unavailable");
    return *local / kModelLibraryFolderName;
}

Result<fs::path> resolve_model_library_root(const AppHandle& app, const std::optional<std::string>& configured) {
    // The view points into `configured`, so the path returned below makes its own copy of the
    // text. Blanks around the setting are dropped, and a setting of blanks only selects the
    // default folder.
    const std::string_view trimmed = configured ? base::trim(*configured) : std::string_view();
    if (trimmed.empty()) return default_model_library_dir(app);
    if (trimmed.front() != '/' || has_nul(trimmed)) return err("Select an absolute model library folder");
    return fs::path(std::string(trimmed));
}

// Walks up until a folder exists, resolves that one and puts the missing names back. If only
// "/data" exists and links to "/mnt/d", "/data/new/lib" gives "/mnt/d/new/lib".
Result<fs::path> canonical_or_ancestor(const fs::path& path) {
    fs::path existing = path;
    fs::path rest;
    while (!stat_of(existing)) {
        // Stops at "/" or at an empty path, where going up would repeat forever; real_path then
        // reports why that one cannot be resolved.
        if (!existing.has_relative_path()) break;
        // Names are collected from the end, so each goes in front of the rest. The first is taken
        // alone, because joining it to an empty path would leave a trailing slash.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    auto canonical = real_path(existing);
    if (!canonical) return err(canonical.take_error());
    if (rest.empty()) return canonical;
    // The rest names folders that do not exist, so none of them is a link and ".." can be
    // resolved by the text.
    return (*canonical / rest).lexically_normal();
}

Result<fs::path> prepare_model_library(const fs::path& root, const std::optional<std::string>& gallery) {
    std::error_code ec;
    // Comes before real_path, which can resolve only a path that exists. A folder that is already
    // there is no error.
    fs::create_directories(root, ec);
    if (ec) return err("Cannot create model library: " + io_text(ec));
    auto canonical = real_path(root);
    if (!canonical) return err("Cannot resolve model library: " + canonical.error());

    // A Gallery setting that is missing, empty or relative is not compared.
    if (gallery && !gallery->empty() && gallery->front() == '/') {
        auto gallery_path = canonical_gallery(*gallery);
        if (!gallery_path) return err(gallery_path.take_error());
        // Both sides are resolved by now, so a link cannot hide that one folder lies inside the
        // other.
        if (paths_overlap(*canonical, *gallery_path))
            return err("The 3D model library must be separate from the Gallery folder");
    }

    for (const char* sub : {"thumbnails", "metadata"}) {
        fs::create_directories(*canonical / sub, ec);
        if (ec) return err(io_text(ec));
    }
    // The probe goes into the root only, after the two subfolders are in place.
    KORVANE_TRY(write_probe(*canonical));
    return canonical;
}

// Collects the root's ".glb" files and the regular files of any kind directly inside "thumbnails"
// and "metadata". Other folders are left out, and those two are not searched any deeper. The order
// is the one the file system gives.
Result<std::vector<fs::path>> list_library_files(const fs::path& root) {
    std::vector<fs::path> files;
    if (!stat_of(root)) return files;

    // Regular files only: a FIFO would block the copy forever, and a link may lead anywhere.
    auto each_entry = [](const fs::path& dir, auto&& visit) -> Status {
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) return err(io_text(errno));
        Status status;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It must be cleared before each call, since an earlier call may have left a
            // value in it.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0) status = err(io_text(errno));
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path path = dir / entry->d_name;
            struct stat st{};
            // lstat describes the link itself and not what it points to, so a link fails the
            // regular-file test in the visitors below.
            if (::lstat(path.c_str(), &st) != 0) {
                status = err(io_text(errno));
                break;
            }
            status = visit(path, name, st);
            // Leaves the loop instead of returning, so that the listing is still closed.
            if (!status) break;
        }
        ::closedir(listing);
        return status;
    };

    Status listed = each_entry(root, [&](const fs::path& path, std::string_view name, const struct stat& st) -> Status {
        if (S_ISDIR(st.st_mode)) {
            // Success here means "skip this one and go on"; an error would end the whole listing.
            if (name != "metadata" && name != "thumbnails") return {};
            return each_entry(path, [&](const fs::path& inner, std::string_view, const struct stat& inner_st) -> Status {
                if (S_ISREG(inner_st.st_mode)) files.push_back(inner);
                return {};
            });
        }
        // The extension is compared in lower case, so "Chair.GLB" is included. A file named just
        // ".glb" has no extension for std::filesystem and is passed over.
        if (S_ISREG(st.st_mode) && base::ascii_lower(path.extension().string()) == ".glb") files.push_back(path);
        return {};
    });
    if (!listed) return err(listed.take_error());
    return files;
}

// The two sides are not alike: a missing `a` is an error, while a missing `b` just means "not
// identical".
Result<bool> files_identical(const fs::path& a, const fs::path& b) {
    struct stat sa{};
    if (::stat(a.c_str(), &sa) != 0) return err(io_text(errno));
    const auto sb = stat_of(b);
    if (!sb) return false;
    // Different sizes settle the question without reading either file.
    if (sa.st_size != sb->st_size) return false;

    // Both are opened without waiting: a FIFO named like a model must not hold the migration.
    const os::ReadableFile fa = os::open_for_reading(a);
    if (!fa.ok()) return err(os::open_error_text(fa.error));
    const os::ReadableFile fb = os::open_for_reading(b);
    if (!fb.ok()) return err(os::open_error_text(fb.error));
    std::vector<char> block_a(kCompareBlock), block_b(kCompareBlock);
    for (;;) {
        auto got_a = read_full(fa.fd.get(), block_a.data(), block_a.size());
        if (!got_a) return err(got_a.take_error());
        auto got_b = read_full(fb.fd.get(), block_b.data(), block_b.size());
        if (!got_b) return err(got_b.take_error());
        // read_full fills a block unless the file ends, so both blocks cover the same range of
        // bytes. The counts are compared first because only that many bytes in each buffer are
        // fresh; the rest may be left over from the round before.
        if (*got_a != *got_b || !std::equal(block_a.begin(), block_a.begin() + static_cast<long>(*got_a), block_b.begin()))
            return false;
        // Both files ended together with no difference found. Two empty files get here in the
        // first round.
        if (*got_a == 0) return true;
    }
}

// Brings one file to `target` without replacing different content. The bytes go to a temporary
// name in the same folder, are flushed, read back and compared, and only then get their real name.
// `is_source` tells the caller that target and source are one file, which must not be deleted.
Result<CopiedFile> copy_library_file(const fs::path& source, const fs::path& target) {
    if (const auto existing = stat_of(target)) {
        struct stat src{};
        if (::stat(source.c_str(), &src) != 0) return err(io_text(errno));
        // The destination reaches this very file by another path (a hard link, or a linked
        // folder): count it, and never delete it as a moved source.
        if (same_inode(src, *existing)) return CopiedFile{static_cast<std::uint64_t>(src.st_size), true};
        auto identical = files_identical(source, target);
        if (!identical) return err(identical.take_error());
        // An existing file with other content stops the copy, so neither version is lost.
        if (!*identical) return err("A different file already exists at " + target.string());
        // The same content is already there, for instance from a migration that stopped halfway.
        // It counts as copied, and the source may go.
        return CopiedFile{static_cast<std::uint64_t>(src.st_size), false};
    }

    const fs::path folder = target.parent_path();
    if (folder.empty()) return err("Invalid destination");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(io_text(ec));
    if (!target.has_filename()) return err("Invalid filename");
    // For process 4242, "chair.glb" gets ".chair.glb.4242.part". Being in the target's own folder,
    // it can be renamed into place without crossing file systems.
    const fs::path temp = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".part");

    auto copy = [&]() -> Result<std::uint64_t> {
        auto cannot_copy = [](std::string text) { return err("Cannot copy model library file: " + std::move(text)); };
        const os::ReadableFile in = os::open_for_reading(source);
        if (!in.ok()) return cannot_copy(os::open_error_text(in.error));
        struct stat src{};
        if (::fstat(in.fd.get(), &src) != 0) return cannot_copy(io_text(errno));
        // Only the owner can open the copy while it is being filled; the source's permissions are
        // set once the contents are in.
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out.fd < 0) return cannot_copy(io_text(errno));
        if (Status copied = copy_contents(in.fd.get(), out.fd); !copied) return cannot_copy(copied.take_error());
        // Unlike the mode given to open, this is not reduced by the process's umask. The writing
        // is already done, so a read-only source is no obstacle.
        if (::fchmod(out.fd, src.st_mode & 0777) != 0) return cannot_copy(io_text(errno));
        // Flushed before the rename, so that after a crash the final name does not stand for
        // contents that never reached the disk.
        if (::fsync(out.fd) != 0) return err(io_text(errno));
        // Closed by hand to catch a late write error, which the destructor would swallow.
        KORVANE_TRY(out.close());

        // Reads both files again, since the migration will delete the source on the strength of
        // this copy.
        auto identical = files_identical(source, temp);
        if (!identical) return err(identical.take_error());
        if (!*identical) return err("Copied model library file failed verification");
        struct stat copied{};
        if (::stat(temp.c_str(), &copied) != 0) return err(io_text(errno));
        if (::rename(temp.c_str(), target.c_str()) != 0) return err(io_text(errno));
        return static_cast<std::uint64_t>(copied.st_size);
    };
    // The steps sit in a lambda so that each of their failures ends up here, where one unlink
    // removes the temporary file. After a success the rename has already used up that name.
    auto bytes = copy();
    if (!bytes) {
        ::unlink(temp.c_str());
        return err(bytes.take_error());
    }
    return CopiedFile{*bytes, false};
}

// Drops repeated and trailing slashes so that paths can be compared as text: "/data//lib/" gives
// "/data/lib", and "/" gives an empty key. "." and ".." stay as they are, so such paths must be
// resolved beforehand.
std::string library_path_key(const fs::path& path) {
    const std::string& text = path.native();
    std::string key;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t slash = text.find('/', pos);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > pos) {
            // A slash goes between names, and before the first one only if the path is absolute:
            // "a//b" gives "a/b".
            if (!key.empty() || text.front() == '/') key += '/';
            key.append(text, pos, end - pos);
        }
        pos = end + 1;
    }
    return key;
}

bool same_library_path(const fs::path& a, const fs::path& b) { return library_path_key(a) == library_path_key(b); }

bool paths_overlap(const fs::path& a, const fs::path& b) {
    const std::string ka = library_path_key(a);
    const std::string kb = library_path_key(b);
    auto inside = [](const std::string& inner, const std::string& outer) {
        // The slash test keeps "/data/models2" from counting as inside "/data/models". The size
        // test comes first so that the index is within the text. An outer key of "/" is empty, and
        // any absolute path below it then passes all three tests.
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
    };
    return ka == kb || inside(ka, kb) || inside(kb, ka);
}

os::Cleared remove_stale_library_copies(const fs::path& root) {
    // Waits for a running inspection or migration, whose own temporary files are in use.
    std::lock_guard guard(migration_lock());
    return remove_stale_copies_unlocked(root);
}

Result<ModelLibraryPath> validate_model_library(const AppHandle& app, const std::optional<std::string>& configured,
                                                const std::optional<std::string>& gallery_folder) {
    auto root = resolve_model_library_root(app, configured);
    if (!root) return err(root.take_error());
    // More than a check: the folder and its two subfolders are created if they are missing.
    auto prepared = prepare_model_library(*root, gallery_folder);
    if (!prepared) return err(prepared.take_error());
    return ModelLibraryPath{prepared->string()};
}

Result<std::string> get_default_model_library_directory(const AppHandle& app) {
    // Only works out the path; the folder is not created here.
    auto dir = default_model_library_dir(app);
    if (!dir) return err(dir.take_error());
    return dir->string();
}

namespace {

// The common start of inspection and migration, under the migration lock: the plan, its early
// answer, or the current library's files handed to `then`.
template <class Then>
Result<ModelLibrarySummary> with_library_files(const AppHandle& app, const std::optional<std::string>& current,
                                               const std::optional<std::string>& destination,
                                               const std::optional<std::string>& gallery_folder, Then&& then) {
    // Held until `then` has returned, so it covers the whole copying and deleting. `then` must not
    // call remove_stale_library_copies, which would take the same lock again.
    std::lock_guard guard(migration_lock());
    auto plan = plan_migration(app, current, destination, gallery_folder);
    if (!plan) return err(plan.take_error());
    // Returns without calling `then`, so neither body has to handle two roots that are the same
    // folder.
    if (plan->answer) return *plan->answer;
    auto files = list_library_files(plan->current);
    if (!files) return err(files.take_error());
    return then(*plan, *files);
}

}  // namespace

Result<ModelLibrarySummary> inspect_model_library_migration_blocking(const AppHandle& app,
                                                                     const std::optional<std::string>& current,
                                                                     const std::optional<std::string>& destination,
                                                                     const std::optional<std::string>& gallery_folder) {
    return with_library_files(app, current, destination, gallery_folder,
                              [](const MigrationPlan& plan, const std::vector<fs::path>& files) -> Result<ModelLibrarySummary> {
        ModelLibrarySummary summary{plan.destination.string(), files.size(), 0};
        for (const auto& file : files) {
            struct stat st{};
            // A file that vanished after the listing makes the inspection fail instead of giving a
            // total that is too small.
            if (::stat(file.c_str(), &st) != 0) return err(io_text(errno));
            summary.bytes += static_cast<std::uint64_t>(st.st_size);
        }
        return summary;
    });
}

Result<ModelLibrarySummary> migrate_model_library_blocking(const AppHandle& app,
                                                           const std::optional<std::string>& current,
                                                           const std::optional<std::string>& destination,
                                                           const std::optional<std::string>& gallery_folder) {
    return with_library_files(app, current, destination, gallery_folder,
                              [](const MigrationPlan& plan, const std::vector<fs::path>& files) -> Result<ModelLibrarySummary> {
        ModelLibrarySummary summary{plan.destination.string(), files.size(), 0};
        // A migration killed midway into this folder left copies under the names this one
        // writes to, with another pid: they would lie there for good.
        remove_stale_copies_unlocked(plan.destination);
        // One flag for each file, filled while copying and read in the deleting loop, which runs
        // over the same indexes.
        std::vector<bool> keep(files.size(), false);
        std::set<fs::path> target_folders;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Keeps the file's place in the library: "/old/metadata/a.json" seen from "/old" is
            // "metadata/a.json", which goes to "/new/metadata/a.json" for the destination "/new".
            const fs::path relative = files[i].lexically_relative(plan.current);
            // An empty result has no usable name, and one that starts with ".." would lead out of
            // the destination.
            if (relative.empty() || *relative.begin() == "..") return err("Invalid library entry");
            const fs::path target = plan.destination / relative;
            auto copied = copy_library_file(files[i], target);
            // No source has been deleted at this point. Files already copied stay in the
            // destination, and a second attempt finds them identical and moves on.
            if (!copied) return err(copied.take_error());
            summary.bytes += copied->bytes;
            keep[i] = copied->is_source;
            // A set, so a folder that received many files is synced once.
            target_folders.insert(target.parent_path());
        }
        // The copies' names must be on disk before the only other copy goes.
        for (const auto& folder : target_folders) KORVANE_TRY(os::sync_folder(folder));

        // A separate loop, entered only when every copy and every folder sync has succeeded. A
        // failed delete leaves an extra file behind and does not change the answer.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!keep[i]) ::unlink(files[i].c_str());
        // rmdir removes only empty folders, so one that still holds other files stays, and so does
        // the root above it. The subfolders go first because the root cannot be empty before them.
        for (const char* sub : {"thumbnails", "metadata"}) ::rmdir((plan.current / sub).c_str());
        ::rmdir(plan.current.c_str());
        return summary;
    });
}

namespace {

using Blocking = Result<ModelLibrarySummary> (*)(const AppHandle&, const std::optional<std::string>&,
                                                 const std::optional<std::string>&, const std::optional<std::string>&);

// Runs one of the two blocking bodies on the pool; a body that throws answers `failure`.
runtime::Task<Result<ModelLibrarySummary>> on_pool(Blocking body, const char* failure, std::shared_ptr<AppHandle> app,
                                                   std::optional<std::string> current,
                                                   std::optional<std::string> destination,
                                                   std::optional<std::string> gallery_folder) {
    // Copies the arguments into the job; the shared pointer keeps the app handle alive for as long
    // as the worker needs it.
    auto work = [body, app, current, destination, gallery_folder] {
        return body(*app, current, destination, gallery_folder);
    };
    auto joined = co_await runtime::run_blocking(std::move(work));
    // Only a body that did not finish gets this text. An error the body returned itself is inside
    // the value passed on below.
    if (!joined) co_return err(failure);
    co_return std::move(joined).value();
}

}  // namespace

runtime::Task<Result<ModelLibrarySummary>> inspect_model_library_migration(
    std::shared_ptr<AppHandle> app, std::optional<std::string> current, std::optional<std::string> destination,
    std::optional<std::string> gallery_folder) {
    // Not a coroutine itself: it hands back on_pool's task, whose by-value parameters own the
    // arguments. The failure text is a literal, so the plain pointer stays valid while the task
    // waits.
    return on_pool(&inspect_model_library_migration_blocking, "Model library inspection worker failed", std::move(app),
                   std::move(current), std::move(destination), std::move(gallery_folder));
}

runtime::Task<Result<ModelLibrarySummary>> migrate_model_library(std::shared_ptr<AppHandle> app,
                                                                      std::optional<std::string> current,
                                                                      std::optional<std::string> destination,
                                                                      std::optional<std::string> gallery_folder) {
    // Takes the same way through on_pool as the inspection; only the body and the failure text
    // differ.
    return on_pool(&migrate_model_library_blocking, "Model library migration worker failed", std::move(app),
                   std::move(current), std::move(destination), std::move(gallery_folder));
}

}  // namespace korvane::gallery
