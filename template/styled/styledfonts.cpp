/*
 * Opens a font face for a family, weight and slant, reads its line metrics and real family name
 * from its tables, and measures text in em. Widths come from shaped glyphs where the script needs
 * it, otherwise from the sum of single advances. Both kinds are cached inside the face, so
 * measuring changes it; the faces are therefore held per thread and need no lock.
 */
#include <algorithm>
#include <exception>
#include <map>
#include <tuple>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/shaping/shaping.h"
#include "template/styled/styledfonts_private.h"

namespace quillet::styled {

namespace {

// Big-endian and signed. Reading past the end gives 0, so a missing or short table needs no check
// of its own.
int32_t Int16At(const std::string& t, size_t at) {
  if (at + 2 > t.size()) return 0;
  return static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint8_t>(t[at]) << 8 | static_cast<uint8_t>(t[at + 1])));
}

// The first call asks for the size alone, the second fills the buffer. A missing table and one
// above 1 MiB both come back empty.
std::string Table(const TMeasureDC& dc, const char (&tag)[5]) {
  const int64_t n = dc.GetFontData(FontTableTag(tag), 0, nullptr, 0);
  if (n <= 0 || n > (1 << 20)) return std::string();
  std::string t(static_cast<size_t>(n), '\0');
  dc.GetFontData(FontTableTag(tag), 0, t.data(), static_cast<uint32_t>(n));
  return t;
}

// The family name (name 1) of a face's name table, from its Windows or Unicode records.
std::string FamilyName(const std::string& t) {
  if (t.size() < 6) return std::string();
  const auto u16 = [&](size_t at) {
    return at + 2 <= t.size() ? static_cast<uint32_t>(static_cast<uint8_t>(t[at]) << 8 |
                                                      static_cast<uint8_t>(t[at + 1]))
                              : 0u;
  };
  // Records of 12 bytes start at offset 6, and their offsets count from the string storage. A
  // record pointing outside the table is passed over.
  const uint32_t count = u16(2), strings = u16(4);
  std::string mac;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t r = 6 + size_t{i} * 12;
    if (r + 12 > t.size()) break;
    const uint32_t platform = u16(r), nameId = u16(r + 6), length = u16(r + 8),
                   offset = u16(r + 10);
    if (nameId != 1) continue;
    const size_t from = size_t{strings} + offset;
    if (from + length > t.size()) continue;
    // The first such record settles the name at once; a Macintosh one is kept only as a fallback,
    // its bytes unconverted.
    if (platform == 3 || platform == 0) {
      std::u16string name;
      for (size_t k = 0; k + 1 < length; k += 2) name += static_cast<char16_t>(u16(from + k));
      return Utf16ToUtf8(name);
    }
    if (platform == 1 && mac.empty()) mac = t.substr(from, length);
  }
  return mac;
}

}  // namespace

TFace::TFace(std::string family, bool bold, bool italic)
    : family_(std::move(family)), drawn_(family_), bold_(bold), italic_(italic) {
  LOGFONTW lf;
  // With an em of 1000 units, the advances divided by 1000 are in em.
  lf.lfHeight = -1000;
  lf.lfWeight = bold ? 700 : 400;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfFaceName = Utf8ToUtf16(family_);
  handle_ = CreateFontIndirectW(lf);
  for (float& w : ascii_) w = -1;
  // Without a usable face the default metrics and the requested family name stay in force.
  if (!handle_ || !handle_->IsValid()) return;
  TMeasureDC dc;
  dc.SelectObject(handle_.get());
  const std::string head = Table(dc, "head");
  const std::string hhea = Table(dc, "hhea");
  const std::string os2 = Table(dc, "OS/2");
  // The face fontconfig chose, by its own name: the one drawn is the one measured.
  if (std::string name = FamilyName(Table(dc, "name")); !name.empty()) drawn_ = std::move(name);
  const double em = head.size() >= 20 ? static_cast<uint16_t>(Int16At(head, 18)) : 0;
  if (em <= 0) return;
  // The line of the office suite: the horizontal header's ascent, descent and gap; the
  // typographic ones where the face asks for them.
  double a = Int16At(hhea, 4), d = -Int16At(hhea, 6), g = Int16At(hhea, 8);
  if (os2.size() >= 78) {
    const bool useTypo = (Int16At(os2, 62) & 0x80) != 0;
    if (useTypo) {
      a = Int16At(os2, 68);
      d = -Int16At(os2, 70);
      // A horizontal header without any height gives way to the Windows ascent and descent, which
      // are unsigned.
      g = Int16At(os2, 72);
    } else if (a + d <= 0) {
      a = static_cast<uint16_t>(Int16At(os2, 74));
      d = static_cast<uint16_t>(Int16At(os2, 76));
      g = 0;
    }
  }
  // With 2048 units to the em, an ascent of 1854 becomes about 0.905. A height of zero or less
  // leaves the defaults, and a negative gap counts as none.
  if (a + d > 0) {
    ascent_ = a / em;
    descent_ = d / em;
    gap_ = g > 0 ? g / em : 0;
  }
}

