#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "canvastestutil.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/fonts/pdffontresolver.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfstandardfonts_private.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "tests/support/pdfcanvastestaccess.h"
#include "tests/support/pdffonttestaccess.h"
#include "tests/support/pdftestutil.h"

namespace quillet::test {
namespace {

// A page whose current font is the standard Helvetica at `size` (widths known exactly).
struct HelveticaDoc : PageDoc {
  explicit HelveticaDoc(float size = 9) {
    doc.SetStandardFontsReplace(true);
    font = canvas().SetFont("Helvetica", size);
    mark = Text().size();
  }
  // What was written after the font selection.
  std::string Since() { return Text().substr(mark); }
  TPdfFont* font;
  size_t mark;
};

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// ---- the worked example and font selection through TrueType faces ----

TEST(CanvasText, WorkedExampleArialHello) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  TPdfFont* font = c.SetFont("Arial", 9, {}, -1, -1, false);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->ShortCut(), "F0");
  c.TextOut(72, 700, "Hello");
  EXPECT_EQ(d.Text(), "/F0 9 Tf\nBT\n72 700 Td\n(Hello) Tj\nET\n");
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(c)->ValueByName("F0"), font->Data());
  EXPECT_EQ(font->Data()->PdfNameByName("Subtype")->Value(), "TrueType");

  // The same request again writes nothing; another size writes the operator again.
  EXPECT_EQ(c.SetFont("Arial", 9, {}, -1, -1, false), font);
  EXPECT_EQ(d.Text(), "/F0 9 Tf\nBT\n72 700 Td\n(Hello) Tj\nET\n");
  EXPECT_EQ(c.SetFont("Arial", 10), font);
  EXPECT_EQ(d.Text().substr(d.Text().size() - 10), "/F0 10 Tf\n");
  EXPECT_EQ(d.doc.Fonts().Fonts().size(), 1u);

  // A new page starts with no current font: the first selection writes Tf again and adds
  // the font to that page's resources.
  d.doc.AddPage();
  EXPECT_EQ(c.SetFont("arial", 10), font);
  EXPECT_EQ(d.Text(), "/F0 10 Tf\n");
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(c)->ValueByName("F0"), font->Data());
}

TEST(CanvasText, StylesGiveSeparateFonts) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  TPdfFont* regular = c.SetFont("Arial", 9);
  TPdfFont* bold = c.SetFont("Arial", 9, {pfsBold});
  TPdfFont* underline = c.SetFont("Arial", 9, {pfsUnderline});
  TPdfFont* strike = c.SetFont("Arial", 9, {pfsStrikeOut});
  ASSERT_TRUE(regular && bold && underline && strike);
  EXPECT_NE(regular, bold);
  EXPECT_NE(regular, underline);
  EXPECT_NE(underline, strike);
  EXPECT_EQ(bold->ShortCut(), "F1");
  EXPECT_EQ(c.SetFont("Arial", 9, {pfsBold}), bold);  // found again in the list
  auto* ttf = static_cast<TPdfFontTrueType*>(bold);
  EXPECT_EQ(TPdfFontTestAccess::fLogFont(*ttf).lfWeight, 700);
  EXPECT_EQ(TPdfFontTestAccess::fLogFont(*ttf).lfHeight, -1000);
  EXPECT_EQ(TPdfFontTestAccess::fLogFont(*ttf).lfFaceName, u"Arial");
  EXPECT_EQ(TPdfFontTestAccess::fLogFont(*static_cast<TPdfFontTrueType*>(underline)).lfUnderline,
            1);
  EXPECT_EQ(TPdfFontTestAccess::fLogFont(*static_cast<TPdfFontTrueType*>(strike)).lfStrikeOut, 1);
  // Underline and strike-out draw no lines.
  const size_t before = d.Text().size();
  c.SetFont("Arial", 9, {pfsUnderline, pfsStrikeOut});
  c.TextOut(10, 10, "x");
  const std::string tail = d.Text().substr(before);
  EXPECT_EQ(tail.find(" l\n"), std::string::npos);
  EXPECT_EQ(tail.find(" re\n"), std::string::npos);
}

