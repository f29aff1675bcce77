#include "x11_foreign_text.hpp"

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

namespace tovelo::testing {
namespace {

const char* const foreignCharacters[] = {
    "é", "è",  "ê",  "ë",  "à",  "â",  "ä",  "á",  "ã",  "å",  "æ",  "ç",  "ñ",  "ó",  "ò",  "ô",  "ö",
    "õ", "ø",  "ú",  "ù",  "û",  "ü",  "ý",  "ÿ",  "ß",  "ā",  "ē",  "ī",  "ō",  "ū",  "ł",  "ś",  "ź",
    "ż", "ć",  "ń",  "ő",  "ű",  "ş",  "ğ",  "ı",  "č",  "ř",  "š",  "ž",  "α",  "β",  "γ",  "δ",  "ε",
    "ζ", "η",  "θ",  "ι",  "κ",  "λ",  "μ",  "ν",  "ξ",  "ο",  "π",  "ρ",  "σ",  "τ",  "υ",  "φ",  "χ",
    "ψ", "ω",  "Ω",  "Σ",  "Δ",  "а",  "б",  "в",  "г",  "д",  "е",  "ж",  "з",  "и",  "й",  "к",  "л",
    "м", "н",  "о",  "п",  "р",  "с",  "т",  "у",  "ф",  "х",  "ц",  "ч",  "ш",  "щ",  "ы",  "э",  "ю",
    "я", "中", "文", "字", "東", "京", "日", "本", "語", "漢", "人", "大", "小", "山", "川", "水", "火",
    "≠", "≤",  "≥",  "€",  "£",  "¥",  "°",  "±",  "×",  "÷",  "→",  "←",  "∞",  "√",  "∑",  "∆",  "♥",
    "★", "✓",  "•",  "…",  "–",  "—",  "“",  "”",  "‘",  "’",  "«",  "»",  "©",
};
constexpr std::string_view keymapCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-!?";

}  // namespace

std::string foreignText(unsigned seed, std::size_t length, std::size_t distinct) {
    std::mt19937 random(seed + 1);
    std::vector<std::string> foreign(std::begin(foreignCharacters), std::end(foreignCharacters));
    std::shuffle(foreign.begin(), foreign.end(), random);
    foreign.resize(std::min(distinct, foreign.size()));
    std::vector<std::string> characters = foreign;
    std::uniform_int_distribution<std::size_t> pickForeign(0, foreign.size() - 1);
    std::uniform_int_distribution<std::size_t> pickKeymap(0, keymapCharacters.size() - 1);
    // About a sixth of the text repeats foreign characters; the rest is keymap characters.
    while (characters.size() < foreign.size() + length / 6 && characters.size() < length)
        characters.push_back(foreign[pickForeign(random)]);
    while (characters.size() < length) characters.emplace_back(1, keymapCharacters[pickKeymap(random)]);
    std::shuffle(characters.begin(), characters.end(), random);
    std::string text;
    for (const auto& character : characters) text += character;
    return text;
}

}  // namespace tovelo::testing
