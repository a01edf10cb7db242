/*
 * Builds a desktop entry for an executable, writes it into the applications folder and asks
 * xdg-mime to make it the handler of the URL scheme. The overload without arguments finds the
 * running executable and the user's folder, then calls the other one. The entry is written before
 * xdg-mime runs, because the default it sets refers to that file by name.
 */
#include "os/scheme_registration.h"

#include "os/app_paths.h"
#include "os/child_process.h"
#include "os/file_io.h"

namespace korvane::os {

namespace fs = std::filesystem;

namespace {

// Quotes one argument of an Exec key: reserved characters need double quotes, inside which
// `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled so it is no field code. The
// value's own escaping then doubles every backslash.
Result<std::string> exec_argument(const std::string& arg) {
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string quoted;
    bool needs_quotes = false;
    for (char c : arg) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return err("the executable path contains a control character");
        if (reserved.find(c) != std::string_view::npos) needs_quotes = true;
        // First layer of escaping, for the quoted string. For /opt/a$b this builds /opt/a\$b, and
        // the second loop doubles the backslash, giving "/opt/a\\$b" with its quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string out;
    if (needs_quotes) out += '"';
    // An argument that needs no quotes has no backslash either, as that is a reserved character;
    // only its % signs change then.
    for (char c : needs_quotes ? quoted : arg) {
        if (c == '%') out += "%%";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    if (needs_quotes) out += '"';
    return out;
}

}  // namespace

Result<std::string> desktop_entry(const fs::path& executable) {
    auto exec = exec_argument(executable.string());
    if (!exec) return err(exec.take_error());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvane\n"
           "Exec=" + *exec + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + std::string(kSchemeMimeType) + ";\n";
}

Result<fs::path> applications_dir() {
    // The app data folder is <data home>/com.korvane.desktop.
    auto data = os::app_data_dir();
    if (!data) return err(data.take_error());
    return data->parent_path() / "applications";
}

Status register_url_scheme(const fs::path& executable, const fs::path& applications, std::chrono::milliseconds limit) {
    // Built first, so a path that cannot be quoted fails before a folder or file is made.
    auto entry = desktop_entry(executable);
    if (!entry) return err(entry.take_error());
    std::error_code ec;
    fs::create_directories(applications, ec);
    if (ec) return err("cannot create " + applications.string() + ": " + ec.message());
    const fs::path file = applications / kDesktopFileName;
    if (Status written = replace_file(file, *entry, 0644); !written)
        return err("cannot write " + file.string() + ": " + written.error());
    // A missing xdg-mime is no failure: the entry is in place and only the default handler stays
    // unset.
    if (find_on_path("xdg-mime").empty()) return {};
    return run_program({"xdg-mime", "default", kDesktopFileName, kSchemeMimeType}, limit);
}

Status register_url_scheme() {
    std::error_code ec;
    // The link gives the absolute path the entry needs, however the program was started.
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err("cannot find this executable: " + ec.message());
    auto applications = applications_dir();
    if (!applications) return err(applications.take_error());
    return register_url_scheme(executable, *applications);
}

}  // namespace korvane::os
