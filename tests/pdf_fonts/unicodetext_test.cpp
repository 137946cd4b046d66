// The Unicode text writer through the canvas: WinAnsi runs and glyph strings, font
// switching, escapes, fall-back faces, the symbol-face rule, the shaping path and the
// glyph writer, each checked on the exact operators written.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfstandardfonts_private.h"
#include "pdf/fonts/pdfunicodetext_private.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/shaping/shaping.h"
#include "testfonts.h"
#include "tests/support/pdffonttestaccess.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

std::string Hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

std::string Written(TPdfCanvas& c) { return c.Contents()->Writer().ToPDFString(); }

// The glyph of a character in a font's face, as hex.
std::string G(TPdfFont* font, char16_t ch) {
  return Hex4(TPdfFontTestAccess::fHGDI(*static_cast<TPdfFontTrueType*>(font))->GlyphOf(ch));
}

// A page with a face selected at 12 points; Draw() gives what one call wrote.
struct TTextPage {
  explicit TTextPage(const char* face, bool pdfa1 = false) : doc(false, 0, pdfa1) {
    doc.AddPage();
    installed = doc.TrueTypeFontIndexOf(face) >= 0;
    font = static_cast<TPdfFontTrueType*>(doc.Canvas()->SetFont(face, 12));
  }
  bool Ready() const { return installed && font && font->IsTrueType(); }
  std::string Draw(const std::function<void(TPdfCanvas&)>& f) {
    TPdfCanvas& c = *doc.Canvas();
    const std::string before = Written(c);
    f(c);
    return Written(c).substr(before.size());
  }
  std::string Show(const std::u16string& text, bool nextLine = false) {
    return Draw([&](TPdfCanvas& c) { c.ShowText(text, nextLine); });
  }
  TPdfDocument doc;
  bool installed = false;
  TPdfFontTrueType* font = nullptr;
};

#define REQUIRE_FACE(page) \
  if (!(page).Ready()) GTEST_FAIL() << "face not installed"

// A character that the Liberation faces lack and DejaVu Sans has: Arabic alef.
constexpr char16_t kAlef = u'\u0627';
// A code point no face can have (unassigned).
constexpr char16_t kUnassigned = u'\u0378';

// ---- the plain path ----

TEST(UnicodeText, WorkedExampleAndNextLine) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  const std::string pi = G(p.font, u'\u03C0');
  EXPECT_EQ(p.Show(u"A\u03C0b"), "(A) Tj\n/F1 12 Tf\n<" + pi + "> Tj\n/F0 12 Tf\n(b) Tj\n");
  EXPECT_EQ(p.Show(u"A\u03C0b", true), "(A) '\n/F1 12 Tf\n<" + pi + "> Tj\n/F0 12 Tf\n(b) Tj\n");
  // TextOutW is BT, the point, the text, ET.
  EXPECT_EQ(p.Draw([](TPdfCanvas& c) { c.TextOutW(72, 700, u"A\u03C0"); }),
            "BT\n72 700 Td\n(A) Tj\n/F1 12 Tf\n<" + pi + "> Tj\nET\n");
  EXPECT_EQ(p.font->UnicodeFont()->ShortCut(), "F1");
}