TEST(CanvasText, SubstitutionRulesAndCache) {
  PageDoc d;
  TPdfDocument& doc = d.doc;
  TPdfCanvas& c = d.canvas();
  const int32_t arial = doc.TrueTypeFontIndexOf("Arial");
  const int32_t times = doc.TrueTypeFontIndexOf("Times New Roman");
  const int32_t courier = doc.TrueTypeFontIndexOf("Courier New");
  ASSERT_GE(arial, 0);
  ASSERT_GE(times, 0);
  ASSERT_GE(courier, 0);
  const auto face = [](TPdfFont* f) {
    return f ? TPdfFontTestAccess::fTrueTypeFontsIndex(*f) - 1 : -2;
  };

  struct Case {
    const char* name;
    bool fixed;
    int32_t face;
  };
  const Case cases[] = {
      {"helvetica-narrow-xyz", false, arial}, {"TIMES ROMAN PS", false, times},
      {"Courier10 Pitch", false, courier},    {"No Such Face Q", true, courier},
      {"No Such Face R", false, arial},  // no fall-back face: Arial
  };
  doc.SetFontFallBackName(u"");
  ASSERT_EQ(doc.Fonts().FallBackIndex(), -1);
  for (const Case& k : cases) {
    EXPECT_EQ(face(c.SetFont(k.name, 9, {}, -1, -1, k.fixed)), k.face) << k.name;
    EXPECT_EQ(doc.Fonts().Resolver().LastSubstitutedName(), k.name);
    EXPECT_EQ(doc.Fonts().Resolver().LastSubstitutedFace(), k.face);
  }
  // A name found directly is not remembered.
  c.SetFont("Liberation Serif", 9);
  EXPECT_EQ(doc.Fonts().Resolver().LastSubstitutedName(), "No Such Face R");

  // A second request for the remembered name is answered from the cache.
  doc.Fonts().Resolver().Substitute("No Such Face R", times);
  EXPECT_EQ(face(c.SetFont("No Such Face R", 9)), times);

  // With a fall-back face, unknown names without a known prefix take it.
  doc.SetFontFallBackName(u"DejaVu Sans");
  const int32_t dejavu = doc.Fonts().FallBackIndex();
  ASSERT_GE(dejavu, 0);
  EXPECT_EQ(doc.FontFallBackName(), u"DejaVu Sans");
  EXPECT_EQ(face(c.SetFont("Unknown Family Z", 9)), dejavu);
  EXPECT_EQ(face(c.SetFont("Helvetica World", 9)), arial);  // the prefix rule comes first
}

TEST(CanvasText, NothingServesTheName) {
  PageDoc d;
  TPdfDocument& doc = d.doc;
  doc.Fonts().SetFaces({"DejaVu Sans"});  // no Arial, no substitutes
  doc.Fonts().SetFallBackIndex(-1);
  EXPECT_EQ(d.canvas().SetFont("Nothing Like It", 9), nullptr);
  EXPECT_EQ(d.canvas().Page()->Font(), nullptr);
  EXPECT_EQ(d.Text(), "");
  EXPECT_TRUE(doc.Fonts().Fonts().empty());
  EXPECT_TRUE(doc.Fonts().Resolver().LastSubstitutedName().empty());
  // A forced face index outside the list finds nothing either.
  EXPECT_EQ(d.canvas().SetFont("", 9, {}, -1, 5, false), nullptr);
}

TEST(CanvasText, ForcedFaceIsNotMadeCurrent) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  TPdfFont* arial = c.SetFont("Arial", 9);
  const int32_t serif = d.doc.TrueTypeFontIndexOf("Liberation Serif");
  ASSERT_GE(serif, 0);
  const std::string before = d.Text();
  TPdfFont* forced = c.SetFont("", 12, {pfsItalic}, -1, serif, false);
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(TPdfFontTestAccess::fTrueTypeFontsIndex(*forced), serif + 1);
  EXPECT_EQ(c.Page()->Font(), arial);
  EXPECT_EQ(d.Text(), before);
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(c)->ValueByName(forced->ShortCut()), nullptr);
}

TEST(CanvasText, SelectionByLogFont) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  LOGFONTW lf;
  lf.lfFaceName = u"Arial";
  lf.lfWeight = 600;  // bold from 600 on
  lf.lfItalic = 1;
  lf.lfPitchAndFamily = 1;
  TPdfFont* f = c.SetFont(nullptr, lf, 11);
  ASSERT_NE(f, nullptr);
  auto* ttf = static_cast<TPdfFontTrueType*>(f);
  EXPECT_TRUE(ttf->Style() == TPdfFontStyles({pfsBold, pfsItalic}));
  EXPECT_EQ(c.Page()->Font(), f);
  EXPECT_EQ(c.Page()->FontSize(), 11);
  // The stored record has weight 700: the same request finds the font by name and style.
  EXPECT_EQ(c.SetFont(nullptr, lf, 11), f);
  EXPECT_EQ(d.doc.Fonts().Fonts().size(), 1u);
  // A record equal to the stored one is found directly.
  EXPECT_EQ(d.doc.FindTrueTypeFontByLogFont(TPdfFontTestAccess::fLogFont(*ttf)), ttf);
  LOGFONTW other = TPdfFontTestAccess::fLogFont(*ttf);
  other.lfFaceName = u"arial";  // face names compare case-sensitively here
  EXPECT_EQ(d.doc.FindTrueTypeFontByLogFont(other), nullptr);

  // Pitch bit clear: an unknown face is served as fixed width.
  LOGFONTW mono;
  mono.lfFaceName = u"Unknown Typewriter";
  mono.lfWeight = 400;
  mono.lfPitchAndFamily = 0;
  TPdfFont* m = c.SetFont(nullptr, mono, 10);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(TPdfFontTestAccess::fTrueTypeFontsIndex(*m) - 1,
            d.doc.TrueTypeFontIndexOf("Courier New"));
}

