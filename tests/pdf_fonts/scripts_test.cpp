// Words of many scripts drawn with TextOutW into real files: readers accept them, the
// text comes back out unchanged (right-to-left words in logical order), the glyphs are
// really drawn, and embedded subsets keep every glyph that shaping drew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonttestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "platform/base/codepage.h"
#include "platform/shaping/shaping.h"
#include "tests/support/pdffonttestaccess.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

struct TScriptWord {
  const char* script;
  const char* utf8;
};

const std::vector<TScriptWord>& Words() {
  static const std::vector<TScriptWord> words = {
      {"Polish", "\xC5\x81ukasz W\xC3\xB3jcik, Gda\xC5\x84sk"},
      {"Czech", "P\xC5\x99\xC3\xAD\x6C\x69\xC5\xA1 \xC5\xBE\x6C\x75\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
      {"Turkish", "\xC4\xB0stanbul \xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1"},
      {"Greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},
      {"Cyrillic",
       "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9"},
      {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"Arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"Devanagari", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"},
      {"symbols", "\xE2\x89\xA4 \xE2\x89\xA5 \xE2\x86\x92 \xE2\x9C\x93"},
  };
  return words;
}

enum TEmbed { eNone, eSubset, eWhole };

// A page of Arial with the words (each on a line of its own) drawn with TextOutW.
std::string DrawWords(const TempDir& dir, const std::string& name,
                      const std::vector<std::u16string>& words, TEmbed embed) {
  TPdfDocument doc;
  doc.SetUseUniscribe(true);
  doc.SetEmbeddedTTF(embed != eNone);
  doc.SetEmbeddedWholeTTF(embed == eWhole);
  doc.AddPage();
  TPdfCanvas& c = *doc.Canvas();
  c.SetFont("Arial", 14);
  float y = 760;
  for (const std::u16string& w : words) {
    c.TextOutW(72, y, w.c_str());
    y -= 24;
  }
  return SaveToFile(doc, dir, name);
}

// pdftotext's text in content-stream order (its layout heuristics join words of one
// character each), without the page feed and the embedding marks (U+202A..U+202E) it
// puts around right-to-left words.
std::string Lines(const std::string& path) {
  std::string text = PdfToText(path, "-raw");
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
        static_cast<uint8_t>(text[i + 2]) >= 0xAA && static_cast<uint8_t>(text[i + 2]) <= 0xAE) {
      i += 2;
      continue;
    }
    if (text[i] != '\f') out += text[i];
  }
  return out;
}

bool Installed(const char* face) { return TPdfDocument().TrueTypeFontIndexOf(face) >= 0; }

TEST(UnicodeScripts, EveryScriptDrawsAndReadsBack) {
  if (!Installed("Arial")) GTEST_FAIL() << "Arial is not installed";
  TempDir dir;
  const std::string blank = RenderPng(DrawWords(dir, "blank.pdf", {}, eNone));
  std::vector<std::u16string> all;
  for (const TScriptWord& w : Words()) {
    SCOPED_TRACE(w.script);
    const std::u16string word = Utf8ToUtf16(w.utf8);
    all.push_back(word);
    for (const TEmbed embed : {eNone, eSubset}) {
      const std::string path =
          DrawWords(dir, std::string(w.script) + std::to_string(embed) + ".pdf", {word}, embed);
      EXPECT_TRUE(QpdfCheck(path));
      EXPECT_NE(Lines(path).find(w.utf8), std::string::npos) << Lines(path);
      EXPECT_FALSE(SamePng(blank, RenderPng(path)));  // the glyphs are really drawn
    }
  }
  // All words on one page: every one comes back, and a subset draws them all as the
  // whole font files do.
  const std::string subset = DrawWords(dir, "subset.pdf", all, eSubset);
  const std::string whole = DrawWords(dir, "whole.pdf", all, eWhole);
  EXPECT_TRUE(QpdfCheck(subset));
  const std::string text = Lines(subset);
  for (const TScriptWord& w : Words()) EXPECT_NE(text.find(w.utf8), std::string::npos) << text;
  EXPECT_TRUE(SamePng(RenderPng(subset, 100), RenderPng(whole, 100)));
  EXPECT_LT(ReadFile(subset).size() * 2, ReadFile(whole).size());
}

