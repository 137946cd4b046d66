/*
 * Converts text between UTF-8 and a code page, handing pure ASCII through unchanged in both
 * directions. Towards the code page it walks the text one sequence at a time, so that a byte
 * fitting no sequence can be copied as it stands and a character that does not fit can clear the
 * flag for an exact result. Windows-1252 takes a direct lookup, other pages go by way of UTF-16.
 * The way back converts the text in one piece.
 */
#include "template/kxtext_private.h"

#include <cstdint>

namespace quillet {

bool IsAsciiText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; its length, or 0 when it is not a valid one
// (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& c) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t v;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    v = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    v = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0, below 0x800, and is refused; ED A0 80 yields
  // 0xD800, a surrogate.
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v < 0xE000))
    return 0;
  c = v;
  return len;
}

}  // namespace

std::string Utf8ToCodePageText(int codePage, std::string_view s) {
  bool exact = true;
  return Utf8ToCodePageText(codePage, s, exact);
}

std::string Utf8ToCodePageText(int codePage, std::string_view s, bool& exact) {
  exact = true;
  if (IsAsciiText(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t c = 0;
    size_t len = b < 0x80 ? 0 : DecodeUtf8(s, i, c);
    // Zero stands for an ASCII byte as well as an invalid one; both are copied, and the walk moves
    // on by one byte.
    if (len == 0) {
      out += s[i++];
      continue;
    }
    i += len;
    if (codePage == CP_WIN1252) {
      int v = UnicodeToWin1252(c);
      if (v < 0) exact = false;
      out += v < 0 ? '?' : static_cast<char>(v);
    } else {
      std::string utf8;
      AppendUtf8(utf8, c);
      const std::u16string wide = Utf8ToUtf16(utf8);
      const std::string bytes = Utf16ToCodePage(codePage, wide, '?');
      // Converting back shows whether "?" or a near match replaced the character.
      if (CodePageToUtf16(codePage, bytes) != wide) exact = false;
      out += bytes;
    }
  }
  return out;
}

RawUtf8 CodePageTextToUtf8(int codePage, std::string_view s) {
  if (IsAsciiText(s)) return RawUtf8(s);
  return Utf16ToUtf8(CodePageToUtf16(codePage, s));
}

}  // namespace quillet
