// The form in which a text someone else chose (a phone's name, a stored name) may be shown: nothing in it
// can steer a terminal or reorder what is drawn around it, and it takes a bounded width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovelo::text {

// Columns a shown name may take; longer names are cut and end in "…".
inline constexpr std::size_t displayColumns = 40;

// Controls (C0, DEL, C1) and format characters (bidi embeddings, overrides and isolates, zero-width and
// invisible marks) become U+FFFD, except ZWJ, ZWNJ and tag characters inside a character they extend; line
// and paragraph breaks and tabs become a space. Ill-formed UTF-8 becomes U+FFFD. The result is cut at a
// character boundary to at most maxColumns terminal columns (wide characters count two), ending in "…" when
// cut. Applying it again changes nothing.
std::string displayForm(std::string_view utf8, std::size_t maxColumns = displayColumns);

// The display form of a name, or the placeholder when nothing of the name would show.
std::string displayName(std::string_view utf8, std::string_view placeholder,
                        std::size_t maxColumns = displayColumns);

// A shown name placed inside a sentence: between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL
// ISOLATE, so that, whatever its direction, it cannot reorder the words around it. Qt and terminals with
// bidi support honour the pair; others draw nothing for it. Takes a display form, which has no isolates
// of its own to unbalance the pair.
std::string isolated(std::string_view displayed);

// Columns a text takes on a terminal, by the same rules.
std::size_t displayWidth(std::string_view utf8);

}  // namespace tovelo::text
