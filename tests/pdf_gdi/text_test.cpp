// Replayed text records: the operators of each positioning mode, alignment, clipping mode
// and rotation, and text read back by a PDF reader.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gditestutil.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfenum_private.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// Bits of the record's options field, with the values of the Win32 ETO_OPAQUE, ETO_GLYPH_INDEX and
// ETO_RTLREADING flags.
constexpr uint32_t kOpaque = 0x2, kGlyphs = 0x10, kRtl = 0x80;

// An extended text-out record with every field given.
struct TextRecord {
  TPoint ref;
  std::u16string text;
  // One advance per character in device units. When it is empty the record carries no advance
  // array, and the replay uses the measured width.
  std::vector<int32_t> dx;
  uint32_t options = 0;
  // The text rectangle, used for opaque fills and for clipping. Left at zero it is empty and does
  // neither.
  TRect rcl{};
  // The record's leading bounds, which matter only to the explicit clipping mode.
  TRect bounds{};
};

void WriteText(TMetafileCanvas& c, const TextRecord& t) {
  const uint32_t n = static_cast<uint32_t>(t.text.size());
  // The fixed part takes 76 bytes: 8 of header, 16 of bounds, 12 of graphics mode and scales, 8 of
  // reference point, 12 of count, offset and options, 16 of rectangle and 4 for the advance
  // offset. Adding a field in front of the text means changing this number.
  const uint32_t offString = 76;
  // Advances start on a 4-byte boundary after the UTF-16 text: 5 characters take 10 bytes, rounded
  // up to 12, so they begin at 88. An offset of 0 marks a record without advances.
  const uint32_t offDx = t.dx.empty() ? 0 : offString + ((2 * n + 3) & ~3u);
  TEmfWriter& w = c.Writer().Begin(EMR_EXTTEXTOUTW);
  w.Rect(t.bounds).U32(1).F32(0).F32(0);
  w.I32(t.ref.x).I32(t.ref.y).U32(n).U32(offString).U32(t.options).Rect(t.rcl).U32(offDx);
  for (const char16_t ch : t.text) w.U16(static_cast<uint16_t>(ch));
  // The padding must match the rounding in offDx, or the advances would be read from the wrong
  // place after an odd number of characters.
  w.Align();
  for (const int32_t d : t.dx) w.I32(d);
}

// A negative height asks for the em size rather than the cell height, so -20 gives 20 units, or 15
// points at 0.75 points per unit. The escapement is in tenths of a degree, 900 being a quarter
// turn anticlockwise.
LOGFONTW Sans(int32_t height = -20, int32_t escapement = 0) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfEscapement = escapement;
  lf.lfFaceName = u"Liberation Sans";
  return lf;
}

// The cases are filled in by position, so the order of the fields matters. The two modes come last
// so that a case may leave them at their defaults.
struct TextCase {
  const char* name;
  std::function<void(TMetafileCanvas&)> draw;
  std::string expected;
  TPdfCanvasRenderMetaFileTextPositioning positioning = tpSetTextJustification;
  TPdfCanvasRenderMetaFileTextClipping clipping = tcClipReference;
};

std::string ReplayText(const TextCase& c, TPdfDocument& doc) {
  // Letter is 792 points high, and every expected y is counted down from that: another paper size
  // would shift them all.
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  // 99 and 101 are the scaling band in percent: a run whose advances come to 100 % of the measured
  // width gets no Tz, one at 110.53 % does.
  doc.Canvas()->RenderMetaFile(Loaded(Record(c.draw)), 1, 0, 0, 0, c.positioning, 99, 101,
                               c.clipping);
  return Body(Content(doc));
}

// "Hi" in black at 15 points, placed at `td`.
std::string HiAt(const std::string& td) {
  return "/F0 15 Tf\n0 0 0 rg\nBT\n" + td + " Td\n(Hi) Tj\nET\n";
}

// "Hi" at its usual place, clipped to the rectangle `re` ("x y w h").
std::string HiClipped(const std::string& re) {
  // The font is selected before q, so it outlives the Q that ends the clip. The colour and the
  // text object sit inside the group.
  return "/F0 15 Tf\nq\n" + re + " re\nh\nW\nn\n0 0 0 rg\nBT\n7.5 771 Td\n(Hi) Tj\nET\nQ\n";
}

