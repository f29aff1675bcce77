#include "platform/system/file_settings_store.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "platform/system/private_folder.hpp"
#include "platform/system/unique_fd.hpp"
#include "platform/text/base64.hpp"

namespace tovelo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr mode_t folderMode = 0700;  // settings hold pairing keys: the user's eyes only
constexpr mode_t fileMode = 0600;
constexpr const char* dataMember = "data";  // data values are {"data": "<standard Base64>"}

// Temporary files are "<dot><name>.tmp-XXXXXX" beside the settings file.
std::string tempPrefix(const fs::path& file) {
    return "." + file.filename().string() + ".tmp-";
}


std::optional<SettingsValues> parseSettings(const std::string& text) {
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    SettingsValues values;
    for (const auto& [key, value] : document.items()) {
        if (value.is_boolean()) {
            values.emplace(key, value.get<bool>());
        } else if (value.is_string()) {
            values.emplace(key, value.get<std::string>());
        } else if (value.is_object() && value.size() == 1 && value.contains(dataMember) &&
                   value[dataMember].is_string()) {
            auto bytes = base64::decode(value[dataMember].get_ref<const std::string&>());
            if (!bytes) return std::nullopt;
            values.emplace(key, std::move(*bytes));
        } else {
            return std::nullopt;
        }
    }
    return values;
}

std::string serialize(const SettingsValues& values) {
    json document = json::object();
    for (const auto& [key, value] : values) {
        if (const bool* flag = std::get_if<bool>(&value)) {
            document[key] = *flag;
        } else if (const std::string* text = std::get_if<std::string>(&value)) {
            document[key] = *text;
        } else {
            document[key] = json{{dataMember, base64::encode(std::get<std::vector<uint8_t>>(value))}};
        }
    }
    // Invalid UTF-8 in a text would make the encoder throw; replacing it keeps the other settings.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Settings hold the keys that let phones in: one that another user could have written or changed is
// not to be trusted, and one that others could read is tightened before anything is read from it.
std::optional<std::string> ownershipProblem(const fs::path& path, const struct stat& info) {
    if (info.st_uid == ::geteuid()) return std::nullopt;
    return path.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
}

std::optional<std::string> checkFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;  // not there yet: made owner-only at the first write
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    if (auto problem = ownershipProblem(folder, info)) return problem;
    if ((info.st_mode & 07777) != folderMode) ::fchmod(fd.get(), folderMode);
    return std::nullopt;
}

std::optional<std::string> readWhole(const fs::path& file, bool& exists,
                                     std::optional<std::string>& problem) {
    exists = true;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        exists = errno != ENOENT;
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    if ((problem = ownershipProblem(file, info))) return std::nullopt;
    if ((info.st_mode & 07777) != fileMode) ::fchmod(fd.get(), fileMode);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    return stamp;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Temporary file, fsync, rename over the old file, fsync the folder: after a crash at any point the
// file is either the old one or the new one, never a mix.
bool writeAtomically(const fs::path& file, const std::string& text) {
    const fs::path folder = file.parent_path();
    if (!makePrivateFolder(folder)) return false;
    std::string temp = (folder / (tempPrefix(file) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    const bool written = ::fchmod(fd.get(), fileMode) == 0 && writeAll(fd.get(), text) &&
                         ::fsync(fd.get()) == 0 && fd.close() == 0 &&
                         ::rename(temp.c_str(), file.c_str()) == 0;
    if (!written) {
        ::unlink(temp.c_str());
        return false;
    }
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd.get() >= 0 && ::fsync(folderFd.get()) == 0;
}

// Leftovers of writes cut short by a crash.
void removeStaleTemporaries(const fs::path& file) {
    std::error_code error;
    const std::string prefix = tempPrefix(file);
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) fs::remove(it->path(), error);
    }
}

}  // namespace

FileSettingsStore::Loaded FileSettingsStore::load(const fs::path& file) {
    Loaded loaded;
    if ((loaded.ownershipProblem = checkFolder(file.parent_path()))) {
        loaded.writable = false;
        return loaded;
    }
    removeStaleTemporaries(file);
    bool exists = false;
    std::optional<std::string> text = readWhole(file, exists, loaded.ownershipProblem);
    if (loaded.ownershipProblem) {
        loaded.writable = false;
        return loaded;
    }
    if (!exists) return loaded;
    if (text) {
        if (auto values = parseSettings(*text)) {
            loaded.values = std::move(*values);
            return loaded;
        }
    }
    // Unreadable: keep it beside under a name that says so, and start empty.
    std::error_code error;
    fs::path aside = file;
    aside += ".unreadable-" + utcStamp();
    for (int n = 2; fs::exists(aside, error); ++n) {
        aside = file;
        aside += ".unreadable-" + utcStamp() + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), aside.c_str()) == 0) {
        loaded.setAside = aside;
    } else {
        loaded.writable = false;  // never overwrite what we could not keep
    }
    return loaded;
}

fs::path FileSettingsStore::defaultPath() {
    fs::path base;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome && fs::path(configHome).is_absolute()) {
        base = configHome;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/") / ".config";
    }
    return base / folderName / fileName;
}

FileSettingsStore::FileSettingsStore(fs::path file) : FileSettingsStore(file, load(file)) {}

FileSettingsStore::FileSettingsStore(fs::path file, Loaded loaded)
    : CachedSettingsStore(std::move(loaded.values)),
      file_(std::move(file)),
      setAside_(std::move(loaded.setAside)),
      ownershipProblem_(std::move(loaded.ownershipProblem)),
      writable_(loaded.writable) {}

void FileSettingsStore::changed(const SettingsValues& values) {
    if (!writable_) {
        lastWriteSucceeded_ = false;
        return;
    }
    lastWriteSucceeded_ = writeAtomically(file_, serialize(values));
}

}  // namespace tovelo
