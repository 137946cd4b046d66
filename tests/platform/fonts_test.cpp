/*
 * Measures TrueType fonts through a GDI-style device context, cuts subsets out of them and checks
 * the results against fixed widths and the raw font tables. Face describes a font,
 * CreateFontIndirectW or CreateFontFromFile turns the description into a handle, and a TMeasureDC
 * with that handle selected answers the metric and table queries. Damaged files and collections
 * are built in memory from installed fonts, written to a temporary directory and opened again. The
 * expected values depend on particular installed fonts, and a test fails when one it requires is
 * missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/base/codepage.h"
#include "platform/fonts/fontcollection.h"
#include "platform/fonts/fonts.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

// Font files are big-endian. The casts to uint8_t keep a byte of 0x80 or more from being
// sign-extended where char is signed, and at() throws on a read past the end instead of returning
// stray memory.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) << 8 |
                               static_cast<uint8_t>(b.at(at + 1)));
}
int16_t S16(const std::string& b, size_t at) { return static_cast<int16_t>(U16(b, at)); }
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) << 16 | U16(b, at + 2);
}
// Overwrites four bytes in place, high byte first, so 0x7FFFFFF0 is stored as 7F FF FF F0. The
// string must already be long enough, since nothing is appended or checked.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A negative height sets the em size and a positive one the cell height. The default of -1000
// makes an em 1000 units, so widths read directly as thousandths of an em.
LOGFONTW Face(const char* name, int weight = FW_NORMAL, bool italic = false, int height = -1000) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfFaceName = Utf8ToUtf16(name);
  return lf;
}

bool Installed(const char* name) {
  for (const TInstalledFace& f : EnumInstalledFaces())
    if (SameTextAscii16(f.faceName, Utf8ToUtf16(name))) return true;
  return false;
}

// GTEST_FAIL returns from the enclosing function, so this works only where the return type is
// void, as in a test body. A missing font is a failure and not a skipped test.
#define REQUIRE_FACE(name) \
  if (!Installed(name)) GTEST_FAIL() << name << " is not installed"

// The whole table (or file, for tag 0) through the size query and then the read.
std::string Table(TMeasureDC& dc, uint32_t tag) {
  int64_t size = dc.GetFontData(tag, 0, nullptr, 0);
  // A marker rather than an empty string, so that an absent table differs from one of zero length.
  if (size == GDI_ERROR) return "<absent>";
  std::string bytes(static_cast<size_t>(size), '\0');
  EXPECT_EQ(dc.GetFontData(tag, 0, bytes.data(), static_cast<uint32_t>(size)), size);
  return bytes;
}

// Entry 0 belongs to code 32, which is why callers index with code - 32; codes 32 to 255 make 224
// entries.
std::vector<ABC> AnsiABC(TMeasureDC& dc) {
  std::vector<ABC> abc(224);
  EXPECT_TRUE(dc.GetCharABCWidthsA(32, 255, abc.data()));
  return abc;
}
int Width(const std::vector<ABC>& abc, unsigned char code) {
  // The advance is the left bearing, the black box and the right bearing added up. abcB is
  // unsigned, so it is cast before adding; a negative bearing would otherwise wrap around. Codes
  // below 32 have no entry.
  const ABC& x = abc[code - 32];
  return x.abcA + static_cast<int>(x.abcB) + x.abcC;
}

// Two plain font files joined into one TrueType collection.
std::string MakeCollection(const std::vector<std::string>& fonts) {
  // The layout is a 12-byte header with the font count at offset 8, one 4-byte directory offset
  // per font, all the table directories, and then all the table data. With two fonts the first
  // directory starts at 12 + 2 * 4 = 20.
  std::string out = "ttcf";
  out.append("\x00\x01\x00\x00", 4);
  out.append(4, '\0');
  Put32(out, 8, static_cast<uint32_t>(fonts.size()));
  out.append(4 * fonts.size(), '\0');
  // The data starts after every directory, so their sizes are summed before anything is placed.
  // Each directory takes 12 bytes plus 16 per table, with the table count read at offset 4 of the
  // font.
  size_t dataAt = out.size();
  for (const std::string& f : fonts) dataAt += 12 + 16 * U16(f, 4);
  std::string data;
  for (size_t i = 0; i < fonts.size(); i++) {
    const std::string& f = fonts[i];
    Put32(out, 12 + 4 * i, static_cast<uint32_t>(out.size()));
    uint16_t n = U16(f, 4);
    size_t dir = out.size();
    out.append(f, 0, 12 + 16 * n);
    for (uint16_t t = 0; t < n; t++) {
      size_t rec = 12 + 16 * t;
      uint32_t off = U32(f, rec + 8), len = U32(f, rec + 12);
      // Offsets in a collection count from the start of the whole file, so each copied record gets
      // a new one; its tag, checksum and length stay as they were.
      Put32(out, dir + rec + 8, static_cast<uint32_t>(dataAt + data.size()));
      data.append(f, off, len);
      // Pads to the next multiple of four: 10 bytes get 2 more and 12 get none. As dataAt is
      // itself a multiple of four, every table starts aligned.
      data.append((4 - data.size() % 4) % 4, '\0');
    }
  }
  return out + data;
}

TEST(FontFaces, ListHoldsAliasesOnceAndOnlyTrueType) {
  const std::vector<TInstalledFace>& faces = EnumInstalledFaces();
  EXPECT_EQ(&faces, &EnumInstalledFaces());  // enumerated once, shared
  std::set<std::u16string> seen;
  for (const TInstalledFace& f : faces) {
    EXPECT_FALSE(f.faceName.empty());
    EXPECT_EQ(f.fontType, TRUETYPE_FONTTYPE);
    // Names are upper-cased before insertion, so two entries that differ only in ASCII case count
    // as duplicates.
    EXPECT_TRUE(seen.insert(UpperCaseAscii16(f.faceName)).second)
        << "duplicate " << Utf16ToUtf8(f.faceName);
  }
  // The strict comparison demands ascending order without regard to case, and rejects equal
  // neighbours as well.
  for (size_t i = 1; i < faces.size(); i++)
    EXPECT_LT(CompareTextAscii16(faces[i - 1].faceName, faces[i].faceName), 0);
  // CFF and Type 1 families (URW fonts, when installed) never appear.
  EXPECT_FALSE(Installed("Nimbus Sans"));
  EXPECT_FALSE(Installed("C059"));
  if (!Installed("Liberation Sans")) GTEST_FAIL() << "Liberation fonts are not installed";
  EXPECT_TRUE(Installed("Arial"));
  EXPECT_TRUE(Installed("Times New Roman"));
  EXPECT_TRUE(Installed("Courier New"));
  EXPECT_FALSE(Installed("Helvetica"));  // served by a fallback, not metric-compatible by name
}

TEST(FontFaces, ConcurrentUseAgrees) {
  REQUIRE_FACE("Arial");
  // Even threads measure regular text, odd ones bold; names differ only in case.
  std::vector<int> widths(8, -1);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. Results are judged after the joins; a failed call leaves -1 and
  // ends that thread's loop.
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &widths] {
      int width = 0;
      for (int i = 0; i < 50 && width >= 0; i++) {
        // Threads 0 and 1 use "Arial" in regular and bold, threads 2 and 3 do the same with
        // "ARIAL", and 4 to 7 repeat the pattern.
        auto h = CreateFontIndirectW(Face(t % 4 < 2 ? "Arial" : "ARIAL", t % 2 ? FW_BOLD : 0));
        TMeasureDC dc;
        dc.SelectObject(h.get());
        TSize sz;
        ABC abc[10];
        bool ok = dc.GetTextExtentPoint32W(u"Concurrency", 11, sz) &&
                  dc.GetCharABCWidthsA(65, 74, abc) && !EnumInstalledFaces().empty();
        width = ok ? sz.cx : -1;
      }
      widths[t] = width;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(widths[0], 0);
  EXPECT_GT(widths[1], widths[0]);
  // t % 2 picks the reference of the same weight: thread 6 is compared with thread 0 and thread 7
  // with thread 1.
  for (int t = 2; t < 8; t++) EXPECT_EQ(widths[t], widths[t % 2]) << t;
}

TEST(FontFaces, StylesSelectTheServingFiles) {
  REQUIRE_FACE("Liberation Sans");
  // Weight 0 counts as regular and 600 already as bold. The aliases, such as Arial, are expected
  // to open the Liberation file that serves them.
  struct Case {
    const char* name;
    int weight;
    bool italic;
    const char* file;
  } cases[] = {
      {"Arial", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"arial", 0, false, "LiberationSans-Regular.ttf"},
      {"Arial", FW_BOLD, false, "LiberationSans-Bold.ttf"},
      {"Arial", 600, false, "LiberationSans-Bold.ttf"},
      {"Arial", FW_NORMAL, true, "LiberationSans-Italic.ttf"},
      {"Arial", FW_BOLD, true, "LiberationSans-BoldItalic.ttf"},
      {"Times New Roman", FW_BOLD, true, "LiberationSerif-BoldItalic.ttf"},
      {"Times New Roman", FW_NORMAL, false, "LiberationSerif-Regular.ttf"},
      {"Courier New", FW_NORMAL, false, "LiberationMono-Regular.ttf"},
      {"Liberation Sans", FW_BOLD, false, "LiberationSans-Bold.ttf"},
      {"DejaVu Sans", FW_NORMAL, false, "DejaVuSans.ttf"},  // not the condensed or light one
      // No bold oblique among the test fonts: the right weight wins over the slant.
      {"DejaVu Sans", FW_BOLD, true, "DejaVuSans-Bold.ttf"},
      {"DejaVu Sans Mono", FW_BOLD, false, "DejaVuSansMono-Bold.ttf"},
  };
  for (const Case& c : cases) {
    auto h = CreateFontIndirectW(Face(c.name, c.weight, c.italic));
    ASSERT_TRUE(h->IsValid()) << c.name;
    const std::string& path = h->FilePath();
    // Only the part after the last slash is compared, because the font directory differs between
    // systems.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), c.file) << c.name << " " << c.weight;
    EXPECT_FALSE(h->IsCollection());
    EXPECT_EQ(h->FaceIndex(), 0);
    // The handle keeps the name that was asked for, even when a file of another family serves it.
    EXPECT_EQ(h->LogFont().lfFaceName, Utf8ToUtf16(c.name));
  }
  // A family that is not installed still gets a usable TrueType face.
  auto other = CreateFontIndirectW(Face("No Such Family Anywhere", FW_BOLD));
  EXPECT_TRUE(other->IsValid());
  EXPECT_EQ(other->FilePath().substr(other->FilePath().size() - 4), ".ttf");
}

TEST(FontMetrics, WidthsAtManySizesInTurn) {
  // Each size gives its own widths, however the sizes follow one another on one face.
  REQUIRE_FACE("Arial");
  const int heights[] = {-1000, -12, -2000, -7, -500, -33, -9};
  std::vector<std::vector<ABC>> first;
  TMeasureDC dc;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(heights); ++i) {
      // The second round runs through the sizes backwards, so nearly every size follows a
      // different one than before. Anything left over from the previous size would show as a
      // difference from the first round.
      const size_t k = round == 0 ? i : std::size(heights) - 1 - i;
      SCOPED_TRACE(heights[k]);
      auto h = CreateFontIndirectW(Face("Arial", FW_NORMAL, false, heights[k]));
      dc.SelectObject(h.get());
      std::vector<ABC> abc = AnsiABC(dc);
      if (round == 0) {
        // Round 0 goes in array order, so first[k] holds the widths for heights[k].
        first.push_back(abc);
        continue;
      }
      for (int code = 32; code < 256; ++code) {
        EXPECT_EQ(abc[code - 32].abcA, first[k][code - 32].abcA) << code;
        EXPECT_EQ(abc[code - 32].abcB, first[k][code - 32].abcB) << code;
        EXPECT_EQ(abc[code - 32].abcC, first[k][code - 32].abcC) << code;
      }
    }
  }
  // The same glyph at three sizes: 944 at 1000 units, twice that at 2000, and 944 * 12 / 1000 =
  // 11.328, rounded to 11, at 12.
  EXPECT_EQ(Width(first[0], 'W'), 944);
  EXPECT_EQ(Width(first[2], 'W'), 1888);
  EXPECT_EQ(Width(first[1], 'W'), 11);  // 11.3 points
}

TEST(FontMetrics, ArialWidthsMatchThePublishedOnes) {
  REQUIRE_FACE("Arial");
  auto regular = CreateFontIndirectW(Face("Arial"));
  auto bold = CreateFontIndirectW(Face("Arial", FW_BOLD));
  TMeasureDC dc;
  dc.SelectObject(regular.get());
  std::vector<ABC> abc = AnsiABC(dc);
  struct {
    unsigned char code;
    int width;
  } published[] = {{' ', 278}, {'A', 667},  {'a', 556},  {'W', 944}, {'0', 556},
                   {'i', 222}, {0x80, 556}, {0xE9, 556}, {0xFF, 500}};  // euro, eacute, ydieresis
  for (auto p : published) EXPECT_EQ(Width(abc, p.code), p.width) << int(p.code);
  EXPECT_GT(abc['A' - 32].abcB, 600u);  // black box, with small side bearings
  EXPECT_EQ(abc[' ' - 32].abcB, 0u);
  // A code that 1252 leaves unassigned has no glyph: it measures as glyph 0.
  EXPECT_EQ(Width(abc, 0x81), 750);

  // Any sub-range gives the same entries.
  ABC part[3];
  // The output starts at the first code asked for and not at 32, so part[0] is "A" and part[2] is
  // "C".
  ASSERT_TRUE(dc.GetCharABCWidthsA('A', 'C', part));
  EXPECT_EQ(part[0].abcA, abc['A' - 32].abcA);
  EXPECT_EQ(part[2].abcC, abc['C' - 32].abcC);
  // A reversed range and one that runs past 255 are refused as a whole, even though codes 250 to
  // 255 exist.
  EXPECT_FALSE(dc.GetCharABCWidthsA('C', 'A', part));
  EXPECT_FALSE(dc.GetCharABCWidthsA(250, 256, part));

  // The advances alone are the same sums, over any sub-range.
  int32_t widths[224];
  ASSERT_TRUE(dc.GetCharWidth32A(32, 255, widths));
  for (unsigned code = 32; code <= 255; code++)
    EXPECT_EQ(widths[code - 32], Width(abc, static_cast<unsigned char>(code))) << code;
  ASSERT_TRUE(dc.GetCharWidth32A('W', 'W', widths));
  EXPECT_EQ(widths[0], 944);
  EXPECT_FALSE(dc.GetCharWidth32A('C', 'A', widths));
  EXPECT_FALSE(dc.GetCharWidth32A(250, 256, widths));

  TEXTMETRICW tm;
  ASSERT_TRUE(dc.GetTextMetricsW(tm));
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH);  // variable pitch
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_SWISS);
  EXPECT_EQ(tm.tmWeight, FW_NORMAL);
  EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);

  // Selecting the bold face on the same context must replace all that was measured for the regular
  // one: "A" goes from 667 to 722.
  dc.SelectObject(bold.get());
  abc = AnsiABC(dc);
  EXPECT_EQ(Width(abc, 'A'), 722);
  EXPECT_EQ(Width(abc, 'a'), 556);
  ASSERT_TRUE(dc.GetTextMetricsW(tm));
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
}

// The scaled metrics against the raw OS/2, hhea, head and post tables of the same face.
TEST(FontMetrics, FollowTheFontTables) {
  REQUIRE_FACE("Liberation Sans");
  for (bool italic : {false, true}) {
    auto h = CreateFontIndirectW(Face("Liberation Sans", FW_NORMAL, italic));
    TMeasureDC dc;
    dc.SelectObject(h.get());
    std::string head = Table(dc, FontTableTag("head")), os2 = Table(dc, FontTableTag("OS/2"));
    std::string hhea = Table(dc, FontTableTag("hhea")), post = Table(dc, FontTableTag("post"));
    // The last field read below is the two-byte one at offset 76, so the table needs at least 78
    // bytes.
    ASSERT_GE(os2.size(), 78u);
    uint16_t upem = U16(head, 18);
    // Converts design units to the 1000-unit em of Face and rounds to nearest: with 2048 units per
    // em, 1854 becomes 905.27 and then 905.
    auto scaled = [upem](int v) { return static_cast<int>(std::lround(v * 1000.0 / upem)); };
    TEXTMETRICW tm;
    OUTLINETEXTMETRICW otm;
    ASSERT_TRUE(dc.GetTextMetricsW(tm));
    ASSERT_TRUE(dc.GetOutlineTextMetricsW(otm));
    EXPECT_EQ(tm.tmAscent, scaled(U16(os2, 74)));  // usWinAscent
    EXPECT_EQ(tm.tmDescent, scaled(U16(os2, 76)));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // Internal leading is what the cell height exceeds the em by, and the em is 1000 here.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 1000);
    EXPECT_EQ(tm.tmAveCharWidth, scaled(S16(os2, 2)));
    EXPECT_EQ(tm.tmMaxCharWidth, scaled(U16(hhea, 10)));
    EXPECT_EQ(otm.otmTextMetrics.tmAscent, tm.tmAscent);
    EXPECT_EQ(otm.otmEMSquare, upem);
    EXPECT_EQ(otm.otmAscent, scaled(S16(os2, 68)));  // sTypoAscender
    EXPECT_EQ(otm.otmDescent, scaled(S16(os2, 70)));
    EXPECT_LT(otm.otmDescent, 0);
    EXPECT_EQ(otm.otmMacAscent, scaled(S16(hhea, 4)));
    EXPECT_EQ(otm.otmMacDescent, scaled(S16(hhea, 6)));
    EXPECT_EQ(otm.otmrcFontBox.left, scaled(S16(head, 36)));
    EXPECT_EQ(otm.otmrcFontBox.bottom, scaled(S16(head, 38)));
    EXPECT_EQ(otm.otmrcFontBox.right, scaled(S16(head, 40)));
    EXPECT_EQ(otm.otmrcFontBox.top, scaled(S16(head, 42)));
    // The angle is a signed 16.16 fixed-point number of degrees, and GDI reports tenths of a
    // degree. An angle of -12 is stored as 0xFFF40000 and comes out as -120.
    int32_t angle = static_cast<int32_t>(U32(post, 4));
    EXPECT_EQ(otm.otmItalicAngle, static_cast<int>(std::lround(angle * 10.0 / 65536)));
    EXPECT_EQ(otm.otmItalicAngle != 0, italic);
    EXPECT_EQ(tm.tmItalic != 0, italic);
  }
}

TEST(FontMetrics, HeightRules) {
  REQUIRE_FACE("Liberation Sans");
  // Returns the metrics by value, since the font and the context end with the call. ASSERT cannot
  // be used in a lambda that returns a value, hence EXPECT.
  auto em = [](int height) {
    auto h = CreateFontIndirectW(Face("Liberation Sans", FW_NORMAL, false, height));
    TMeasureDC dc;
    dc.SelectObject(h.get());
    TEXTMETRICW tm;
    EXPECT_TRUE(dc.GetTextMetricsW(tm));
    return tm;
  };
  TEXTMETRICW design = em(-2048);  // one logical unit per design unit
  EXPECT_EQ(design.tmAscent, 1854);
  EXPECT_EQ(design.tmDescent, 434);
  // The design cell is 1854 + 434 = 2288 units for an em of 2048, so an em of 1000 needs a cell of
  // 1117.19. The tolerance of 1 allows for rounding.
  TEXTMETRICW cell = em(1117);  // a positive height is the cell: ascent + descent
  EXPECT_NEAR(cell.tmHeight, 1117, 1);
  EXPECT_NEAR(cell.tmHeight - cell.tmInternalLeading, 1000, 1);
  TEXTMETRICW deflt = em(0);
  EXPECT_GT(deflt.tmHeight, 12);
  EXPECT_LT(deflt.tmHeight, 24);
  // INT32_MIN has no positive counterpart in 32 bits, so simply negating it would overflow. It
  // must give the same result as -65536.
  TEXTMETRICW huge = em(INT32_MIN);  // absurd sizes saturate instead of overflowing
  EXPECT_EQ(huge.tmAscent, em(-65536).tmAscent);
}

TEST(FontMetrics, CourierNewIsFixedPitch) {
  REQUIRE_FACE("Courier New");
  auto h = CreateFontIndirectW(Face("Courier New"));
  TMeasureDC dc;
  dc.SelectObject(h.get());
  TEXTMETRICW tm;
  ASSERT_TRUE(dc.GetTextMetricsW(tm));
  // In GDI this bit is set for variable pitch in spite of its name, so a fixed-pitch face has it
  // clear.
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_MODERN);
  std::vector<ABC> abc = AnsiABC(dc);
  // Covers the unassigned codes too, so the missing glyph must have the common width as well.
  for (int code = 32; code <= 255; code++) EXPECT_EQ(Width(abc, code), 600) << code;
}

TEST(FontMetrics, TextExtentIsTheSumOfAdvances) {
  REQUIRE_FACE("Arial");
  auto h = CreateFontIndirectW(Face("Arial"));
  TMeasureDC dc;
  dc.SelectObject(h.get());
  std::vector<ABC> abc = AnsiABC(dc);
  TEXTMETRICW tm;
  ASSERT_TRUE(dc.GetTextMetricsW(tm));
  TSize sz;
  ASSERT_TRUE(dc.GetTextExtentPoint32W(u"Hello", 5, sz));
  EXPECT_EQ(sz.cx, Width(abc, 'H') + Width(abc, 'e') + 2 * Width(abc, 'l') + Width(abc, 'o'));
  EXPECT_EQ(sz.cy, tm.tmHeight);
  ASSERT_TRUE(dc.GetTextExtentPoint32W(u"Hello", 0, sz));
  EXPECT_EQ(sz.cx, 0);
  EXPECT_FALSE(dc.GetTextExtentPoint32W(u"Hello", -1, sz));
  // A surrogate pair is one character (here one missing glyph); a lone surrogate is too.
  int missing = Width(abc, 0x81);
  ASSERT_TRUE(dc.GetTextExtentPoint32W(u"\U0001F600", 2, sz));
  EXPECT_EQ(sz.cx, missing);
  // A high surrogate with no low one after it must not swallow the "A" that follows.
  const char16_t lone[] = {0xD83D, u'A'};
  ASSERT_TRUE(dc.GetTextExtentPoint32W(lone, 2, sz));
  EXPECT_EQ(sz.cx, missing + Width(abc, 'A'));

  uint16_t glyphs[3];
  ASSERT_TRUE(dc.GetGlyphIndicesW(u"A\u20AC\uFFFF", 3, glyphs));
  EXPECT_NE(glyphs[0], 0);
  EXPECT_NE(glyphs[1], 0);
  EXPECT_EQ(glyphs[2], 0);
}

TEST(FontData, TablesAndWholeFile) {
  REQUIRE_FACE("Arial");
  auto h = CreateFontIndirectW(Face("Arial"));
  TMeasureDC dc;
  dc.SelectObject(h.get());
  std::string cmap = Table(dc, FontTableTag("cmap"));
  std::string head = Table(dc, FontTableTag("head"));
  std::string hhea = Table(dc, FontTableTag("hhea"));
  std::string hmtx = Table(dc, FontTableTag("hmtx"));
  std::string name = Table(dc, FontTableTag("name"));
  std::string maxp = Table(dc, FontTableTag("maxp"));
  EXPECT_EQ(U16(cmap, 0), 0);  // cmap version
  EXPECT_GT(U16(cmap, 2), 0);
  EXPECT_EQ(U32(head, 12), 0x5F0F3CF5u);  // magic number
  EXPECT_EQ(U16(head, 18), 2048);
  EXPECT_EQ(U32(hhea, 0), 0x00010000u);
  uint16_t longMetrics = U16(hhea, 34), glyphs = U16(maxp, 4);
  // The first longMetrics glyphs have four bytes each, advance and bearing, and the rest have only
  // a two-byte bearing. Ten glyphs with eight long metrics would take 4 * 8 + 2 * 2 = 36 bytes.
  EXPECT_EQ(hmtx.size(), 4u * longMetrics + 2u * (glyphs - longMetrics));
  EXPECT_EQ(U16(name, 0), 0);  // name table format 0
  EXPECT_EQ(Table(dc, FontTableTag("ZZZZ")), "<absent>");
  EXPECT_EQ(dc.GetFontData(FontTableTag("ttcf"), 0, nullptr, 0), GDI_ERROR);  // plain file

  std::string file = Table(dc, 0);
  EXPECT_EQ(file, ReadFileBytes(h->FilePath()));

  // Offsets and short buffers behave like the size query says.
  uint32_t size = static_cast<uint32_t>(head.size());
  // A size query with an offset returns what is left from there, not the size of the table.
  EXPECT_EQ(dc.GetFontData(FontTableTag("head"), 12, nullptr, 0), size - 12);
  char part[4];
  EXPECT_EQ(dc.GetFontData(FontTableTag("head"), 12, part, 4), 4);
  EXPECT_EQ(std::string(part, 4), head.substr(12, 4));
  std::string tail(16, '\0');
  // A read that asks for more than is left returns the two bytes that exist. An offset exactly at
  // the end is valid and gives 0; one byte further is an error.
  EXPECT_EQ(dc.GetFontData(FontTableTag("head"), size - 2, tail.data(), 16), 2);
  EXPECT_EQ(dc.GetFontData(FontTableTag("head"), size, nullptr, 0), 0);
  EXPECT_EQ(dc.GetFontData(FontTableTag("head"), size + 1, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(dc.GetFontData(0, static_cast<uint32_t>(file.size()) + 1, nullptr, 0), GDI_ERROR);
}

TEST(FontData, NothingSelected) {
  TMeasureDC dc;
  EXPECT_EQ(dc.LogPixelsY(), 96);
  EXPECT_EQ(dc.LogPixelsX(), 96);
  TEXTMETRICW tm;
  OUTLINETEXTMETRICW otm;
  ABC abc[1];
  TSize sz;
  EXPECT_FALSE(dc.GetTextMetricsW(tm));
  EXPECT_FALSE(dc.GetOutlineTextMetricsW(otm));
  EXPECT_FALSE(dc.GetCharABCWidthsA(32, 32, abc));
  EXPECT_FALSE(dc.GetTextExtentPoint32W(u"a", 1, sz));
  EXPECT_EQ(dc.GetFontData(0, 0, nullptr, 0), GDI_ERROR);
  auto a = CreateFontIndirectW(Face("Arial"));
  auto b = CreateFontIndirectW(Face("Arial", FW_BOLD));
  // SelectObject returns the handle selected before, as in GDI, and selecting null empties the
  // context again.
  EXPECT_EQ(dc.SelectObject(a.get()), nullptr);
  EXPECT_EQ(dc.SelectObject(b.get()), a.get());
  EXPECT_EQ(dc.Selected(), b.get());
  EXPECT_EQ(dc.SelectObject(nullptr), b.get());
}

TEST(FontSubset, KeepsTheListedCharactersWithTheirGlyphIds) {
  REQUIRE_FACE("Arial");
  auto h = CreateFontIndirectW(Face("Arial"));
  TMeasureDC dc;
  dc.SelectObject(h.get());
  std::string file = Table(dc, 0);
  const std::u16string keep = u"Helo\u20AC";
  // The character list is made of UTF-16 code units, here one for each character.
  std::vector<uint16_t> list(keep.begin(), keep.end());
  const std::string subset =
      CreateFontPackage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false, 0, list);
  EXPECT_LT(subset.size(), file.size() / 5);

  test::TempDir dir;
  std::string path = test::WriteTempFile(dir, "subset.ttf", subset);
  auto sub = CreateFontFromFile(path, 0, Face("Arial"));
  ASSERT_NE(sub, nullptr);
  TMeasureDC sdc;
  sdc.SelectObject(sub.get());
  // The probe is the kept text plus one character that was left out, so one query shows both that
  // ids are unchanged and that "Z" maps to 0.
  const std::u16string probe = keep + u"Z";
  std::vector<uint16_t> before(probe.size()), after(probe.size());
  ASSERT_TRUE(dc.GetGlyphIndicesW(probe.data(), static_cast<int>(probe.size()), before.data()));
  ASSERT_TRUE(sdc.GetGlyphIndicesW(probe.data(), static_cast<int>(probe.size()), after.data()));
  for (size_t i = 0; i < keep.size(); i++) EXPECT_EQ(after[i], before[i]) << i;
  EXPECT_EQ(after.back(), 0);  // "Z" was not kept
  std::vector<ABC> full = AnsiABC(dc), small = AnsiABC(sdc);
  for (int c : {int('H'), int('e'), int('l'), int('o'), 0x80}) {
    EXPECT_GT(small[c - 32].abcB, 0u) << c;  // the outline is there
    EXPECT_EQ(Width(small, c), Width(full, c)) << c;
  }
  EXPECT_GT(small[0x81 - 32].abcB, 0u);  // glyph 0 keeps its outline
}

TEST(FontSubset, RefusesWhatItCannotSubset) {
  std::vector<uint16_t> keep = {'A'};
  EXPECT_THROW(CreateFontPackage(nullptr, 0, false, 0, keep), EFontSubsetError);
  std::string junk(4096, '\x5A');
  EXPECT_THROW(
      CreateFontPackage(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), false, 0, keep),
      EFontSubsetError);
  REQUIRE_FACE("Arial");
  std::string file = ReadFileBytes(CreateFontIndirectW(Face("Arial"))->FilePath());
  // A plain font file is passed as a collection with face index -1, and both arguments contradict
  // the data.
  EXPECT_THROW(
      CreateFontPackage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), true, -1, keep),
      EFontSubsetError);
  // Every truncation either subsets into something or fails; none crashes.
  for (size_t len : {size_t(12), size_t(300), file.size() / 3, file.size() - 1}) {
    try {
      EXPECT_FALSE(
          CreateFontPackage(reinterpret_cast<const uint8_t*>(file.data()), len, false, 0, keep)
              .empty())
          << len;
    } catch (const EFontSubsetError&) {
    }
  }
}

TEST(FontFile, DamagedFilesFailCleanly) {
  REQUIRE_FACE("Arial");
  std::string file = ReadFileBytes(CreateFontIndirectW(Face("Arial"))->FilePath());
  test::TempDir dir;
  EXPECT_EQ(CreateFontFromFile(dir.File("missing.ttf"), 0, Face("x")), nullptr);
  EXPECT_EQ(CreateFontFromFile(test::WriteTempFile(dir, "empty.ttf", ""), 0, Face("x")), nullptr);
  EXPECT_EQ(
      CreateFontFromFile(test::WriteTempFile(dir, "text.ttf", "not a font at all"), 0, Face("x")),
      nullptr);
  auto whole = CreateFontFromFile(test::WriteTempFile(dir, "whole.ttf", file), 0, Face("x"));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(CreateFontFromFile(dir.File("whole.ttf"), 1, Face("x")), nullptr);  // no face 1

  // Truncated copies, and copies whose table directory points past the end.
  std::vector<std::string> damaged;
  for (size_t len :
       {size_t(12), size_t(100), size_t(400), size_t(5000), file.size() / 2, file.size() - 1})
    damaged.push_back(file.substr(0, len));
  std::string badDir = file;
  // Only the length field of each 16-byte record is changed, at offset 12 within the record; the
  // table offsets stay valid.
  for (uint16_t t = 0; t < U16(file, 4); t++) Put32(badDir, 12 + 16 * t + 12, 0x7FFFFFF0u);
  damaged.push_back(badDir);
  std::string badGlyphs = file;
  // Overwrites every seventh byte from a third of the file onwards, so the table directory at the
  // start stays readable and the damage lies in the table contents.
  for (size_t i = file.size() / 3; i < file.size(); i += 7) badGlyphs[i] = '\xFF';
  damaged.push_back(badGlyphs);

  for (size_t i = 0; i < damaged.size(); i++) {
    std::string path = test::WriteTempFile(dir, "d" + std::to_string(i) + ".ttf", damaged[i]);
    auto h = CreateFontFromFile(path, 0, Face("x"));
    // Refusing a damaged file is as good as opening it. For one that opens, the results of the
    // metric calls are ignored, and what counts is that they return.
    if (!h) continue;
    TMeasureDC dc;
    dc.SelectObject(h.get());
    TEXTMETRICW tm;
    OUTLINETEXTMETRICW otm;
    std::vector<ABC> abc(224);
    TSize sz;
    uint16_t glyphs[5];
    dc.GetTextMetricsW(tm);
    dc.GetOutlineTextMetricsW(otm);
    dc.GetCharABCWidthsA(32, 255, abc.data());
    dc.GetTextExtentPoint32W(u"Hello", 5, sz);
    dc.GetGlyphIndicesW(u"Hello", 5, glyphs);
    for (uint32_t tag : {FontTableTag("cmap"), FontTableTag("head"), FontTableTag("hhea"),
                         FontTableTag("hmtx"), FontTableTag("name"), FontTableTag("glyf")}) {
      int64_t size = dc.GetFontData(tag, 0, nullptr, 0);
      if (size == GDI_ERROR) continue;
      std::string buf(static_cast<size_t>(size), '\0');
      int64_t got = dc.GetFontData(tag, 0, buf.data(), static_cast<uint32_t>(size));
      // The read may fail after a successful size query, but it must not return some other count.
      // A reported size may also never exceed the file itself.
      EXPECT_TRUE(got == size || got == GDI_ERROR) << i << " " << tag;
      EXPECT_LE(size, static_cast<int64_t>(damaged[i].size()));
    }
    EXPECT_EQ(Table(dc, 0), damaged[i]);
  }
  // The first 100 bytes hold no complete face.
  EXPECT_EQ(CreateFontFromFile(dir.File("d1.ttf"), 0, Face("x")), nullptr);
}

TEST(FontFile, FaceInsideACollection) {
  REQUIRE_FACE("Liberation Sans");
  auto regular = CreateFontIndirectW(Face("Liberation Sans"));
  auto bold = CreateFontIndirectW(Face("Liberation Sans", FW_BOLD));
  std::string ttc =
      MakeCollection({ReadFileBytes(regular->FilePath()), ReadFileBytes(bold->FilePath())});
  test::TempDir dir;
  std::string path = test::WriteTempFile(dir, "pair.ttc", ttc);
  auto h = CreateFontFromFile(path, 1, Face("x"));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->IsCollection());
  EXPECT_EQ(h->FaceIndex(), 1);
  TMeasureDC dc, boldDc;
  dc.SelectObject(h.get());
  boldDc.SelectObject(bold.get());
  // Tag 0 has no answer for a face of a collection; the complete file is read under the tag ttcf
  // instead.
  EXPECT_EQ(dc.GetFontData(0, 0, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(Table(dc, FontTableTag("ttcf")), ttc);
  EXPECT_EQ(U32(Table(dc, FontTableTag("ttcf")), 8), 2u);  // number of fonts
  EXPECT_EQ(Table(dc, FontTableTag("head")), Table(boldDc, FontTableTag("head")));
  // 722 is the bold width and the regular face has 667, so this also shows that index 1 was opened
  // and not face 0.
  EXPECT_EQ(Width(AnsiABC(dc), 'A'), 722);

  std::vector<uint16_t> keep = {'A', 'B'};
  std::vector<uint16_t> kept;
  const std::string subset = CreateFontPackage(reinterpret_cast<const uint8_t*>(ttc.data()),
                                               ttc.size(), true, 1, keep, {}, &kept);
  EXPECT_EQ(U32(subset, 0), 0x00010000u);  // a single font, not a collection
  // The glyphs kept: the missing glyph and those of A and B, under their own ids.
  uint16_t ab[2] = {0, 0};
  ASSERT_TRUE(dc.GetGlyphIndicesW(u"AB", 2, ab));
  // The comparison includes the order, so the ids must come back ascending with glyph 0 first.
  EXPECT_EQ(kept, (std::vector<uint16_t>{0, ab[0], ab[1]}));
  auto sub = CreateFontFromFile(test::WriteTempFile(dir, "sub.ttf", subset), 0, Face("x"));
  ASSERT_NE(sub, nullptr);
  TMeasureDC sdc;
  sdc.SelectObject(sub.get());
  std::vector<ABC> abc = AnsiABC(sdc);
  EXPECT_EQ(Width(abc, 'A'), 722);  // the bold face's glyph
  EXPECT_GT(abc['B' - 32].abcB, 0u);
  EXPECT_THROW(
      CreateFontPackage(reinterpret_cast<const uint8_t*>(ttc.data()), ttc.size(), true, 2, keep),
      EFontSubsetError);
}

TEST(FontSubset, FromAHandleAsFromACopyOfItsFile) {
  REQUIRE_FACE("Arial");
  REQUIRE_FACE("Liberation Sans");
  REQUIRE_FACE("Quillet Pair Serif");
  test::TempDir dir;
  const std::string ttc =
      MakeCollection({ReadFileBytes(CreateFontIndirectW(Face("Liberation Sans"))->FilePath()),
                      ReadFileBytes(CreateFontIndirectW(Face("Arial", FW_BOLD))->FilePath())});
  // A plain face, a face of an installed collection, and one of a collection opened from
  // a file; characters, glyph ids (one the face lacks), or both.
  struct Case {
    std::shared_ptr<TFontHandle> face;
    std::u16string keep;
    std::vector<uint16_t> glyphs;
  } cases[] = {
      {CreateFontIndirectW(Face("Arial")), u"Helo\u20AC", {}},
      {CreateFontIndirectW(Face("Arial")), u"", {5, 7, 60000}},
      {CreateFontIndirectW(Face("Quillet Pair Serif")), u"xyz", {3}},
      {CreateFontFromFile(test::WriteTempFile(dir, "pair.ttc", ttc), 1, Face("x")), u"AB", {}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.face, nullptr);
    SCOPED_TRACE(c.face->FilePath());
    const std::vector<uint16_t> keep(c.keep.begin(), c.keep.end());
    const std::string file = ReadFileBytes(c.face->FilePath());
    std::vector<uint16_t> fromCopy, fromHandle;
    const std::string expected =
        CreateFontPackage(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                          c.face->IsCollection(), c.face->FaceIndex(), keep, c.glyphs, &fromCopy);
    // Both overloads must give identical bytes, whether the font comes from an open handle or from
    // a copy of its file with the collection flag and face index passed along.
    EXPECT_EQ(CreateFontPackage(*c.face, keep, c.glyphs, &fromHandle), expected);
    EXPECT_EQ(fromHandle, fromCopy);
    ASSERT_FALSE(fromHandle.empty());
    // Glyph 0 is kept even though no case asks for it.
    EXPECT_EQ(fromHandle.front(), 0);
  }
  // One opened file, one id: handles on an installed face share it, a file opened afresh
  // gets its own.
  const uint64_t id = cases[0].face->FileId();
  EXPECT_EQ(cases[1].face->FileId(), id);
  EXPECT_NE(CreateFontFromFile(cases[0].face->FilePath(), 0, Face("x"))->FileId(), id);
}

TEST(FontCollection, OneFaceExtracted) {
  REQUIRE_FACE("Liberation Sans");
  auto regular = CreateFontIndirectW(Face("Liberation Sans"));
  auto bold = CreateFontIndirectW(Face("Liberation Sans", FW_BOLD));
  const std::string boldFile = ReadFileBytes(bold->FilePath());
  const std::string ttc = MakeCollection({ReadFileBytes(regular->FilePath()), boldFile});
  const auto* data = reinterpret_cast<const uint8_t*>(ttc.data());
  std::string face;
  ASSERT_TRUE(ExtractCollectionFace(data, ttc.size(), 1, face));
  EXPECT_EQ(U32(face, 0), 0x00010000u);
  // Every table of the bold file, in its order, the checksum adjustment aside.
  const uint16_t n = U16(boldFile, 4);
  ASSERT_EQ(U16(face, 4), n);
  uint32_t sum = 0;
  // The checksum adjustment in the head table is chosen so that all 32-bit words of the file add
  // up to this constant, with overflow wrapping. One wrong byte anywhere changes the sum.
  for (size_t i = 0; i + 4 <= face.size(); i += 4) sum += U32(face, i);
  EXPECT_EQ(face.size() % 4, 0u);
  EXPECT_EQ(sum, 0xB1B0AFBAu);  // the whole file checks out
  for (uint16_t t = 0; t < n; ++t) {
    const size_t rec = 12 + 16 * t;
    const std::string tag = boldFile.substr(rec, 4);
    ASSERT_EQ(face.substr(rec, 4), tag);
    std::string want = boldFile.substr(U32(boldFile, rec + 8), U32(boldFile, rec + 12));
    std::string got = face.substr(U32(face, rec + 8), U32(face, rec + 12));
    // Bytes 8 to 11 of head hold the adjustment, which depends on the whole file and so can differ
    // after extraction. They are zeroed on both sides before comparing.
    if (tag == "head") want.replace(8, 4, 4, '\0'), got.replace(8, 4, 4, '\0');
    EXPECT_EQ(got, want) << tag;
    EXPECT_EQ(U32(face, rec + 8) % 4, 0u) << tag;
  }
  test::TempDir dir;
  auto h = CreateFontFromFile(test::WriteTempFile(dir, "bold.ttf", face), 0, Face("x"));
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->IsCollection());
  TMeasureDC dc, boldDc;
  dc.SelectObject(h.get());
  boldDc.SelectObject(bold.get());
  EXPECT_EQ(Table(dc, 0), face);
  EXPECT_EQ(AnsiABC(dc)['A' - 32].abcB, AnsiABC(boldDc)['A' - 32].abcB);
  ASSERT_TRUE(ExtractCollectionFace(data, ttc.size(), 0, face));
  EXPECT_EQ(U16(face, 4), U16(ReadFileBytes(regular->FilePath()), 4));

  // What is not a collection face is refused.
  std::string nested = ttc;
  // Offset 16 of the collection, 12 + 4 * 1, holds where the directory of face 1 starts.
  nested.replace(U32(ttc, 16), 4, "ttcf");  // face 1's directory, marked as a collection
  std::string repeated = ttc;               // every record of face 1 on the same half of the file
  // With every record claiming half the collection, a face of 16 tables would come to eight times
  // its size. Each record is in range by itself, so only a limit on the total can refuse it.
  for (uint16_t t = 0; t < U16(ttc, U32(ttc, 16) + 4); ++t) {
    Put32(repeated, U32(ttc, 16) + 12 + 16 * t + 8, 0);
    Put32(repeated, U32(ttc, 16) + 12 + 16 * t + 12, static_cast<uint32_t>(ttc.size() / 2));
  }
  std::string farTable = ttc;
  Put32(farTable, U32(ttc, 16) + 12 + 12, 0x7FFFFFF0u);  // face 1's first table length
  // The cut at 20 bytes keeps just the header and the two directory offsets. The cut at 20 bytes
  // into face 1's directory keeps its 12-byte header and half of the first record.
  const struct {
    std::string bytes;
    int index;
  } bad[] = {
      {boldFile, 0},                          // a plain font file
      {ttc, 2},                               // no third face
      {ttc, -1},                              //
      {ttc.substr(0, 20), 0},                 // the face's directory lies past the end
      {ttc.substr(0, U32(ttc, 16) + 20), 1},  // its table records too
      {farTable, 1},                          // a table reaching past the end
      {nested, 1},                            // a directory that is no font's
      {repeated, 1},                          // tables many times the collection
  };
  for (const auto& b : bad) {
    // Filled beforehand, so that the check below proves a refusal empties the output and does not
    // merely leave it alone.
    face = "x";
    EXPECT_FALSE(ExtractCollectionFace(reinterpret_cast<const uint8_t*>(b.bytes.data()),
                                       b.bytes.size(), b.index, face))
        << b.bytes.size() << " " << b.index;
    EXPECT_TRUE(face.empty());
  }
  EXPECT_FALSE(ExtractCollectionFace(nullptr, 0, 0, face));
}

TEST(FontFile, InstalledCollectionFace) {
  // The test fonts hold a collection of two faces, each under a family of its own.
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"Quillet Pair Sans", 0}, {"Quillet Pair Serif", 1}};
  // Set by the case with index 0 and compared in the one with index 1, so the cases must stay in
  // this order.
  std::string headOfFirst;
  for (const Case& c : cases) {
    REQUIRE_FACE(c.name);
    auto h = CreateFontIndirectW(Face(c.name));
    ASSERT_TRUE(h->IsValid()) << c.name;
    EXPECT_TRUE(h->IsCollection()) << c.name;
    EXPECT_EQ(h->FaceIndex(), c.index) << c.name;
    TMeasureDC dc;
    dc.SelectObject(h.get());
    EXPECT_EQ(dc.GetFontData(0, 0, nullptr, 0), GDI_ERROR);  // no single file to give
    EXPECT_EQ(Table(dc, FontTableTag("ttcf")), ReadFileBytes(h->FilePath()));
    const std::string head = Table(dc, FontTableTag("head"));
    ASSERT_NE(head, "<absent>");
    // Each face's own tables: the two faces were made from different fonts.
    if (c.index == 0)
      headOfFirst = head;
    else
      EXPECT_NE(head, headOfFirst);
  }
}

// The setting outlives each call, so the first check needs a process in which nothing was set
// before. A pair with a zero or negative part falls back to the default as a whole: after {-5,
// 600} the vertical value is 300 and not 600.
TEST(PrinterResolution, DefaultAndSetting) {
  EXPECT_FALSE(AnyPrinterInstalled());
  EXPECT_EQ(QueryDefaultPrinterResolution().x, 300);
  EXPECT_EQ(QueryDefaultPrinterResolution().y, 300);
  SetPrinterResolution({600, 1200});
  EXPECT_TRUE(AnyPrinterInstalled());
  EXPECT_EQ(QueryDefaultPrinterResolution().x, 600);
  EXPECT_EQ(QueryDefaultPrinterResolution().y, 1200);
  SetPrinterResolution({0, 0});
  EXPECT_FALSE(AnyPrinterInstalled());
  EXPECT_EQ(QueryDefaultPrinterResolution().x, 300);
  SetPrinterResolution({-5, 600});
  EXPECT_EQ(QueryDefaultPrinterResolution().y, 300);
}

// The tables of a font file by tag: where each starts and how long it is.
std::map<std::string, std::pair<size_t, size_t>> Tables(const std::string& font) {
  // Each directory record is 16 bytes, starting at offset 12: tag, checksum, offset and length.
  // Looking up a missing tag with [] gives {0, 0}, which points at the start of the file, so
  // callers should ask only for tables the font has.
  std::map<std::string, std::pair<size_t, size_t>> out;
  for (uint16_t t = 0; t < U16(font, 4); t++)
    out[font.substr(12 + 16 * t, 4)] = {U32(font, 12 + 16 * t + 8), U32(font, 12 + 16 * t + 12)};
  return out;
}

// Each glyph's bytes in glyf, through loca.
std::vector<std::string> Glyphs(const std::string& font) {
  auto t = Tables(font);
  // The field at offset 50 of head tells whether loca holds 4-byte offsets or 2-byte ones.
  const bool longLoca = S16(font, t["head"].first + 50) != 0;
  const size_t count = U16(font, t["maxp"].first + 4), loca = t["loca"].first;
  std::vector<std::string> out;
  for (size_t g = 0; g < count; g++) {
    // Short entries store half the byte offset, so a stored 10 means byte 20. A glyph ends where
    // the next one starts, and loca therefore has one entry more than there are glyphs.
    const size_t from = longLoca ? U32(font, loca + 4 * g) : 2u * U16(font, loca + 2 * g);
    const size_t to = longLoca ? U32(font, loca + 4 * g + 4) : 2u * U16(font, loca + 2 * g + 2);
    out.push_back(font.substr(t["glyf"].first + from, to - from));
  }
  return out;
}

// The name of each glyph in a version 2 post table ("" for one of the standard names).
std::vector<std::string> GlyphNames(const std::string& font) {
  auto t = Tables(font);
  const size_t post = t["post"].first, end = post + t["post"].second;
  if (U32(font, post) != 0x00020000u) return {};
  const size_t count = U16(font, post + 32);
  std::vector<std::string> custom;
  // Custom names are stored one after another, each as a length byte followed by its characters.
  // They start after the 32-byte header, the glyph count and two bytes per glyph.
  for (size_t at = post + 34 + 2 * count; at < end; at += 1 + static_cast<uint8_t>(font[at]))
    custom.push_back(font.substr(at + 1, static_cast<uint8_t>(font[at])));
  std::vector<std::string> out;
  for (size_t g = 0; g < count; g++) {
    const uint16_t index = U16(font, post + 34 + 2 * g);
    // Indexes below 258 mean the standard names and later ones count through the custom list, so
    // 258 is custom[0]. at() throws if an index has no stored name.
    out.push_back(index == 0 ? ".notdef" : index < 258 ? "" : custom.at(index - 258u));
  }
  return out;
}

// The glyph ids a composite glyph's components name.
std::vector<uint16_t> Components(const std::string& glyph) {
  std::vector<uint16_t> out;
  // A negative contour count marks a composite. An empty glyph is shorter than the 10-byte header
  // and has no components.
  if (glyph.size() < 10 || S16(glyph, 0) >= 0) return out;
  for (size_t at = 10;;) {
    const uint16_t flags = U16(glyph, at);
    out.push_back(U16(glyph, at + 2));
    // Flags and glyph id take four bytes, the two arguments four or two depending on bit 0, and
    // the transform two, four or eight bytes or none. Flags of 0x0021 mean word arguments and more
    // to come, so the next component starts 8 bytes on.
    at += 4 + ((flags & 1) ? 4 : 2) +
          ((flags & 8)      ? 2
           : (flags & 0x40) ? 4
           : (flags & 0x80) ? 8
                            : 0);
    if (!(flags & 0x20)) return out;
  }
}

TEST(TrueTypeSubset, KeepsTheGlyphsUnderTheirIdsAndEmptiesTheRest) {
  REQUIRE_FACE("DejaVu Sans");
  auto h = CreateFontIndirectW(Face("DejaVu Sans"));
  const std::string file = ReadFileBytes(h->FilePath());
  // "é" and "ǻ" are composites (the second nests one), glyph 1000 is asked for by id.
  const std::u16string text = u"Ab\u00E9\u01FB";
  std::vector<uint16_t> kept;
  const std::string subset =
      CreateFontPackage(*h, std::vector<uint16_t>(text.begin(), text.end()), {1000, 60000}, &kept);
  EXPECT_LT(subset.size(), file.size() / 4);

  // The directory: sorted, aligned, checksums right; the layout tables gone.
  auto tables = Tables(subset);
  std::string tags;
  for (const auto& [tag, where] : tables) tags += tag + ",";
  EXPECT_EQ(tags, "OS/2,cmap,cvt ,fpgm,glyf,head,hhea,hmtx,loca,maxp,name,post,prep,");
  for (uint16_t t = 0; t < U16(subset, 4); t++) {
    const size_t rec = 12 + 16 * t, at = U32(subset, rec + 8);
    EXPECT_EQ(at % 4, 0u);
    // Checksums cover the table padded to whole words, so the length is rounded up: 54 bytes are
    // read as 56.
    std::string padded = subset.substr(at, (U32(subset, rec + 12) + 3) / 4 * 4);
    // The checksum of head is defined with its adjustment field taken as zero.
    if (subset.substr(rec, 4) == "head") Put32(padded, 8, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < padded.size(); i += 4) sum += U32(padded, i);
    EXPECT_EQ(sum, U32(subset, rec + 4)) << subset.substr(rec, 4);
  }
  EXPECT_EQ(subset.size() % 4, 0u);
  uint32_t whole = 0;
  for (size_t i = 0; i < subset.size(); i += 4) whole += U32(subset, i);
  EXPECT_EQ(whole, 0xB1B0AFBAu);
  // A few glyphs fit the short loca, which the source did not use.
  EXPECT_EQ(S16(subset, tables["head"].first + 50), 0);

  // Kept glyphs byte for byte, every other one empty; components come along.
  const std::vector<std::string> before = Glyphs(file), after = Glyphs(subset);
  ASSERT_EQ(after.size(), before.size());
  uint16_t ids[4];
  TMeasureDC dc;
  dc.SelectObject(h.get());
  ASSERT_TRUE(dc.GetGlyphIndicesW(text.data(), 4, ids));
  // 60000 is left out because the face has no such glyph, and asking for it must do no harm.
  std::set<uint16_t> expected = {0, 1000, ids[0], ids[1], ids[2], ids[3]};
  ASSERT_FALSE(Components(before[ids[2]]).empty());
  int nested = 0;
  // Follows components until nothing new turns up. insert reports whether an id is new, so a glyph
  // shared by several composites is queued once and the loop ends. The list is a copy, so the set
  // can grow meanwhile.
  for (std::vector<uint16_t> todo(expected.begin(), expected.end()); !todo.empty();) {
    const uint16_t g = todo.back();
    todo.pop_back();
    for (const uint16_t c : Components(before[g])) {
      nested += Components(before[c]).empty() ? 0 : 1;
      if (expected.insert(c).second) todo.push_back(c);
    }
  }
  // Makes sure that the chosen text really contains a composite built from another composite;
  // without one the nested case would go untested.
  EXPECT_GT(nested, 0);
  // The set runs in ascending order without repeats, so kept must do the same.
  EXPECT_EQ(kept, std::vector<uint16_t>(expected.begin(), expected.end()));
  for (size_t g = 0; g < before.size(); g++) {
    // Short loca offsets count in steps of two bytes, so a glyph of odd length grows by one. That
    // is why only the first bytes are compared for kept glyphs.
    if (expected.count(static_cast<uint16_t>(g)))
      EXPECT_EQ(after[g].substr(0, before[g].size()), before[g]) << g;  // then a pad byte
    else
      EXPECT_EQ(after[g], "") << g;
  }
  // The hinting tables copied as they are; the metrics and glyph names of the kept
  // glyphs, those of the others zero and ".notdef".
  auto source = Tables(file);
  for (const char* tag : {"OS/2", "cvt ", "fpgm", "hhea", "maxp", "prep"})
    EXPECT_EQ(subset.substr(tables[tag].first, tables[tag].second),
              file.substr(source[tag].first, source[tag].second))
        << tag;
  const std::vector<std::string> namesBefore = GlyphNames(file), namesAfter = GlyphNames(subset);
  ASSERT_EQ(namesAfter.size(), before.size());
  const size_t metrics = U16(file, source["hhea"].first + 34);
  // Glyph 1000 needs a full four-byte entry in hmtx for the loop below to cover it.
  ASSERT_GT(metrics, 1000u);
  for (size_t g = 0; g < metrics; g++) {
    const bool k = expected.count(static_cast<uint16_t>(g)) != 0;
    // hhea is copied unchanged, so both files have the same number of long metrics and glyph g
    // sits at the same place in each hmtx.
    EXPECT_EQ(U32(subset, tables["hmtx"].first + 4 * g),
              k ? U32(file, source["hmtx"].first + 4 * g) : 0u)
        << g;
    EXPECT_EQ(namesAfter[g], k ? namesBefore[g] : ".notdef") << g;
  }
  EXPECT_EQ(namesAfter[ids[3]], "aringacute");
  // The map lists the kept characters alone.
  test::TempDir dir;
  auto sub = CreateFontFromFile(test::WriteTempFile(dir, "sub.ttf", subset), 0, Face("x"));
  ASSERT_NE(sub, nullptr);
  TMeasureDC sdc;
  sdc.SelectObject(sub.get());
  const std::u16string probe = text + u"Bc";
  std::vector<uint16_t> mapped(probe.size());
  ASSERT_TRUE(sdc.GetGlyphIndicesW(probe.data(), static_cast<int>(probe.size()), mapped.data()));
  EXPECT_EQ(mapped, (std::vector<uint16_t>{ids[0], ids[1], ids[2], ids[3], 0, 0}));
}

TEST(TrueTypeSubset, RefusesADamagedFace) {
  REQUIRE_FACE("DejaVu Sans");
  const std::string file = ReadFileBytes(CreateFontIndirectW(Face("DejaVu Sans"))->FilePath());
  auto t = Tables(file);
  const size_t loca = t["loca"].first, glyf = t["glyf"].first;
  const std::vector<std::string> glyphs = Glyphs(file);
  size_t composite = 0;  // the first composite glyph
  while (Components(glyphs[composite]).empty()) composite++;
  // Reads loca as 4-byte offsets, the format this font uses; the damage cases below rely on it
  // too.
  const size_t compositeAt = glyf + U32(file, loca + 4 * composite);
  // Returns where the table's directory record starts, not the table itself; its length field is
  // 12 bytes further on.
  auto record = [&](const char* tag) {
    for (uint16_t i = 0; i < U16(file, 4); i++)
      if (file.substr(12 + 16 * i, 4) == tag) return size_t(12 + 16 * i);
    return size_t(0);
  };
  // Each case changes one thing. Entry 40 of loca set below entry 39 gives glyph 39 a negative
  // length. In the composite, 10 bytes of header and 2 of flags come before the first component's
  // id, so bytes 12 and 13 turn it into 0xFFFF.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"loca going back",
       [&](std::string& f) { Put32(f, loca + 4 * 40, U32(f, loca + 4 * 39) - 2); }},
      {"loca past glyf", [&](std::string& f) { Put32(f, loca + 4 * 40, 0x7FFFFFF0u); }},
      {"loca cut short", [&](std::string& f) { Put32(f, record("loca") + 12, 100); }},
      {"glyf past the end", [&](std::string& f) { Put32(f, record("glyf") + 12, 0x7FFFFFF0u); }},
      {"component past the last glyph",
       [&](std::string& f) { f[compositeAt + 12] = '\xFF', f[compositeAt + 13] = '\xFF'; }},
      {"cmap directory past the end", [&](std::string& f) { Put32(f, record("cmap") + 12, 6); }},
  };
  // Every glyph is asked for, so that the damaged entry or component is certain to be visited; a
  // subset of "A" alone could pass it by.
  std::vector<uint16_t> keep(glyphs.size());
  for (size_t g = 0; g < keep.size(); g++) keep[g] = static_cast<uint16_t>(g);
  for (const Case& c : cases) {
    // Damage goes into a fresh copy, so that cases do not add up.
    std::string damaged = file;
    c.damage(damaged);
    EXPECT_THROW(CreateFontPackage(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(),
                                   false, 0, {u'A'}, keep),
                 EFontSubsetError)
        << c.what;
  }
}

}  // namespace
}  // namespace quillet
