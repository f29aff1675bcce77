#include "platform/text/display_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "platform/text/text_segmentation.hpp"

namespace tovelo::text {

namespace {

constexpr UChar32 replacement = 0xFFFD;
constexpr std::string_view ellipsis = "\u2026";
// More code points than any real character needs (family emoji, tag flags); beyond this a cluster is
// only a pile of marks stacked onto one cell.
constexpr std::size_t maxCodePointsPerCluster = 16;

bool isBreakOrTab(UChar32 c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Joiners shape what they stand in: ZWJ builds emoji sequences, ZWNJ keeps Persian letters apart, tag
// characters spell subdivision flags. They are kept where they extend a visible character and replaced
// where they would stand alone.
bool isJoiner(UChar32 c) {
    return c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F);
}

UChar32 shown(UChar32 c) {
    if (c < 0) return replacement;
    if (isBreakOrTab(c)) return ' ';
    if (isJoiner(c)) return c;
    // Every other format character is a bidi control, which could reorder the text around the name, or
    // invisible (zero-width space, word joiner, soft hyphen), which would let one name pass for another.
    const auto category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE)
        return replacement;
    return c;
}

void append(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

template <class Visit>
void forEachCodePoint(std::string_view utf8, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        visit(c);
    }
}

std::size_t codePointWidth(UChar32 c) {
    const auto category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
    if (c >= 0x1160 && c <= 0x11FF) return 0;  // Hangul medial vowels and final consonants join the syllable
    const auto eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH) return 2;
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
    return 1;
}

// A cluster takes the width of its widest code point: a base with its marks, or an emoji sequence.
std::size_t clusterWidth(std::string_view cluster) {
    std::size_t width = 0;
    forEachCodePoint(cluster, [&](UChar32 c) { width = std::max(width, codePointWidth(c)); });
    return width;
}

// The text with every control and format character replaced, and over-long clusters cut.
std::vector<std::string> cleanClusters(std::string_view utf8) {
    std::string cleaned;
    cleaned.reserve(utf8.size());
    forEachCodePoint(utf8, [&](UChar32 c) { append(cleaned, shown(c)); });
    std::vector<std::string> clusters = graphemeClusters(cleaned);
    for (auto& cluster : clusters) {
        std::size_t count = 0;
        std::string kept;
        // A joiner at the start of a cluster, or on a space, has nothing visible to join.
        const bool canJoin = !cluster.empty() && cluster.front() != ' ';
        forEachCodePoint(cluster, [&](UChar32 c) {
            if (isJoiner(c) && (count == 0 || !canJoin)) c = replacement;
            if (count++ < maxCodePointsPerCluster) append(kept, c);
        });
        cluster = std::move(kept);
    }
    return clusters;
}

}  // namespace

std::string displayForm(std::string_view utf8, std::size_t maxColumns) {
    const auto clusters = cleanClusters(utf8);
    std::vector<std::size_t> widths;
    widths.reserve(clusters.size());
    std::size_t total = 0;
    for (const auto& cluster : clusters) {
        widths.push_back(clusterWidth(cluster));
        total += widths.back();
    }
    std::string out;
    if (total <= maxColumns) {
        for (const auto& cluster : clusters) out += cluster;
        return out;
    }
    if (maxColumns == 0) return out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < clusters.size() && used + widths[i] <= maxColumns - 1; ++i) {
        out += clusters[i];
        used += widths[i];
    }
    out += ellipsis;
    return out;
}

std::string displayName(std::string_view utf8, std::string_view placeholder, std::size_t maxColumns) {
    auto shownName = displayForm(utf8, maxColumns);
    if (shownName.find_first_not_of(' ') == std::string::npos) return std::string(placeholder);
    return shownName;
}

std::size_t displayWidth(std::string_view utf8) {
    std::size_t total = 0;
    for (const auto& cluster : cleanClusters(utf8)) total += clusterWidth(cluster);
    return total;
}

std::string isolated(std::string_view displayed) {
    return "\u2068" + std::string(displayed) + "\u2069";
}

}  // namespace tovelo::text
