// Font selection of the document: lookups in the font list, the code page of the locale
// and the standard-font replacement switch.
#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "platform/codepage.h"

namespace quillet {

TPdfFont* TPdfDocument::FindStandardFont(std::string_view AName) const {
  for (const auto& font : FFontList)
    if (font->fTrueTypeFontsIndex == 0 && font->fName == AName) return font.get();
  return nullptr;
}

TPdfFontTrueType* TPdfDocument::FindTrueTypeFont(int32_t AIndex1, TPdfFontStyles AStyle,
                                                 int32_t ACharSet) const {
  if (AIndex1 < 0) return nullptr;
  for (const auto& font : FFontList) {
    if (font->fTrueTypeFontsIndex != AIndex1 || font->fUnicode) continue;
    // Only TrueType fonts carry a face index.
    auto* ttf = static_cast<TPdfFontTrueType*>(font.get());
    if (ttf->fStyle == AStyle && ttf->fLogFont.lfCharSet == ACharSet) return ttf;
  }
  return nullptr;
}

TPdfFontTrueType* TPdfDocument::FindTrueTypeFontByLogFont(const LOGFONTW& ALogFont) const {
  for (const auto& font : FFontList) {
    if (font->fTrueTypeFontsIndex == 0 || font->fUnicode) continue;
    auto* ttf = static_cast<TPdfFontTrueType*>(font.get());
    const LOGFONTW& lf = ttf->fLogFont;
    if (lf.lfWeight == ALogFont.lfWeight && lf.lfItalic == ALogFont.lfItalic &&
        lf.lfUnderline == ALogFont.lfUnderline && lf.lfStrikeOut == ALogFont.lfStrikeOut &&
        lf.lfCharSet == ALogFont.lfCharSet && lf.lfFaceName == ALogFont.lfFaceName)
      return ttf;
  }
  return nullptr;
}

uint32_t TPdfDocument::CodePageFromLocale() {
  // Linux has no thread locale with its own ANSI code page: the process's one stands in.
  return static_cast<uint32_t>(AnsiCodePage());
}

void TPdfDocument::SetStandardFontsReplace(bool Value) {
  FStandardFontsReplace = FCharSet == 0 ? Value : false;
}

}  // namespace quillet
