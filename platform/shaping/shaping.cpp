// Itemizing and shaping on FriBidi (bidi levels) and HarfBuzz (scripts, glyphs).
#include "platform/shaping/shaping.h"

#include <fribidi.h>

#include <algorithm>
#include <utility>

#include "platform/fonts/harfbuzz_private.h"

namespace quillet {

namespace {

// Scripts whose characters each draw one glyph of their own, left to right: text in them
// alone needs no shaping.
bool IsSimpleScript(hb_script_t script) {
  switch (script) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO: return true;
    default: return false;
  }
}

// Scripts that say nothing about the run they stand in; ItemizeText replaces them with a
// neighbour's script.
bool IsNeutralScript(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
         script == HB_SCRIPT_UNKNOWN || script == HB_SCRIPT_INVALID;
}

// The buffer of each thread, kept between calls (making one costs more than a short
// word's shaping).
struct TBuffer {
  // Used as a thread_local in ShapeItem, so no locking is needed and the buffer is destroyed when
  // its thread ends.
  hb_buffer_t* buffer = harfbuzz::Functions().hb_buffer_create();
  ~TBuffer() { harfbuzz::Functions().hb_buffer_destroy(buffer); }
};

}  // namespace

// Judges a single code unit without any library call, so a caller can scan a text cheaply before
// itemizing it.
bool MayNeedShaping(char16_t c) {
  if (c < 0x0590) return c >= 0x03E2 && c <= 0x03EF;  // Coptic letters in the Greek block
  // Direction marks, embeddings and isolates must be tested before the table: they lie inside its
  // 0x2000 to 0x27FF range and would come out as simple.
  if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
    return true;
  // The ranges of the scripts drawn letter by letter, and of common symbols and punctuation.
  static constexpr std::pair<char16_t, char16_t> kSimple[] = {
      {0x1E00, 0x1FFF}, {0x2000, 0x27FF}, {0x2900, 0x2BFF}, {0x2C60, 0x2C7F}, {0x2DE0, 0x2E7F},
      {0x3000, 0x302D}, {0x3030, 0x30FF}, {0x3300, 0x9FFF}, {0xA640, 0xA69F}, {0xA720, 0xA7FF},
      {0xE000, 0xFAFF}, {0xFB00, 0xFB06}, {0xFE00, 0xFE6F}, {0xFF00, 0xFF9F}, {0xFFE0, 0xFFFF}};
  for (const auto& [from, to] : kSimple)
    if (c >= from && c <= to) return false;
  // Whatever the table does not list counts as needing shaping, among it both halves of a
  // surrogate pair (0xD800 to 0xDFFF) and the Hangul syllables.
  return true;
}

// Both tests are needed: a Latin item forced right to left is not Complex, yet it cannot be drawn
// in logical order.
bool TItemizedText::NeedsShaping() const {
  for (const TScriptItem& item : Items)
    if (item.Complex || item.RightToLeft()) return true;
  return false;
}

// Digits, spaces and punctuation are passed over because FriBidi does not class them as letters.
// The scan stops at the first letter, so "12 a" gives leftToRight whatever follows the a.
TStrongDirection FirstStrongDirection(std::u16string_view AText) {
  for (size_t i = 0; i < AText.size(); ++i) {
    char32_t c = AText[i];
    // A high surrogate joins the next unit only if that one is a low surrogate; a lone half is
    // looked up as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (AText[++i] - 0xDC00);
    const FriBidiCharType type = fribidi_get_bidi_type(c);
    if (FRIBIDI_IS_LETTER(type))
      return FRIBIDI_IS_RTL(type) ? TStrongDirection::rightToLeft : TStrongDirection::leftToRight;
  }
  return TStrongDirection::none;
}

