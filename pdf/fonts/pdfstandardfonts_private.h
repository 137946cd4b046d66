// The twelve standard Type 1 fonts: Times, Helvetica and Courier, each in four styles.
// A font's index is family * 4 + style, where the style adds 1 for bold and 2 for
// italic; family 0 is Times, 1 Helvetica, 2 Courier.
#pragma once

#include <cstdint>

namespace quillet {

constexpr int kStandardFontCount = 12;

// The BaseFont name ("Times-Roman" ... "Courier-BoldOblique"); null outside 0..11.
const char* StandardFontName(int index);
// Ascent, descent and the widths of codes 32..255 (226 values); null for the Courier
// family, whose every width is 600, and outside 0..11.
const int16_t* StandardFontWidthArray(int index);

}  // namespace quillet
