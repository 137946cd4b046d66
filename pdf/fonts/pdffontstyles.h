// Font style sets, text alignment and rendering modes shared by the fonts and the canvas.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace quillet {

enum TPdfFontStyle : uint8_t { pfsBold, pfsItalic, pfsUnderline, pfsStrikeOut };

/// A set of TPdfFontStyle values, bits 0 to 3 of a byte.
class TPdfFontStyles {
 public:
  constexpr TPdfFontStyles() = default;
  constexpr TPdfFontStyles(std::initializer_list<TPdfFontStyle> styles) {
    for (TPdfFontStyle s : styles) bits_ |= static_cast<uint8_t>(1u << s);
  }
  static constexpr TPdfFontStyles FromBits(uint8_t bits) {
    TPdfFontStyles r;
    r.bits_ = bits & 15;
    return r;
  }
  constexpr bool Has(TPdfFontStyle s) const { return (bits_ >> s) & 1; }
  constexpr void Include(TPdfFontStyle s) { bits_ |= static_cast<uint8_t>(1u << s); }
  constexpr void Exclude(TPdfFontStyle s) { bits_ &= static_cast<uint8_t>(~(1u << s)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TPdfFontStyles a, TPdfFontStyles b) {
    return a.bits_ == b.bits_;
  }

 private:
  uint8_t bits_ = 0;
};

enum TPdfAlignment { paLeftJustify, paRightJustify, paCenter };

enum TTextRenderingMode {
  trFill,
  trStroke,
  trFillThenStroke,
  trInvisible,
  trFillClipping,
  trStrokeClipping,
  trFillStrokeClipping,
  trClipping
};

}  // namespace quillet