// Works in three passes: bidi levels per code point, a script for each code point within its level
// run, then items cut wherever level or script changes. Items are counted in code units, so charOf
// links the two numberings. AOut is filled only after the bidi step has succeeded, so a failure
// leaves it empty.
bool ItemizeText(std::u16string_view AText, bool ARightToLeft, TItemizedText& AOut) {
  AOut = TItemizedText();
  const size_t n = AText.size();
  // The upper limit keeps every index and length within int32_t, which the items and FriBidi's
  // counts use.
  if (n == 0 || n > 0x3FFFFFFF) return false;
  // Code points, and the code point each code unit belongs to.
  std::vector<FriBidiChar> chars;
  std::vector<int32_t> charOf(n);
  chars.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = AText[i];
    charOf[i] = static_cast<int32_t>(chars.size());
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && AText[i + 1] >= 0xDC00 && AText[i + 1] < 0xE000) {
      // For 0xD83D 0xDE00: 0x3D shifted left by 10 is 0xF400, plus 0x10000 and 0x200 gives
      // U+1F600. Both halves get the same charOf entry, so "A", this character and "B" give charOf
      // 0, 1, 1, 2.
      c = 0x10000 + ((c - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      charOf[++i] = static_cast<int32_t>(chars.size());
    }
    chars.push_back(c);
  }
  const auto count = static_cast<FriBidiStrIndex>(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  fribidi_get_bidi_types(chars.data(), count, types.data());
  // Needs the bidi types just computed, so the order of these two calls matters.
  fribidi_get_bracket_types(chars.data(), count, types.data(), brackets.data());
  FriBidiParType direction = ARightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  // The result is the highest level plus one, so zero can only mean failure.
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &direction,
                                          levels.data()) == 0)
    return false;

  // Scripts: a neutral character (spaces, punctuation, combining marks) takes the script
  // of the text before it at the same level, or else of the first one after it there.
  const harfbuzz::TFunctions& hb = harfbuzz::Functions();
  hb_unicode_funcs_t* ufuncs = hb.hb_unicode_funcs_get_default();
  std::vector<hb_script_t> scripts(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) scripts[i] = hb.hb_unicode_script(ufuncs, chars[i]);
  // Scripts are settled inside one level run at a time, so a neutral never takes its script from
  // text of another direction.
  for (size_t run = 0; run < chars.size();) {
    size_t end = run + 1;
    while (end < chars.size() && levels[end] == levels[run]) ++end;
    hb_script_t last = HB_SCRIPT_INVALID;
    size_t pending = run;  // neutrals before the run's first strong character
    for (size_t i = run; i < end; ++i) {
      if (!IsNeutralScript(scripts[i])) {
        // The run's leading neutrals were left waiting for this first real script. In "(a" the
        // parenthesis is skipped at first, then becomes Latin when the a is reached.
        if (last == HB_SCRIPT_INVALID)
          for (; pending < i; ++pending) scripts[pending] = scripts[i];
        last = scripts[i];
      } else if (last != HB_SCRIPT_INVALID) {
        scripts[i] = last;
      }
    }
    // A run of neutrals only becomes one script, so that a mix of common and inherited characters
    // does not split into several items.
    if (last == HB_SCRIPT_INVALID)
      for (size_t i = run; i < end; ++i) scripts[i] = HB_SCRIPT_COMMON;
    run = end;
  }

  for (size_t i = 0; i < n;) {
    const auto c = static_cast<size_t>(charOf[i]);
    const FriBidiLevel level = levels[c];
    const hb_script_t script = scripts[c];
    size_t j = i + 1;
    // The halves of a surrogate pair share one charOf entry and so compare equal: an item never
    // ends between them.
    while (j < n && levels[static_cast<size_t>(charOf[j])] == level &&
           scripts[static_cast<size_t>(charOf[j])] == script)
      ++j;
    TScriptItem item;
    item.iCharPos = static_cast<int32_t>(i);
    item.Length = static_cast<int32_t>(j - i);
    item.s = static_cast<uint16_t>(level & 0x1F);
    // Odd bidi levels run right to left. RightToLeft() reads fRTL, so ShapeItem's direction
    // depends on this line.
    if (level & 1) item.a = static_cast<uint16_t>(item.a | ScriptBit(fRTL) | ScriptBit(fLayoutRTL));
    item.Script = script;
    item.Complex = !IsSimpleScript(script);
    AOut.Items.push_back(item);
    i = j;
  }

  // Visual order: from the highest level down to the lowest odd one, every run of items
  // at that level or above is reversed.
  const size_t items = AOut.Items.size();
  AOut.VisualToLogical.resize(items);
  // Without an odd level, lowestOdd stays 0xFF, above any level an item can hold, and the
  // reversing loop never runs.
  uint8_t highest = 0, lowestOdd = 0xFF;
  for (size_t k = 0; k < items; ++k) {
    AOut.VisualToLogical[k] = static_cast<int32_t>(k);
    const uint8_t l = AOut.Items[k].Level();
    highest = std::max(highest, l);
    if (l & 1) lowestOdd = std::min(lowestOdd, l);
  }
  // Items at levels 0, 1, 2, 2, 1 start as 0 1 2 3 4. Level 2 reverses the middle pair to 0 1 3 2
  // 4; level 1 reverses the last four to 0 4 2 3 1. The level-2 items end up reading left to right
  // within the right-to-left stretch.
  for (int level = highest; level >= lowestOdd && level > 0; --level)
    for (size_t k = 0; k < items;) {
      // Looks through the current permutation, not the logical order, since each pass works on the
      // result of the one before.
      const auto levelAt = [&](size_t v) {
        return AOut.Items[static_cast<size_t>(AOut.VisualToLogical[v])].Level();
      };
      if (levelAt(k) < level) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < items && levelAt(e) >= level) ++e;
      std::reverse(AOut.VisualToLogical.begin() + static_cast<std::ptrdiff_t>(k),
                   AOut.VisualToLogical.begin() + static_cast<std::ptrdiff_t>(e));
      k = e;
    }
  return true;
}

