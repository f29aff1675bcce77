#include "platform/system/login_item.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tovelo {

namespace {

// Characters that make an Exec argument need quotes (freedesktop.org Desktop Entry format, "The Exec key").
constexpr std::string_view reservedInExec = " \t\n\"'\\><~|&;$*?#()`";

std::string unescapeStringValue(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
            case 's':
                plain += ' ';
                break;
            case 'n':
                plain += '\n';
                break;
            case 't':
                plain += '\t';
                break;
            case 'r':
                plain += '\r';
                break;
            case '\\':
                plain += '\\';
                break;
            default:
                plain += '\\';
                plain += next;
        }
    }
    return plain;
}

std::string trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

// Values of the [Desktop Entry] group; localized keys ("Name[de]") are kept under their full names.
struct DesktopEntry {
    std::optional<std::string> exec;
    bool hidden = false;
};

DesktopEntry readDesktopEntry(std::istream& in) {
    DesktopEntry entry;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(std::string_view(trimmed).substr(0, equals));
        const std::string value = trim(std::string_view(trimmed).substr(equals + 1));
        if (key == "Exec") entry.exec = value;
        if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b) return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Writes contents next to path and renames it into place, so a reader never sees half an entry. The
// temporary file is made afresh under an unpredictable name: a planted file or symbolic link of the same
// name is never followed or written through.
bool writeAtomically(const std::filesystem::path& path, const std::string& contents) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    std::string temporary = path.string() + ".tmp-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Desktop entries are ordinarily readable by all; mkostemp makes them owner-only.
    bool ok = fchmod(fd, 0644) == 0;
    size_t written = 0;
    while (ok && written < contents.size()) {
        const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    ok = ok && written == contents.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

}  // namespace

std::string desktopStringValue(std::string_view text) {
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ' ':
                // Readers trim the space around a value: one at either end survives only escaped.
                escaped += i == 0 || i + 1 == text.size() ? "\\s" : " ";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string desktopExecValue(const std::filesystem::path& program) {
    const std::string text = program.string();
    std::string argument;
    if (text.find_first_of(reservedInExec) != std::string::npos) {
        argument += '"';
        for (char c : text) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    } else {
        argument = text;
    }
    std::string withFieldCodes;
    for (char c : argument) {
        withFieldCodes += c;
        if (c == '%') withFieldCodes += '%';
    }
    return desktopStringValue(withFieldCodes);
}

std::optional<std::vector<std::string>> parseDesktopExec(std::string_view exec) {
    const std::string text = unescapeStringValue(exec);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            inArgument = true;
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                current += text[i];
            }
            if (!closed) return std::nullopt;
        } else if (c == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                inArgument = true;
                current += '%';
            }
            ++i;  // other field codes stand for files or URLs we never pass: they vanish
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string appId, std::string displayName,
                                             std::filesystem::path currentExecutable)
    : displayName_(std::move(displayName)), currentExecutable_(std::move(currentExecutable)) {
    if (auto folder = autostartFolder()) entryPath_ = *folder / (appId + ".desktop");
}

std::optional<std::filesystem::path> XdgAutostartLoginItem::autostartFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // XDG base-directory rules: a relative value is invalid and must be ignored.
    if (configHome && configHome[0] == '/') return std::filesystem::path(configHome) / "autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir) / ".config" / "autostart";
    return std::nullopt;
}

std::filesystem::path XdgAutostartLoginItem::currentProcessExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    if (entryPath_.empty()) return LoginItemStatus::notRegistered;
    std::ifstream file(entryPath_);
    if (!file) return LoginItemStatus::notRegistered;
    const DesktopEntry entry = readDesktopEntry(file);
    if (entry.hidden || !entry.exec) return LoginItemStatus::notRegistered;
    const auto arguments = parseDesktopExec(*entry.exec);
    if (!arguments || arguments->empty() || !samePath((*arguments)[0], currentExecutable_))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::registerItem(const std::filesystem::path& executable) {
    if (entryPath_.empty() || executable.empty()) return false;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << desktopStringValue(displayName_) << "\n"
          << "Exec=" << desktopExecValue(executable) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    return writeAtomically(entryPath_, entry.str());
}

bool XdgAutostartLoginItem::unregisterItem() {
    if (entryPath_.empty()) return true;
    std::error_code error;
    std::filesystem::remove(entryPath_, error);
    return !error;
}

}  // namespace tovelo