TEST(CanvasText, DocumentLookups) {
  PageDoc d;
  TPdfDocument& doc = d.doc;
  TPdfCanvas& c = d.canvas();
  TPdfFont* arial = c.SetFont("Arial", 9);
  const int32_t index1 = TPdfFontTestAccess::fTrueTypeFontsIndex(*arial);
  EXPECT_EQ(doc.FindTrueTypeFont(index1, {}, 0), arial);
  EXPECT_EQ(doc.FindTrueTypeFont(index1, {pfsBold}, 0), nullptr);
  EXPECT_EQ(doc.FindTrueTypeFont(index1, {}, 204), nullptr);
  EXPECT_EQ(doc.FindTrueTypeFont(-1, {}, 0), nullptr);
  TPdfFont* cyrillic = c.SetFont("Arial", 9, {}, 204);
  EXPECT_NE(cyrillic, arial);
  EXPECT_EQ(doc.FindTrueTypeFont(index1, {}, 204), cyrillic);
  EXPECT_EQ(doc.FindStandardFont("Arial"), nullptr);  // TrueType fonts are not standard
  doc.SetStandardFontsReplace(true);
  TPdfFont* helv = c.SetFont("Helvetica", 9);
  EXPECT_EQ(doc.FindStandardFont("Helvetica"), helv);
  EXPECT_EQ(doc.FindStandardFont("helvetica"), nullptr);  // exact names only
}

TEST(CanvasText, CodePageAndCharacterSet) {
  EXPECT_EQ(TPdfDocument::CodePageFromLocale(), static_cast<uint32_t>(AnsiCodePage()));
  struct Case {
    int codePage, charSet;
  };
  const Case cases[] = {{874, 222},  {932, 128},  {936, 134},  {949, 129},  {1250, 238},
                        {1251, 204}, {1252, 0},   {1253, 161}, {1254, 162}, {1255, 177},
                        {1256, 178}, {1257, 186}, {1258, 163}, {437, 0}};
  for (const Case& k : cases) {
    TPdfDocument doc(false, k.codePage);
    EXPECT_EQ(doc.CharSet(), k.charSet) << k.codePage;
    // Standard-font replacement needs the ANSI character set.
    doc.SetStandardFontsReplace(true);
    EXPECT_EQ(doc.StandardFontsReplace(), k.charSet == 0) << k.codePage;
  }
}

// ---- standard-font replacement ----

TEST(CanvasText, StandardFontReplacement) {
  TempDir dir;
  PageDoc d;
  TPdfDocument& doc = d.doc;
  TPdfCanvas& c = d.canvas();
  doc.SetStandardFontsReplace(true);
  struct Case {
    const char* name;
    TPdfFontStyles style;
    const char* baseFont;
  };
  const Case cases[] = {
      {"ARIAL", {pfsBold, pfsItalic}, "Helvetica-BoldOblique"},
      {"helvetica", {}, "Helvetica"},
      {"Times New Roman", {pfsItalic}, "Times-Italic"},
      {"times", {pfsBold, pfsUnderline}, "Times-Bold"},
      {"Courier New", {pfsBold}, "Courier-Bold"},
      {"COURIER", {pfsItalic, pfsStrikeOut}, "Courier-Oblique"},
  };
  for (const Case& k : cases) {
    TPdfFont* f = c.SetFont(k.name, 12, k.style);
    ASSERT_NE(f, nullptr) << k.name;
    EXPECT_EQ(f->Name(), k.baseFont);
    EXPECT_EQ(TPdfFontTestAccess::fTrueTypeFontsIndex(*f), 0);
    EXPECT_EQ(c.Page()->Font(), f);
    EXPECT_EQ(c.Page()->FontSize(), 12);
  }
  const size_t fonts = doc.Fonts().Fonts().size();
  const size_t objects = doc.Xref()->ItemCount();
  EXPECT_EQ(c.SetFont("arial", 8, {pfsBold, pfsItalic})->Name(), "Helvetica-BoldOblique");
  EXPECT_EQ(doc.Fonts().Fonts().size(), fonts);  // the same object, no new dictionary
  EXPECT_EQ(doc.Xref()->ItemCount(), objects);
  // Other names still take TrueType faces.
  EXPECT_TRUE(c.SetFont("Liberation Sans", 9)->IsTrueType());
  // Courier widths are all 600, control characters included.
  TPdfFont* courier = c.SetFont("Courier", 10);
  EXPECT_EQ(courier->GetAnsiCharWidth("\x01", 1), 600);
  EXPECT_FLOAT_EQ(c.TextWidth("abc"), 18);

  c.TextOut(72, 700, "replaced");
  const std::string path = SaveToFile(doc, dir, "replaced.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  const std::string file = ReadFile(path);
  EXPECT_NE(file.find("/BaseFont/Helvetica-BoldOblique"), std::string::npos);
  // Standard fonts carry no widths; the TrueType font selected above does, though it
  // drew nothing.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = file.find(what); at != std::string::npos; at = file.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("/Widths"), 1u);
  EXPECT_EQ(count("/Subtype/TrueType"), 1u);
}

// The canvas keeps the standard font a name and style were resolved to: asked again it
// gives the same font, but only while standard fonts replace names, and never a font of
// the document's fonts before NewDoc.
TEST(CanvasText, StandardFontChosenAgainWhileReplacementHolds) {
  PageDoc d;
  TPdfDocument& doc = d.doc;
  TPdfCanvas& c = d.canvas();
  doc.SetStandardFontsReplace(true);
  TPdfFont* helvetica = c.SetFont("Arial", 9);
  TPdfFont* bold = c.SetFont("Arial", 9, {pfsBold});
  ASSERT_NE(helvetica, nullptr);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->Name(), "Helvetica-Bold");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.SetFont("Arial", 9), helvetica);
    EXPECT_EQ(c.Page()->Font(), helvetica);
    EXPECT_EQ(c.SetFont("Arial", 10 + i, {pfsBold}), bold);
    EXPECT_EQ(c.Page()->FontSize(), 10 + i);
  }
  // The same name with another style, and another spelling, are their own picks.
  EXPECT_EQ(c.SetFont("Arial", 9, {pfsItalic})->Name(), "Helvetica-Oblique");
  EXPECT_EQ(c.SetFont("ARIAL", 9), helvetica);
  EXPECT_NE(d.Text().find("/F1 12 Tf\n"), std::string::npos);

  doc.SetStandardFontsReplace(false);
  TPdfFont* face = c.SetFont("Arial", 9);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->IsTrueType());
  EXPECT_EQ(c.Page()->Font(), face);
  doc.SetStandardFontsReplace(true);
  EXPECT_EQ(c.SetFont("Arial", 9), helvetica);

  doc.NewDoc();
  doc.AddPage();
  TPdfFont* again = c.SetFont("Arial", 9);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Name(), "Helvetica");
  EXPECT_EQ(doc.Fonts().Fonts().size(), 1u);
  EXPECT_EQ(doc.Fonts().Fonts()[0].get(), again);
  c.TextOut(72, 700, "again");
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));
}