TEST(UnicodeText, PlainPathEdgeCases) {
  struct TCase {
    const char* name;
    std::u16string text;
    std::function<std::string(TTextPage&)> expected;
  };
  const std::vector<TCase> cases = {
      {"pure WinAnsi: one string, no font change", u"Hello",
       [](TTextPage&) { return "(Hello) Tj\n"; }},
      {"no-break space and escapes", u"a\u00A0(b)\\",
       [](TTextPage&) { return "(a \\(b\\)\\\\) Tj\n"; }},
      {"consecutive glyphs share one string", u"\u03A9\u03C0",
       [](TTextPage& p) {
         return "/F1 12 Tf\n<" + G(p.font, u'\u03A9') + G(p.font, u'\u03C0') + "> Tj\n";
       }},
      {"a space between glyphs stays in their string, a no-break space too",
       u"\u03A9 \u03C0\u00A0\u03A9 x",
       [](TTextPage& p) {
         const std::string sp = G(p.font, u' '), omega = G(p.font, u'\u03A9');
         return "/F1 12 Tf\n<" + omega + sp + G(p.font, u'\u03C0') + sp + omega +
                "> Tj\n/F0 12 Tf\n( x) Tj\n";
       }},
      {"a glyph run ends at the next WinAnsi character", u"\u0416x\u0416",
       [](TTextPage& p) {
         const std::string zhe = G(p.font, u'\u0416');
         return "/F1 12 Tf\n<" + zhe + "> Tj\n/F0 12 Tf\n(x) Tj\n/F1 12 Tf\n<" + zhe + "> Tj\n";
       }},
  };
  for (const TCase& k : cases) {
    TTextPage p("Arial");
    REQUIRE_FACE(p);
    EXPECT_EQ(p.Show(k.text), k.expected(p)) << k.name;
  }
}

TEST(UnicodeText, FallBackFaceForMissingCharacters) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  if (FallBackFaceFor(kAlef, 400, false).empty()) GTEST_FAIL() << "no face has Arabic";
  const std::string pi = G(p.font, u'\u03C0');
  const std::string out = p.Show(std::u16string{u'\u03C0', kAlef, kAlef, u'\u03C0'});
  // F2 is the fall-back face's WinAnsi half, F3 its Unicode half.
  ASSERT_GE(p.doc.Fonts().Fonts().size(), 4u);
  TPdfFont* other = p.doc.Fonts().Fonts()[2].get();
  EXPECT_NE(other->FaceIndex(), p.font->FaceIndex());
  EXPECT_EQ(p.doc.Fonts().Fonts()[3]->ShortCut(), "F3");
  const std::string alef = G(other, kAlef);
  EXPECT_NE(alef, "0000");
  EXPECT_EQ(out, "/F1 12 Tf\n<" + pi + "> Tj\n/F3 12 Tf\n<" + alef + alef + "> Tj\n/F1 12 Tf\n<" +
                     pi + "> Tj\n");
  // Measuring takes the fall-back face's width for what the face lacks.
  const float w = p.doc.Canvas()->UnicodeTextWidth(std::u16string{kAlef}.c_str());
  EXPECT_FLOAT_EQ(w, static_cast<TPdfFontTrueType*>(other)->GetWideCharWidth(kAlef) * 12 / 1000.0f);
}

TEST(UnicodeText, FallBackForAFaceWithoutGreek) {
  if (!TestFonts().ready) GTEST_FAIL() << "Liberation Sans is not installed";
  TTextPage p(kLatinFace);
  REQUIRE_FACE(p);
  ASSERT_EQ(G(p.font, u'\u03A9'), "0000");
  // "aΩβ": the Latin letter from the face, the Greek ones from the face fontconfig names,
  // in one string of that face's Unicode half (F3).
  const std::string out = p.Show(u"a\u03A9\u03B2");
  ASSERT_GE(p.doc.Fonts().Fonts().size(), 4u);
  TPdfFont* other = p.doc.Fonts().Fonts()[2].get();
  EXPECT_EQ(out, "(a) Tj\n/F3 12 Tf\n<" + G(other, u'\u03A9') + G(other, u'\u03B2') + "> Tj\n");
  EXPECT_NE(G(other, u'\u03A9'), "0000");
  TempDir dir;
  p.doc.SetCompressionMethod(cmNone);
  const std::string path = SaveToFile(p.doc, dir, "greek.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfToText(path).find("a\xCE\xA9\xCE\xB2"), std::string::npos) << PdfToText(path);
}

TEST(UnicodeText, SetFallBackNameWinsOverFontconfig) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  p.doc.SetFontFallBackName(u"Courier New");  // lacks Arabic: glyph 0 in its font
  if (p.doc.FontFallBackName().empty()) GTEST_FAIL() << "Courier New is not installed";
  const std::string out = p.Show(std::u16string{kAlef});
  EXPECT_EQ(out, "/F3 12 Tf\n<0000> Tj\n");
  EXPECT_EQ(p.doc.Fonts().Fonts()[2]->Name(), "CourierNew");
}

