// A face's fonts in the documents made one after another on a thread (the letters of a
// merge), and on other threads: each document writes what it would write alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fonttestutil.h"
#include "pdf/document/pdfinfo.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "platform/base/codepage.h"
#include "platform/base/datetime.h"
#include "testfonts.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

struct TFace {
  const char* face;
  TPdfFontStyles style;
  uint8_t charSet;
  int32_t height;
};

// Faces that differ from each other in one thing each: style, character set, height.
const TFace kFaces[] = {
    {"Arial", {}, 0, -1000},
    {"Arial", {pfsBold}, 0, -1000},
    {"Arial", {pfsBold}, SYMBOL_CHARSET, -1000},
    {"Arial", {pfsItalic}, 0, -1000},
    {"Arial", {}, 0, -2048},
    {"Times New Roman", {pfsItalic}, 0, -1000},
    {"Courier New", {}, 0, -1000},
    {kSlantFace, {}, 0, -1000},
};

// A page of each face's font drawing `text` (in that face order or reversed), saved.
std::string Letter(const std::string& text, bool reversed) {
  TPdfDocument doc;
  // Letters made a second apart must still compare equal.
  doc.Info()->SetCreationDate(EncodeDateTime(2020, 1, 28, 9, 30, 5));
  doc.AddPage();
  std::vector<TFace> faces(std::begin(kFaces), std::end(kFaces));
  if (reversed) faces.assign(std::rbegin(kFaces), std::rend(kFaces));
  int y = 700;
  for (const TFace& f : faces) {
    const int32_t index = doc.TrueTypeFontIndexOf(f.face);
    if (index < 0) return std::string("not installed: ") + f.face;
    LOGFONTW lf;
    lf.lfHeight = f.height;
    lf.lfWeight = f.style.Has(pfsBold) ? 700 : 400;
    lf.lfItalic = f.style.Has(pfsItalic) ? 1 : 0;
    lf.lfCharSet = f.charSet;
    lf.lfFaceName = Utf8ToUtf16(doc.Fonts().Faces()[static_cast<size_t>(index)]);
    TPdfFontTrueType* font = TPdfFontTrueType::Create(&doc.Fonts(), index, f.style, lf, nullptr);
    DrawText(doc, font, text, 72, y -= 20);
  }
  return SaveToBytes(doc);
}

// What each letter of a thread writes, in order.
std::vector<std::string> LettersOnAThread(const std::vector<std::pair<std::string, bool>>& asked) {
  std::vector<std::string> made;
  std::thread([&] {
    for (const auto& [text, reversed] : asked) made.push_back(Letter(text, reversed));
  }).join();
  return made;
}

TEST(FontReuse, EachLetterWritesWhatItWouldAloneWithItsOwnCharacters) {
  REQUIRE_TEST_FONTS();
  const std::vector<std::pair<std::string, bool>> letters = {
      {"Hello", false}, {"Quartz jinx", false}, {"Hello", true}, {"caf\xE9 \xA0 Wy", false}};
  // Each thread starts with nothing of the others; the first letter reads every face.
  const std::vector<std::string> together = LettersOnAThread(letters);
  ASSERT_EQ(together.size(), letters.size());
  for (size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(letters[i].first);
    const std::vector<std::string> alone = LettersOnAThread({letters[i]});
    EXPECT_EQ(together[i], alone[0]);
    ASSERT_TRUE(QpdfCheckBytes(together[i]));
  }
  // Each letter's widths are those of its own characters.
  EXPECT_NE(together[0], together[1]);
  EXPECT_NE(together[0], together[2]);  // the fonts in another order take other names
  TempDir dir;
  const std::string path = WriteTempFile(dir, "fonts.pdf", together[3]);
  const std::string fonts = PdfFonts(path);
  for (const char* name : {"Arial,Bold", "Arial,Italic", "TimesNewRoman,Italic", "CourierNew"})
    EXPECT_NE(fonts.find(name), std::string::npos) << name << "\n" << fonts;
  EXPECT_NE(PdfToText(path).find("Wy"), std::string::npos);
}

}  // namespace
}  // namespace quillet::test
