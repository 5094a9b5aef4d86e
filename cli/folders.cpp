/*
 * Resolves platform folders from environment variables with fallbacks: HOME or the password
 * database for the home folder, XDG variables for configuration, documents and machine-wide data,
 * and /proc/self/exe for the executable. Most results pass through WithoutTrailingSlash, so
 * callers can append "/name".
 */
#include "cli/folders.h"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tw {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string WithoutTrailingSlash(std::string s) {
    // A lone "/" is kept so the root stays a folder; "/usr//" becomes "/usr".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Only absolute names count; relative ones in these variables are ignored.
bool Absolute(const std::string& s) {
    return !s.empty() && s.front() == '/';
}

} // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        // getpwuid_r keeps the entry's strings in this buffer; if the call fails or finds no
        // entry, home stays empty.
        std::vector<char> buf(16384);
        passwd pw{}, *found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    return WithoutTrailingSlash(home);
}

std::string CommonAppDataFolder() {
    const std::string dirs = Env("XDG_CONFIG_DIRS");
    size_t start = 0;
    // The <= lets the entry after a final colon be tried. An unset variable gives one empty entry,
    // which is not absolute, so the default is used; "rel:/opt/xdg/" gives "/opt/xdg".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string entry = dirs.substr(start, end - start);
        if (Absolute(entry)) return WithoutTrailingSlash(entry);
        start = end + 1;
    }
    return "/etc/xdg";
}

std::string DocumentsFolder() {
    const std::string docs = Env("XDG_DOCUMENTS_DIR");
    if (Absolute(docs)) return WithoutTrailingSlash(docs);
    return HomeFolder() + "/Documents";
}

std::string UserConfigFolder() {
    const std::string config = Env("XDG_CONFIG_HOME");
    if (Absolute(config)) return WithoutTrailingSlash(config);
    return HomeFolder() + "/.config";
}

std::string ProgramFileName() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink returns a byte count with no terminator. A count that fills the buffer may be
        // cut short, so the buffer doubles and the call is repeated.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string exe = ProgramFileName();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string InstalledDataFolder(const std::string& exeFolder) {
    std::string bin = WithoutTrailingSlash(exeFolder);
    if (bin.empty()) return {};
    const size_t slash = bin.rfind('/');
    // "/usr/bin" gives "/usr/share/tarnwick"; a name with no slash, such as "bin", gives
    // "./share/tarnwick".
    const std::string prefix = slash == std::string::npos ? std::string(".") : bin.substr(0, slash);
    return prefix + "/share/tarnwick";
}

std::string UserParamsPath() {
    return CommonAppDataFolder() + "/Morvatch/UserParams";
}

} // namespace tw
