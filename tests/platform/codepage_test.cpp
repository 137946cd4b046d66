/*
 * Checks code page tables, UTF-8 and UTF-16 conversions and ASCII case helpers. The two table
 * tests walk the bytes and take the expected code point from glibc's iconv through IconvByte; the
 * other tests compare with literals written out here. The tests share no state and can run in any
 * order.
 */
#include "platform/base/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace quillet {
namespace {

// The code point glibc's iconv gives for one byte of a code page, or -1.
int IconvByte(const char* codePage, unsigned char b) {
  iconv_t cd = iconv_open("UTF-32LE", codePage);
  // A missing converter gives -2, which keeps it apart from a byte that iconv rejects.
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(b)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // Closed before the result is looked at, so both returns below leave no descriptor open.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return -1;
  // Joins the little-endian bytes; the fourth is zero for any code point. Byte 0x80 of CP1252
  // comes out as AC 20 00 00, which gives 0x20AC.
  return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
         (static_cast<unsigned char>(out[2]) << 16);
}

TEST(CodePage, Win1252TableMatchesIconvForEveryAssignedByte) {
  for (int b = 0; b < 256; ++b) {
    int expected = IconvByte("CP1252", static_cast<unsigned char>(b));
    if (expected < 0) {
      // Unassigned in iconv: Windows maps them to the control character of that value.
      EXPECT_EQ(Win1252ToUnicode(static_cast<unsigned char>(b)), b) << b;
      continue;
    }
    EXPECT_EQ(Win1252ToUnicode(static_cast<unsigned char>(b)), expected) << "byte " << b;
    EXPECT_EQ(UnicodeToWin1252(static_cast<char32_t>(expected)), b) << "byte " << b;
  }
}

TEST(CodePage, Oem437TableMatchesIconv) {
  for (int b = 0x80; b < 256; ++b)
    EXPECT_EQ(Oem437ToUnicode(static_cast<unsigned char>(b)),
              IconvByte("CP437", static_cast<unsigned char>(b)))
        << "byte " << b;
}

TEST(CodePage, Win1252Conversions) {
  EXPECT_EQ(Utf16ToWin1252(u"Caf\u00E9 \u20AC \u2014"), "Caf\xE9 \x80 \x97");
  // The string conversion puts in the question mark; the single-character function reports the
  // same omega as -1.
  EXPECT_EQ(Utf16ToWin1252(u"\u03A9x"), "?x");
  EXPECT_EQ(Utf16ToWin1252(u"\U0001F600"), "?");  // one replacement for a surrogate pair
  EXPECT_EQ(UnicodeToWin1252(0x3A9), -1);
  EXPECT_EQ(Win1252ToUtf16("\x80\x9F\xFF"), u"\u20AC\u0178\u00FF");
}

TEST(CodePage, Utf8RoundTripAndMalformedInput) {
  std::u16string s = u"A\u00E9\u4E2D\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9"), "\xC3\xA9");
  // The literal with 0xFF is split in two because the "a" after it would otherwise be read as a
  // third hex digit.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xC3", u"\uFFFD"},      // truncated sequence
      {"\xC3(", u"\uFFFD("},    // bad continuation
      {"\xC0\xAF", u"\uFFFD"},  // overlong
      {"\xFF"
       "a",
       u"\uFFFDa"},                     // invalid lead byte
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(CodePage, OtherCodePagesThroughIconv) {
  EXPECT_EQ(CodePageToUtf16(1251, "\xC0"), u"\u0410");
  EXPECT_EQ(Utf16ToCodePage(1251, u"\u0410\u00E9"), "\xC0?");
  EXPECT_EQ(CodePageToUtf16(CP_UTF8, "\xC3\xA9"), u"\u00E9");
  EXPECT_TRUE(IsDBCSLeadByte(932, 0x82));
  EXPECT_FALSE(IsDBCSLeadByte(1252, 0x82));
}

TEST(CodePage, CharSetAndAnsiCodePage) {
  EXPECT_EQ(CodePageToCharSet(1252), 0);
  EXPECT_EQ(CodePageToCharSet(1251), 204);
  EXPECT_EQ(CodePageToCharSet(950), 0);
  EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST(CodePage, AsciiCaseHelpers) {
  EXPECT_TRUE(SameTextAscii("Content.XML", "content.xml"));
  EXPECT_FALSE(SameTextAscii("\xC9", "\xE9"));  // only ASCII letters fold
  // Holds only with case folded: as plain bytes "a" (97) sorts after "C" (67).
  EXPECT_LT(CompareTextAscii("arial", "Courier"), 0);
  EXPECT_EQ(LowerCaseAscii("FirstName"), "firstname");
  EXPECT_TRUE(SameTextAscii16(u"Arial", u"ARIAL"));
}

}  // namespace
}  // namespace quillet