// ---- text state operators ----

TEST(CanvasText, StateOperatorsCompareWithThePage) {
  HelveticaDoc d;
  TPdfCanvas& c = d.canvas();
  c.SetCharSpace(0);  // equals the page's state: nothing
  c.SetWordSpace(0);
  c.SetLeading(0);
  EXPECT_EQ(d.Since(), "");
  c.SetCharSpace(-1.5f);
  c.SetCharSpace(-1.5f);
  c.SetWordSpace(3);
  c.SetLeading(12);
  c.SetHorizontalScaling(400);  // clamped on the page, written as asked
  EXPECT_EQ(d.Since(), "-1.5 Tc\n3 Tw\n12 TL\n400 Tz\n");
  EXPECT_FLOAT_EQ(c.Page()->HorizontalScaling(), 300);
  EXPECT_FLOAT_EQ(c.Page()->CharSpace(), -1.5f);

  // Out of range: the page refuses before anything is written.
  const std::string before = d.Since();
  EXPECT_EQ(Message([&] { c.SetCharSpace(301); }), "SetCharSpace");
  EXPECT_EQ(Message([&] { c.SetWordSpace(-1); }), "SetWordSpace");
  EXPECT_EQ(Message([&] { c.SetLeading(-1); }), "SetLeading");
  EXPECT_EQ(d.Since(), before);
  EXPECT_FLOAT_EQ(c.Page()->Leading(), 12);
}

TEST(CanvasText, SetPDFFontOrderAndRangeCheck) {
  HelveticaDoc d;
  TPdfCanvas& c = d.canvas();
  c.SetPDFFont(nullptr, 12);
  EXPECT_EQ(d.Since(), "");
  c.SetPDFFont(d.font, 9);  // already current at this size
  EXPECT_EQ(d.Since(), "");
  TPdfFont* times = c.SetFont("Times", 9);
  c.SetPDFFont(d.font, 9);
  EXPECT_EQ(d.Since(), "/F1 9 Tf\n/F0 9 Tf\n");
  // A size outside 0..2000: the operator is written, the font switched, then the page
  // refuses the size.
  EXPECT_EQ(Message([&] { c.SetPDFFont(times, 2001); }), "SetFontSize");
  EXPECT_EQ(d.Since(), "/F1 9 Tf\n/F0 9 Tf\n/F1 2001 Tf\n");
  EXPECT_EQ(c.Page()->Font(), times);
  EXPECT_FLOAT_EQ(c.Page()->FontSize(), 9);
}

// ---- showing text ----

TEST(CanvasText, ShowTextEscapesAndOperators) {
  HelveticaDoc d;
  TPdfCanvas& c = d.canvas();
  c.ShowText("a(b)c\\");
  c.ShowText("next", true);
  c.ShowText("");  // nothing for an empty text
  c.ShowText("x\xA0y");
  EXPECT_EQ(d.Since(), "(a\\(b\\)c\\\\) Tj\n(next) '\n(x y) Tj\n");
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*d.font).test(0xA0));
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*d.font).test('('));

  HelveticaDoc e;
  e.canvas().TextOut(72, 700, "");
  EXPECT_EQ(e.Since(), "BT\n72 700 Td\nET\n");
}

