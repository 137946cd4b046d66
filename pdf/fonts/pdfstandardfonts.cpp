/*
 * Looks up a standard font's name and width table by index in one constant array, whose row order
 * must match the family * 4 + style numbering: 7 is 1 * 4 + 3, Helvetica-BoldOblique.
 */
#include "pdf/fonts/pdfstandardfonts_private.h"

namespace quillet {

namespace {

#include "pdf/fonts/standardfontwidths.inc"

struct TStandardFont {
  const char* name;
  const int16_t* widths;
};

// The obliques share the upright tables of their weight.
constexpr TStandardFont kStandardFonts[kStandardFontCount] = {
    {"Times-Roman", kTimesRomanWidths},
    {"Times-Bold", kTimesBoldWidths},
    {"Times-Italic", kTimesItalicWidths},
    {"Times-BoldItalic", kTimesBoldItalicWidths},
    {"Helvetica", kHelveticaWidths},
    {"Helvetica-Bold", kHelveticaBoldWidths},
    {"Helvetica-Oblique", kHelveticaWidths},
    {"Helvetica-BoldOblique", kHelveticaBoldWidths},
    {"Courier", nullptr},
    {"Courier-Bold", nullptr},
    {"Courier-Oblique", nullptr},
    {"Courier-BoldOblique", nullptr},
};

}  // namespace

const char* StandardFontName(int index) {
  return index >= 0 && index < kStandardFontCount ? kStandardFonts[index].name : nullptr;
}

// A null result alone does not tell Courier from a bad index: 8 and 12 both give it, but only 12
// also has a null name.
const int16_t* StandardFontWidthArray(int index) {
  return index >= 0 && index < kStandardFontCount ? kStandardFonts[index].widths : nullptr;
}

}  // namespace quillet