TEST(UnicodeText, FallBackOffWritesGlyphZero) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  p.doc.SetUseFontFallBack(false);
  EXPECT_EQ(p.Show(std::u16string{u'\u03C0', kAlef}),
            "/F1 12 Tf\n<" + G(p.font, u'\u03C0') + "0000> Tj\n");
  EXPECT_EQ(p.doc.Fonts().Fonts().size(), 2u);  // no other face was made
}

TEST(UnicodeText, PdfA1WithoutAnyFaceForTheCharacterRaises) {
  TTextPage p("Arial", /*pdfa1=*/true);
  REQUIRE_FACE(p);
  ExpectRaise<Exception>(
      [&] {
        p.Show(std::u16string{u'x', kUnassigned});
      },
      kPdfA1FontFallBackMessage);
  EXPECT_EQ(std::string(kPdfA1FontFallBackMessage),
            "PDFA/1 expects font fallback to be enabled, and the required font is not "
            "available on this system");
  // A character some installed face has is drawn with it instead.
  if (!FallBackFaceFor(kAlef, 400, false).empty()) {
    TTextPage q("Arial", true);
    EXPECT_NO_THROW(q.Show(std::u16string{kAlef}));
  }
}

TEST(UnicodeText, SymbolFaceWritesEveryCharacterAsGlyphs) {
  if (!TestFonts().ready) GTEST_FAIL() << "Liberation Sans is not installed";
  TTextPage p(kSymbolFace);
  REQUIRE_FACE(p);
  p.doc.SetUseFontFallBack(false);
  // Characters with a WinAnsi byte each close their string; the others share one.
  EXPECT_EQ(p.Show(u"ab\u03C0\u03A9"), "/F1 12 Tf\n<" + G(p.font, u'a') + "> Tj\n<" +
                                           G(p.font, u'b') + "> Tj\n<00000000> Tj\n");
  EXPECT_NE(G(p.font, u'a'), "0000");
}

TEST(UnicodeText, StandardFontShowsQuestionMarks) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfCanvas& c = *doc.Canvas();
  TPdfFont* helv = doc.AddFont(
      std::make_unique<TPdfFontType1>(doc.Xref(), StandardFontName(4), StandardFontWidthArray(4)));
  c.SetPDFFont(helv, 10);
  const std::string before = Written(c);
  c.ShowText(u"a\u03C0b");
  EXPECT_EQ(Written(c).substr(before.size()), "(a?b) Tj\n");
}

// ---- the shaping path ----

TEST(UnicodeText, ShapingLeavesLatinToThePlainPath) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  p.doc.SetUseUniscribe(true);
  EXPECT_EQ(p.Show(u"A\u03C0b"),
            "(A) Tj\n/F1 12 Tf\n<" + G(p.font, u'\u03C0') + "> Tj\n/F0 12 Tf\n(b) Tj\n");
}

TEST(UnicodeText, ShapedRightToLeftTextInVisualOrder) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  p.doc.SetUseUniscribe(true);
  const std::u16string shalom = u"\u05E9\u05DC\u05D5\u05DD";
  std::string visual;
  for (auto it = shalom.rbegin(); it != shalom.rend(); ++it) visual += G(p.font, *it);
  // With NextLine the line moves first and every string ends with Tj.
  EXPECT_EQ(p.Show(shalom, true), "T*\n/F1 12 Tf\n<" + visual + "> Tj\n");
  // A Latin word after it is its own item, drawn after it (left to right paragraph).
  EXPECT_EQ(p.Show(shalom + u" ok"), "<" + visual + "> Tj\n<" + G(p.font, u' ') + G(p.font, u'o') +
                                         G(p.font, u'k') + "> Tj\n");
  // A right-to-left paragraph puts the Latin item first.
  p.doc.Canvas()->SetRightToLeftText(true);
  const std::string rtl = p.Show(shalom + u" ok");
  EXPECT_EQ(rtl.find("<" + G(p.font, u'o') + G(p.font, u'k')), 0u) << rtl;
}

