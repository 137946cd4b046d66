// Line-break opportunities of Unicode text by the Unicode line breaking algorithm.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillet {

enum class TLineBreak : uint8_t {
  mustBreak,   // a break is required after this code unit (a line separator)
  allowBreak,  // a line may end after this code unit
  noBreak,     // a line may not end here
  inside,      // inside a character (the first half of a surrogate pair)
};

/// One entry per UTF-16 code unit of `text`: may a line end after it. The language is
/// the document's (empty: none), which decides a few classes of characters.
void FindLineBreaks(std::u16string_view text, const char* language, std::vector<TLineBreak>& out);

}  // namespace quillet