TEST(CanvasText, TextOutsideTheAnsiCharacterSet) {
  // A Cyrillic document: bytes of 128 and above are not single-byte text.
  TPdfDocument doc(false, 1251);
  doc.AddPage();
  TPdfCanvas& c = *doc.Canvas();
  TPdfFont* helv = doc.AddFont(
      std::make_unique<TPdfFontType1>(doc.Xref(), StandardFontName(4), StandardFontWidthArray(4)));
  c.SetPDFFont(helv, 10);
  c.ShowText("ab");
  c.ShowText("\xC0\xC1", true);  // a standard font shows them as hexadecimal
  EXPECT_EQ(StreamText(c), "/F0 10 Tf\n(ab) Tj\n<C0C1> '\n");
  // A TrueType face shows them as glyphs of its Unicode half, the byte string converted
  // from the document's code page (C0 is Cyrillic capital A in 1251).
  auto* arial = static_cast<TPdfFontTrueType*>(c.SetFont("Arial", 10));
  c.ShowText("\xC0");
  c.ShowText(u"\u0410");
  char a[5];
  std::snprintf(a, sizeof a, "%04X", TPdfFontTestAccess::fUsedWide(*arial)[0].Glyph);
  EXPECT_EQ(StreamText(c), "/F0 10 Tf\n(ab) Tj\n<C0C1> '\n/F1 10 Tf\n/F2 10 Tf\n<" +
                               std::string(a) + "> Tj\n<" + a + "> Tj\n");
}

TEST(CanvasText, TextRectAlignmentAndClipping) {
  struct Case {
    TPdfAlignment alignment;
    const char* td;
  };
  // "Hello" in Helvetica 9 is 20.502 wide; the baseline is 0.85 font sizes below Top.
  const Case cases[] = {{paLeftJustify, "100 692.35 Td\n"},
                        {paRightJustify, "179 692.35 Td\n"},  // 79.498 rounds to 79
                        {paCenter, "140 692.35 Td\n"}};       // 39.749 rounds to 40
  for (const Case& k : cases) {
    HelveticaDoc d;
    d.canvas().TextRect({100, 700, 200, 600}, "Hello", k.alignment, false);
    EXPECT_EQ(d.Since(), std::string("BT\n") + k.td + "(Hello) Tj\nET\n") << k.alignment;
  }
  HelveticaDoc d;
  d.canvas().TextRect({100, 700, 200, 600}, "Hello", paCenter, true);
  EXPECT_EQ(d.Since(),
            "q\n100 700 m\n100 600 l\n200 600 l\n200 700 l\nh\nW\nn\n"
            "BT\n140 692.35 Td\n(Hello) Tj\nET\nQ\n");

  // Halves go to the even neighbour. A Times digit is 500 units: at 42 points it is 21
  // wide, (100 - 21) / 2 = 39.5 gives 40; at 46 points 23, (100 - 23) / 2 = 38.5 gives 38.
  for (const auto& [size, td] :
       {std::pair{42.0f, "40 64.3 Td\n"}, std::pair{46.0f, "38 60.9 Td\n"}}) {
    PageDoc t;
    t.doc.SetStandardFontsReplace(true);
    t.canvas().SetFont("Times", size);
    t.canvas().TextRect({0, 100, 100, 0}, "1", paCenter, false);
    EXPECT_NE(t.Text().find(std::string("BT\n") + td), std::string::npos) << t.Text();
  }
}

TEST(CanvasText, MultilineWrapsAndBreaks) {
  // Helvetica 10: "aaa " = 3 * 5.56 + 2.78 = 19.46; "aaa" = 16.68.
  HelveticaDoc d(10);
  TPdfCanvas& c = d.canvas();
  c.SetLeading(12);
  d.mark = d.Text().size();
  c.MultilineTextRect({0, 100, 40, 0}, "aaa aaa aaa\r\nb", true);
  EXPECT_EQ(d.Since(),
            "BT\n0 91.5 Td\n"
            "(aaa aaa ) Tj\nT*\n"  // a third word would pass the right edge
            "(aaa) Tj\nT*\n"       // the CR LF forces a break and is removed
            "(b) Tj\nET\n");

  // Without word wrap only CR LF pairs break lines; a lone LF or CR does not.
  HelveticaDoc n(10);
  n.canvas().SetLeading(12);
  n.mark = n.Text().size();
  n.canvas().MultilineTextRect({0, 100, 400, 0}, "one two\nthree\r\nfour five", false);
  EXPECT_EQ(n.Since(), "BT\n0 91.5 Td\n(one two\nthree) Tj\nT*\n(four five) Tj\nET\n");

  // A line wider than the rectangle is cut to what fits.
  HelveticaDoc w(10);
  w.mark = w.Text().size();
  w.canvas().MultilineTextRect({0, 100, 12, 0}, "aaaa", false);
  EXPECT_EQ(w.Since(), "BT\n0 91.5 Td\n(aa) Tj\nET\n");

  // Lines below the bottom are dropped.
  HelveticaDoc b(10);
  b.canvas().SetLeading(12);
  b.mark = b.Text().size();
  b.canvas().MultilineTextRect({0, 100, 400, 70}, "1\r\n2\r\n3\r\n4", false);
  EXPECT_EQ(b.Since(), "BT\n0 91.5 Td\n(1) Tj\nT*\n(2) Tj\nT*\nET\n");
}