TEST(UnicodeText, AnItemNoFaceCanShapeGoesCharacterByCharacterInTheSelectedFace) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  if (FallBackFaceFor(kAlef, 400, false).empty()) GTEST_FAIL() << "no face has Arabic";
  p.doc.SetUseUniscribe(true);
  // Shin and an unassigned code point of the Hebrew block, then an Arabic word: drawn
  // from the right, the Arabic word comes first (shaped in the fall-back face), then the
  // Hebrew item, which nothing can shape, through the plain path in Arial.
  const std::string out = p.Show(u"\u05E9\u05FF \u0645\u0631\u062D\u0628\u0627");
  // F1 and F2 are the fall-back face's halves, F3 Arial's Unicode half (made last); the
  // space ends the Hebrew item.
  ASSERT_NE(p.font->UnicodeFont(), nullptr);
  EXPECT_EQ(p.font->UnicodeFont()->ShortCut(), "F3");
  EXPECT_EQ(out.find("/F2 12 Tf\n<"), 0u) << out;
  const std::string tail = "/F3 12 Tf\n<" + G(p.font, u'\u05E9') + "0000> Tj\n/F0 12 Tf\n( ) Tj\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(UnicodeText, GlyphWriterSkipsZeroWidthGlyphs) {
  TTextPage p("Arial");
  REQUIRE_FACE(p);
  const uint16_t a = TPdfFontTestAccess::fHGDI(*p.font)->GlyphOf(u'a'),
                 b = TPdfFontTestAccess::fHGDI(*p.font)->GlyphOf(u'b');
  struct THost final : TPdfUnicodeTextHost {
    TPdfCanvas* c;
    TPdfFont* PageFont() override { return c->Page()->Font(); }
    float PageFontSize() override { return c->Page()->FontSize(); }
    void SetPDFFont(TPdfFont* f, float s) override { c->SetPDFFont(f, s); }
    int32_t FallBackFaceIndex(char16_t, TPdfFontTrueType*) override { return -1; }
    TPdfFont* FallBackFont(int32_t, float, TPdfFontStyles) override { return nullptr; }
  } host;
  host.c = p.doc.Canvas();
  const auto glyphs = [&](std::vector<uint16_t> ids, std::vector<uint16_t> attrs) {
    return p.Draw([&](TPdfCanvas& c) {
      TPdfUnicodeText(c.Contents()->Writer(), host, {})
          .AddGlyphs(ids.data(), static_cast<int32_t>(ids.size()),
                     attrs.empty() ? nullptr : attrs.data());
    });
  };
  const uint16_t zeroWidth = ScriptBit(fZeroWidth), mark = ScriptBit(fDiacritic);
  EXPECT_EQ(glyphs({a, b, a}, {zeroWidth, static_cast<uint16_t>(zeroWidth | mark), 0}),
            "/F1 12 Tf\n<" + Hex4(b) + Hex4(a) + "> Tj\n");
  EXPECT_EQ(glyphs({a}, {zeroWidth}), "");  // all skipped: no string at all
  EXPECT_EQ(glyphs({}, {}), "");
  // ShowGlyph writes ids as they are; one the face does not have becomes 0.
  EXPECT_EQ(p.Draw([&](TPdfCanvas& c) {
    const uint16_t ids[] = {a, 0xFFFE};
    c.ShowGlyph(ids, 2);
  }),
            "<" + Hex4(a) + "0000> Tj\n");
}

}  // namespace
}  // namespace quillet::test
