#include "platform/system/computer_name.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace tovelo {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads one value as a shell would: unquoted text (a backslash escapes the next character), single-quoted
// text taken literally, double-quoted text where a backslash escapes only $ ` " and \. Unquoted blanks end
// the value. Nothing for an unterminated quote.
std::optional<std::string> unquoteShellValue(std::string_view text) {
    std::string value;
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) break;
        if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            value.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\') {
                        value.push_back(next);
                        i += 2;
                        continue;
                    }
                }
                value.push_back(d);
                ++i;
            }
            if (!closed) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 < text.size()) value.push_back(text[i + 1]);
            i += 2;
        } else {
            value.push_back(c);
            ++i;
        }
    }
    return value;
}

}  // namespace

std::optional<std::string> prettyHostnameFrom(std::string_view machineInfoText) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(machineInfoText)};
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = 0;
        while (start < line.size() && isBlank(line[start])) ++start;
        if (start == line.size() || line[start] == '#' || line[start] == ';') continue;
        const size_t equals = line.find('=', start);
        if (equals == std::string::npos) continue;
        size_t keyEnd = equals;
        while (keyEnd > start && isBlank(line[keyEnd - 1])) --keyEnd;
        if (std::string_view(line).substr(start, keyEnd - start) != "PRETTY_HOSTNAME") continue;
        // A later assignment wins, as when the file is sourced.
        found = unquoteShellValue(std::string_view(line).substr(equals + 1));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::string computerName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto pretty = prettyHostnameFrom(text.str())) return *pretty;
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
    return "Computer";
}

}  // namespace tovelo
