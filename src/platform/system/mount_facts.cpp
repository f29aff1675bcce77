#include "platform/system/mount_facts.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace tovelo {

namespace {

// mountinfo writes space, tab, newline and backslash in paths as three octal digits after a backslash.
std::string unescapeOctal(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            unsigned value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            if (error == std::errc() && end == digits.data() + digits.size() && value < 256) {
                plain += char(value);
                i += 3;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(line.find(' ', start), line.size());
        result.push_back(line.substr(start, end - start));
        at = end;
    }
    return result;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool readsOne(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    return in >> value && value == "1";
}

// sysfs marks removable media on the whole disk; a partition's folder sits inside its disk's folder.
bool isRemovableDevice(unsigned major, unsigned minor) {
    if (major == 0) return false;  // no block device behind it (tmpfs, overlay, network file systems)
    std::error_code error;
    const auto device = std::filesystem::canonical(
        "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), error);
    if (error) return false;
    return readsOne(device / "removable") || readsOne(device.parent_path() / "removable");
}

}  // namespace

std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    const auto f = fields(line);
    if (f.size() < 5) return std::nullopt;
    const std::string_view device = f[2];
    const size_t colon = device.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    MountInfoEntry entry;
    const auto majorEnd = device.data() + colon;
    if (std::from_chars(device.data(), majorEnd, entry.major).ptr != majorEnd) return std::nullopt;
    const auto minorEnd = device.data() + device.size();
    if (std::from_chars(majorEnd + 1, minorEnd, entry.minor).ptr != minorEnd) return std::nullopt;
    entry.mountPoint = unescapeOctal(f[4]);
    if (!entry.mountPoint.is_absolute()) return std::nullopt;
    return entry;
}

std::optional<MountFacts> mountFactsFor(const std::filesystem::path& path) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;

    std::ifstream table("/proc/self/mountinfo");
    if (!table) return std::nullopt;
    std::optional<MountInfoEntry> best;
    std::string line;
    while (std::getline(table, line)) {
        const auto entry = parseMountInfoLine(line);
        if (!entry || !isWithin(canonical, entry->mountPoint)) continue;
        // The deepest mount point wins; of equal ones the later, which is mounted over the earlier.
        if (!best || std::distance(entry->mountPoint.begin(), entry->mountPoint.end()) >=
                         std::distance(best->mountPoint.begin(), best->mountPoint.end()))
            best = entry;
    }
    if (!best) return std::nullopt;

    struct statvfs status {};
    if (statvfs(canonical.c_str(), &status) != 0) return std::nullopt;
    MountFacts facts;
    facts.mountPoint = best->mountPoint;
    facts.readOnly = (status.f_flag & ST_RDONLY) != 0;
    facts.removable = isWithin(best->mountPoint, "/media") || isWithin(best->mountPoint, "/run/media") ||
                      isRemovableDevice(best->major, best->minor);
    struct statfs kind {};
    facts.inMemory =
        statfs(canonical.c_str(), &kind) == 0 && (kind.f_type == TMPFS_MAGIC || kind.f_type == RAMFS_MAGIC);
    return facts;
}

}  // namespace tovelo