TEST(MetafileText, RecordsToOperators) {
  // Liberation Sans at 20 device units is 15 points; "Hi" measures 18.88 units (19),
  // "a b c" 44.48 (44); the ascent is 18 units, the descent 4.
  auto hi = [](std::vector<int32_t> dx, uint32_t align = 0) {
    // Captured by value, because the returned function is stored in the case table and runs after
    // the parameters of hi are gone.
    return [dx, align](TMetafileCanvas& c) {
      c.SetFont(Sans());
      // The values are the Win32 ones: 2 right, 6 centre, 8 bottom, 24 baseline. With a width of
      // 19 units, right alignment starts at 10 - 19 = -9, or -6.75 points, and centring at 10 -
      // 9.5 = 0.5, or 0.375, written as 0.38.
      if (align) c.SetTextAlign(align);
      WriteText(c, {{10, 10}, u"Hi", dx});
    };
  };
  // Device (10, 10) is 7.5 points from the left. The baseline lies an ascent of 18 units below the
  // point, so y is 792 - 28 * 0.75 = 771.
  const std::string kHi = HiAt("7.5 771");
  const std::vector<TextCase> cases = {
      {"no characters, nothing at all",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"", {}});
       },
       ""},
      {"advances equal to the measured width", hi({10, 9}), kHi},
      {"advances 10 % wider scale the run", hi({11, 10}),
       "/F0 15 Tf\n"
       "110.53 Tz\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(Hi) Tj\n"
       "ET\n"
       "100 Tz\n"},
      {"advances inside the band write no scaling", hi({10, 9}), kHi, tpKerningFromAveragePosition},
      {"word spacing spreads the extra advance over the spaces",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"a b c", {10, 10, 10, 10, 8}});
       },
       "/F0 15 Tf\n"
       "1.88 Tw\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(a b c) Tj\n"
       "ET\n"
       "0 Tw\n"},
      {"one text object per character",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         // The first advance places the second character: 10 + 12 = 22 units, or 16.5 points. The
         // last advance has no character after it to move.
         WriteText(c, {{10, 10}, u"Hi", {12, 9}});
       },
       "/F0 15 Tf\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(H) Tj\n"
       "ET\n"
       "BT\n"
       "16.5 771 Td\n"
       "(i) Tj\n"
       "ET\n",
       tpExactTextCharacterPositining},
      {"exact positions without advances fall back to the measured width",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"Hi", {}});
       },
       kHi, tpExactTextCharacterPositining},
      {"centred", hi({10, 9}, 6), HiAt("0.38 771")},
      {"right", hi({10, 9}, 2), HiAt("-6.75 771")},
      {"baseline", hi({10, 9}, 24), HiAt("7.5 784.5")},
      {"bottom", hi({10, 9}, 8), HiAt("7.5 787.5")},
      {"update-current-position starts at the position and moves it",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.SetTextAlign(1);
         c.MoveTo(100, 100);
         // With alignment bit 1 the record's own (10, 10) is ignored. The first run starts at 100
         // units, or 75 points, and its advances of 19 move the position to 119, or 89.25 points,
         // where the second begins.
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       "/F0 15 Tf\n"
       "0 0 0 rg\n"
       "BT\n"
       "75 703.5 Td\n"
       "(Hi) Tj\n"
       "ET\n"
       "BT\n"
       "89.25 703.5 Td\n"
       "(Hi) Tj\n"
       "ET\n"},
      {"rotated by the escapement: a text matrix, never scaled",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans(-20, 900));
         // These advances would scale an upright run to 110.53 %, but no Tz is expected here. Text
         // running up the page has its baseline to the right of the point, at 75 + 13.5 = 88.5.
         WriteText(c, {{100, 100}, u"Hi", {11, 10}});
       },
       "/F0 15 Tf\n"
       "0 0 0 rg\n"
       "BT\n"
       "0 1 -1 0 88.5 717 Tm\n"
       "(Hi) Tj\n"
       "ET\n"},
      {"a flipping world transform: the text still hangs upright below its point",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         // Maps y to 200 - y, so the point lands at 190 units, or 649.5 points. The ascent is
         // still taken downwards on the page, which gives 636.
         c.SetWorldTransform({1, 0, 0, -1, 0, 200});
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       HiAt("7.5 636")},
      {"baseline alignment puts the baseline on the reference point",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.SetTextAlign(24);
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       HiAt("7.5 784.5")},
      {"bottom alignment lifts the baseline by the descent",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.SetTextAlign(8);
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       HiAt("7.5 787.5")},
      {"y upwards by the window: top-aligned text still hangs below its point",
       [](TMetafileCanvas& c) {
         // Mode 8 is MM_ANISOTROPIC, which lets window and viewport extents be set freely. The
         // negative window height turns logical y = -10 into device y = 10 at unchanged size,
         // hence the same result as the plain case.
         c.SetMapMode(8);
         c.SetWindowExt(100, -100);
         c.SetViewportExt(100, 100);
         c.SetFont(Sans());
         WriteText(c, {{10, -10}, u"Hi", {10, 9}});
       },
       kHi},
      {"y upwards by the window: the escapement turns the other way on the page",
       [](TMetafileCanvas& c) {
         c.SetMapMode(8);
         c.SetWindowExt(100, -100);
         c.SetViewportExt(100, 100);
         c.SetFont(Sans(-20, 900));
         // The point is again device (100, 100), but the text now runs down the page, so its
         // baseline lies to the left: 75 - 13.5 = 61.5.
         WriteText(c, {{100, -100}, u"Hi", {11, 10}});
       },
       "/F0 15 Tf\n"
       "0 0 0 rg\n"
       "BT\n"
       "0 -1 1 0 61.5 717 Tm\n"
       "(Hi) Tj\n"
       "ET\n"},
      {"a text rectangle clips with the reference mode",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         // Rectangles lose one unit at the right and bottom: 40 by 30 becomes 39 by 29, or 29.25
         // by 21.75 points, with its lower edge at 792 - 21.75 = 770.25.
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, 0, {0, 0, 40, 30}});
       },
       HiClipped("0 770.25 29.25 21.75")},
      {"never clip",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, 0, {0, 0, 40, 30}});
       },
       kHi, tpSetTextJustification, tcNeverClip},
      {"explicit clipping takes the bounds without a text rectangle",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, 0, {}, {8, 8, 20, 20}});
       },
       HiClipped("6 777.75 8.25 8.25"), tpSetTextJustification, tcClipExplicit},
      {"the reference mode ignores the bounds",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, 0, {}, {8, 8, 20, 20}});
       },
       kHi},
      {"always clip takes the clip region, inside the clip group of the drawing",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.Writer().Begin(EMR_EXTSELECTCLIPRGN).U32(0).U32(5);  // RGN_COPY: the whole picture
         // 100 by 50 units give 74.25 by 36.75 points. The rectangle is expected twice, once for
         // the drawing's own clip and once around the text.
         c.IntersectClipRect({0, 0, 100, 50});
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       "q\n0 755.25 74.25 36.75 re\nW\nn\n" + HiClipped("0 755.25 74.25 36.75") + "Q\n",
       tpSetTextJustification, tcAlwaysClip},
      {"an opaque background mode in the brush colour fills the text's box",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         // Colours are stored as 0x00BBGGRR, so 0x00FFFF is yellow and comes out as 1 1 0.
         c.SetBrush({BS_SOLID, 0x00FFFF, 0});
         c.SetBkMode(2);
         c.SetBkColor(0x00FFFF);
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       "/F0 15 Tf\n"
       "1 1 0 rg\n"
       "7.5 770.25 13.5 14.25 re\n"
       "f\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(Hi) Tj\n"
       "ET\n"},
      {"the opaque option with an empty text rectangle fills nothing",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.SetBrush({BS_SOLID, 0x000000, 0});
         // Left equals right, so the rectangle is empty. It must not clip either, although the
         // default reference mode is in force.
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, kOpaque, {5, 5, 5, 5}});
       },
       kHi},
      {"the opaque option fills its text rectangle in the background colour, not the brush's",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         c.SetBrush({BS_SOLID, 0x00FFFF, 0});
         c.SetBkColor(0xFFFF00);
         WriteText(c, {{10, 10}, u"Hi", {10, 9}, kOpaque, {0, 0, 40, 30}});
       },
       "/F0 15 Tf\n"
       "0 1 1 rg\n"
       "0 770.25 29.25 21.75 re\n"
       "f\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(Hi) Tj\n"
       "ET\n",
       tpSetTextJustification, tcNeverClip},
      {"the opaque option without text fills its rectangle, white unless a colour is set",
       [](TMetafileCanvas& c) {
         WriteText(c, {{10, 10}, u"", {}, kOpaque, {0, 0, 40, 30}});
         c.SetBkColor(0x0000FF);
         WriteText(c, {{0, 0}, u"", {}, kOpaque, {40, 0, 80, 30}});
         // Without the opaque option an empty text draws nothing, so the expected output ends
         // after the second rectangle.
         WriteText(c, {{0, 0}, u"", {}, 0, {80, 0, 120, 30}});
       },
       "1 1 1 rg\n"
       "0 770.25 29.25 21.75 re\n"
       "f\n"
       "1 0 0 rg\n"
       "30 770.25 29.25 21.75 re\n"
       "f\n"},
      {"underline and strike-out in the text colour",
       [](TMetafileCanvas& c) {
         LOGFONTW lf = Sans();
         // Both lines span the advances, 19 units or 14.25 points, from 7.5 to 21.75. Stroke
         // colour and line width are put back after each line.
         lf.lfUnderline = lf.lfStrikeOut = 1;
         c.SetFont(lf);
         c.SetTextColor(0x0000FF);
         WriteText(c, {{10, 10}, u"Hi", {10, 9}});
       },
       "/F0 15 Tf\n"
       "1 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "(Hi) Tj\n"
       "ET\n"
       "1 0 0 RG\n"
       "[] 0 d\n"
       "1 J\n"
       "1 w\n"
       "7.5 769.13 m\n"
       "21.75 769.13 l\n"
       "S\n"
       "0 0 0 RG\n"
       "0.75 w\n"
       "1 0 0 RG\n"
       "1 w\n"
       "7.5 776 m\n"
       "21.75 776 l\n"
       "S\n"
       "0 0 0 RG\n"
       "0.75 w\n"},
      {"glyph ids through the glyph writer, never scaled",
       [](TMetafileCanvas& c) {
         c.SetFont(Sans());
         // The two values are glyph ids, not characters, and come out as the hex string 002B004C
         // in a second font. Advances of 60 units against a measured 19 would demand heavy scaling
         // if they were applied.
         WriteText(c, {{10, 10}, u"\x2B\x4C", {30, 30}, kGlyphs});
       },
       "/F0 15 Tf\n"
       "0 0 0 rg\n"
       "BT\n"
       "7.5 771 Td\n"
       "/F1 15 Tf\n"
       "<002B004C> Tj\n"
       "ET\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per case keeps fonts and graphics state from carrying over; the expected
    // strings count on the first font being named /F0.
    TPdfDocument doc;
    EXPECT_EQ(ReplayText(c, doc), c.expected);
  }
}

