// Feeds arbitrary text to the itemizer and the shaper. Input layout: one flag byte (bit
// 0: right-to-left paragraph), then UTF-16 code units, low byte first. Checks that the
// items cover the text in order, that the visual order is a permutation of them, and
// that every glyph's cluster lies inside its item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts/fonts.h"
#include "platform/shaping/shaping.h"

namespace {

const quillet::TFontHandle& Face() {
  static const std::unique_ptr<quillet::TFontHandle> face = [] {
    quillet::LOGFONTW lf;
    lf.lfHeight = -1000;
    lf.lfFaceName = u"DejaVu Sans";
    return quillet::CreateFontIndirectW(lf);
  }();
  return *face;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  quillet::TItemizedText items;
  if (!quillet::ItemizeText(text, (data[0] & 1) != 0, items)) return 0;
  int32_t at = 0;
  for (const quillet::TScriptItem& item : items.Items) {
    if (item.iCharPos != at || item.Length <= 0) std::abort();
    at += item.Length;
  }
  if (static_cast<size_t>(at) != text.size()) std::abort();
  std::vector<bool> seen(items.Items.size());
  for (const int32_t v : items.VisualToLogical) {
    if (v < 0 || static_cast<size_t>(v) >= seen.size() || seen[static_cast<size_t>(v)])
      std::abort();
    seen[static_cast<size_t>(v)] = true;
  }
  std::vector<quillet::TShapedGlyph> glyphs;
  for (const quillet::TScriptItem& item : items.Items) {
    if (!quillet::ShapeItem(Face(), text, item, glyphs)) continue;
    for (const quillet::TShapedGlyph& g : glyphs)
      if (g.Cluster < static_cast<uint32_t>(item.iCharPos) ||
          g.Cluster >= static_cast<uint32_t>(item.iCharPos + item.Length))
        std::abort();
  }
  return 0;
}
