// The one way tests look inside the font classes: the used-character lists, the face
// handle, metrics and the dictionaries a font made, which tests pin beside the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffonttruetype.h"

namespace quillet {

// Opens a font's own fields to tests by reference, for reading and for setting directly. Names,
// character range, widths and the WinAnsi list are reached through a TPdfFont; the face, metrics,
// wide characters and PDF dictionaries need a TPdfFontTrueType. A write changes one field and
// refreshes nothing that depends on it. fHGDIOwner is the owning pointer and fHGDI a plain one:
// giving the owner a new face deletes the old, so a plain pointer to the old face must be replaced
// as well. The descriptor, font file and linked fonts are raw pointers too, and assigning them
// frees nothing.
struct TPdfFontTestAccess {
  static std::string& fName(TPdfFont& f) { return f.fName; }
  static std::string& fShortCut(TPdfFont& f) { return f.fShortCut; }
  static int32_t& fFirstChar(TPdfFont& f) { return f.fFirstChar; }
  static int32_t& fLastChar(TPdfFont& f) { return f.fLastChar; }
  static uint16_t& fDefaultWidth(TPdfFont& f) { return f.fDefaultWidth; }
  static int32_t& fAscent(TPdfFont& f) { return f.fAscent; }
  static int32_t& fDescent(TPdfFont& f) { return f.fDescent; }
  static bool& fUnicode(TPdfFont& f) { return f.fUnicode; }
  static int32_t& fTrueTypeFontsIndex(TPdfFont& f) { return f.fTrueTypeFontsIndex; }
  static TPdfUsedChars& fWinAnsiUsed(TPdfFont& f) { return f.fWinAnsiUsed; }
  static TPdfFontStyles& fStyle(TPdfFontTrueType& f) { return f.fStyle; }
  static TSortedWordArray& fUsedWideChar(TPdfFontTrueType& f) { return f.fUsedWideChar; }
  static std::vector<TUsedWide>& fUsedWide(TPdfFontTrueType& f) { return f.fUsedWide; }
  static TFontHandle*& fHGDI(TPdfFontTrueType& f) { return f.fHGDI; }
  static std::unique_ptr<TFontHandle>& fHGDIOwner(TPdfFontTrueType& f) { return f.fHGDIOwner; }
  static bool& fFixedWidth(TPdfFontTrueType& f) { return f.fFixedWidth; }
  static TPdfDictionary*& fFontDescriptor(TPdfFontTrueType& f) { return f.fFontDescriptor; }
  static TPdfStream*& fFontFile2(TPdfFontTrueType& f) { return f.fFontFile2; }
  static TPdfFontTrueType*& fUnicodeFont(TPdfFontTrueType& f) { return f.fUnicodeFont; }
  static TPdfFontTrueType*& fWinAnsiFont(TPdfFontTrueType& f) { return f.fWinAnsiFont; }
  static bool& fIsSymbolFont(TPdfFontTrueType& f) { return f.fIsSymbolFont; }
  static LOGFONTW& fLogFont(TPdfFontTrueType& f) { return f.fLogFont; }
  static TEXTMETRICW& fM(TPdfFontTrueType& f) { return f.fM; }
  static OUTLINETEXTMETRICW& fOTM(TPdfFontTrueType& f) { return f.fOTM; }
};

}  // namespace quillet