// Looks up each code point's nominal glyph without shaping. It also returns -1 when there is no
// shaping font or the item lies outside AText, so -1 alone does not prove that the face covers the
// item.
int32_t FirstMissingChar(const TFontHandle& AFace, std::u16string_view AText,
                         const TScriptItem& AItem) {
  hb_font_t* font = AFace.ShapingFont();
  if (!font || AItem.iCharPos < 0 || AItem.Length <= 0 ||
      static_cast<size_t>(AItem.iCharPos) + static_cast<size_t>(AItem.Length) > AText.size())
    return -1;
  const harfbuzz::TFunctions& hb = harfbuzz::Functions();
  hb_unicode_funcs_t* ufuncs = hb.hb_unicode_funcs_get_default();
  const auto end = static_cast<size_t>(AItem.iCharPos + AItem.Length);
  for (size_t i = static_cast<size_t>(AItem.iCharPos); i < end; ++i) {
    char32_t c = AText[i];
    // Taken before the pair is joined, because joining moves i on to the low surrogate and the
    // result must name the character's first unit.
    const size_t at = i;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < end && AText[i + 1] >= 0xDC00 && AText[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (AText[++i] - 0xDC00);
    const hb_unicode_general_category_t cat = hb.hb_unicode_general_category(ufuncs, c);
    if (cat == HB_UNICODE_GENERAL_CATEGORY_FORMAT || cat == HB_UNICODE_GENERAL_CATEGORY_CONTROL)
      continue;
    hb_codepoint_t glyph = 0;
    // Glyph 0 is the font's "missing character" glyph, so it counts as not found.
    if (!hb.hb_font_get_nominal_glyph(font, c, &glyph) || glyph == 0)
      return static_cast<int32_t>(at);
  }
  return -1;
}

// Lets HarfBuzz shape the item, then copies the result glyph by glyph into AGlyphs with widths
// scaled to 1/1000 em. AGlyphs is cleared first, so it is empty after a false return.
bool ShapeItem(const TFontHandle& AFace, std::u16string_view AText, const TScriptItem& AItem,
               std::vector<TShapedGlyph>& AGlyphs) {
  AGlyphs.clear();
  hb_font_t* font = AFace.ShapingFont();
  if (!font || AItem.iCharPos < 0 || AItem.Length <= 0 ||
      static_cast<size_t>(AItem.iCharPos) + static_cast<size_t>(AItem.Length) > AText.size() ||
      AText.size() > 0x3FFFFFFF)
    return false;
  const harfbuzz::TFunctions& hb = harfbuzz::Functions();
  hb_face_t* face = hb.hb_font_get_face(font);
  const unsigned upem = hb.hb_face_get_upem(face);
  // Also keeps the division by upem below from dividing by zero.
  if (upem < 16) return false;
  thread_local TBuffer tb;
  hb_buffer_t* buf = tb.buffer;
  // The buffer still holds the glyphs of this thread's previous call; clearing also resets its
  // direction, script and language, which are therefore set again each time.
  hb.hb_buffer_clear_contents(buf);
  // The whole text is passed with the item's offset and length, so letters can join according to
  // the context beyond the item, and the clusters come back as indexes into AText rather than into
  // the item.
  hb.hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(AText.data()),
                         static_cast<int>(AText.size()), static_cast<unsigned>(AItem.iCharPos),
                         AItem.Length);
  hb.hb_buffer_set_direction(buf, AItem.RightToLeft() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb.hb_buffer_set_script(buf, static_cast<hb_script_t>(AItem.Script));
  hb.hb_buffer_set_language(buf, hb.hb_language_get_default());
  // The flags tell HarfBuzz that the item touches the start or end of the text, where there is no
  // context to look at.
  int flags = HB_BUFFER_FLAG_DEFAULT;
  if (AItem.iCharPos == 0) flags |= HB_BUFFER_FLAG_BOT;
  if (static_cast<size_t>(AItem.iCharPos + AItem.Length) == AText.size())
    flags |= HB_BUFFER_FLAG_EOT;
  hb.hb_buffer_set_flags(buf, static_cast<hb_buffer_flags_t>(flags));
  hb.hb_shape(font, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb.hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb.hb_buffer_get_glyph_positions(buf, &count);
  if (!info || !pos) return false;
  const bool classes = hb.hb_ot_layout_has_glyph_classes(face);
  hb_unicode_funcs_t* ufuncs = hb.hb_unicode_funcs_get_default();
  const bool rtl = AItem.RightToLeft();
  AGlyphs.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    TShapedGlyph& g = AGlyphs[i];
    // Glyph holds 16 bits; a larger id becomes 0 instead of being cut to some other glyph.
    g.Glyph = info[i].codepoint <= 0xFFFF ? static_cast<uint16_t>(info[i].codepoint) : 0;
    g.Cluster = info[i].cluster;
    // Read from the font, not from the shaped positions, so kerning and other adjustments are left
    // out. An advance of 1024 at 2048 units per em gives 500; a negative one gives 0.
    const int64_t advance = hb.hb_font_get_glyph_h_advance(font, info[i].codepoint);
    g.Advance = static_cast<int32_t>(std::max<int64_t>(0, advance) * 1000 / upem);
    // The cluster's first glyph in logical order: the last one of it in drawing order
    // when the item runs right to left.
    const unsigned neighbour = rtl ? i + 1 : i - 1;
    // The edge is tested before the neighbour is read, since i - 1 wraps at 0 and i + 1 runs past
    // the end. Right-to-left clusters 3, 1, 1, 0 mark the first, third and fourth glyph as starts.
    const bool first = rtl ? (i + 1 == count || info[neighbour].cluster != g.Cluster)
                           : (i == 0 || info[neighbour].cluster != g.Cluster);
    bool mark;
    // The font's own glyph classes decide where it has them; otherwise the Unicode category of the
    // cluster's first code unit stands in.
    if (classes) {
      mark =
          hb.hb_ot_layout_get_glyph_class(face, info[i].codepoint) == HB_OT_LAYOUT_GLYPH_CLASS_MARK;
    } else {
      const hb_unicode_general_category_t cat =
          g.Cluster < AText.size() ? hb.hb_unicode_general_category(ufuncs, AText[g.Cluster])
                                   : HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED;
      mark = cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
             cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
    }
    if (first) g.VisAttr |= ScriptBit(fClusterStart);
    if (mark) g.VisAttr |= ScriptBit(fDiacritic);
    // Uses the shaped advance, unlike g.Advance: a mark that shaping placed over its base is
    // zero-width here even if the font gives it a width.
    if (pos[i].x_advance == 0) g.VisAttr |= ScriptBit(fZeroWidth);
  }
  return true;
}

}  // namespace quillet
