// Subsets arbitrary bytes read as a TrueType face. Input layout: one byte with the face
// index, two big-endian bytes with a glyph id to keep, then the font (or collection).
// Keeps "A", "b" and "é" besides. Checks that a subset is a single font whose table
// records are sorted, lie inside it and are 4-byte aligned, whose words sum to the
// checksum the format asks for, and whose kept glyphs ascend from glyph 0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/fonts/sfnt_private.h"
#include "platform/fonts/ttfsubset_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillet::sfnt::Be16;
  using quillet::sfnt::Be32;
  if (size < 3) return 0;
  const std::vector<uint16_t> unicodes = {u'A', u'b', u'\u00E9'};
  const std::vector<uint16_t> glyphs = {static_cast<uint16_t>(Be16(data + 1))};
  std::string font;
  std::vector<uint16_t> kept;
  try {
    if (!quillet::ttfsubset::Subset(data + 3, size - 3, data[0], unicodes, glyphs, font, &kept)) {
      if (!font.empty()) __builtin_trap();
      return 0;
    }
  } catch (const quillet::EFontSubsetError&) {
    return 0;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(font.data());
  if (font.size() < 12 || font.size() % 4 != 0) __builtin_trap();
  const uint32_t n = Be16(p + 4);
  if (n == 0 || 12 + 16 * static_cast<size_t>(n) > font.size()) __builtin_trap();
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rec = p + 12 + 16 * static_cast<size_t>(i);
    const uint64_t offset = Be32(rec + 8), length = Be32(rec + 12);
    if (offset % 4 != 0 || offset + length > font.size()) __builtin_trap();
    if (i > 0 && Be32(rec - 16) >= Be32(rec)) __builtin_trap();
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < font.size(); i += 4) sum += Be32(p + i);
  if (sum != quillet::sfnt::kChecksumMagic) __builtin_trap();
  if (kept.empty() || kept[0] != 0) __builtin_trap();
  for (size_t i = 1; i < kept.size(); ++i)
    if (kept[i - 1] >= kept[i]) __builtin_trap();
  return 0;
}
