/*
 * Runs the line-breaking library over a UTF-16 text and translates its answer into one TLineBreak
 * per code unit.
 */
#include "platform/shaping/linebreaks.h"

#include <linebreak.h>

#include <mutex>

namespace quillet {

void FindLineBreaks(std::u16string_view text, const char* language, std::vector<TLineBreak>& out) {
  // The library builds its tables on first use; once per process, before any thread reads.
  static std::once_flag ready;
  std::call_once(ready, [] { init_linebreak(); });
  // Sized before the empty-text return, so a reused vector never keeps entries of an earlier text.
  out.assign(text.size(), TLineBreak::noBreak);
  if (text.empty()) return;
  std::vector<char> brks(text.size());
  // The cast below reinterprets the text in place, which needs code units of equal size.
  static_assert(sizeof(char16_t) == sizeof(utf16_t));
  set_linebreaks_utf16(reinterpret_cast<const utf16_t*>(text.data()), text.size(), language,
                       brks.data());
  for (size_t i = 0; i < brks.size(); ++i) {
    switch (brks[i]) {
      case LINEBREAK_MUSTBREAK: out[i] = TLineBreak::mustBreak; break;
      case LINEBREAK_ALLOWBREAK: out[i] = TLineBreak::allowBreak; break;
      case LINEBREAK_INSIDEACHAR: out[i] = TLineBreak::inside; break;
      default: out[i] = TLineBreak::noBreak;
    }
  }
}

}  // namespace quillet