TEST(MetafileText, RightToLeftReadingReachesTheShapingPath) {
  // Both values are tried with the same Hebrew text, so only the option bit can account for the
  // difference.
  for (const bool rtl : {false, true}) {
    TPdfDocument doc;
    ReplayInto(doc, Record([rtl](TMetafileCanvas& c) {
                 c.SetFont(Sans());
                 WriteText(c, {{10, 10}, u"\u05E9\u05DC\u05D5\u05DD", {}, rtl ? kRtl : 0});
               }));
    EXPECT_EQ(doc.Canvas()->RightToLeftText(), rtl);
  }
}

TEST(MetafileText, AnsiRecordsAreReadInTheCodePage) {
  TPdfDocument doc;
  ReplayInto(doc, Record([](TMetafileCanvas& c) {
               c.SetFont(Sans());
               // "Caf\xE9" in Windows-1252, no advances.
               TEmfWriter& w = c.Writer().Begin(EMR_EXTTEXTOUTA);
               w.Rect({}).U32(1).F32(0).F32(0);
               // The count is in bytes for 8-bit text. The four bytes already end on a 4-byte
               // boundary, so no padding follows them.
               w.I32(10).I32(10).U32(4).U32(76).U32(0).Rect({}).U32(0);
               w.Raw("Caf\xE9");
             }));
  EXPECT_NE(Content(doc).find("(Caf\xE9) Tj"), std::string::npos) << Content(doc);
}

