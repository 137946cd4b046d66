// A face's fonts in the documents made one after another on a thread (the letters of a
// merge), and on other threads: each document writes what it would write alone.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fonttestutil.h"
#include "pdf/document/pdfinfo.h"
#include "pdf/fonts/pdffontprogram_private.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/security/pdfencryption.h"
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

// How a letter's fonts are written: each setting changes what embedding them writes.
struct TWriting {
  const char* name = "not embedded";
  bool embedded = false;
  bool whole = false;
  int32_t level = 1;
  bool compressed = true;
  bool encrypted = false;
};

// A page of each face's font drawing `text` (in that face order or reversed), saved.
std::string Letter(const std::string& text, bool reversed, const TWriting& w = {}) {
  TPdfDocument doc(
      false, 0, false,
      w.encrypted ? TPdfEncryption::New(elRC4_128, u"", u"owner", TPdfEncryptionPermissions::All())
                  : nullptr);
  if (w.encrypted) {
    // A fixed file identifier, so that the document key is the same in every run.
    std::array<uint8_t, 16> id;
    id.fill(0x5A);
    doc.SetFileIDSeedDigest(id);
    doc.NewDoc();
  }
  // Letters made a second apart must still compare equal.
  doc.Info()->SetCreationDate(EncodeDateTime(2020, 1, 28, 9, 30, 5));
  doc.SetEmbeddedTTF(w.embedded);
  doc.SetEmbeddedWholeTTF(w.whole);
  doc.SetCompressionLevel(w.level);
  if (!w.compressed) doc.SetCompressionMethod(cmNone);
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

TEST(FontReuse, SharedFontProgramsWriteWhatEachLetterWritesAlone) {
  REQUIRE_TEST_FONTS();
  const TWriting writings[] = {
      {"subset", true},
      {"subset at level 9", true, false, 9},
      {"subset, no compression", true, false, 1, false},
      {"whole", true, true},
      {"subset, encrypted", true, false, 1, true, true},
  };
  const std::vector<std::string> texts = {"Hello", "Quartz jinx", "caf\xE9 \xA0 Wy"};
  // Each letter alone, with no font program kept from another.
  std::vector<std::vector<std::string>> alone;
  for (const TWriting& w : writings) {
    alone.emplace_back();
    for (const std::string& text : texts) {
      ClearFontPrograms();
      alone.back().push_back(Letter(text, false, w));
    }
  }
  TempDir dir;
  for (size_t i = 0; i < std::size(writings); ++i) {
    SCOPED_TRACE(writings[i].name);
    const std::string path = WriteTempFile(dir, "alone.pdf", alone[i][2]);
    EXPECT_TRUE(QpdfCheck(path));
    // Every font embedded, as a subset unless whole files were asked for.
    std::istringstream fonts(PdfFonts(path));
    std::string line;
    int count = 0;
    for (int header = 0; header < 2; ++header) std::getline(fonts, line);
    while (std::getline(fonts, line)) {
      std::istringstream in(line);
      const std::vector<std::string> column{std::istream_iterator<std::string>(in), {}};
      ASSERT_GE(column.size(), 6u) << line;
      EXPECT_EQ(column[column.size() - 5], "yes") << line;
      EXPECT_EQ(column[0].find('+') != std::string::npos, !writings[i].whole) << line;
      ++count;
    }
    EXPECT_EQ(count, static_cast<int>(std::size(kFaces)));
    const std::string text = PdfToText(path);
    EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos) << text;
    EXPECT_NE(text.find("Wy"), std::string::npos) << text;
  }
  // The same letters on four threads at once, every writing in turn and each text twice,
  // sharing what the others made.
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (std::vector<std::string>& mine : made)
    threads.emplace_back([&] {
      for (int round = 0; round < 2; ++round)
        for (const TWriting& w : writings)
          for (const std::string& text : texts) mine.push_back(Letter(text, false, w));
    });
  for (std::thread& t : threads) t.join();
  for (const std::vector<std::string>& mine : made) {
    ASSERT_EQ(mine.size(), 2 * std::size(writings) * texts.size());
    for (size_t k = 0; k < mine.size(); ++k) {
      const size_t w = k / texts.size() % std::size(writings), t = k % texts.size();
      EXPECT_EQ(mine[k], alone[w][t]) << writings[w].name << ": " << texts[t];
    }
  }
}

}  // namespace
}  // namespace quillet::test
