#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfttf_private.h"
#include "sfnt.h"

namespace quillet::test {
namespace {

std::string Head(uint16_t unitsPerEm) {
  std::string t(54, '\0');
  t[18] = static_cast<char>(unitsPerEm >> 8);
  t[19] = static_cast<char>(unitsPerEm & 0xFF);
  return t;
}

std::string Hhea(uint16_t numberOfHMetrics) {
  std::string t(36, '\0');
  t[34] = static_cast<char>(numberOfHMetrics >> 8);
  t[35] = static_cast<char>(numberOfHMetrics & 0xFF);
  return t;
}

std::string Hmtx(const std::vector<uint16_t>& advances) {
  std::string t;
  for (const uint16_t a : advances) {
    Put16(t, a);
    Put16(t, 0);
  }
  return t;
}

// Tables given as bytes; an absent table is the empty word array.
TPdfTTF Parse(const std::string& cmap, const std::string& head = Head(1000),
              const std::string& hhea = Hhea(3),
              const std::string& hmtx = Hmtx({100, 200, 300, 400}), bool fixed = false) {
  auto words = [](const std::string& t) {
    return t.empty() ? std::vector<uint16_t>() : SwapWords(t);
  };
  return TPdfTTF(words(cmap), words(head), words(hhea), words(hmtx), fixed);
}

struct TEntry {
  uint16_t code, glyph, width;
  bool operator==(const TEntry& o) const {
    return code == o.code && glyph == o.glyph && width == o.width;
  }
};
std::ostream& operator<<(std::ostream& os, const TEntry& e) {
  return os << "{" << e.code << "," << e.glyph << "," << e.width << "}";
}

std::vector<TEntry> Entries(const TPdfTTF& t) {
  std::vector<TEntry> out;
  for (size_t i = 0; i < t.Entries().size(); i++)
    out.push_back({t.Chars().Values[i], t.Entries()[i].Glyph, t.Entries()[i].Width});
  return out;
}

// A cmap header with the given encoding records (platform, encoding, offset), followed
// by `subtables` (the offsets count from the table start).
std::string CmapWith(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& records,
                     const std::string& subtables) {
  std::string t;
  Put16(t, 0);
  Put16(t, static_cast<uint32_t>(records.size()));
  for (const auto& [p, e, o] : records) {
    Put16(t, p);
    Put16(t, e);
    Put32(t, o);
  }
  return t + subtables;
}

// A format 4 subtable from raw segment arrays and a glyph index array.
std::string Format4(const std::vector<uint16_t>& end, const std::vector<uint16_t>& start,
                    const std::vector<uint16_t>& delta, const std::vector<uint16_t>& range,
                    const std::vector<uint16_t>& glyphIds = {}) {
  std::string s;
  Put16(s, 4);
  Put16(s, static_cast<uint32_t>(16 + 8 * end.size() + 2 * glyphIds.size()));
  Put16(s, 0);
  Put16(s, static_cast<uint32_t>(2 * end.size()));
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, 0);
  for (const uint16_t v : end) Put16(s, v);
  Put16(s, 0);
  for (const uint16_t v : start) Put16(s, v);
  for (const uint16_t v : delta) Put16(s, v);
  for (const uint16_t v : range) Put16(s, v);
  for (const uint16_t v : glyphIds) Put16(s, v);
  return s;
}

TEST(TtfTables, Format4MapWidthsAndTerminator) {
  const TPdfTTF t = Parse(Format4Cmap(1, {{'A', 1}, {'B', 2}, {'C', 5}}));
  EXPECT_FALSE(t.IsSymbol());
  // Glyph 5 is past numberOfHMetrics (3): it takes the last long metric's advance.
  EXPECT_EQ(Entries(t),
            (std::vector<TEntry>{{'A', 1, 200}, {'B', 2, 300}, {'C', 5, 300}, {0xFFFF, 0, 0}}));
  // Advances scale to 1000 units per em, truncated.
  const TPdfTTF scaled = Parse(Format4Cmap(1, {{'A', 1}}), Head(2048), Hhea(2), Hmtx({0, 1366}));
  EXPECT_EQ(scaled.Entries()[0].Width, 666);
}

TEST(TtfTables, FixedPitchAndTinyEm) {
  const TPdfTTF fixed =
      Parse(Format4Cmap(1, {{'A', 1}, {'B', 2}}), Head(1000), Hhea(3), Hmtx({600, 7, 8}), true);
  for (const TUsedWide& e : fixed.Entries()) EXPECT_EQ(e.Width, 600);  // glyph 0 too
  const TPdfTTF tiny = Parse(Format4Cmap(1, {{'A', 1}}), Head(15));
  EXPECT_EQ(tiny.Entries().at(0).Glyph, 1);
  EXPECT_EQ(tiny.Entries().at(0).Width, 0);
  // Huge advances at a small em stay inside 16 bits.
  const TPdfTTF wide = Parse(Format4Cmap(1, {{'A', 1}}), Head(16), Hhea(2), Hmtx({0, 65535}));
  EXPECT_EQ(wide.Entries().at(0).Width, 65535);
  // No long metrics at all: no widths.
  const TPdfTTF none = Parse(Format4Cmap(1, {{'A', 1}}), Head(1000), Hhea(0));
  EXPECT_EQ(none.Entries().at(0).Width, 0);
  // numberOfHMetrics beyond the table is cut to what the table holds.
  const TPdfTTF cut = Parse(Format4Cmap(1, {{'A', 3}}), Head(1000), Hhea(500), Hmtx({10, 20}));
  EXPECT_EQ(cut.Entries().at(0).Width, 20);
}

TEST(TtfTables, SubtableChoice) {
  const std::string sub = Format4({'A', 0xFFFF}, {'A', 0xFFFF}, {1, 1}, {0, 0});
  struct Case {
    const char* what;
    std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> records;
    bool symbol;
    size_t entries;
  };
  const uint32_t one = 4 + 8, two = 4 + 16, three = 4 + 24;
  const Case cases[] = {
      {"unicode", {{3, 1, one}}, false, 2},
      {"symbol only", {{3, 0, one}}, true, 2},
      {"symbol then unicode", {{3, 0, two}, {3, 1, two}}, false, 2},
      {"unicode ends the scan", {{3, 1, two}, {3, 0, 1000}}, false, 2},
      {"mac only", {{1, 0, one}}, false, 0},
      {"other platforms skipped", {{0, 3, 9999}, {1, 0, 7}, {3, 1, three}}, false, 2},
      {"odd offset", {{3, 1, one + 1}}, false, 0},
      {"zero offset", {{3, 1, 0}}, false, 0},
      {"offset past the end", {{3, 1, 100000}}, false, 0},
      {"symbol with a bad offset", {{3, 0, 3}}, true, 0},
  };
  for (const Case& c : cases) {
    const TPdfTTF t = Parse(CmapWith(c.records, sub));
    EXPECT_EQ(t.IsSymbol(), c.symbol) << c.what;
    EXPECT_EQ(t.Entries().size(), c.entries) << c.what;
    EXPECT_EQ(t.Chars().Count(), static_cast<int32_t>(c.entries)) << c.what;
  }
  // Not format 4.
  std::string format6 = sub;
  format6[1] = 6;
  EXPECT_TRUE(Parse(CmapWith({{3, 1, one}}, format6)).Entries().empty());
  // An odd segCountX2 and an absurd one that the table does not hold.
  for (const uint16_t segX2 : {3, 0xFFFE}) {
    std::string bad = sub;
    bad[6] = static_cast<char>(segX2 >> 8);
    bad[7] = static_cast<char>(segX2 & 0xFF);
    EXPECT_TRUE(Parse(CmapWith({{3, 1, one}}, bad)).Entries().empty()) << segX2;
  }
}

TEST(TtfTables, MissingTablesLeaveTheMapEmpty) {
  const std::string cmap = Format4Cmap(0, {{0xF041, 1}});
  for (int missing = 0; missing < 3; missing++) {
    const TPdfTTF t = Parse(cmap, missing == 0 ? "" : Head(1000), missing == 1 ? "" : Hhea(3),
                            missing == 2 ? "" : Hmtx({1, 2, 3}));
    EXPECT_TRUE(t.Entries().empty()) << missing;
    EXPECT_TRUE(t.IsSymbol()) << missing;  // the cmap was still read
  }
  EXPECT_TRUE(Parse("").Entries().empty());
  EXPECT_TRUE(Parse("\x00").Entries().empty());
}

TEST(TtfTables, GlyphIndexArray) {
  // One segment 'a'..'d' through the glyph index array, with idDelta 1 on non-zero ids;
  // one segment whose idRangeOffset points past the table; then 0xFFFF.
  const std::string sub =
      Format4({'d', 'z', 0xFFFF}, {'a', 'x', 0xFFFF}, {1, 0, 1}, {6, 60000, 0}, {10, 0, 65535, 12});
  const TPdfTTF t = Parse(CmapWith({{3, 1, 12}}, sub));
  EXPECT_EQ(Entries(t), (std::vector<TEntry>{{'a', 11, 300},
                                             {'b', 0, 0},
                                             {'c', 0, 0},  // 65535 + 1 wraps to glyph 0
                                             {'d', 13, 300},
                                             {'x', 0, 0},
                                             {'y', 0, 0},
                                             {'z', 0, 0},
                                             {0xFFFF, 0, 0}}));
}

TEST(TtfTables, OverlappingAndReversedSegments) {
  // The first segment that holds a code gives its glyph; a reversed segment is skipped;
  // the map stays ascending and without duplicates.
  const std::string sub = Format4({'C', 'E', 'A', 'B', 0xFFFF}, {'A', 'B', 'D', 'B', 0xFFFF},
                                  {10, 20, 30, 40, 1}, {0, 0, 0, 0, 0});
  const TPdfTTF t = Parse(CmapWith({{3, 1, 12}}, sub));
  std::vector<uint16_t> codes, glyphs;
  for (const TEntry& e : Entries(t)) {
    codes.push_back(e.code);
    glyphs.push_back(e.glyph);
  }
  EXPECT_EQ(codes, (std::vector<uint16_t>{'A', 'B', 'C', 'D', 'E', 0xFFFF}));
  EXPECT_EQ(glyphs, (std::vector<uint16_t>{'A' + 10, 'B' + 10, 'C' + 10, 'D' + 20, 'E' + 20, 0}));
}

TEST(TtfTables, ManySegmentsCoveringEverything) {
  // 8000 segments, each the whole code range: the work stays bounded by the codes.
  const size_t n = 8000;
  const std::string sub = Format4(std::vector<uint16_t>(n, 0xFFFF), std::vector<uint16_t>(n, 0),
                                  std::vector<uint16_t>(n, 1), std::vector<uint16_t>(n, 0));
  const TPdfTTF t = Parse(CmapWith({{3, 1, 12}}, sub));
  ASSERT_EQ(t.Entries().size(), 65536u);
  EXPECT_EQ(t.Entries()[41].Glyph, 42);
  EXPECT_EQ(t.Entries()[65535].Glyph, 0);
}

TEST(TtfTables, TruncatedTablesNeverReadPastTheEnd) {
  const std::string cmap = CmapWith({{3, 1, 12}}, Format4({'d', 'z', 0xFFFF}, {'a', 'x', 0xFFFF},
                                                          {1, 0, 1}, {6, 0, 0}, {10, 0, 5, 12}));
  const std::string head = Head(1000), hhea = Hhea(3), hmtx = Hmtx({1, 2, 3});
  const size_t full = Parse(cmap).Entries().size();
  for (size_t n = 0; n <= cmap.size(); n++) {
    const TPdfTTF t = Parse(cmap.substr(0, n));
    EXPECT_TRUE(t.Entries().empty() || t.Entries().size() == full) << n;
  }
  for (size_t n = 0; n <= hmtx.size(); n++) Parse(cmap, head, hhea, hmtx.substr(0, n));
  for (size_t n = 0; n <= hhea.size(); n++) Parse(cmap, head, hhea.substr(0, n), hmtx);
  for (size_t n = 0; n <= head.size(); n++) Parse(cmap, head.substr(0, n), hhea, hmtx);
}

TEST(TtfTables, SwapWords) {
  EXPECT_EQ(SwapWords(""), std::vector<uint16_t>{0});
  EXPECT_EQ(SwapWords(std::string("\x12\x34\x56\x78", 4)),
            (std::vector<uint16_t>{0x1234, 0x5678, 0}));
  EXPECT_EQ(SwapWords(std::string("\x12\x34\x56", 3)), (std::vector<uint16_t>{0x1234, 0x5600}));
}

// ---- the name table ----

bool PsName(const std::string& table, std::u16string& out) {
  return TtfPostScriptName(SwapWords(table), table.size(), out);
}

TEST(TtfNameTable, PostScriptName) {
  std::u16string name;
  ASSERT_TRUE(PsName(NameTable(u"Family", u"Bold", u"Family-Bold"), name));
  EXPECT_EQ(name, u"Family-Bold");
  // The string at an odd offset of the storage.
  std::string odd;
  Put16(odd, 0);
  Put16(odd, 1);
  Put16(odd, 6 + 12);
  for (const uint16_t v : {3, 1, 1033, 6, 6, 1}) Put16(odd, v);
  odd += 'x';
  for (const char16_t c : std::u16string(u"P\u00FCS")) Put16(odd, c);
  ASSERT_TRUE(PsName(odd, name));
  EXPECT_EQ(name, u"P\u00FCS");
  // Only platform 3, encoding 1, language 1033 counts.
  for (const uint16_t field : {0, 1, 2}) {
    std::string other = odd;
    other[6 + 2 * field + 1] ^= 0x40;
    EXPECT_FALSE(PsName(other, name)) << field;
  }
  std::string format1 = NameTable(u"F", u"R", u"PS");
  format1[1] = 1;
  EXPECT_FALSE(PsName(format1, name));
}

TEST(TtfNameTable, DamagedTables) {
  std::u16string name;
  const std::string table = NameTable(u"Family", u"Regular", u"Family-Regular");
  // Cut anywhere: found only when the whole string is there.
  for (size_t n = 0; n < table.size(); n++) {
    EXPECT_FALSE(PsName(table.substr(0, n), name)) << n;
  }
  // More records claimed than there are, and a string past the end.
  std::string many = table;
  many[2] = 0x7F;
  EXPECT_TRUE(PsName(many, name));  // the record is found before the count runs out
  std::string far = table;
  far[4] = 0x7F;  // the storage offset
  EXPECT_FALSE(PsName(far, name));
  EXPECT_FALSE(TtfPostScriptName({}, 100, name));
  EXPECT_FALSE(TtfPostScriptName(SwapWords(table), 0, name));
}

TEST(TtfNameTable, StrippedFaceNames) {
  TPdfDocument doc;
  doc.Fonts().SetFaces({"Foo Bar\x01~\x7F", "Gr\xC3\xBCn Sans", ""});
  EXPECT_EQ(doc.PostScriptFontName(0, {}, nullptr), "FooBar~");
  EXPECT_EQ(doc.PostScriptFontName(1, {pfsItalic}, nullptr), "GrnSans,Italic");
  EXPECT_EQ(doc.PostScriptFontName(2, {pfsBold}, nullptr), ",Bold");
  EXPECT_EQ(doc.PostScriptFontName(7, {}, nullptr), "");  // no such face
}

}  // namespace
}  // namespace quillet::test
