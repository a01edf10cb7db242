// Fake `blender` executables for the Blender tests: small shell scripts, each in a folder of
// its own, that answer "--version" as a real Blender would (or not) and leave traces.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/file_tree.h"

namespace korvane::testing {

// Writes `body` as a /bin/sh script at `path` with `mode`.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body,
                                          mode_t mode = 0755) {
    put_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), mode);
    return path;
}

// A blender that prints `version_line` for "--version" and appends a line to `counter`.
inline std::filesystem::path write_version_blender(const std::filesystem::path& path, const std::string& version_line,
                                                   const std::filesystem::path& counter) {
    return write_script(path, "echo run >> '" + counter.string() + "'\necho '" + version_line + "'\n");
}

inline std::size_t count_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// True when the process no longer runs: gone, or a zombie waiting for a parent to reap it.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits until `condition` holds or `limit` passes; answers whether it held.
template <class F>
bool wait_until(F condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline pid_t read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

}  // namespace korvane::testing
