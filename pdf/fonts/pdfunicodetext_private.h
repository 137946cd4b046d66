// The Unicode text writer, which the canvas drives (not installed): UTF-16 text into
// content-stream operators that switch between the two fonts of a TrueType face, WinAnsi
// runs as literal strings and other characters as glyph strings of the Unicode half,
// with font fall-back for characters the face lacks and, when asked for, shaping of
// complex and right-to-left text.
//
// The writer knows fonts but not the canvas: what it needs from the surface it draws on
// (the page's font, making a font current, the fall-back faces) comes through
// TPdfUnicodeTextHost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffontstyles.h"

namespace quillet {

class TPdfFont;
class TPdfFontTrueType;
class TPdfWrite;
struct TScriptItem;
struct TShapedGlyph;

// The exception text of a PDF/A-1 document asked to draw a character no face can show.
constexpr const char* kPdfA1FontFallBackMessage =
    "PDFA/1 expects font fallback to be enabled, and the required font is not available on "
    "this system";

class TPdfUnicodeTextHost {
 public:
  virtual ~TPdfUnicodeTextHost() = default;
  // The page's current font and size.
  virtual TPdfFont* PageFont() = 0;
  virtual float PageFontSize() = 0;
  // Makes AFont current at ASize, writing "Tf" when either changes.
  virtual void SetPDFFont(TPdfFont* AFont, float ASize) = 0;
  // The face (an index into the document's face list) that draws ch in place of AMain,
  // or -1 when there is none.
  virtual int32_t FallBackFaceIndex(char16_t ch, TPdfFontTrueType* AMain) = 0;
  // The WinAnsi font of face AIndex in AStyle at ASize, not made current.
  virtual TPdfFont* FallBackFont(int32_t AIndex, float ASize, TPdfFontStyles AStyle) = 0;
};

// Document settings the writer follows.
struct TPdfUnicodeTextSettings {
  int32_t CodePage = 1252;       // of byte strings given to AddToUnicodeHexText
  bool UseUniscribe = false;     // shape complex and right-to-left text
  bool UseFontFallBack = true;   // draw missing characters with a fall-back face
  bool PDFA1 = false;            // a missing character without any fall-back face raises
  bool RightToLeftText = false;  // the paragraph direction of shaped text
};

// One call's state: made for a text, used once. Every glyph string it opens is closed
// before the call that opened it returns.
class TPdfUnicodeText {
 public:
  TPdfUnicodeText(TPdfWrite& AWrite, TPdfUnicodeTextHost& AHost,
                  const TPdfUnicodeTextSettings& ASettings);
  TPdfUnicodeText(const TPdfUnicodeText&) = delete;
  TPdfUnicodeText& operator=(const TPdfUnicodeText&) = delete;

  // Text in the settings' code page, converted to UTF-16 first.
  TPdfUnicodeText& AddToUnicodeHexText(std::string_view Text, bool NextLine);
  // Zero-terminated UTF-16 text in the page's current font (a TrueType face draws other
  // characters as glyphs; a standard font shows them as "?"); writes the font changes and
  // the showing operators. Nothing for a null text.
  TPdfUnicodeText& AddUnicodeHexText(const char16_t* PW, bool NextLine);
  // The same for a text of known length.
  TPdfUnicodeText& AddUnicodeHexText(std::u16string_view Text, bool NextLine);
  // Glyph ids of the page's TrueType face into its Unicode half. With AVisAttrsPtr, one
  // visual-attribute record per glyph: zero-width glyphs that are not diacritics are
  // skipped.
  TPdfUnicodeText& AddGlyphs(const uint16_t* Glyphs, int32_t GlyphsCount,
                             const uint16_t* AVisAttrsPtr);
  // What AddUnicodeHexText would shape of Text: the advances of its shaped glyphs in
  // 1/1000 em in AShaped, and the characters of items no face could shape (drawn one by
  // one) in APlain. False when the text would not be shaped at all.
  bool ShapedAdvance(std::u16string_view Text, double& AShaped, std::u16string& APlain);

 private:
  enum TAddGlyphFont : uint8_t { fNone, fMain, fFallBack };

  // AFace: the font whose face draws the text (the page's font when none is given).
  void AddUnicodeHexTextNoUniScribe(std::u16string_view Text, TPdfFont* AFace = nullptr);
  bool AddUnicodeHexTextUniScribe(std::u16string_view Text, TPdfFontTrueType* F);
  void AddShapedItem(std::u16string_view Text, const TScriptItem& Item, TPdfFontTrueType* F);
  // The item's glyphs in F, or else in the fall-back face of its first character F lacks;
  // the font shaped with, or none.
  TPdfFontTrueType* ShapeInFace(std::u16string_view Text, const TScriptItem& Item,
                                TPdfFontTrueType* F, std::vector<TShapedGlyph>& AGlyphs);
  void AddWideCharHex(char16_t ch, TPdfFontTrueType* F);
  void CloseHexText();
  const char* ShowOperator();
  void SelectUnicodeHalf(TPdfFontTrueType* F);

  TPdfWrite& W;
  TPdfUnicodeTextHost& fHost;
  TPdfUnicodeTextSettings fSettings;
  TAddGlyphFont fAddGlyphFont = fNone;
  // The WinAnsi font whose Unicode half holds the open glyph string.
  TPdfFontTrueType* fOpenFont = nullptr;
  bool fNextLine = false;
};

}  // namespace quillet