// What a reader extracts is what was recorded, through the WinAnsi and the Unicode paths.
TEST(MetafileText, ReadersExtractTheRecordedText) {
  TempDir dir;
  const std::vector<std::u16string> lines = {u"Fa\u00E7ade na\u00EFve \u00C6r\u00F8sk\u00F8bing",
                                             u"\u0391\u03B8\u03AE\u03BD\u03B1",
                                             u"\u041C\u043E\u0441\u043A\u0432\u0430"};
  TPdfDocumentGDI doc;
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  TMetafileCanvas& m = *doc.VCLCanvas();
  LOGFONTW lf = Sans(-24);
  lf.lfFaceName = u"Arial";  // served by its metric-compatible face
  m.SetFont(lf);
  for (size_t i = 0; i < lines.size(); ++i)
    m.TextOut(50, 50 + 40 * static_cast<int32_t>(i), lines[i]);
  const std::string pdf = dir.File("text.pdf");
  {
    // The inner scope destroys the stream before the external tools open the file.
    TFileStream out(pdf, TFileStream::Mode::fmCreate);
    doc.SaveToStream(&out);
  }
  // An assertion rather than an expectation, since text taken from a malformed file would prove
  // nothing.
  ASSERT_TRUE(QpdfCheck(pdf));
  std::string expected;
  for (const std::u16string& line : lines) expected += Utf16ToUtf8(line) + "\n";
  // The loop below strips every trailing newline as well, so the comparison adds one back to match
  // the last expected line.
  std::string text = PdfToText(pdf);
  // pdftotext ends the page with a form feed.
  while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
  EXPECT_EQ(text + "\n", expected);
  // Greek and Cyrillic went through the Unicode writer's glyph font.
  EXPECT_NE(PdfFonts(pdf).find("Identity-H"), std::string::npos) << PdfFonts(pdf);
}

