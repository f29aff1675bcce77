#include "platform/text/text_segmentation.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace tovelo::text {

namespace {

// Building a break iterator loads rule data; keep one per thread and reuse it.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8) {
    std::vector<std::string> clusters;
    if (utf8.empty()) return clusters;

    icu::BreakIterator* iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* text =
        iterator ? utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status) : nullptr;
    if (text == nullptr || U_FAILURE(status)) {
        // Without the Unicode library's data keep the text whole rather than lose it.
        if (text != nullptr) utext_close(text);
        clusters.emplace_back(utf8);
        return clusters;
    }
    iterator->setText(text, status);
    if (U_FAILURE(status)) {
        utext_close(text);
        clusters.emplace_back(utf8);
        return clusters;
    }
    // Boundaries are native indexes, i.e. byte offsets into the UTF-8 text.
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        clusters.emplace_back(
            utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // Detach the iterator from the text before closing it.
    iterator->setText(icu::UnicodeString());
    utext_close(text);
    return clusters;
}

}  // namespace tovelo::text