TEST(CanvasText, GetNextWord) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  const auto words = [&](std::string_view s) {
    std::vector<std::string> out;
    int32_t index = 1;
    while (index <= static_cast<int32_t>(s.size())) out.emplace_back(c.GetNextWord(s, index));
    EXPECT_TRUE(c.GetNextWord(s, index).empty());
    return out;
  };
  EXPECT_EQ(words("ab cd"), (std::vector<std::string>{"ab ", "cd"}));
  EXPECT_EQ(words("a\r\nb\nc  d"), (std::vector<std::string>{"a\r\n", "b\nc ", " ", "d"}));
  EXPECT_EQ(words("\nx"), (std::vector<std::string>{"\nx"}));  // LF without CR
  EXPECT_EQ(words(" "), (std::vector<std::string>{" "}));
  int32_t index = 0;  // before the start: taken as the start
  EXPECT_EQ(c.GetNextWord("ab", index), "ab");
  EXPECT_EQ(index, 3);

  // On a Japanese system locale double-byte characters are words of their own, with an
  // ideographic comma or full stop kept with the character before it.
  const int saved = AnsiCodePage();
  SetAnsiCodePage(932);
  const std::string ka = "\x82\xa9", ki = "\x82\xab", comma = "\x81\x41";
  EXPECT_EQ(words("ab" + ka + ki + comma + "cd"),
            (std::vector<std::string>{"ab", ka, ki + comma, "cd"}));
  SetAnsiCodePage(saved);
}

// ---- measuring ----

TEST(CanvasText, Measuring) {
  HelveticaDoc d;
  TPdfCanvas& c = d.canvas();
  EXPECT_FLOAT_EQ(c.TextWidth("Hello"), 20.502f);
  EXPECT_EQ(c.MeasureText("Hello", 10), 1);  // H + e = 11.502 > 10
  EXPECT_EQ(c.MeasureText("Hello", 100), 5);
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(u"Hello"), 20.502f);
  c.SetCharSpace(1);  // not applied by UnicodeTextWidth
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(u"Hello"), 20.502f);
  EXPECT_FLOAT_EQ(c.TextWidth("Hello"), 24.502f);
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(nullptr), 0);
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(u"\u20AC"), 556 * 9 / 1000.0f);  // through code page 1252
}

struct TTextState {
  const char* font;
  TPdfFontStyles style;
  float size, charSpace, wordSpace, scaling;
};

// From the third on, each state changes one thing of the one before it.
const TTextState kTextStates[] = {
    {"Helvetica", {}, 9, 0, 0, 100},
    {"Helvetica", {}, 10.5f, 0, 0, 100},
    {"Helvetica", {}, 10.5f, 1.5f, 0, 100},
    {"Helvetica", {}, 10.5f, 1.5f, 3.25f, 100},
    {"Helvetica", {}, 10.5f, 1.5f, 3.25f, 85},
    {"Helvetica", {pfsBold}, 10.5f, 1.5f, 3.25f, 85},
    {"Courier", {}, 12, 0.25f, 0, 300},
    {"Times-Roman", {}, 7, -2, 0.5f, 10},
    {"Arial", {}, 9, 0, 0, 100},
    {"Arial", {pfsItalic}, 11, 0.75f, 1, 120},
    {"Times New Roman", {}, 9, 0, 0, 100},
    {"Courier New", {pfsBold}, 9, 0, 0, 100},
    {"Helvetica", {}, 0, 0, 0, 100},
};

// Whether the canvas measures every text in every state (in order, or reversed) bit for
// bit as its page measures it character by character.
void ExpectCanvasMeasuresAsThePage(TPdfCanvas& c, bool reversed) {
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  const std::string texts[] = {
      "", " ", "a", "a b ", "two  spaces", "tail ", "\t\x01x", "caf\xE9 \xA0", every};
  std::vector<TTextState> states(std::begin(kTextStates), std::end(kTextStates));
  if (reversed) states.assign(std::rbegin(kTextStates), std::rend(kTextStates));
  TPdfPage* page = c.Page();
  for (int round = 0; round < 2; ++round)  // the second time round every state comes back
    for (const TTextState& k : states) {
      SCOPED_TRACE(std::string(k.font) + " " + std::to_string(k.size));
      ASSERT_NE(c.SetFont(k.font, k.size, k.style), nullptr);
      c.SetCharSpace(k.charSpace);
      c.SetWordSpace(k.wordSpace);
      c.SetHorizontalScaling(k.scaling);
      for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        const float measured = page->TextWidth(t);
        EXPECT_EQ(std::bit_cast<uint32_t>(c.TextWidth(t)), std::bit_cast<uint32_t>(measured))
            << c.TextWidth(t) << " against " << measured;
      }
    }
}

