// The one way tests look inside the font classes: the used-character lists, the face
// handle, metrics and the dictionaries a font made, which tests pin beside the output
// (read only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffonttruetype.h"

namespace quillet {

// Gives tests a read-only view of two font classes through static accessors that return the member
// of the same name. Numbers and flags come back as copies; strings, lists and the Windows metric
// structs come back as const references, which stay valid only as long as the font does. The
// pointer accessors take a const font yet return pointers to non-const objects, so leaving those
// objects unchanged is up to the test.
struct TPdfFontTestAccess {
  static const std::string& fName(const TPdfFont& f) { return f.fName; }
  static const std::string& fShortCut(const TPdfFont& f) { return f.fShortCut; }
  static int32_t fFirstChar(const TPdfFont& f) { return f.fFirstChar; }
  static int32_t fLastChar(const TPdfFont& f) { return f.fLastChar; }
  static uint16_t fDefaultWidth(const TPdfFont& f) { return f.fDefaultWidth; }
  static int32_t fAscent(const TPdfFont& f) { return f.fAscent; }
  static int32_t fDescent(const TPdfFont& f) { return f.fDescent; }
  static bool fUnicode(const TPdfFont& f) { return f.fUnicode; }
  static int32_t fTrueTypeFontsIndex(const TPdfFont& f) { return f.fTrueTypeFontsIndex; }
  static const TPdfUsedChars& fWinAnsiUsed(const TPdfFont& f) { return f.fWinAnsiUsed; }
  static const TPdfFontStyles& fStyle(const TPdfFontTrueType& f) { return f.fStyle; }
  static const TSortedWordArray& fUsedWideChar(const TPdfFontTrueType& f) {
    return f.fUsedWideChar;
  }
  // The reference follows the live list: a test comparing the state before and after a call must
  // copy the vector first.
  static const std::vector<TUsedWide>& fUsedWide(const TPdfFontTrueType& f) { return f.fUsedWide; }
  static TFontHandle* fHGDI(const TPdfFontTrueType& f) { return f.fHGDI; }
  // Returned by reference, so looking at it leaves use_count as it was; copying the result adds an
  // owner and keeps the handle alive longer.
  static const std::shared_ptr<TFontHandle>& fHGDIOwner(const TPdfFontTrueType& f) {
    return f.fHGDIOwner;
  }
  static bool fFixedWidth(const TPdfFontTrueType& f) { return f.fFixedWidth; }
  static TPdfDictionary* fFontDescriptor(const TPdfFontTrueType& f) { return f.fFontDescriptor; }
  static TPdfStream* fFontFile2(const TPdfFontTrueType& f) { return f.fFontFile2; }
  static TPdfFontTrueType* fUnicodeFont(const TPdfFontTrueType& f) { return f.fUnicodeFont; }
  static TPdfFontTrueType* fWinAnsiFont(const TPdfFontTrueType& f) { return f.fWinAnsiFont; }
  static bool fIsSymbolFont(const TPdfFontTrueType& f) { return f.fIsSymbolFont; }
  static const LOGFONTW& fLogFont(const TPdfFontTrueType& f) { return f.fLogFont; }
  static const TEXTMETRICW& fM(const TPdfFontTrueType& f) { return f.fM; }
  static const OUTLINETEXTMETRICW& fOTM(const TPdfFontTrueType& f) { return f.fOTM; }
};

}  // namespace quillet
