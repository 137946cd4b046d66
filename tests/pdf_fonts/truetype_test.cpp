/*
 * Tests the TrueType fonts of a PDF document: their names, metrics, descriptors, embedded font
 * programs and character maps. A font has two halves, a WinAnsi one made first and a Unicode one
 * created on demand, which share one font handle; characters used through either are registered in
 * the WinAnsi half. Most tests make a font by face name, draw with it, save the document, and then
 * compare the private fields, the written bytes and what external PDF tools report. Where two
 * settings should look alike on the page, the rendered images are compared too. The expected
 * numbers hold for the faces that the system serves under names such as Arial, so another
 * substitute face would change them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <tuple>

#include "fonttestutil.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/fonts/fontcollection.h"
#include "platform/io/streams.h"
#include "sfnt.h"
#include "testfonts.h"
#include "tests/support/pdffonttestaccess.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// Describes a listed face the way a GDI caller would. The negative height asks for an em of 1000
// units, so widths come out in thousandths of the em, the unit of PDF font widths: Arial's H
// measures 722. The index must be a valid one, as it goes into the face list unchecked.
LOGFONTW LogFontFor(TPdfDocument& doc, int32_t index, TPdfFontStyles style, uint8_t charSet) {
  LOGFONTW lf;
  lf.lfHeight = -1000;
  lf.lfWeight = style.Has(pfsBold) ? 700 : 400;
  lf.lfItalic = style.Has(pfsItalic) ? 1 : 0;
  lf.lfCharSet = charSet;
  lf.lfFaceName = Utf8ToUtf16(doc.Fonts().Faces()[static_cast<size_t>(index)]);
  return lf;
}

// What font selection does for a face name: the WinAnsi font of that face; none when
// the face is not installed.
TPdfFontTrueType* MakeFont(TPdfDocument& doc, const char* name, TPdfFontStyles style = {},
                           uint8_t charSet = 0) {
  const int32_t index = doc.TrueTypeFontIndexOf(name);
  if (index < 0) return nullptr;
  return TPdfFontTrueType::Create(&doc.Fonts(), index, style,
                                  LogFontFor(doc, index, style, charSet), nullptr);
}

// Declares the variable in the caller's scope and, when the face is missing, returns from the
// calling function. It therefore fits only functions returning void, and inside a loop it ends the
// whole test, not just one round. It takes variable arguments so that style and character set can
// be left out.
#define REQUIRE_FONT(var, ...)                   \
  TPdfFontTrueType* var = MakeFont(__VA_ARGS__); \
  if (!var) GTEST_FAIL() << "face not installed"

// The glyph ids of a text in the font's Unicode half as hex, registering each character.
std::string GlyphHex(TPdfFontTrueType* font, std::u16string_view text) {
  // Works with either half: the entry is read from the WinAnsi half, where both register. The
  // index is used at once because the list is sorted, and a later insertion could shift it. A
  // character the face lacks gives "0000". Registering is a lasting side effect, so a character
  // asked for before saving counts as used even if it is not drawn.
  std::string hex;
  for (const char16_t c : text) {
    char buf[8];
    const int32_t i = font->FindOrAddUsedWideChar(c);
    std::snprintf(
        buf, sizeof buf, "%04X",
        TPdfFontTestAccess::fUsedWide(*font->WinAnsiFont())[static_cast<size_t>(i)].Glyph);
    hex += buf;
  }
  return hex;
}

std::string Hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// ---- the WinAnsi half ----

TEST(TrueTypeWinAnsi, AsciiTextInArialWithDefaultSettings) {
  TPdfDocument doc;
  doc.AddPage();
  REQUIRE_FONT(arial, doc, "Arial");
  EXPECT_EQ(arial->ShortCut(), "F0");
  EXPECT_EQ(arial->Name(), "Arial");
  EXPECT_FALSE(arial->Unicode());
  EXPECT_EQ(arial->WinAnsiFont(), arial);
  EXPECT_EQ(arial->UnicodeFont(), nullptr);
  // Stored one higher than the face index, so face 0 is held as 1.
  EXPECT_EQ(TPdfFontTestAccess::fTrueTypeFontsIndex(*arial), doc.TrueTypeFontIndexOf("Arial") + 1);
  EXPECT_FALSE(arial->FixedWidth());
  // Arial's metrics, as the metric-compatible face gives them.
  EXPECT_EQ(arial->GetAnsiCharWidth("H", 1), 722);
  EXPECT_EQ(arial->GetAnsiCharWidth("e", 1), 556);
  EXPECT_EQ(arial->GetAnsiCharWidth("\t", 1), 278);  // control: the width of the space
  EXPECT_EQ(TPdfFontTestAccess::fDefaultWidth(*arial), 278);
  DrawText(doc, arial, "Hello");
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "arial.pdf");
  const std::string file = ReadFile(path);
  // Widths runs without gaps from FirstChar 72 (H) to LastChar 111 (o), which makes 40 entries.
  // Only the four letters of "Hello" have real widths; unused codes between them are written as 0.
  std::string widths = "[722 ";  // H, then e, l, o and the codes between them
  for (int c = 'H' + 1; c <= 'o'; ++c)
    widths += c == 'e' ? "556 " : c == 'l' ? "222 " : c == 'o' ? "556 " : "0 ";
  widths += "]";
  const std::string font = ObjectWith(file, "/Subtype/TrueType");
  // The whole dictionary is compared, including key order and the descriptor's object number 7, so
  // a change in the order in which objects are created fails here as well.
  EXPECT_EQ(font,
            "<</Type/Font/BaseFont/Arial/Subtype/TrueType/Encoding/WinAnsiEncoding"
            "/FontDescriptor 7 0 R/Name/F0/FirstChar 72/LastChar 111/Widths " +
                widths + ">>");
  const std::string descriptor = ObjectWith(file, "/Type/FontDescriptor");
  // Ascent, Descent and the box are left open in the pattern, while CapHeight, StemV and Flags are
  // pinned.
  EXPECT_TRUE(std::regex_match(
      descriptor, std::regex("<</Type/FontDescriptor/FontName/Arial/Ascent \\d+/CapHeight 666"
                             "/Descent -\\d+/ItalicAngle 0/StemV 87/Flags 32"
                             "/FontBBox\\[-?\\d+ -\\d+ \\d+ \\d+\\]>>")))
      << descriptor;
  EXPECT_EQ(Count(file, "/Type/Font/"), 1u);
  EXPECT_EQ(file.find("FontFile2"), std::string::npos);
  EXPECT_TRUE(QpdfCheck(path));
  // The three "no" columns of pdffonts stand for embedded, subset and ToUnicode. The last two
  // numbers are the font's object, 6 0, which comes just before its descriptor, 7 0.
  EXPECT_TRUE(std::regex_search(PdfFonts(path),
                                std::regex("\nArial +TrueType +WinAnsi +no +no +no +6 +0\n")))
      << PdfFonts(path);
  EXPECT_EQ(PdfToText(path).substr(0, 5), "Hello");
}

TEST(TrueTypeWinAnsi, BaseFontNames) {
  struct Case {
    const char* face;
    TPdfFontStyles style;
    const char* name;
  };
  // Spaces in the face name are dropped, and bold and italic follow after a comma. Underline and
  // strikeout leave the name alone, because they are not part of the face. The same string has to
  // appear as Name(), as BaseFont and as the descriptor's FontName.
  const Case cases[] = {
      {"Arial", {}, "Arial"},
      {"Arial", {pfsBold}, "Arial,Bold"},
      {"Arial", {pfsItalic}, "Arial,Italic"},
      {"Arial", {pfsBold, pfsItalic}, "Arial,BoldItalic"},
      {"Arial", {pfsUnderline, pfsStrikeOut}, "Arial"},
      {"Courier New", {}, "CourierNew"},
      {"Times New Roman", {pfsBold}, "TimesNewRoman,Bold"},
  };
  TPdfDocument doc;
  doc.AddPage();
  int y = 700;
  for (const Case& c : cases) {
    TPdfFontTrueType* font = MakeFont(doc, c.face, c.style);
    if (!font) GTEST_FAIL() << c.face << " is not installed";
    EXPECT_EQ(font->Name(), c.name);
    EXPECT_EQ(font->Style(), c.style);
    EXPECT_EQ(font->Data()->PdfNameByName("BaseFont")->Value(), c.name);
    EXPECT_EQ(TPdfFontTestAccess::fFontDescriptor(*font)->PdfNameByName("FontName")->Value(),
              c.name);
    DrawText(doc, font, c.name, 72, y -= 20);
  }
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "names.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  const std::string fonts = PdfFonts(path);
  // The line break before and the space after the name force a match of the full first column, so
  // "Arial,Bold" could not pass for "Arial,BoldItalic".
  for (const char* name : {"Arial,BoldItalic", "CourierNew", "TimesNewRoman,Bold"})
    EXPECT_NE(fonts.find(std::string("\n") + name + " "), std::string::npos) << fonts;
  EXPECT_NE(PdfToText(path).find("Arial,BoldItalic"), std::string::npos);
}

TEST(TrueTypeWinAnsi, MetricsAndDescriptor) {
  TPdfDocument doc;
  REQUIRE_FONT(italic, doc, "Arial", {pfsItalic});
  const OUTLINETEXTMETRICW& otm = TPdfFontTestAccess::fOTM(*italic);
  EXPECT_EQ(TPdfFontTestAccess::fAscent(*italic), otm.otmAscent);
  EXPECT_EQ(TPdfFontTestAccess::fDescent(*italic), otm.otmDescent);
  EXPECT_GT(TPdfFontTestAccess::fAscent(*italic), 0);
  EXPECT_LT(TPdfFontTestAccess::fDescent(*italic), 0);
  TPdfDictionary* fd = TPdfFontTestAccess::fFontDescriptor(*italic);
  EXPECT_EQ(fd->PdfNumberByName("Ascent")->Value(), otm.otmAscent);
  EXPECT_EQ(fd->PdfNumberByName("Descent")->Value(), otm.otmDescent);
  EXPECT_EQ(otm.otmItalicAngle, -120);  // tenths of a degree; the descriptor has degrees
  TPdfArray* box = fd->PdfArrayByName("FontBBox");
  ASSERT_NE(box, nullptr);
  // FontBBox is ordered left, bottom, right, top, so items 1 and 3 are the vertical bounds.
  EXPECT_EQ(static_cast<TPdfNumber*>(box->Items(1))->Value(), otm.otmrcFontBox.bottom);
  EXPECT_EQ(static_cast<TPdfNumber*>(box->Items(3))->Value(), otm.otmrcFontBox.top);
  EXPECT_TRUE(fd->SaveAtTheEnd());
}

// The written value of a descriptor entry.
std::string DescriptorEntry(TPdfDocument& doc, TPdfFontTrueType* font, const char* key) {
  // The value goes through the PDF writer because its text is what matters: an angle has to come
  // out as "-16.33", not merely as a number close to it. A missing entry becomes a marker that
  // shows up in the failure message.
  TPdfObject* value = TPdfFontTestAccess::fFontDescriptor(*font)->ValueByName(key);
  if (!value) return "<missing>";
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  value->WriteTo(w);
  w.Save();
  return out.DataString();
}

TEST(TrueTypeWinAnsi, DescriptorDescribesTheFace) {
  REQUIRE_TEST_FONTS();
  // Flags: 1 fixed pitch, 2 serif, 4 symbolic, 32 non-symbolic, 64 italic, 262144 bold.
  struct Case {
    const char* face;
    TPdfFontStyles style;
    uint8_t charSet;
    const char* angle;
    int32_t flags;
  };
  // Each row sets exactly one of 4 and 32, and the other bits are added to it. Bold italic Arial
  // gives 32 + 64 + 262144 = 262240. The SYMBOL_CHARSET row differs from the plain bold row only
  // in the character set, so it shows that the request alone turns 32 into 4.
  const Case cases[] = {
      {"Arial", {}, 0, "0", 32},
      {"Arial", {pfsBold}, 0, "0", 32 | 262144},
      {"Arial", {pfsItalic}, 0, "-12", 32 | 64},
      {"Arial", {pfsBold, pfsItalic}, 0, "-12", 32 | 64 | 262144},
      {"Arial", {pfsBold}, SYMBOL_CHARSET, "0", 4 | 262144},  // asked for as a symbol font
      {"Times New Roman", {}, 0, "0", 2 | 32},
      {"Times New Roman", {pfsItalic}, 0, "-16.33", 2 | 32 | 64},
      {"Courier New", {}, 0, "0", 1 | 32},
      {kSymbolFace, {}, 0, "0", 4},            // the face maps only symbols
      {kSlantFace, {}, 0, "-16.33", 32 | 64},  // the post table's angle, to the hundredth
  };
  TPdfDocument doc;
  doc.AddPage();
  int y = 700;
  for (const Case& c : cases) {
    TPdfFontTrueType* font = MakeFont(doc, c.face, c.style, c.charSet);
    if (!font) GTEST_FAIL() << c.face << " is not installed";
    // Both bold Arial rows produce the same font name, so the suffix tells them apart in a
    // failure.
    const std::string what = font->Name() + (c.charSet ? " (symbol)" : "");
    EXPECT_EQ(DescriptorEntry(doc, font, "ItalicAngle"), c.angle) << what;
    EXPECT_EQ(TPdfFontTestAccess::fFontDescriptor(*font)->PdfNumberByName("Flags")->Value(),
              c.flags)
        << what;
    DrawText(doc, font, "Face", 72, y -= 20);
  }
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "descriptors.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfFonts(path).find("TimesNewRoman,Italic"), std::string::npos) << PdfFonts(path);
}

TEST(TrueTypeWinAnsi, FixedPitchFaceHasOneWidth) {
  TPdfDocument doc;
  REQUIRE_FONT(mono, doc, "Courier New");
  EXPECT_TRUE(mono->FixedWidth());
  EXPECT_EQ(TPdfFontTestAccess::fDefaultWidth(*mono), 600);
  // ASSERT stops at the first wrong code; otherwise one mistake could report up to 224 failures.
  for (int c = 32; c <= 255; ++c)
    ASSERT_EQ(mono->GetAnsiCharWidth(std::string(1, static_cast<char>(c)), 1), 600) << c;
}

TEST(TrueTypeWinAnsi, BadFaceIndexIsRefused) {
  TPdfDocument doc;
  const LOGFONTW lf;
  // The two nearest indices outside the valid range 0 to size - 1.
  for (int32_t index : {-1, static_cast<int32_t>(doc.Fonts().Faces().size())}) {
    try {
      TPdfFontTrueType::Create(&doc.Fonts(), index, {}, lf, nullptr);
      ADD_FAILURE() << "accepted face index " << index;
    } catch (const EPdfInvalidValue& e) {
      EXPECT_STREQ(e.what(), "TPdfFontTrueType.Create");
    }
  }
  // A refused call must leave nothing behind in the document's font list.
  EXPECT_TRUE(doc.Fonts().Fonts().empty());
}

// Revision 2.0 sits in release-b.ttf, which is neither the first nor the last path of its family,
// so choosing by path alone would give another file. The two tie files have equal revisions, and
// the smaller path, tie-a.ttf, decides.
TEST(TrueTypeFaces, SameFamilyInSeveralFilesTakesTheHighestRevisionThenThePath) {
  REQUIRE_TEST_FONTS();
  struct Case {
    const char* face;
    const char* file;
  } cases[] = {{kReleaseFace, "release-b.ttf"}, {kTieFace, "tie-a.ttf"}};
  for (const Case& c : cases) {
    TPdfDocument doc;
    REQUIRE_FONT(font, doc, c.face);
    const std::string& path = TPdfFontTestAccess::fHGDI(*font)->FilePath();
    // The directory has a random name, so only the part after the last slash is compared.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), c.file) << c.face;
  }
}

// ---- embedding ----

struct TEmbedded {
  // length1 is the size of the font program held by the WinAnsi half. It stays -1 when that half
  // embeds nothing, even if the Unicode half has a program of its own.
  std::string path, file;
  int32_t length1 = -1;
};

// Arial text (and optionally a few Greek letters) saved with the given settings.
TEmbedded SaveArial(const TempDir& dir, const std::string& name, bool embed, bool whole, bool greek,
                    const std::vector<RawUtf8>& ignore = {}) {
  TPdfDocument doc;
  doc.AddPage();
  doc.SetEmbeddedTTF(embed);
  doc.SetEmbeddedWholeTTF(whole);
  for (const RawUtf8& n : ignore) doc.EmbeddedTTFIgnore().push_back(n);
  // The result is used without a null check, so callers first make sure that Arial is installed.
  TPdfFontTrueType* arial = MakeFont(doc, "Arial");
  DrawText(doc, arial, "Quick brown fox (42)");
  // The two arguments may be evaluated in either order. Registering a character creates the
  // Unicode half if there is none yet, and CreateUnicodeFont returns the existing one.
  if (greek) DrawGlyphs(doc, arial->CreateUnicodeFont(), GlyphHex(arial, u"\u03C0\u03A9\u03B1"));
  TEmbedded r;
  r.path = SaveToFile(doc, dir, name);
  r.file = ReadFile(r.path);
  // Read after saving and while the document still exists. The result keeps a plain number,
  // because the font objects go away with doc on return.
  if (TPdfFontTestAccess::fFontFile2(*arial))
    r.length1 =
        TPdfFontTestAccess::fFontFile2(*arial)->Attributes()->PdfNumberByName("Length1")->Value();
  return r;
}

// The font program (FontFile2) embedded in a file, decoded; empty when there is none.
std::string EmbeddedFontProgram(const std::string& path) {
  std::string out;
  // The qdf form writes streams uncompressed, and with object streams disabled each object stands
  // in the file as plain text, so string searches can find it. A nonzero exit status from qpdf
  // gives an empty result.
  if (RunCommand("qpdf --qdf --object-streams=disable " + ShellQuote(path) + " -", &out) != 0)
    return {};
  // The matches point into `out`, which therefore must not change while m is in use. Only the
  // first FontFile2 reference is followed, so the function suits files with one embedded font.
  const std::smatch m = [&] {
    std::smatch r;
    std::regex_search(out, r, std::regex("/FontFile2 (\\d+) 0 R"));
    return r;
  }();
  if (m.empty()) return {};
  // The leading line break keeps object 12 from matching inside "112 0 obj". A failed search gives
  // npos, and searching from npos fails again, so one check after all three searches is enough.
  // The 7 in the last line is the length of "stream\n".
  const size_t obj = out.find("\n" + m[1].str() + " 0 obj");
  const size_t start = out.find("stream\n", obj);
  const size_t end = out.find("\nendstream", start);
  if (obj == std::string::npos || start == std::string::npos || end == std::string::npos) return {};
  return out.substr(start + 7, end - start - 7);
}

// The outline bytes of glyph `gid` in a TrueType font program, without the zero bytes that
// pad glyphs to an even or a four-byte length (subsetters differ in that).
std::string GlyphOutline(const std::string& font, uint16_t gid) {
  // loca holds the start of each glyph in glyf, and a glyph ends where the next one starts; equal
  // offsets mean no outline. The field at offset 50 of head selects the format: long entries are
  // byte offsets, short ones are halved, so a short entry of 256 means byte 512.
  const TSfntTables t = SplitSfnt(font);
  const std::string& loca = t.at("loca");
  const bool longOffsets = Be16(t.at("head"), 50) != 0;
  const auto at = [&](size_t i) -> size_t {
    return longOffsets ? Be32(loca, 4 * i) : 2u * Be16(loca, 2 * i);
  };
  std::string glyph = t.at("glyf").substr(at(gid), at(gid + 1u) - at(gid));
  while (!glyph.empty() && glyph.back() == '\0') glyph.pop_back();
  // Zero bytes that belong to the outline's own end are cut as well. The comparison still works
  // because both fonts pass through the same trimming.
  return glyph;
}

TEST(TrueTypeEmbedding, SubsetAgainstWholeFont) {
  TPdfDocument probe;
  if (probe.TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  TempDir dir;
  const TEmbedded subset = SaveArial(dir, "subset.pdf", true, false, true);
  const TEmbedded whole = SaveArial(dir, "whole.pdf", true, true, true);
  const TEmbedded none = SaveArial(dir, "none.pdf", false, false, true);
  // A subset's name carries a tag, which readers take as the mark of a subset.
  for (const auto& [e, name, sub] :
       {std::tuple(&subset, "[A-Z]{6}\\+Arial", "yes"), std::tuple(&whole, "Arial", "no")}) {
    EXPECT_TRUE(QpdfCheck(e->path));
    EXPECT_EQ(Count(e->file, "/FontFile2 "), 1u);  // one descriptor, shared by both halves
    const std::string fonts = PdfFonts(e->path);
    EXPECT_TRUE(std::regex_search(
        fonts, std::regex(std::string("\n") + name + " +TrueType +WinAnsi +yes +" + sub + " ")))
        << fonts;
    EXPECT_TRUE(std::regex_search(
        fonts,
        std::regex(std::string("\n") + name + " +CID TrueType +Identity-H +yes +" + sub + " +yes")))
        << fonts;
  }
  // Without embedding only the Unicode half is embedded (its glyph ids need the file).
  EXPECT_TRUE(QpdfCheck(none.path));
  EXPECT_EQ(Count(none.file, "/FontFile2 "), 1u);
  EXPECT_TRUE(std::regex_search(PdfFonts(none.path), std::regex("\nArial +TrueType +WinAnsi +no")))
      << PdfFonts(none.path);
  // ... as a subset, so under a subset name of its own.
  EXPECT_TRUE(
      std::regex_search(PdfFonts(none.path),
                        std::regex("\n[A-Z]{6}\\+Arial +CID TrueType +Identity-H +yes +yes +yes")))
      << PdfFonts(none.path);
  // The whole font is the serving file, byte for byte.
  TPdfDocument doc;
  // A fresh font that is never saved. It supplies the path of the serving file and the glyph ids,
  // and the characters it registers can't influence the three files already written.
  TPdfFontTrueType* arial = MakeFont(doc, "Arial");
  const std::string source = ReadFileBytes(TPdfFontTestAccess::fHGDI(*arial)->FilePath());
  EXPECT_EQ(whole.length1, static_cast<int32_t>(source.size()));
  EXPECT_GT(subset.length1, 0);
  // The factors leave wide margins: the subset's program must be under a quarter of the full one,
  // and the PDF holding it under a third.
  EXPECT_LT(subset.length1 * 4, whole.length1);
  EXPECT_LT(subset.file.size() * 3, whole.file.size());
  // The subset holds the outline of every glyph drawn, the same as the whole font's, under
  // the same glyph id, and drops glyphs that were not drawn.
  const std::string subsetProgram = EmbeddedFontProgram(subset.path);
  ASSERT_FALSE(subsetProgram.empty());
  EXPECT_EQ(EmbeddedFontProgram(whole.path), source);
  // Without embedding, the Unicode half's subset is the only program: it holds the Greek
  // letters drawn with glyph ids.
  const std::string noneProgram = EmbeddedFontProgram(none.path);
  ASSERT_FALSE(noneProgram.empty());
  EXPECT_LT(noneProgram.size() * 4, source.size());
  std::u16string drawn = u"Quick brown fox (42)\u03C0\u03A9\u03B1";
  for (const char16_t c : drawn) {
    const std::string hex = GlyphHex(arial, std::u16string(1, c));
    const uint16_t gid = static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
    // Glyph 0 is the missing-glyph shape. If a character mapped to it, the comparison below would
    // pass without saying anything about that character.
    ASSERT_NE(gid, 0) << static_cast<int>(c);
    if (c == u' ') continue;  // no outline
    EXPECT_FALSE(GlyphOutline(subsetProgram, gid).empty()) << static_cast<int>(c);
    EXPECT_EQ(GlyphOutline(subsetProgram, gid), GlyphOutline(source, gid)) << static_cast<int>(c);
  }
  // Z is in the face but not in the drawn text. Its outline must exist in the source, or finding
  // it empty in the subset would prove nothing.
  const uint16_t unused = static_cast<uint16_t>(std::stoul(GlyphHex(arial, u"Z"), nullptr, 16));
  EXPECT_FALSE(GlyphOutline(source, unused).empty());
  EXPECT_TRUE(GlyphOutline(subsetProgram, unused).empty());
  for (const char16_t c : std::u16string(u"\u03C0\u03A9\u03B1")) {
    const uint16_t gid =
        static_cast<uint16_t>(std::stoul(GlyphHex(arial, std::u16string(1, c)), nullptr, 16));
    EXPECT_EQ(GlyphOutline(noneProgram, gid), GlyphOutline(source, gid)) << static_cast<int>(c);
  }
  // The subset draws as the whole font does.
  const std::string pngSubset = RenderPng(subset.path, 100);
  EXPECT_TRUE(SamePng(pngSubset, RenderPng(whole.path, 100)));
  // The WinAnsi text of none.pdf has no embedded program, so the images agree only while the
  // renderer substitutes the same face that the document measured with.
  EXPECT_TRUE(SamePng(pngSubset, RenderPng(none.path, 100)));
  const std::string text = PdfToText(subset.path);
  EXPECT_NE(text.find("Quick brown fox (42)"), std::string::npos) << text;
  EXPECT_NE(text.find("\xCF\x80\xCE\xA9\xCE\xB1"), std::string::npos) << text;  // πΩα
}

// The subset tag of the file's Arial, or "" when its name has none.
std::string ArialTag(const std::string& file) {
  std::smatch m;
  // The slash or bracket after the name makes it end there, so a styled name such as "+Arial,Bold"
  // is not taken for the plain face. The first match is returned.
  if (!std::regex_search(file, m, std::regex("/BaseFont/([A-Z]{6})\\+Arial[/>]"))) return "";
  return m[1];
}

TEST(TrueTypeEmbedding, AFontThatDrewNothingIsStillWhole) {
  // Selected and never drawn with: its widths and its subset still have the space, so
  // that readers find a complete font where the page names it.
  TempDir dir;
  for (const bool pdfa : {false, true}) {
    SCOPED_TRACE(pdfa);
    TPdfDocument doc(false, 0, pdfa);
    doc.SetEmbeddedTTF(true);
    doc.AddPage();
    // Liberation Serif is selected and then replaced before any text is drawn, so it is the unused
    // font of this document.
    doc.Canvas()->SetFont("Liberation Serif", 12);
    doc.Canvas()->SetFont("Liberation Sans", 12);
    doc.Canvas()->TextOut(72, 700, "drawn");
    const std::string path = SaveToFile(doc, dir, "unused.pdf");
    EXPECT_TRUE(QpdfCheck(path));
    const std::string file = ReadFile(path);
    std::smatch m;
    // The pattern allows no closing bracket inside, so it matches a dictionary without nested
    // ones, which the simple font's is.
    ASSERT_TRUE(std::regex_search(file, m, std::regex("<<[^>]*LiberationSerif[^>]*>>")));
    // With only the space present, the first and last codes are both 32 and the array has a single
    // entry, 250, the width of the space in thousandths of the em.
    EXPECT_NE(m.str().find("/FirstChar 32/LastChar 32/Widths [250 ]"), std::string::npos)
        << m.str();
    const std::string fonts = PdfFonts(path);
    // The plus sign ends a subset tag, so the unused face was embedded as a subset in both modes.
    EXPECT_NE(fonts.find("+LiberationSerif "), std::string::npos) << fonts;
  }
}

TEST(TrueTypeEmbedding, SubsetTags) {
  TPdfDocument probe;
  if (probe.TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  TempDir dir;
  const TEmbedded greek = SaveArial(dir, "greek.pdf", true, false, true);
  const std::string tag = ArialTag(greek.file);
  ASSERT_EQ(tag.size(), 6u) << ObjectWith(greek.file, "/Type/FontDescriptor");
  // Both halves' dictionaries and the shared descriptor name the subset alike.
  EXPECT_EQ(Count(greek.file, "/BaseFont/" + tag + "+Arial"), 3u);
  EXPECT_EQ(Count(greek.file, "/FontName/" + tag + "+Arial"), 1u);
  EXPECT_EQ(Count(greek.file, "/Arial"), 0u);
  // The same subset gets the same tag; another subset another.
  EXPECT_EQ(ArialTag(SaveArial(dir, "again.pdf", true, false, true).file), tag);
  const std::string latin = ArialTag(SaveArial(dir, "latin.pdf", true, false, false).file);
  EXPECT_EQ(latin.size(), 6u);
  EXPECT_NE(latin, tag);
  // A whole font is no subset.
  const TEmbedded whole = SaveArial(dir, "whole.pdf", true, true, true);
  EXPECT_EQ(ArialTag(whole.file), "");
  EXPECT_EQ(Count(whole.file, "/BaseFont/Arial"), 3u);
  // Without embedding the WinAnsi half keeps the plain name; the Unicode half, a subset
  // always, is tagged in its two dictionaries and its own descriptor.
  const TEmbedded none = SaveArial(dir, "none.pdf", false, false, true);
  const std::string unicodeTag = ArialTag(none.file);
  ASSERT_EQ(unicodeTag.size(), 6u);
  EXPECT_EQ(Count(none.file, "/BaseFont/Arial"), 1u);
  EXPECT_EQ(Count(none.file, "/BaseFont/" + unicodeTag + "+Arial"), 2u);
  EXPECT_EQ(Count(none.file, "/FontName/" + unicodeTag + "+Arial"), 1u);
  EXPECT_EQ(Count(none.file, "/FontName/Arial"), 1u);
}

TEST(TrueTypeEmbedding, IgnoreListIsCaseSensitive) {
  TPdfDocument probe;
  if (probe.TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  TempDir dir;
  // Only WinAnsi text is drawn. Greek letters would bring in the Unicode half, which embeds a
  // program even when embedding is off and could blur what the list does to the simple font.
  const TEmbedded ignored = SaveArial(dir, "ignored.pdf", true, false, false, {"Arial"});
  EXPECT_EQ(ignored.file.find("FontFile2"), std::string::npos);
  // Neither entry equals "Arial" exactly, so the font is embedded as if the list were empty.
  const TEmbedded other = SaveArial(dir, "other.pdf", true, false, false, {"ARIAL", "Times"});
  EXPECT_NE(other.file.find("FontFile2"), std::string::npos);
  EXPECT_TRUE(QpdfCheck(other.path));
}

TEST(TrueTypeEmbedding, PdfA1AlwaysEmbeds) {
  TPdfDocument doc(false, 0, true);
  doc.AddPage();
  // SetEmbeddedTTF is not called in this test, so both programs counted below are there because of
  // the PDF/A mode.
  REQUIRE_FONT(arial, doc, "Arial");
  REQUIRE_FONT(mono, doc, "Courier New");
  DrawText(doc, arial, "PDF/A");
  DrawGlyphs(doc, mono->CreateUnicodeFont(), GlyphHex(mono, u"\u0416"));
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "pdfa.pdf");
  const std::string file = ReadFile(path);
  // One for Arial's simple font and one for Courier New, whose only text is a Cyrillic letter
  // drawn through the Unicode half.
  EXPECT_EQ(Count(file, "/FontFile2 "), 2u);
  EXPECT_TRUE(QpdfCheck(path));
  // A fixed-pitch face writes its widths too, and maps glyphs one to one.
  const std::string cid = ObjectWith(file, "/Subtype/CIDFontType2");
  EXPECT_NE(cid.find("/CIDToGIDMap/Identity"), std::string::npos) << cid;
  EXPECT_NE(cid.find("/W ["), std::string::npos) << cid;
  // The composite subset's descriptor lists the glyphs its font program holds, one bit
  // per glyph id from the highest bit of the first byte; the simple font's needs none.
  EXPECT_EQ(TPdfFontTestAccess::fFontDescriptor(*arial)->ValueByName("CIDSet"), nullptr);
  TPdfObject* set = TPdfFontTestAccess::fFontDescriptor(*mono)->ValueByName("CIDSet");
  ASSERT_NE(set, nullptr);
  std::string bits;
  // The object number comes from the document in memory after the save, and qpdf prints the
  // decoded stream of that object.
  ASSERT_EQ(RunCommand("qpdf --show-object=" + std::to_string(set->ObjectNumber()) +
                           " --filtered-stream-data " + ShellQuote(path),
                       &bits),
            0);
  auto has = [&bits](uint32_t g) {
    // Glyph 10 is in byte 1, since 10 / 8 = 1, and 10 % 8 = 2 leaves a shift of 5, which is mask
    // 0x20. Glyphs past the end of the data count as absent.
    return g / 8 < bits.size() && (static_cast<uint8_t>(bits[g / 8]) >> (7 - g % 8) & 1) != 0;
  };
  const uint16_t zhe = TPdfFontTestAccess::fUsedWide(*mono)[0].Glyph;
  EXPECT_TRUE(has(0));
  EXPECT_TRUE(has(zhe));
  // The length follows from the highest glyph: if Zhe were glyph 10, the set would have 10 / 8 + 1
  // = 2 bytes.
  EXPECT_EQ(bits.size(), zhe / 8u + 1);  // nothing past the highest glyph kept
  int count = 0;
  for (uint32_t g = 0; g < bits.size() * 8; ++g) count += has(g);
  // Glyph 0 and Zhe are required above; the limit leaves room for one glyph more.
  EXPECT_LE(count, 3);
}

TEST(TrueTypeEmbedding, NoCidSetOutsidePdfA1OrForAWholeFont) {
  TempDir dir;
  // The flag drives two settings at once, which gives the two cases of the name: a subset in an
  // ordinary document, and a whole font in a PDF/A one.
  for (const bool pdfa : {false, true}) {
    TPdfDocument doc(false, 0, pdfa);
    doc.AddPage();
    doc.SetEmbeddedTTF(true);
    doc.SetEmbeddedWholeTTF(pdfa);
    REQUIRE_FONT(arial, doc, "Arial");
    DrawGlyphs(doc, arial->CreateUnicodeFont(), GlyphHex(arial, u"\u0416"));
    const std::string path = SaveToFile(doc, dir, "nocidset.pdf");
    EXPECT_TRUE(QpdfCheck(path));
    // The descriptor must hold a program, or the missing CIDSet below would say nothing.
    EXPECT_NE(TPdfFontTestAccess::fFontDescriptor(*arial)->ValueByName("FontFile2"), nullptr);
    EXPECT_EQ(TPdfFontTestAccess::fFontDescriptor(*arial)->ValueByName("CIDSet"), nullptr) << pdfa;
  }
}

// ---- the Unicode half ----

TEST(TrueTypeUnicode, HalvesAndRegistration) {
  TPdfDocument doc;
  REQUIRE_FONT(arial, doc, "Arial");
  EXPECT_FALSE(arial->WideCharUsed());
  // WinAnsi characters are measured without the Unicode half.
  EXPECT_EQ(arial->GetWideCharWidth(u'A'), 667);
  EXPECT_EQ(arial->GetWideCharWidth(u'\u20AC'), 556);  // the euro has a WinAnsi byte
  // A control character is measured as a space, as in the WinAnsi half.
  EXPECT_EQ(arial->GetWideCharWidth(u'\n'), 278);
  EXPECT_EQ(arial->UnicodeFont(), nullptr);
  EXPECT_FALSE(arial->WideCharUsed());

  const int32_t pi = arial->FindOrAddUsedWideChar(u'\u03C0');
  TPdfFontTrueType* uni = arial->UnicodeFont();
  ASSERT_NE(uni, nullptr);
  EXPECT_EQ(arial->CreateUnicodeFont(), uni);  // made once
  EXPECT_EQ(uni->ShortCut(), "F1");
  EXPECT_TRUE(uni->Unicode());
  EXPECT_EQ(uni->UnicodeFont(), uni);
  EXPECT_EQ(uni->WinAnsiFont(), arial);
  // Both halves use one handle, but the owner field is empty in the Unicode half, so the handle
  // belongs to the WinAnsi half and must not outlive it.
  EXPECT_EQ(TPdfFontTestAccess::fHGDI(*uni), TPdfFontTestAccess::fHGDI(*arial));
  EXPECT_EQ(TPdfFontTestAccess::fHGDIOwner(*uni), nullptr);
  EXPECT_EQ(uni->Name(), "Arial");
  // Before saving, the Unicode half has no descriptor. Which one its descendant font refers to,
  // the shared one or one of its own, depends on the embedding settings.
  EXPECT_EQ(TPdfFontTestAccess::fFontDescriptor(*uni), nullptr);
  EXPECT_EQ(uni->Data()->PdfNameByName("Subtype")->Value(), "Type0");
  EXPECT_EQ(uni->Data()->PdfNameByName("Encoding")->Value(), "Identity-H");
  EXPECT_FALSE(TPdfFontTestAccess::fIsSymbolFont(*uni));
  EXPECT_TRUE(arial->WideCharUsed());
  EXPECT_EQ(pi, 0);

  // The face's whole map, ascending, in the Unicode half.
  const std::vector<uint16_t>& map = TPdfFontTestAccess::fUsedWideChar(*uni).Values;
  ASSERT_GT(map.size(), 500u);
  EXPECT_TRUE(std::is_sorted(map.begin(), map.end()));
  EXPECT_EQ(std::adjacent_find(map.begin(), map.end()), map.end());
  EXPECT_EQ(TPdfFontTestAccess::fUsedWide(*uni).size(), map.size());

  // Either half registers into the WinAnsi half's sorted lists.
  EXPECT_EQ(uni->FindOrAddUsedWideChar(u'\u03B1'), 0);  // alpha sorts before pi
  // Pi was at index 0 when it was registered and moves to 1 because alpha was inserted before it.
  // A returned index is therefore good only until the next new character.
  EXPECT_EQ(arial->FindOrAddUsedWideChar(u'\u03C0'), 1);
  EXPECT_EQ(arial->FindOrAddUsedWideChar(u'\u0416'), 2);
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Values,
            (std::vector<uint16_t>{0x3B1, 0x3C0, 0x416}));
  ASSERT_EQ(TPdfFontTestAccess::fUsedWide(*arial).size(), 3u);
  const TUsedWide alpha = TPdfFontTestAccess::fUsedWide(*arial)[0];
  EXPECT_NE(alpha.Glyph, 0);
  EXPECT_GT(alpha.Width, 400);
  EXPECT_EQ(arial->GetWideCharWidth(u'\u03B1'), alpha.Width);
  const int32_t inMap = TPdfFontTestAccess::fUsedWideChar(*uni).IndexOf(0x3B1);
  // Int() compares glyph and width together: the registered entry is the same as the one in the
  // face's map.
  EXPECT_EQ(TPdfFontTestAccess::fUsedWide(*uni)[static_cast<size_t>(inMap)].Int(), alpha.Int());

  // A character the face lacks is registered with an empty entry, and has width 0.
  EXPECT_EQ(arial->GetWideCharWidth(u'\u4E00'), 0);
  EXPECT_EQ(
      TPdfFontTestAccess::fUsedWide(
          *arial)[static_cast<size_t>(TPdfFontTestAccess::fUsedWideChar(*arial).IndexOf(0x4E00))]
          .Int(),
      0u);
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Count(), 4);
  // Each half is a font of its own in the document's list.
  EXPECT_EQ(doc.Fonts().Fonts().size(), 2u);
}

TEST(TrueTypeUnicode, MarkGlyphUsed) {
  TPdfDocument doc;
  REQUIRE_FONT(arial, doc, "Arial");
  arial->FindOrAddUsedWideChar(u'\u03C0');
  const uint16_t pi = TPdfFontTestAccess::fUsedWide(*arial)[0].Glyph;
  EXPECT_EQ(arial->MarkGlyphUsed(pi), pi);  // already used: nothing new
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Count(), 1);
  // A glyph not used yet brings its first character along.
  TPdfFontTrueType* uni = arial->UnicodeFont();
  // Taken from the Unicode half's full map, which reads the glyph without registering Omega in the
  // WinAnsi half.
  const uint16_t omega =
      TPdfFontTestAccess::fUsedWide(
          *uni)[static_cast<size_t>(TPdfFontTestAccess::fUsedWideChar(*uni).IndexOf(0x3A9))]
          .Glyph;
  EXPECT_EQ(uni->MarkGlyphUsed(omega), omega);
  ASSERT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Count(), 2);
  // Omega is also mapped from the ohm sign (U+2126), which comes later.
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Values[0], 0x3A9);
  // Glyph 0 and a glyph without a character both return 0 and register nothing, so the count stays
  // at 2.
  EXPECT_EQ(arial->MarkGlyphUsed(0), 0);
  EXPECT_EQ(arial->MarkGlyphUsed(65000), 0);  // no character has it
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*arial).Count(), 2);
}

TEST(TrueTypeUnicode, WrittenDictionariesAndToUnicode) {
  TPdfDocument doc;
  // Uncompressed streams let the ToUnicode map be searched for as plain text in the file.
  doc.SetCompressionMethod(cmNone);
  doc.AddPage();
  REQUIRE_FONT(arial, doc, "Arial");
  DrawText(doc, arial, "A");
  TPdfFontTrueType* uni = arial->CreateUnicodeFont();
  // Pi, alpha, a character the face lacks, Zhe; the lacking one sorts last.
  DrawGlyphs(doc, uni, GlyphHex(arial, u"\u03C0\u03B1\u4E00\u0416"));
  // The entries are ordered by character and not by the order drawn: 0x3B1, 0x3C0, 0x416, then
  // 0x4E00, which has no glyph.
  const TUsedWide alpha = TPdfFontTestAccess::fUsedWide(*arial)[0],
                  pi = TPdfFontTestAccess::fUsedWide(*arial)[1],
                  zhe = TPdfFontTestAccess::fUsedWide(*arial)[2];
  EXPECT_EQ(TPdfFontTestAccess::fUsedWide(*arial)[3].Int(), 0u);
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "unicode.pdf");
  const std::string file = ReadFile(path);
  // Each group is a glyph id followed by its width in brackets. The character without a glyph gets
  // no group, so the array has three.
  const std::string w = std::to_string(alpha.Glyph) + "[" + std::to_string(alpha.Width) + "]" +
                        std::to_string(pi.Glyph) + "[" + std::to_string(pi.Width) + "]" +
                        std::to_string(zhe.Glyph) + "[" + std::to_string(zhe.Width) + "]";
  const std::string cid = ObjectWith(file, "/Subtype/CIDFontType2");
  EXPECT_EQ(cid.substr(0, cid.find("/FontDescriptor ")),
            "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + ArialTag(file) +
                "+Arial/CIDSystemInfo<</Supplement 0"
                "/Ordering(Identity)/Registry(Adobe)>>/DW 278/W [" +
                w + "]");
  // Not embedding fonts leaves the WinAnsi half out, but glyph ids need their font file:
  // the Unicode half has a descriptor of its own with a subset.
  std::smatch descriptor;
  // The pattern is anchored at the end of the dictionary, so the descriptor reference must be its
  // last entry.
  ASSERT_TRUE(std::regex_search(cid, descriptor, std::regex("/FontDescriptor (\\d+) 0 R>>$")))
      << cid;
  EXPECT_NE(ObjectBody(file, std::stoi(descriptor[1])).find("/FontFile2 "), std::string::npos);
  EXPECT_EQ(Count(file, "/FontFile2 "), 1u);
  const std::string type0 = ObjectWith(file, "/Subtype/Type0");
  EXPECT_TRUE(std::regex_match(
      type0, std::regex("<</Type/Font/BaseFont/[A-Z]{6}\\+Arial/Subtype/Type0/Encoding"
                        "/Identity-H/Name/F1/DescendantFonts\\[\\d+ 0 R\\]"
                        "/ToUnicode \\d+ 0 R>>")))
      << type0;
  // With Identity-H the codes on the page are glyph ids, so each line maps a glyph id to its
  // character. The lines follow character order, the character without a glyph is left out, and
  // the "A" drawn through the WinAnsi half does not appear.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n"
      "/Registry (F1+0)\n/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /F1+0 def\n"
      "/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "3 beginbfchar\n<" +
      Hex4(alpha.Glyph) + "> <03B1>\n<" + Hex4(pi.Glyph) + "> <03C0>\n<" + Hex4(zhe.Glyph) +
      "> <0416>\nendbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  EXPECT_NE(file.find("stream\n" + cmap + "\nendstream"), std::string::npos) << file;
  EXPECT_TRUE(QpdfCheck(path));
  const std::string text = PdfToText(path);
  // The page holds just glyph ids for these letters, so readable text shows that a reader can
  // follow the map.
  EXPECT_NE(text.find("\xCF\x80\xCE\xB1"), std::string::npos) << text;  // πα
  EXPECT_NE(text.find("\xD0\x96"), std::string::npos) << text;          // Ж
}

TEST(TrueTypeUnicode, ToUnicodeBlocksOfNinetyNine) {
  TPdfDocument doc;
  doc.SetCompressionMethod(cmNone);
  doc.AddPage();
  REQUIRE_FONT(arial, doc, "Arial");
  std::u16string cyrillic;
  // 150 characters starting at U+0410, more than one block can take and fewer than would need a
  // third.
  for (char16_t c = 0x410; c < 0x410 + 150; ++c) cyrillic += c;
  std::string hex = GlyphHex(arial, cyrillic);
  // Four hex digits per glyph, so the first 64 characters are drawn. The others are registered and
  // still belong in the map.
  DrawGlyphs(doc, arial->UnicodeFont(), hex.substr(0, 4 * 64));
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "blocks.pdf");
  const std::string file = ReadFile(path);
  int mapped = 0;
  // Characters that the face lacks have a zero entry and are not written, so they must not be
  // counted. If all 150 were present, the blocks would hold 99 and 51.
  for (const TUsedWide& e : TPdfFontTestAccess::fUsedWide(*arial)) mapped += e.Int() != 0;
  ASSERT_GT(mapped, 99);
  EXPECT_EQ(Count(file, " beginbfchar\n"), 2u);
  EXPECT_NE(file.find("\n99 beginbfchar\n"), std::string::npos);
  EXPECT_NE(file.find("\n" + std::to_string(mapped - 99) + " beginbfchar\n"), std::string::npos);
  EXPECT_TRUE(QpdfCheck(path));
  const std::string text = PdfToText(path);
  EXPECT_NE(text.find(Utf16ToUtf8(cyrillic.substr(0, 64))), std::string::npos) << text;
}

TEST(TrueTypeUnicode, FixedPitchReliesOnDefaultWidth) {
  TPdfDocument doc;
  doc.AddPage();
  REQUIRE_FONT(mono, doc, "Courier New");
  DrawGlyphs(doc, mono->CreateUnicodeFont(), GlyphHex(mono, u"\u03A9\u0436"));
  EXPECT_EQ(mono->GetWideCharWidth(u'\u03A9'), 600);
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "mono.pdf");
  const std::string cid = ObjectWith(ReadFile(path), "/Subtype/CIDFontType2");
  EXPECT_NE(cid.find("/DW 600/FontDescriptor"), std::string::npos) << cid;
  // Every glyph has the default width of 600, so the width array is left out entirely. A PDF/A
  // document writes it even for such a face.
  EXPECT_EQ(cid.find("/W"), std::string::npos);
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfToText(path).find("\xCE\xA9\xD0\xB6"), std::string::npos);
}

TEST(TrueTypeUnicode, CompletedOnce) {
  TPdfDocument doc;
  doc.AddPage();
  REQUIRE_FONT(arial, doc, "Arial");
  DrawGlyphs(doc, arial->CreateUnicodeFont(), GlyphHex(arial, u"\u03A9"));
  // Both halves are completed by hand, and saving completes them again. The object count is taken
  // in between, so any object that the second pass created would change it.
  arial->CompleteForSaving();
  arial->UnicodeFont()->CompleteForSaving();
  const int32_t objects = doc.Xref()->ItemCount();
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "once.pdf");
  EXPECT_EQ(doc.Xref()->ItemCount(), objects);  // the save added no second ToUnicode
  EXPECT_TRUE(QpdfCheck(path));
}

// ---- faces made for the tests ----

TEST(TrueTypeFaces, SymbolFaceFindsCharactersAtF000) {
  REQUIRE_TEST_FONTS();
  TPdfDocument doc;
  doc.AddPage();
  doc.SetEmbeddedTTF(true);
  REQUIRE_FONT(symbol, doc, kSymbolFace);
  TPdfFontTrueType* uni = symbol->CreateUnicodeFont();
  EXPECT_TRUE(TPdfFontTestAccess::fIsSymbolFont(*uni));
  // The map holds 'A' only as 0xF041, so finding it under its own code depends on the fallback to
  // 0xF000 + code that the next lines check.
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*uni).IndexOf(u'A'), -1);
  ASSERT_GE(TPdfFontTestAccess::fUsedWideChar(*uni).IndexOf(0xF041), 0);
  const TUsedWide inMap = TPdfFontTestAccess::fUsedWide(
      *uni)[static_cast<size_t>(TPdfFontTestAccess::fUsedWideChar(*uni).IndexOf(0xF041))];
  const int32_t a = symbol->FindOrAddUsedWideChar(u'A');
  EXPECT_EQ(TPdfFontTestAccess::fUsedWide(*symbol)[static_cast<size_t>(a)].Int(), inMap.Int());
  EXPECT_NE(inMap.Glyph, 0);
  // Liberation Sans's A, 1366 of 2048 units: truncated from the advance in the map,
  // rounded by the face's metrics.
  EXPECT_EQ(inMap.Width, 666);
  // 1366 * 1000 / 2048 is 666.99, which truncates to 666 and rounds to 667.
  EXPECT_EQ(symbol->GetAnsiCharWidth("A", 1), 667);  // measured at 0xF041 too
  // The registered code unit stays the character itself.
  EXPECT_EQ(TPdfFontTestAccess::fUsedWideChar(*symbol).Values, std::vector<uint16_t>{u'A'});
  // The face's characters end at 0xF07E, so pi has no glyph under its own code or at an offset of
  // 0xF000, and its entry is empty.
  const int32_t none = symbol->FindOrAddUsedWideChar(u'\u03C0');
  EXPECT_EQ(TPdfFontTestAccess::fUsedWide(*symbol)[static_cast<size_t>(none)].Int(), 0u);
  DrawGlyphs(doc, uni, GlyphHex(symbol, u"ABC"));
  DrawText(doc, symbol, "xyz", 72, 600);
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "symbol.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(ReadFile(path).find("/FontFile2 "), std::string::npos);
  // The text comes back as plain letters and not as codes around 0xF041, because the characters
  // were registered as themselves.
  EXPECT_NE(PdfToText(path).find("ABC"), std::string::npos) << PdfToText(path);
  // The subset keeps the glyphs that the face maps at 0xF000 + code.
  const int32_t subsetLength =
      TPdfFontTestAccess::fFontFile2(*symbol)->Attributes()->PdfNumberByName("Length1")->Value();
  const std::string png = RenderPng(path, 100);
  // A second document with the same drawing and the full font serves as the reference: a glyph
  // missing from the subset would show as a difference between the images.
  TPdfDocument whole;
  whole.AddPage();
  whole.SetEmbeddedTTF(true);
  whole.SetEmbeddedWholeTTF(true);
  TPdfFontTrueType* font = MakeFont(whole, kSymbolFace);
  DrawGlyphs(whole, font->CreateUnicodeFont(), GlyphHex(font, u"ABC"));
  DrawText(whole, font, "xyz", 72, 600);
  const std::string wholePath = SaveToFile(whole, dir, "whole.pdf");
  EXPECT_LT(
      subsetLength * 4,
      TPdfFontTestAccess::fFontFile2(*font)->Attributes()->PdfNumberByName("Length1")->Value());
  EXPECT_TRUE(SamePng(png, RenderPng(wholePath, 100)));
}

TEST(TrueTypeFaces, NonAsciiFaceNameTakesThePostScriptName) {
  REQUIRE_TEST_FONTS();
  TPdfDocument doc;
  doc.AddPage();
  const int32_t index = doc.TrueTypeFontIndexOf(kUmlautFace);
  ASSERT_GE(index, 0);
  // With a null last argument the name is built from the family name: the space and the umlaut are
  // dropped, and the style is appended.
  EXPECT_EQ(doc.PostScriptFontName(index, {pfsBold}, nullptr), "QuilletGrne,Bold");
  REQUIRE_FONT(regular, doc, kUmlautFace);
  EXPECT_EQ(regular->Name(), kUmlautPostScript);
  // The name record replaces the style suffix too.
  REQUIRE_FONT(bold, doc, kUmlautFace, {pfsBold});
  // The file has only a regular face, and its name record is used unchanged, so the regular and
  // the bold font share one name.
  EXPECT_EQ(bold->Name(), kUmlautPostScript);
  DrawText(doc, regular, "Gruene");
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "umlaut.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfFonts(path).find(kUmlautPostScript), std::string::npos);
}

TEST(TrueTypeFaces, FaceInsideACollection) {
  REQUIRE_TEST_FONTS();
  TempDir dir;
  const std::string ttc = ReadFileBytes(TestFonts().pairPath);
  std::string png[2], fontFile[2];
  int32_t length1[2] = {0, 0};
  // Round 0 embeds a subset and round 1 the whole face; the results are kept under the same index
  // for the comparisons after the loop.
  for (int whole = 0; whole < 2; ++whole) {
    TPdfDocument doc;
    doc.AddPage();
    doc.SetEmbeddedTTF(true);
    doc.SetEmbeddedWholeTTF(whole == 1);
    REQUIRE_FONT(bold, doc, kPairFace, {pfsBold});
    ASSERT_TRUE(TPdfFontTestAccess::fHGDI(*bold)->IsCollection());
    // The collection stores regular as face 0 and bold as face 1, so asking for bold must lead to
    // the second face of the same file.
    EXPECT_EQ(TPdfFontTestAccess::fHGDI(*bold)->FaceIndex(), 1);
    EXPECT_EQ(bold->Name(), "QuilletPair,Bold");
    DrawText(doc, bold, "Bold face");
    const std::string path = SaveToFile(doc, dir, whole ? "whole.pdf" : "subset.pdf");
    EXPECT_TRUE(QpdfCheck(path));
    EXPECT_TRUE(
        std::regex_search(PdfFonts(path), std::regex("QuilletPair,Bold +TrueType +WinAnsi +yes")))
        << PdfFonts(path);
    length1[whole] =
        TPdfFontTestAccess::fFontFile2(*bold)->Attributes()->PdfNumberByName("Length1")->Value();
    // Fetches the decoded font program through its object number, which has to happen while this
    // round's document still exists.
    RunCommand("qpdf --show-object=" +
                   std::to_string(TPdfFontTestAccess::fFontFile2(*bold)->ObjectNumber()) +
                   " --filtered-stream-data " + ShellQuote(path),
               &fontFile[whole]);
    png[whole] = RenderPng(path, 100);
  }
  // A single-face subset of the bold face, or the whole bold face taken out of the
  // collection, with every glyph.
  std::string face;
  ASSERT_TRUE(
      ExtractCollectionFace(reinterpret_cast<const uint8_t*>(ttc.data()), ttc.size(), 1, face));
  EXPECT_EQ(length1[1], static_cast<int32_t>(face.size()));
  // Less than two thirds of the collection, so the other face was not embedded along with it.
  EXPECT_LT(length1[1] * 3, static_cast<int32_t>(ttc.size() * 2));
  EXPECT_LT(length1[0] * 8, length1[1]);
  // The program must start with the version of a single TrueType font and not with a collection
  // header. The length is given explicitly because the literal contains zero bytes.
  EXPECT_EQ(fontFile[1].substr(0, 4), std::string("\0\1\0\0", 4));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two complete font files.
  EXPECT_TRUE(fontFile[1] == face);
  // The subset draws the bold face itself: as the bold file embedded on its own does.
  TPdfDocument doc;
  doc.AddPage();
  doc.SetEmbeddedTTF(true);
  doc.SetEmbeddedWholeTTF(true);
  REQUIRE_FONT(liberation, doc, "Liberation Sans", {pfsBold});
  DrawText(doc, liberation, "Bold face");
  const std::string reference = RenderPng(SaveToFile(doc, dir, "reference.pdf"), 100);
  EXPECT_TRUE(SamePng(png[0], reference));
  EXPECT_TRUE(SamePng(png[1], reference));
}

// ---- the document's font operations ----

TEST(TrueTypeDocument, SelectFontIntoDC) {
  TPdfDocument doc;
  REQUIRE_FONT(arial, doc, "Arial");
  REQUIRE_FONT(bold, doc, "Arial", {pfsBold});
  EXPECT_EQ(doc.SelectFontIntoDC(arial), doc.Fonts().DC());
  EXPECT_EQ(doc.Fonts().DC()->Selected(), TPdfFontTestAccess::fHGDI(*arial));
  doc.SelectFontIntoDC(bold);
  EXPECT_EQ(doc.Fonts().DC()->Selected(), TPdfFontTestAccess::fHGDI(*bold));
  // Still null after two selections: it keeps what the first one replaced, and the second did not
  // overwrite it with Arial's handle.
  EXPECT_EQ(doc.Fonts().SelectedBefore(), nullptr);  // what the first selection replaced
  // Frees the fonts, so arial and bold must not be used after this line. The context still exists
  // and must have let go of the handle it had selected.
  doc.NewDoc();  // the fonts go, and the context keeps no handle of theirs
  EXPECT_EQ(doc.Fonts().DC()->Selected(), nullptr);
}

TEST(TrueTypeDocument, ReadFontTable) {
  TPdfDocument doc;
  REQUIRE_FONT(arial, doc, "Arial");
  TMeasureDC* dc = doc.SelectFontIntoDC(arial);
  std::vector<uint16_t> words;
  // A null buffer of length 0 asks for the table's size only.
  const int64_t size = dc->GetFontData(FontTableTag("head"), 0, nullptr, 0);
  ASSERT_EQ(size, 54);
  const uint16_t* read = TPdfFontRegistry::ReadFontTable(dc, FontTableTag("head"), words);
  EXPECT_EQ(read, words.data());
  // 54 / 2 + 1 = 28, one word more than the table fills. The words are in the machine's byte
  // order, so the table's fields can be compared directly: byte offset 12 is word 6, and byte
  // offset 18 is word 9.
  ASSERT_EQ(words.size(), 28u);  // size / 2 + 1
  EXPECT_EQ(words[0], 1);        // version 1.0
  EXPECT_EQ(words[6], 0x5F0F);   // the magic number 0x5F0F3CF5
  EXPECT_EQ(words[7], 0x3CF5);
  EXPECT_EQ(words[9], 2048);  // unitsPerEm
  // An absent table and a null context are both reported as a null pointer, not as an exception.
  EXPECT_EQ(TPdfFontRegistry::ReadFontTable(dc, FontTableTag("zzzz"), words), nullptr);
  EXPECT_EQ(TPdfFontRegistry::ReadFontTable(nullptr, FontTableTag("head"), words), nullptr);
}

TEST(TrueTypeDocument, TtcFontIndex) {
  struct Case {
    const char* name;
    int32_t count;
    bool found;
    int32_t index;
  };
  // The face count takes part in the lookup: "MS UI Gothic" is face 2 in a collection of three and
  // is not found in one of two. Letter case is ignored, for full-width Latin letters too, but a
  // trailing space makes the name unknown.
  const Case cases[] = {
      {"MS Gothic", 3, true, 0},
      {"ms pgothic", 3, true, 1},
      {"MS UI Gothic", 3, true, 2},
      {"MS UI Gothic", 2, false, 0},
      {"Cambria Math", 2, true, 1},
      {"GungsuhChe", 4, true, 3},
      {"DotumChe", 4, true, 3},
      {"MingLiU_HKSCS-ExtB", 3, true, 2},
      {"NSimSun", 2, true, 1},
      {"\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93", 2, true, 1},                           // 新宋体
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D", 2, true, 1},  // ＭＳ Ｐ明朝
      {"\xEF\xBD\x8D\xEF\xBD\x93 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 3, true,
       0},  // ｍｓ ゴシック, the same name in lower case
      {"\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94_HKSCS", 3, true, 2},  // 細明體_HKSCS
      {"Arial", 4, false, 0},
      {"cambria math ", 2, false, 0},
  };
  for (const Case& c : cases) {
    // A value that no row expects, so a lookup that reports success without setting the index
    // fails. The index is not checked when the name is not found.
    int32_t index = -7;
    EXPECT_EQ(TPdfFontRegistry::TtcFontIndex(c.name, index, c.count), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet::test
