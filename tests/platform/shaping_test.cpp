// Itemizing by script and bidi level, the visual order of the items, shaping in a face
// with its cluster and zero-width/diacritic flags, and the fall-back face of a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/fonts/fonts.h"
#include "platform/shaping/shaping.h"

namespace quillet {
namespace {

std::unique_ptr<TFontHandle> Open(const char16_t* family) {
  LOGFONTW lf;
  lf.lfHeight = -1000;
  lf.lfFaceName = family;
  auto h = CreateFontIndirectW(lf);
  return h && h->IsValid() && SameTextAscii16(h->LogFont().lfFaceName, family) ? std::move(h)
                                                                               : nullptr;
}

bool Installed(const char16_t* family) {
  for (const TInstalledFace& f : EnumInstalledFaces())
    if (SameTextAscii16(f.faceName, family)) return true;
  return false;
}

struct TItemView {
  int32_t start, length, level;
  bool complex;
  bool operator==(const TItemView&) const = default;
};

std::vector<TItemView> View(const TItemizedText& t) {
  std::vector<TItemView> v;
  for (const TScriptItem& i : t.Items) v.push_back({i.iCharPos, i.Length, i.Level(), i.Complex});
  return v;
}

TEST(Shaping, ItemsByScriptAndLevelInVisualOrder) {
  struct TCase {
    const char16_t* text;
    bool rtl;
    std::vector<TItemView> items;
    std::vector<int32_t> visual;
    bool shaping;
  } cases[] = {
      // Latin, Greek and signs: simple items by script, the signs and spaces with the
      // script before them; nothing to shape.
      {u"Gda\u0144sk \u03A9 \u2264 x",
       false,
       {{0, 7, 0, false}, {7, 4, 0, false}, {11, 1, 0, false}},
       {0, 1, 2},
       false},
      // A Hebrew word inside Latin: its own right-to-left item; spaces around it stay
      // with the Latin text at the paragraph's level.
      {u"ab \u05E9\u05DC\u05D5\u05DD cd",
       false,
       {{0, 3, 0, false}, {3, 4, 1, true}, {7, 3, 0, false}},
       {0, 1, 2},
       true},
      // Two Hebrew words: one item, the space between them at their level.
      {u"\u05EA\u05DC \u05D0\u05D1\u05D9\u05D1", false, {{0, 7, 1, true}}, {0}, true},
      // A right-to-left paragraph: Latin rises to level 2 and is drawn after (left of)
      // nothing, the Hebrew item first from the left.
      {u"ab \u05E9\u05DC", true, {{0, 2, 2, false}, {2, 3, 1, true}}, {1, 0}, true},
      // Devanagari is complex even left to right.
      {u"\u0928\u092E", false, {{0, 2, 0, true}}, {0}, true},
  };
  for (const TCase& c : cases) {
    TItemizedText t;
    ASSERT_TRUE(ItemizeText(c.text, c.rtl, t)) << Utf16ToUtf8(c.text);
    EXPECT_EQ(View(t), c.items) << Utf16ToUtf8(c.text);
    EXPECT_EQ(t.VisualToLogical, c.visual) << Utf16ToUtf8(c.text);
    EXPECT_EQ(t.NeedsShaping(), c.shaping) << Utf16ToUtf8(c.text);
  }
  TItemizedText empty;
  EXPECT_FALSE(ItemizeText(u"", false, empty));
}

// The quick test that lets text skip itemizing never says no to a character that
// itemizing finds complex or right to left, after a Latin letter or alone; and it says no
// to the punctuation a Latin letter is full of.
TEST(Shaping, CharactersThatNeedNoShapingNeedNoItemizing) {
  for (char32_t c = 1; c < 0x10000; ++c) {
    const char16_t ch = static_cast<char16_t>(c);
    if (MayNeedShaping(ch)) continue;
    for (const std::u16string& text : {std::u16string(1, ch), u"a" + std::u16string(1, ch)}) {
      TItemizedText items;
      if (ItemizeText(text, false, items)) {
        EXPECT_FALSE(items.NeedsShaping()) << std::hex << static_cast<uint32_t>(c);
      }
    }
  }
  for (const char16_t c : {u'\u2013', u'\u2019', u'\u201C', u'\u2022', u'\u20AC', u'\u00E9'})
    EXPECT_FALSE(MayNeedShaping(c)) << std::hex << static_cast<int>(c);
  for (const char16_t c : {u'\u05D0', u'\u0627', u'\u0915', u'\u200F', u'\uAC00', u'\uFEFB'})
    EXPECT_TRUE(MayNeedShaping(c)) << std::hex << static_cast<int>(c);
}

TEST(Shaping, ArabicGlyphsClustersAndFlags) {
  auto dejavu = Open(u"DejaVu Sans");
  if (!dejavu) GTEST_FAIL() << "DejaVu Sans is not installed";
  // Beh with a fatha (a mark), a zero-width non-joiner, then reh.
  const std::u16string text = u"\u0628\u064E\u200C\u0631";
  TItemizedText t;
  ASSERT_TRUE(ItemizeText(text, false, t));
  ASSERT_EQ(t.Items.size(), 1u);
  EXPECT_TRUE(t.Items[0].RightToLeft());
  EXPECT_EQ(FirstMissingChar(*dejavu, text, t.Items[0]), -1);
  std::vector<TShapedGlyph> glyphs;
  ASSERT_TRUE(ShapeItem(*dejavu, text, t.Items[0], glyphs));
  ASSERT_EQ(glyphs.size(), 4u);
  // Drawn from the left: reh first, beh's cluster last.
  EXPECT_EQ(glyphs.front().Cluster, 3u);
  EXPECT_EQ(glyphs.back().Cluster, 0u);
  int marks = 0, invisible = 0;
  for (const TShapedGlyph& g : glyphs) {
    EXPECT_NE(g.Glyph, 0);
    const bool mark = g.VisAttr & ScriptBit(fDiacritic);
    const bool zero = g.VisAttr & ScriptBit(fZeroWidth);
    marks += mark;
    invisible += zero && !mark;
    if (g.Cluster == 2) {
      EXPECT_TRUE(zero && !mark);  // the joiner draws nothing
    }
  }
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(invisible, 1);
  // Beh before a non-joiner keeps its isolated form: the glyph of the character itself.
  auto beh = std::find_if(glyphs.begin(), glyphs.end(), [](const TShapedGlyph& g) {
    return g.Cluster == 0 && !(g.VisAttr & ScriptBit(fDiacritic));
  });
  ASSERT_NE(beh, glyphs.end());
  EXPECT_EQ(beh->Glyph, dejavu->GlyphOf(u'\u0628'));
  EXPECT_GT(beh->Advance, 0);
  EXPECT_TRUE(beh->VisAttr & ScriptBit(fClusterStart));
}

TEST(Shaping, JoiningFormsDifferFromTheCharactersGlyphs) {
  auto dejavu = Open(u"DejaVu Sans");
  if (!dejavu) GTEST_FAIL() << "DejaVu Sans is not installed";
  const std::u16string text = u"\u0628\u0628\u0628";  // initial, medial, final beh
  TItemizedText t;
  ASSERT_TRUE(ItemizeText(text, false, t));
  std::vector<TShapedGlyph> glyphs;
  ASSERT_TRUE(ShapeItem(*dejavu, text, t.Items[0], glyphs));
  ASSERT_EQ(glyphs.size(), 3u);
  for (const TShapedGlyph& g : glyphs) EXPECT_NE(g.Glyph, dejavu->GlyphOf(u'\u0628'));
  EXPECT_NE(glyphs[0].Glyph, glyphs[1].Glyph);
}

TEST(Shaping, MissingCharactersAndTheirFallBackFace) {
  auto liberation = Open(u"Liberation Sans");
  if (!liberation || !Installed(u"DejaVu Sans")) GTEST_FAIL() << "test faces not installed";
  const std::u16string text = u"\u05E9\u0627";  // Liberation Sans has the Hebrew, not the Arabic
  TScriptItem item;
  item.iCharPos = 0;
  item.Length = 2;
  EXPECT_EQ(FirstMissingChar(*liberation, text, item), 1);
  const std::u16string face = FallBackFaceFor(u'\u0627', FW_NORMAL, false);
  ASSERT_FALSE(face.empty());
  EXPECT_TRUE(Installed(face.c_str())) << Utf16ToUtf8(face);
  auto other = Open(face.c_str());
  ASSERT_TRUE(other);
  EXPECT_NE(other->GlyphOf(u'\u0627'), 0);
  EXPECT_EQ(FallBackFaceFor(u'\u0627', FW_NORMAL, false), face);      // the same answer again
  EXPECT_TRUE(FallBackFaceFor(u'\u0378', FW_NORMAL, false).empty());  // unassigned
}

}  // namespace
}  // namespace quillet
