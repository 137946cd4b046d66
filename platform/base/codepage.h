// Code-page conversion between UTF-16, UTF-8, Windows-1252, OEM 437 and the other
// Windows code pages. 1252 and 437 use tables of our own (they are on hot paths);
// other code pages go through iconv.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

using RawUtf8 = std::string;  // UTF-8 text held in a byte string

constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16 = 1200;
constexpr int CP_WIN1252 = 1252;
constexpr int CP_OEM437 = 437;

/// UTF-8 <-> UTF-16. Malformed UTF-8 gives U+FFFD for each bad sequence; unpaired
/// surrogates are written as their three-byte forms so that nothing is lost.
std::u16string Utf8ToUtf16(std::string_view s);
RawUtf8 Utf16ToUtf8(std::u16string_view s);
/// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c);

/// Windows-1252, exact, including 0x80-0x9F. The five unassigned bytes (81, 8D, 8F, 90,
/// 9D) map to the control characters of the same value, as Windows does.
char16_t Win1252ToUnicode(unsigned char b);
/// The 1252 byte for a code point, or -1 when the code page cannot represent it.
int UnicodeToWin1252(char32_t c);
std::u16string Win1252ToUtf16(std::string_view s);
std::string Utf16ToWin1252(std::u16string_view s, char replacement = '?');

/// OEM code page 437 (names in ZIP archives without the UTF-8 flag).
char16_t Oem437ToUnicode(unsigned char b);
std::u16string Oem437ToUtf16(std::string_view s);

/// The process's ANSI code page: 1252 unless SetAnsiCodePage chose another one.
int AnsiCodePage();
void SetAnsiCodePage(int codePage);

/// Any code page (1252, 437, 65001 and 1200 without iconv). Characters that the target
/// code page cannot hold become `replacement`; undecodable bytes become U+FFFD.
std::u16string CodePageToUtf16(int codePage, std::string_view s);
std::string Utf16ToCodePage(int codePage, std::u16string_view s, char replacement = '?');

/// True when `b` starts a double-byte character in a DBCS code page (932, 936, 949, 950).
bool IsDBCSLeadByte(int codePage, unsigned char b);

/// The GDI character set of a code page (0, the ANSI one, for any code page not listed).
int CodePageToCharSet(int codePage);

/// True when `s` is well-formed UTF-8: no stray or missing continuation bytes, no
/// overlong forms, surrogates or code points beyond U+10FFFF.
bool IsUtf8(std::string_view s);

/// The length of the longest start of UTF-8 `s` of at most `max` bytes that does not cut a
/// character in two.
size_t Utf8PrefixLength(std::string_view s, size_t max);

/// ASCII-only case helpers: names in templates and PDF keys are compared this way.
std::string UpperCaseAscii(std::string_view s);
std::string LowerCaseAscii(std::string_view s);
int CompareTextAscii(std::string_view a, std::string_view b);
// Inline: most names compared differ in length, which settles it without a call.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}
std::u16string UpperCaseAscii16(std::u16string_view s);
bool SameTextAscii16(std::u16string_view a, std::u16string_view b);
int CompareTextAscii16(std::u16string_view a, std::u16string_view b);

}  // namespace quillet
