// Shaping of Unicode text: itemizing by script and bidi level (FriBidi), the visual order
// of the items, and glyphs for one item in one face (HarfBuzz). Text in, items with glyph
// ids, clusters, advances and a zero-width/diacritic flag out; nothing here knows PDF.
// HarfBuzz is opened on the first call that needs it: the calls below raise
// ELibraryLoadError when it cannot be loaded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fonts/fonts.h"

namespace quillet {

/// The record bits of the script processor the engine was designed around, by bit
/// position: an item's state (bidi level in r0..r4), its analysis and a glyph's visual
/// attributes.
enum TScriptState_enum : uint8_t {
  r0,
  r1,
  r2,
  r3,
  r4,
  fOverrideDirection,
  fInhibitSymSwap,
  fCharShape,
  fDigitSubstitute,
  fInhibitLigate,
  fDisplayZWG,
  fArabicNumContext,
  fGcpClusters
};
enum TScriptAnalysis_enum : uint8_t {
  s0,
  s1,
  s2,
  s3,
  s4,
  s5,
  s6,
  s7,
  s8,
  s9,
  fRTL,
  fLayoutRTL,
  fLinkBefore,
  fLinkAfter,
  fLogicalOrder,
  fNoGlyphIndex
};
enum TScriptVisAttr_enum : uint8_t {
  a0,
  a1,
  a2,
  a3,
  fClusterStart,
  fDiacritic,
  fZeroWidth,
  fReserved
};

constexpr uint16_t ScriptBit(uint8_t position) { return static_cast<uint16_t>(1u << position); }

/// A run of text in one script at one bidi level: the character position, then the
/// analysis and state bits (laid out as the records above).
struct TScriptItem {
  int32_t iCharPos = 0;
  uint16_t a = 0;  // TScriptAnalysis_enum bits
  uint16_t s = 0;  // TScriptState_enum bits
  /// What the bits leave out: the item's length, its script (an ISO 15924 tag) and
  /// whether it needs shaping (a script whose characters do not draw one glyph each).
  int32_t Length = 0;
  uint32_t Script = 0;
  bool Complex = false;

  uint8_t Level() const { return static_cast<uint8_t>(s & 0x1F); }
  bool RightToLeft() const { return (a & ScriptBit(fRTL)) != 0; }
};

/// The items of a text in logical order, and the logical index of each item in the order
/// they are drawn from left to right.
struct TItemizedText {
  std::vector<TScriptItem> Items;
  std::vector<int32_t> VisualToLogical;
  /// Some item is complex or right to left: plain left-to-right text of simple scripts
  /// can be drawn character by character.
  bool NeedsShaping() const;
};

/// Whether a character may need more than one glyph per letter or a right-to-left
/// order: one of a script that is not drawn letter by letter, a right-to-left letter, a
/// mark of direction or half a surrogate pair. False for the letters, marks, punctuation
/// and symbols of the scripts drawn letter by letter (Latin, Greek, Cyrillic, CJK, ...):
/// a left-to-right text without any such character needs no itemizing.
bool MayNeedShaping(char16_t c);
/// Splits UTF-16 text into items by script and bidi level. The paragraph runs left to
/// right unless ARightToLeft. False (and nothing out) for an empty text or when the bidi
/// levels cannot be had.
bool ItemizeText(std::u16string_view AText, bool ARightToLeft, TItemizedText& AOut);

/// The direction of the first letter of AText that has a strong one: right to left for a
/// Hebrew or Arabic letter, say; none for text of digits, punctuation and spaces only.
enum class TStrongDirection : uint8_t { none, leftToRight, rightToLeft };
TStrongDirection FirstStrongDirection(std::u16string_view AText);

/// One glyph of a shaped item.
struct TShapedGlyph {
  uint16_t Glyph = 0;
  uint32_t Cluster = 0;  // code unit (in the whole text) where the glyph's cluster starts
  int32_t Advance = 0;   // the glyph's own advance in 1/1000 em (what a reader draws)
  uint16_t VisAttr = 0;  // TScriptVisAttr_enum bits: fClusterStart, fDiacritic, fZeroWidth
};

/// The first code unit of the item that the face has no glyph for (joiners, marks of
/// direction and other invisible characters do not count), or -1 when it has them all.
int32_t FirstMissingChar(const TFontHandle& AFace, std::u16string_view AText,
                         const TScriptItem& AItem);

/// The glyphs of one item of AText in the face, in drawing order (left to right, also
/// for a right-to-left item). False when the face cannot be shaped with.
bool ShapeItem(const TFontHandle& AFace, std::u16string_view AText, const TScriptItem& AItem,
               std::vector<TShapedGlyph>& AGlyphs);

}  // namespace quillet
