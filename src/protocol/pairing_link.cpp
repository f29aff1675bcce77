#include "protocol/pairing_link.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "platform/text/base64.hpp"

namespace tovelo {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// What a query value may hold unescaped: the query characters of RFC 3986 minus the ones that
// separate items ("&", "="), "+" (which some readers take for a space) and "#".
bool keptInQueryValue(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    static constexpr std::string_view kept = "-._~!$'()*,;:@/?";
    return kept.find(c) != std::string_view::npos;
}

std::string percentEncoded(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (keptInQueryValue(c)) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<uint8_t>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing for a "%" without two hexadecimal digits or for a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!utf8::isValid(utf8::asBytes(out))) return std::nullopt;
    return out;
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // absent for an item without "="
};

// The first item of that name; an item without a value counts as absent.
std::optional<std::string> lookUp(const std::vector<QueryItem>& items, std::string_view name) {
    auto found =
        std::find_if(items.begin(), items.end(), [&](const QueryItem& item) { return item.name == name; });
    if (found == items.end()) return std::nullopt;
    return found->value;
}

struct UrlParts {
    std::string_view scheme;
    std::string host;  // percent-decoded
    std::vector<QueryItem> query;
};

// Splits scheme://[userinfo@]host[:port][/path]?query[#fragment]. Nothing when a piece a pairing
// link needs is missing or an escape is malformed.
std::optional<UrlParts> splitUrl(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return std::nullopt;
    parts.scheme = url.substr(0, colon);
    if (!std::all_of(parts.scheme.begin(), parts.scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);

    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
    auto host = percentDecoded(authority);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);

    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = rest.substr(question + 1);
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const std::size_t equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        if (!name) return std::nullopt;
        QueryItem decoded{std::move(*name), std::nullopt};
        if (equals != std::string_view::npos) {
            decoded.value = percentDecoded(item.substr(equals + 1));
            if (!decoded.value) return std::nullopt;
        }
        parts.query.push_back(std::move(decoded));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return parts;
}

// Decimal, an optional leading "+", 1 to 65535.
std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// URL-safe or standard Base64, with or without padding.
std::optional<Bytes> decodeSecret(std::string text) {
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0) text.push_back('=');
    auto secret = base64::decode(text);
    if (!secret || secret->size() != PairingLink::secretLength) return std::nullopt;
    return secret;
}

std::string encodeSecret(ByteView secret) {
    std::string text = base64::encode(secret);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::find(text.begin(), text.end(), '='), text.end());
    return text;
}

std::vector<std::string> splitHosts(std::string_view text) {
    std::vector<std::string> hosts;
    while (true) {
        const std::size_t comma = text.find(',');
        if (const std::string_view piece = text.substr(0, comma); !piece.empty()) hosts.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return hosts;
}

}  // namespace

std::string PairingLink::url() const {
    std::string joined;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0) joined.push_back(',');
        joined += hosts[i];
    }
    std::string out;
    out.reserve(64 + 3 * (name.size() + joined.size()));
    out.append(scheme).append("://").append(host);
    out.append("?v=1");
    out.append("&n=").append(percentEncoded(name));
    out.append("&id=").append(computerID.text());
    out.append("&h=").append(percentEncoded(joined));
    out.append("&p=").append(std::to_string(port));
    out.append("&s=").append(percentEncoded(encodeSecret(secret)));
    return out;
}

std::optional<PairingLink> PairingLink::fromUrl(std::string_view url) {
    auto parts = splitUrl(url);
    if (!parts || !equalsIgnoringCase(parts->scheme, scheme) || !equalsIgnoringCase(parts->host, host)) {
        return std::nullopt;
    }
    const auto& items = parts->query;

    if (auto version = lookUp(items, "v"); version && *version != "1") return std::nullopt;

    auto idText = lookUp(items, "id");
    auto id = idText ? Uuid::parse(*idText) : std::nullopt;
    if (!id) return std::nullopt;

    auto portText = lookUp(items, "p");
    auto port = portText ? parsePort(*portText) : std::nullopt;
    if (!port) return std::nullopt;

    auto secretText = lookUp(items, "s");
    auto secret = secretText ? decodeSecret(std::move(*secretText)) : std::nullopt;
    if (!secret) return std::nullopt;

    auto hostsText = lookUp(items, "h");
    if (!hostsText) return std::nullopt;
    auto hosts = splitHosts(*hostsText);
    if (hosts.empty()) return std::nullopt;

    auto name = lookUp(items, "n");
    return PairingLink{name ? std::move(*name) : std::string(defaultName), *id, std::move(hosts), *port,
                       std::move(*secret)};
}

}  // namespace tovelo
