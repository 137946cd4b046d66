// Placeholder substitution: %%key%% in a word, a placeholder cut by a span, and the
// spaced form %% key %%. Words are code-page bytes (UTF-8 in the text flow, which decides
// per word afterwards how it is drawn); the replacement list and the miss list hold UTF-8.
#include <string>

#include "platform/base/codepage.h"
#include "template/kxlayout_private.h"
#include "template/kxplaceholders.h"
#include "template/kxtext_private.h"

namespace quillet {

namespace {

constexpr std::string_view kMarker = "%%";

}  // namespace

std::string PlaceholderValue(const TKXNameValueList& values, std::string_view key,
                             TKXStringList& misses) {
  std::string value = values.Value(LowerCaseAscii(key));
  if (value.empty()) misses.emplace_back(key);
  return value;
}

std::string TKXLayout::ReplacePlaceholders(std::string s, int codepage) {
  // Most words hold no marker and wait for nothing.
  if (insideSpanReplace.empty() && s.find('%') == std::string::npos) return s;
  std::string out;
  size_t from = 0;  // where the scan of `s` goes on
  auto insert = [&](std::string_view written) {
    RawUtf8 key = CodePageTextToUtf8(codepage, written);
    RawUtf8 value = PlaceholderValue(replacements_, key, replacementserror);
    // A value is text, not template: a marker inside it is not read as a placeholder
    // (a value holding its own placeholder would never end).
    out += Utf8ToCodePageText(codepage, value);
  };
  if (!insideSpanReplace.empty()) {
    // The waiting placeholder is completed by the first marker after its opening one,
    // which may begin with its own last "%". Without one it only grows, and nothing
    // already waiting is scanned again: a long run stays linear.
    std::string& waiting = insideSpanReplace;
    size_t q;
    if (waiting.size() >= 3 && waiting.back() == '%' && !s.empty() && s.front() == '%') {
      waiting.pop_back();
      q = 0;
      from = 1;
    } else if ((q = s.find(kMarker)) != std::string::npos) {
      from = q + kMarker.size();
    } else {
      waiting += s;
      return std::string();
    }
    waiting.append(s, 0, q);
    insert(std::string_view(waiting).substr(kMarker.size()));
    waiting.clear();
  }
  for (;;) {
    size_t p = s.find(kMarker, from);
    if (p == std::string::npos) {
      out.append(s, from);
      break;
    }
    size_t q = s.find(kMarker, p + kMarker.size());
    out.append(s, from, p - from);
    if (q == std::string::npos) {
      // Unfinished: the rest of the key comes with the next word.
      insideSpanReplace = s.substr(p);
      break;
    }
    insert(std::string_view(s).substr(p + kMarker.size(), q - p - kMarker.size()));
    from = q + kMarker.size();
  }
  return out;
}

void TKXLayout::EndParagraphPlaceholder(int codepage) {
  if (insideSpanReplace.empty()) return;
  // A placeholder never closed in its paragraph: it is reported as written, and the
  // next paragraph is text again.
  replacementserror.push_back(CodePageTextToUtf8(codepage, insideSpanReplace));
  insideSpanReplace.clear();
}

std::string TKXLayout::SpacedKeyValue(const std::string& word, int codepage) {
  size_t first = 0;
  size_t last = word.size();
  while (first < last && static_cast<unsigned char>(word[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(word[last - 1]) <= ' ') --last;
  RawUtf8 key = CodePageTextToUtf8(codepage, std::string_view(word).substr(first, last - first));
  RawUtf8 value = replacements_.Value(LowerCaseAscii(key));
  if (value.empty()) replacementserror.push_back(CodePageTextToUtf8(codepage, word));
  return Utf8ToCodePageText(codepage, value);
}

}  // namespace quillet
