/*
 * Keeps a process-wide record, behind one mutex, of the temporary files being written, and unlinks
 * those still on it when the process ends. A writer makes its file through create_partial_file and
 * calls forget_partial_file once the file has been renamed or unlinked. remove_partial_files
 * raises a flag under the same mutex, so later creations are turned away.
 */
#include "os/partial_files.h"

#include <cerrno>
#include <mutex>
#include <set>

#include <unistd.h>

namespace korvane::os {

namespace {

struct Registry {
    std::mutex lock;
    bool ending = false;
    // A multiset, so a path recorded twice needs two forgets.
    std::multiset<std::string> paths;
};

// Never destroyed: writers on other threads may still forget their files during exit.
Registry& registry() {
    static Registry* made = new Registry();
    return *made;
}

}  // namespace

int create_partial_file(std::string& path, const std::function<int()>& create) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.ending) {
        errno = ECANCELED;
        return -1;
    }
    // Runs before the insert because it may rewrite path.
    const int fd = create();
    if (fd >= 0) {
        // Inserting may allocate and disturb errno; the caller gets back the value create() left.
        const int saved = errno;
        r.paths.insert(path);
        errno = saved;
    }
    return fd;
}

void forget_partial_file(const std::string& path) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (auto it = r.paths.find(path); it != r.paths.end()) r.paths.erase(it);
}

std::size_t remove_partial_files() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.ending = true;
    std::size_t removed = 0;
    for (const auto& path : r.paths)
        if (::unlink(path.c_str()) == 0) ++removed;
    r.paths.clear();
    return removed;
}

}  // namespace korvane::os