// The canvas measures with widths looked up once per text state: bit for bit what the
// page measures character by character, in every state, each change of it seen at once.
TEST(CanvasText, MeasuringWithLookedUpWidthsIsThePagesMeasure) {
  PageDoc d;
  d.doc.SetStandardFontsReplace(true);
  TPdfCanvas& c = d.canvas();
  ExpectCanvasMeasuresAsThePage(c, false);
  // Another page with the same font and size but its own spacing.
  d.doc.AddPage();
  c.SetFont("Helvetica", 9);
  c.SetCharSpace(2);
  EXPECT_EQ(c.TextWidth("Hello"), c.Page()->TextWidth("Hello"));
  EXPECT_FLOAT_EQ(c.TextWidth("Hello"), 20.502f + 5 * 2 - 2);
}

// Documents made one after another on a thread (the letters of a merge) measure with the
// widths the ones before looked up, where their fonts have the same widths: "Arial" is a
// standard font in one and a TrueType face in the next.
TEST(CanvasText, LaterDocumentsMeasureAsTheirOwnPages) {
  for (int letter = 0; letter < 4; ++letter) {
    SCOPED_TRACE(letter);
    PageDoc d;
    d.doc.SetStandardFontsReplace(letter % 2 == 0);
    ExpectCanvasMeasuresAsThePage(d.canvas(), letter >= 2);
  }
}

TEST(CanvasText, UnicodeTextWidthTrueType) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  d.doc.SetFontFallBackName(u"");
  c.SetFont("Arial", 10);
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(u"Hello"), 20.502f * 10 / 9);
  // Characters the face cannot show, with no fall-back face, count 600 each.
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(u"\uE000\uE001"), 12);
  // With a fall-back face its widths are used, and it is not made current.
  d.doc.SetFontFallBackName(u"DejaVu Sans");
  auto* arial = static_cast<TPdfFontTrueType*>(c.Page()->Font());
  auto* dejavu = static_cast<TPdfFontTrueType*>(
      c.SetFont("", 10, {}, -1, d.doc.TrueTypeFontIndexOf("DejaVu Sans"), false));
  ASSERT_NE(dejavu, nullptr);
  char16_t missing = 0;
  for (const char16_t ch : {u'\u2654', u'\u0E01', u'\u2A00', u'\u10D0'})
    if (arial->GetWideCharWidth(ch) == 0 && dejavu->GetWideCharWidth(ch) != 0) {
      missing = ch;
      break;
    }
  ASSERT_NE(missing, 0) << "no character that DejaVu Sans has and Arial lacks";
  const char16_t text[] = {u'H', missing, 0};
  EXPECT_FLOAT_EQ(c.UnicodeTextWidth(text), (722 + dejavu->GetWideCharWidth(missing)) / 100.0f);
  EXPECT_EQ(c.Page()->Font(), arial);
}

// Font selection resolves first and touches the page only when SetPDFFont makes the font
// current; measuring with the fall-back face uses the font drawing would use, and neither
// writes to the content stream or the page's resources.
TEST(CanvasText, ResolvingAndMeasuringLeaveThePageAlone) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  TPdfFontRegistry& fonts = d.doc.Fonts();
  TPdfFontResolver& resolver = fonts.Resolver();
  auto* pageFonts = dynamic_cast<TPdfDictionary*>(c.Page()->GetResources("Font"));
  ASSERT_NE(pageFonts, nullptr);

  const TPdfFontChoice arialChoice = resolver.Resolve("Arial", {pfsBold}, -1, false);
  ASSERT_TRUE(arialChoice.Found());
  EXPECT_EQ(arialChoice.Face, d.doc.TrueTypeFontIndexOf("Arial"));
  EXPECT_EQ(arialChoice.StandardFamily, -1);
  TPdfFont* arial = resolver.FontFor(arialChoice, nullptr);
  ASSERT_NE(arial, nullptr);
  EXPECT_EQ(resolver.FontFor(arialChoice, nullptr), arial);  // made once
  EXPECT_EQ(d.Text(), "");
  EXPECT_EQ(pageFonts->ItemCount(), 0);
  EXPECT_EQ(c.Page()->Font(), nullptr);

  // Standard-font replacement resolves to a family, not a face.
  d.doc.SetStandardFontsReplace(true);
  const TPdfFontChoice helvetica = resolver.Resolve("Arial", {}, -1, false);
  EXPECT_EQ(helvetica.StandardFamily, 1);
  EXPECT_EQ(resolver.FontFor(helvetica, nullptr)->Name(), "Helvetica");
  d.doc.SetStandardFontsReplace(false);

  // Only SetFont (resolve, then SetPDFFont) makes it current and lists it.
  EXPECT_EQ(c.SetFont("Arial", 10, {pfsBold}), arial);
  EXPECT_EQ(pageFonts->ItemCount(), 1);
  const std::string drawn = d.Text();
  EXPECT_NE(drawn.find(" 10 Tf"), std::string::npos) << drawn;

  d.doc.SetFontFallBackName(u"DejaVu Sans");
  const size_t before = fonts.Fonts().size();
  c.UnicodeTextWidth(u"A\u2654\u0E01");
  EXPECT_EQ(d.Text(), drawn);
  EXPECT_EQ(pageFonts->ItemCount(), 1);
  EXPECT_EQ(c.Page()->Font(), arial);
  // Only fonts of the faces drawing would use were made: Arial's Unicode half and the
  // fall-back face's fonts, none of which the page lists.
  for (size_t i = before; i < fonts.Fonts().size(); ++i) {
    TPdfFont* made = fonts.Fonts()[i].get();
    ASSERT_TRUE(made->IsTrueType());
    const int32_t face = TPdfFontTestAccess::fTrueTypeFontsIndex(*made) - 1;
    EXPECT_TRUE(face == fonts.FallBackIndex() || face == arialChoice.Face) << made->Name();
    EXPECT_EQ(pageFonts->ValueByName(made->ShortCut()), nullptr);
  }
  const size_t measured = fonts.Fonts().size();
  EXPECT_GT(measured, before);
  // The fall-back's WinAnsi font is the one a lookup gives: no new one.
  resolver.FontFor(resolver.ForFace(fonts.FallBackIndex(), {pfsBold}, -1), nullptr);
  EXPECT_EQ(fonts.Fonts().size(), measured);
}