// Without a face, each UTF-16 unit counts as half an em, so four units measure 2. A negative
// answer from Shaped falls through to the sum of single advances.
double TFace::Width(std::u16string_view text) {
  if (!handle_ || !handle_->IsValid()) return 0.5 * static_cast<double>(text.size());
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return MayNeedShaping(c); }))
    if (const double w = Shaped(text); w >= 0) return w;
  double sum = 0;
  for (const char16_t c : text) {
    float w;
    // A negative entry means not measured yet; the array spares ASCII the map lookup.
    if (c < 128 && ascii_[c] >= 0) {
      w = ascii_[c];
    } else if (const auto it = widths_.find(c); it != widths_.end()) {
      w = it->second;
    } else {
      w = static_cast<float>(handle_->GlyphAdvance(handle_->GlyphOf(c))) / 1000.0f;
      if (c < 128)
        ascii_[c] = w;
      else
        widths_.emplace(c, w);
    }
    sum += w;
  }
  return sum;
}

// The shaped advance of a text, or -1 when it needs no shaping (or cannot be shaped).
double TFace::Shaped(std::u16string_view text) {
  const std::u16string key(text);
  if (const auto it = shaped_.find(key); it != shaped_.end()) return it->second;
  double sum = -1;
  TItemizedText items;
  if (ItemizeText(text, false, items) && items.NeedsShaping()) {
    sum = 0;
    std::vector<TShapedGlyph> glyphs;
    for (const TScriptItem& item : items.Items) {
      const std::u16string_view part =
          text.substr(static_cast<size_t>(item.iCharPos), static_cast<size_t>(item.Length));
      if (!item.Complex) {
        for (const char16_t c : part)
          sum += static_cast<double>(handle_->GlyphAdvance(handle_->GlyphOf(c))) / 1000.0;
        continue;
      }
      glyphs.clear();
      bool shaped = false;
      try {
        shaped = ShapeItem(*handle_, text, item, glyphs);
      } catch (const std::exception&) {
        // Without the shaping library the letters are measured one by one.
      }
      // One item that fails spoils the whole sum, so that shaped and unshaped measures are not
      // mixed for it.
      if (!shaped) {
        sum = -1;
        break;
      }
      for (const TShapedGlyph& g : glyphs) sum += g.Advance / 1000.0;
    }
  }
  // The -1 is cached too, which saves itemizing the text again. Once 4096 texts are held, new ones
  // are measured afresh at each call.
  if (shaped_.size() < 4096) shaped_.emplace(key, sum);
  return sum;
}

// The key is the family as requested, so two names served by the same face get an entry each. The
// reference stays valid as the map grows, but belongs to the calling thread.
TFace& FaceFor(const std::string& family, bool bold, bool italic) {
  thread_local std::map<std::tuple<std::string, bool, bool>, std::unique_ptr<TFace>> faces;
  auto& slot = faces[std::make_tuple(family, bold, italic)];
  if (!slot) slot = std::make_unique<TFace>(family, bold, italic);
  return *slot;
}

}  // namespace quillet::styled
