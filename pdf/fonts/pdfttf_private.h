// The TrueType tables that the font objects read themselves: the cmap, head, hhea and
// hmtx reader behind the Unicode half's map, and the name table's PostScript name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffonttruetype.h"

namespace quillet {

// A short-lived reader of a face's cmap, head, hhea and hmtx tables, each held as the
// big-endian words that ReadFontTable gives (empty when the face lacks the table). It
// builds the Unicode half's map: every code unit of the chosen (3,1) or (3,0) format 4
// subtable, ascending, with its glyph and width. Every read is checked against the
// table's end, so damaged tables give a smaller or empty map, never a bad read.
class TPdfTTF {
 public:
  // Reads the tables of the Unicode font's face through the registry's measuring
  // context and fills the font's map and symbol flag.
  explicit TPdfTTF(TPdfFontTrueType* aUnicodeTTF);
  // Parses tables read elsewhere.
  TPdfTTF(std::vector<uint16_t> acmap, std::vector<uint16_t> ahead, std::vector<uint16_t> ahhea,
          std::vector<uint16_t> ahmtx, bool aFixedPitch);

  // The result: the code units, ascending, with their widths and glyphs.
  const TSortedWordArray& Chars() const { return chars_; }
  const std::vector<TUsedWide>& Entries() const { return entries_; }
  bool IsSymbol() const { return isSymbol_; }

 private:
  std::vector<uint16_t> fcmap, fhead, fhhea, fhmtx;
  // Word offsets into fcmap of the chosen format 4 subtable and of its arrays; fmt4 is
  // -1 when the face has no usable subtable.
  int64_t fmt4 = -1;
  int64_t endCode = 0, startCode = 0, idDelta = 0, idRangeOffset = 0, glyphIndexArray = 0;
  int32_t segCount = 0;
  TSortedWordArray chars_;
  std::vector<TUsedWide> entries_;
  bool isSymbol_ = false;

  void Parse(bool aFixedPitch);
  void FindSubtable();
  uint16_t GlyphOf(int32_t segment, uint32_t code) const;
};

// The table bytes as GetFontData gives them, turned into size/2 + 1 big-endian words
// (an odd last byte is the high byte of the last word).
std::vector<uint16_t> SwapWords(std::string_view bytes);

// The PostScript name (name id 6, platform 3, encoding 1, language 1033) of a "name"
// table of ATableSize bytes held as ReadFontTable's words; false when the table has no
// such record or the record's string lies outside the table.
bool TtfPostScriptName(const std::vector<uint16_t>& nameTable, uint64_t ATableSize,
                       std::u16string& aName);

}  // namespace quillet
