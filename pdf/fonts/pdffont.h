// TPdfFont: base of every font put on a page, a wrapper around its font dictionary. The
// WinAnsi, Type 1 and TrueType kinds derive from it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/objects/pdfwrapper.h"

namespace quillet {

class TPdfXref;

class TPdfFont : public TPdfDictionaryWrapper {
 public:
  /// Stores the name and registers a new, empty font dictionary in AXref as Data.
  TPdfFont(TPdfXref* AXref, std::string AName);

  const std::string& Name() const { return fName; }
  /// The page resource name ("F" and a number), given when the document adds the font.
  const std::string& ShortCut() const { return fShortCut; }
  bool Unicode() const { return fUnicode; }
  bool IsTrueType() const { return fTrueTypeFontsIndex != 0; }
  /// A TrueType font's index in the face list (-1 for a standard font).
  int32_t FaceIndex() const { return fTrueTypeFontsIndex - 1; }

  /// Marks a single-byte code as written with this font.
  void AddUsedWinAnsiChar(uint8_t aChar) { fWinAnsiUsed.set(aChar); }
  /// The single-byte codes written with this font, which the text writer marks.
  TPdfUsedChars& WinAnsiUsed() { return fWinAnsiUsed; }

  /// Width of the character at 1-based position APos of AText, in 1/1000 of the size.
  virtual int32_t GetAnsiCharWidth(std::string_view AText, int32_t APos) const;
  /// True when GetAnsiCharWidth reads ATable (none: DefaultWidth for every code) for the
  /// codes 32 and above and DefaultWidth below, so that fonts of equal tables measure alike.
  virtual bool AnsiWidthTable(const std::array<uint16_t, 224>*& ATable) const {
    ATable = nullptr;
    return false;
  }
  /// Finishes the dictionary before the final save (widths, descriptor, embedding); the
  /// document calls it on every TrueType font.
  virtual void CompleteForSaving() {}
  /// The width of a control character and of any character without a width table.
  uint16_t DefaultWidth() const { return fDefaultWidth; }
  void SetDefaultWidth(uint16_t Value) { fDefaultWidth = Value; }

 protected:
  /// The fonts' room (registry, resolver, TrueType tables) reads these; tests look inside
  /// through their one accessor (tests/support).
  friend class TPdfFontRegistry;
  friend class TPdfFontResolver;
  friend class TPdfTTF;
  friend class TPdfUnicodeText;
  friend struct TPdfFontTestAccess;

  std::string fName;
  std::string fShortCut;
  int32_t fFirstChar = 0;
  int32_t fLastChar = 0;
  uint16_t fDefaultWidth = 0;
  int32_t fAscent = 0;
  int32_t fDescent = 0;
  bool fUnicode = false;
  /// 0 for a standard font; a TrueType font's index in the document's face list plus 1.
  int32_t fTrueTypeFontsIndex = 0;
  TPdfUsedChars fWinAnsiUsed;
};

/// A single-byte font with a table of widths for the codes 32 to 255.
class TPdfFontWinAnsi : public TPdfFont {
 public:
  using TPdfFont::TPdfFont;

  /// The table entry for bytes 32 and above; fDefaultWidth for control characters, for a
  /// position outside the text, or without a table.
  int32_t GetAnsiCharWidth(std::string_view AText, int32_t APos) const override;
  bool AnsiWidthTable(const std::array<uint16_t, 224>*& ATable) const override {
    ATable = fWinAnsiWidth.get();
    return true;
  }

 protected:
  /// Widths of the codes 32..255 in 1/1000 of the size; none until the font fills it.
  std::unique_ptr<std::array<uint16_t, 224>> fWinAnsiWidth;
};

/// A standard, non-embedded Type 1 font. WidthArray holds 226 values (ascent, descent,
/// then the widths of codes 32..255) or is null for the fixed-pitch Courier family.
class TPdfFontType1 : public TPdfFontWinAnsi {
 public:
  TPdfFontType1(TPdfXref* AXref, std::string AName, const int16_t* WidthArray);
};

}  // namespace quillet