// mutool's text of a file, one line each, as it reads the content streams.
std::string MutoolText(const std::string& path) {
  std::string out;
  RunCommand("mutool draw -q -F txt -o - " + ShellQuote(path) + " 2>/dev/null", &out);
  return out;
}

TEST(UnicodeScripts, ClustersOfSeveralGlyphsReadBackExactly) {
  // A vowel sign drawn before its consonant, conjuncts with half forms, a sign above:
  // words whose clusters are drawn with more glyphs than one, or out of their order.
  const char* words[] = {"हिन्दी",  // hindi
                         "किताब",  // kitab
                         "प्रेम",    // prem
                         "हिंदी",   // hindi, with anusvara
                         "स्थिति",  // sthiti
                         "श्रीमती"};
  std::vector<std::u16string> all;
  for (const char* w : words) all.push_back(Utf8ToUtf16(w));
  TempDir dir;
  for (const TEmbed embed : {eNone, eSubset}) {
    SCOPED_TRACE(embed);
    const std::string path = DrawWords(dir, "clusters.pdf", all, embed);
    EXPECT_TRUE(QpdfCheck(path));
    const std::string poppler = Lines(path), mupdf = MutoolText(path);
    for (const char* w : words) {
      EXPECT_NE(poppler.find(std::string(w) + "\n"), std::string::npos) << w << "\n" << poppler;
      EXPECT_NE(mupdf.find(std::string(w) + "\n"), std::string::npos) << w << "\n" << mupdf;
    }
  }
}

// The glyphs shaping gives for the first item of a text in a face.
std::vector<TShapedGlyph> ShapeFirstItem(TPdfDocument& doc, const char* face,
                                         const std::u16string& text) {
  auto* font = static_cast<TPdfFontTrueType*>(doc.Canvas()->SetFont(face, 12));
  TItemizedText items;
  std::vector<TShapedGlyph> glyphs;
  if (font && TPdfFontTestAccess::fHGDI(*font) && ItemizeText(text, false, items))
    ShapeItem(*TPdfFontTestAccess::fHGDI(*font), text, items.Items[0], glyphs);
  return glyphs;
}

TEST(UnicodeScripts, LigaturesMapToAllTheirLettersAndSurviveSubsetting) {
  const char* face = "DejaVu Sans";
  if (!Installed(face)) GTEST_FAIL() << "DejaVu Sans is not installed";
  // Latin next to Hebrew is shaped too, with the face's ligatures.
  const std::u16string text = u"office \u05E9\u05DC\u05D5\u05DD";
  TPdfDocument probe;
  probe.AddPage();
  const std::vector<TShapedGlyph> glyphs = ShapeFirstItem(probe, face, text);
  if (glyphs.size() >= 7) GTEST_FAIL() << "the face has no ffi ligature";
  TempDir dir;
  std::string paths[2];
  for (const TEmbed embed : {eSubset, eWhole}) {
    TPdfDocument doc;
    doc.SetUseUniscribe(true);
    doc.SetEmbeddedTTF(true);
    doc.SetEmbeddedWholeTTF(embed == eWhole);
    doc.SetCompressionMethod(cmNone);
    doc.AddPage();
    doc.Canvas()->SetFont(face, 14);
    doc.Canvas()->TextOutW(72, 700, text.c_str());
    paths[embed == eWhole] = SaveToFile(doc, dir, embed == eWhole ? "whole.pdf" : "subset.pdf");
  }
  EXPECT_TRUE(QpdfCheck(paths[0]));
  // The ligature glyph stands for its three letters.
  const std::string file = ReadFile(paths[0]);
  EXPECT_NE(file.find("> <006600660069>\n"), std::string::npos);
  EXPECT_NE(Lines(paths[0]).find("office"), std::string::npos) << Lines(paths[0]);
  EXPECT_TRUE(SamePng(RenderPng(paths[0], 100), RenderPng(paths[1], 100)));
}

}  // namespace
}  // namespace quillet::test
