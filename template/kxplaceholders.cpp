// Placeholder substitution: %%key%% in a word, a placeholder cut by a span, and the
// spaced form %% key %%. Words are code-page bytes (UTF-8 in the text flow, which decides
// per word afterwards how it is drawn); the replacement list and the miss list hold UTF-8.
#include <string>

#include "platform/codepage.h"
#include "template/kxdocument.h"
#include "template/kxtext.h"

namespace quillet {

namespace {

constexpr std::string_view kMarker = "%%";

}  // namespace

std::string TKXPDFDocument::ReplacePlaceholders(std::string s) {
  return ReplacePlaceholders(std::move(s), static_cast<int>(CodePage()));
}

std::string TKXPDFDocument::ReplacePlaceholders(std::string s, int codepage) {
  // Most words hold no marker and wait for nothing.
  if (insideSpanReplace.empty() && s.find('%') == std::string::npos) return s;
  if (!insideSpanReplace.empty()) {
    s.insert(0, insideSpanReplace);
    insideSpanReplace.clear();
  }
  size_t from = 0;
  for (;;) {
    size_t p = s.find(kMarker, from);
    if (p == std::string::npos) break;
    size_t q = s.find(kMarker, p + kMarker.size());
    if (q == std::string::npos) {
      // Unfinished: the rest of the key comes with the next word.
      insideSpanReplace = s.substr(p);
      s.resize(p);
      break;
    }
    RawUtf8 key = CodePageTextToUtf8(codepage, s.substr(p + 2, q - p - 2));
    RawUtf8 value = replacements.Value(LowerCaseAscii(key));
    if (value.empty()) replacementserror.push_back(key);
    std::string inserted = Utf8ToCodePageText(codepage, value);
    s.replace(p, q + 2 - p, inserted);
    // A value is text, not template: a marker inside it is not read as a placeholder
    // (a value holding its own placeholder would never end).
    from = p + inserted.size();
  }
  return s;
}

std::string TKXPDFDocument::SpacedKeyValue(const std::string& word, int codepage) {
  size_t first = 0;
  size_t last = word.size();
  while (first < last && static_cast<unsigned char>(word[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(word[last - 1]) <= ' ') --last;
  RawUtf8 key = CodePageTextToUtf8(codepage, std::string_view(word).substr(first, last - first));
  RawUtf8 value = replacements.Value(LowerCaseAscii(key));
  if (value.empty()) replacementserror.push_back(CodePageTextToUtf8(codepage, word));
  return Utf8ToCodePageText(codepage, value);
}

}  // namespace quillet