// The short text-out record draws as the extended record it abbreviates: 16-bit text with
// its bounds, and 8-bit text without.
TEST(MetafileText, SmallTextOutIsTheExtendedRecord) {
  // The name and the expected text are left empty because ReplayText reads neither; positioning
  // and clipping keep their defaults.
  auto replay = [](const std::function<void(TMetafileCanvas&)>& draw) {
    TPdfDocument doc;
    return ReplayText({"", draw, ""}, doc);
  };
  // As an extended record without advances: the measured width, no scaling.
  const std::string extended = HiAt("7.5 771");
  EXPECT_EQ(replay([](TMetafileCanvas& c) {
              c.SetFont(Sans());
              c.Writer().Begin(EMR_SMALLTEXTOUT).I32(10).I32(10).U32(2).U32(0).U32(1).F32(0).F32(0);
              // With options 0 the bounds come between the fixed fields and the text, which is
              // 16-bit.
              c.Writer().Rect({}).U16('H').U16('i');
            }),
            extended);
  EXPECT_EQ(
      replay([](TMetafileCanvas& c) {
        c.SetFont(Sans());
        // 0x300 joins the Win32 bits 0x100, no bounds, and 0x200, 8-bit characters, so the text
        // follows the scales directly. Its two bytes need padding to a 4-byte boundary.
        c.Writer().Begin(EMR_SMALLTEXTOUT).I32(10).I32(10).U32(2).U32(0x300).U32(1).F32(0).F32(0);
        c.Writer().Raw("Hi").Align();
      }),
      extended);
}

}  // namespace
}  // namespace quillet::test
