/*
 * Checks the built-in Type1 fonts from their name and width tables through to a saved PDF. Most
 * tests build a font by table index and measure single bytes through the same width call that text
 * uses, so table lookup and range handling are exercised together. The later tests hand fonts to a
 * document, save it and compare the written dictionary with what outside readers report, then look
 * at the record of used characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "fonttestutil.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdfstandardfonts_private.h"
#include "tests/support/pdffonttestaccess.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// The width of one byte through the font's text interface.
int32_t Width(const TPdfFont& font, uint8_t code) {
  // The count constructor keeps code 0 as a one-byte string; positions passed to GetAnsiCharWidth
  // count from 1.
  const std::string s(1, static_cast<char>(code));
  return font.GetAnsiCharWidth(s, 1);
}

// For indexes 8 to 11 the width array is null, so those fonts are built without a table.
std::unique_ptr<TPdfFontType1> Standard(TPdfDocument& doc, int index) {
  return std::make_unique<TPdfFontType1>(doc.Xref(), StandardFontName(index),
                                         StandardFontWidthArray(index));
}

TEST(StandardFonts, TableOfNames) {
  // The order is the contract: 0-3 Times, 4-7 Helvetica, 8-11 Courier. The other tests pick fonts
  // and expected metrics by these indexes.
  const char* names[] = {
      "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
      "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
      "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};
  for (int i = 0; i < kStandardFontCount; ++i) {
    EXPECT_STREQ(StandardFontName(i), names[i]);
    EXPECT_EQ(StandardFontWidthArray(i) == nullptr, i >= 8) << i;
  }
  EXPECT_EQ(StandardFontName(-1), nullptr);
  EXPECT_EQ(StandardFontName(12), nullptr);
  EXPECT_EQ(StandardFontWidthArray(12), nullptr);
  // The obliques share the upright tables.
  EXPECT_EQ(StandardFontWidthArray(6), StandardFontWidthArray(4));
  EXPECT_EQ(StandardFontWidthArray(7), StandardFontWidthArray(5));
}

TEST(StandardFonts, SampleWidthsAndMetrics) {
  struct Case {
    int index;
    uint8_t code;
    int32_t width;
  };
  // The last two rows read the obliques through the shared tables: 7 gives the same 722 for 'A' as
  // 5, and 6 the same 556 for 'a' as 4.
  const Case cases[] = {
      {0, ' ', 250}, {4, ' ', 278}, {0, 'A', 722}, {2, 'A', 611}, {4, 'A', 667}, {5, 'A', 722},
      {0, 'a', 444}, {4, 'a', 556}, {0, 128, 500}, {4, 128, 556}, {7, 'A', 722}, {6, 'a', 556},
  };
  TPdfDocument doc;
  for (const Case& c : cases) {
    auto font = Standard(doc, c.index);
    EXPECT_EQ(Width(*font, c.code), c.width) << StandardFontName(c.index) << " " << int(c.code);
  }
  for (int i = 0; i < 8; ++i) {
    auto font = Standard(doc, i);
    EXPECT_EQ(TPdfFontTestAccess::fAscent(*font), i < 4 ? 891 : 905) << i;
    EXPECT_EQ(TPdfFontTestAccess::fDescent(*font), i < 4 ? -216 : -212) << i;
    EXPECT_EQ(TPdfFontTestAccess::fFirstChar(*font), 32);
    EXPECT_EQ(TPdfFontTestAccess::fLastChar(*font), 255);
  }
  auto courier = Standard(doc, 8);
  EXPECT_EQ(TPdfFontTestAccess::fAscent(*courier), 833);
  EXPECT_EQ(TPdfFontTestAccess::fDescent(*courier), -300);
}

TEST(StandardFonts, ZeroWidthCodesAndControlCharacters) {
  TPdfDocument doc;
  for (int i = 0; i < 8; ++i) {
    auto font = Standard(doc, i);
    // These codes lie inside 32..255, so the zeros come from the table itself.
    for (uint8_t code : {127, 129, 141, 143, 144, 157, 160, 173})
      EXPECT_EQ(Width(*font, code), 0) << StandardFontName(i) << " " << int(code);
    // These lie below fFirstChar (32), so the lookup has to yield 0 without indexing the table.
    for (uint8_t code : {0, 9, 10, 13, 31}) EXPECT_EQ(Width(*font, code), 0) << i;
  }
}

TEST(StandardFonts, CourierIsSixHundredEverywhere) {
  TPdfDocument doc;
  for (int i = 8; i < 12; ++i) {
    auto font = Standard(doc, i);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Control codes are 600 here too, unlike in the fonts with tables.
    for (int code = 0; code <= 255; ++code)
      ASSERT_EQ(Width(*font, static_cast<uint8_t>(code)), 600) << i << " " << code;
  }
}

TEST(StandardFonts, PositionsOutsideTheText) {
  TPdfDocument doc;
  auto font = Standard(doc, 4);
  // Position 2 is 'b', 556 wide; 0 and 3 fall just outside the two characters and give 0.
  EXPECT_EQ(font->GetAnsiCharWidth("Ab", 2), 556);
  EXPECT_EQ(font->GetAnsiCharWidth("Ab", 0), 0);
  EXPECT_EQ(font->GetAnsiCharWidth("Ab", 3), 0);
  EXPECT_EQ(font->GetAnsiCharWidth("", 1), 0);
  TPdfFontWinAnsi bare(doc.Xref(), "Bare");  // no table: the default width
  bare.SetDefaultWidth(321);
  EXPECT_EQ(bare.GetAnsiCharWidth("A", 1), 321);
}

TEST(StandardFonts, WrittenDictionaryAndReaders) {
  TPdfDocument doc;
  doc.AddPage();
  // The document takes over each font and numbers the shortcuts in order of adding, so swapping
  // these two lines would swap F0 and F1.
  TPdfFont* bold = doc.AddFont(Standard(doc, 5));
  TPdfFont* courier = doc.AddFont(Standard(doc, 8));
  EXPECT_EQ(bold->ShortCut(), "F0");
  EXPECT_EQ(courier->ShortCut(), "F1");
  // The width table is kept for lookups.
  ASSERT_NE(bold->Data()->PdfArrayByName("Widths"), nullptr);
  // One width per code from 32 to 255: 255 - 32 + 1 = 224.
  EXPECT_EQ(bold->Data()->PdfArrayByName("Widths")->ItemCount(), 224);
  DrawText(doc, bold, "Hello (bold)");
  DrawText(doc, courier, "Courier", 72, 680);
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "standard.pdf");
  const std::string file = ReadFile(path);
  // Matched byte for byte, so key order and spacing count. LastChar is followed directly by
  // BaseFont, which leaves no room for a width array.
  const std::string dict =
      "<</Type/Font/Subtype/Type1/Encoding/WinAnsiEncoding/FirstChar 32/LastChar 255"
      "/BaseFont/Helvetica-Bold/Name/F0>>";
  EXPECT_NE(file.find(dict), std::string::npos) << file;
  EXPECT_NE(file.find("/BaseFont/Courier/Name/F1>>"), std::string::npos);
  // The search spans the whole file: the array held in memory must not be written for either font.
  EXPECT_EQ(file.find("/Widths"), std::string::npos);
  EXPECT_TRUE(QpdfCheck(path));
  const std::string fonts = PdfFonts(path);
  EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Courier"), std::string::npos) << fonts;
  const std::string text = PdfToText(path);
  // Parentheses delimit PDF literal strings, so getting them back shows they were escaped
  // properly.
  EXPECT_NE(text.find("Hello (bold)"), std::string::npos) << text;
  EXPECT_NE(text.find("Courier"), std::string::npos) << text;
}

TEST(StandardFonts, UsedCharactersAreRecorded) {
  TPdfDocument doc;
  auto font = Standard(doc, 0);
  font->AddUsedWinAnsiChar('x');
  // Marking through a missing set does nothing (the canvas passes none without a font).
  TMemoryStream m;
  TPdfWrite w(&doc, &m);
  w.AddEscapeText("ab", nullptr);
  w.AddEscapeText("ab", &font->WinAnsiUsed());
  // 'x' was marked directly and 'a' by the second write. Code 0 is expected too, though neither
  // text contains it.
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*font).test('x'));
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*font).test('a'));
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*font).test(0));
  EXPECT_FALSE(TPdfFontTestAccess::fWinAnsiUsed(*font).test('c'));
}

}  // namespace
}  // namespace quillet::test