TEST(CanvasText, SingleByteTextLeavesTheUnicodeHalf) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  auto* arial = static_cast<TPdfFontTrueType*>(c.SetFont("Arial", 9));
  TPdfFontTrueType* unicode = arial->CreateUnicodeFont();
  c.SetPDFFont(unicode, 9);
  c.ShowText("abc");
  EXPECT_EQ(d.Text(), "/F0 9 Tf\n/F1 9 Tf\n/F0 9 Tf\n(abc) Tj\n");
  EXPECT_EQ(c.Page()->Font(), arial);
  EXPECT_TRUE(TPdfFontTestAccess::fWinAnsiUsed(*arial).test('b'));
  // Selecting by name while the Unicode half is current gives the WinAnsi half back.
  c.SetPDFFont(unicode, 9);
  EXPECT_EQ(c.SetFont("Arial", 9), arial);
  EXPECT_EQ(c.Page()->Font(), arial);
}

// ---- a real page ----

TEST(CanvasText, TwelveStandardFontsAndShapesReadBack) {
  TempDir dir;
  PageDoc d;
  TPdfDocument& doc = d.doc;
  TPdfCanvas& c = d.canvas();
  doc.SetStandardFontsReplace(true);
  const char* families[] = {"Times", "Helvetica", "Courier"};
  std::vector<std::string> lines;
  float y = 780;
  for (int family = 0; family < 3; ++family)
    for (int style = 0; style < 4; ++style) {
      TPdfFontStyles s;
      if (style & 1) s.Include(pfsBold);
      if (style & 2) s.Include(pfsItalic);
      TPdfFont* f = c.SetFont(families[family], 12, s);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Name(), StandardFontName(family * 4 + style));
      const std::string text = "Sample " + f->Name() + " (escaped) \\ text";
      lines.push_back(text);
      c.TextOut(72, y, text);
      y -= 20;
    }
  EXPECT_EQ(doc.Fonts().Fonts().size(), 12u);
  c.SetRGBStrokeColor(0x0000FF);
  c.SetLineWidth(2);
  c.Ellipse(350, 600, 150, 80);
  c.Closepath();
  c.Stroke();
  c.SetRGBFillColor(0x00FF00);
  c.RoundRect(350, 450, 500, 550, 20, 20);
  c.FillStroke();
  c.SetLeading(14);
  c.SetFont("Helvetica", 10);
  c.MultilineTextRect({72, 500, 300, 300}, "Wrapped words in a box on the page", true);
  c.TextRect({72, 280, 300, 260}, "Centred", paCenter, true);

  const std::string path = SaveToFile(doc, dir, "standard.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  const std::string text = PdfToText(path);
  for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(text.find("Centred"), std::string::npos);
  EXPECT_NE(text.find("Wrapped words"), std::string::npos);
  const std::string fonts = PdfFonts(path);
  EXPECT_NE(fonts.find("Courier-BoldOblique"), std::string::npos);
  EXPECT_NE(fonts.find("Times-Roman"), std::string::npos);
}

TEST(CanvasText, ArialPageReadsBack) {
  TempDir dir;
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  c.SetFont("Arial", 9);
  c.TextOut(72, 700, "Hello (Arial)");
  c.SetFont("Arial", 12, {pfsBold});
  c.TextOut(72, 680, "Bold line");
  const std::string path = SaveToFile(d.doc, dir, "arial.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  const std::string text = PdfToText(path);
  EXPECT_NE(text.find("Hello (Arial)"), std::string::npos);
  EXPECT_NE(text.find("Bold line"), std::string::npos);
  EXPECT_NE(PdfFonts(path).find("Arial,Bold"), std::string::npos);
}

}  // namespace
}  // namespace quillet::test
