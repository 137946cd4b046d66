/*
 * Picks a font in two steps: Resolve maps a name to a standard family or an index in the
 * registry's face list, and FontFor turns that choice into a font object, reusing the current or
 * an already registered one before making another. Between requests the resolver keeps only its
 * last substitution; faces, settings and fonts live in the registry. For characters a face lacks,
 * FallBackFace picks another face and FallBackFont sends it through the same FontFor path, so both
 * share the registry's fonts.
 */
#include "pdf/fonts/pdffontresolver.h"

#include <memory>

#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfstandardfonts_private.h"
#include "pdf/objects/pdfdocumentbase.h"

namespace quillet {

namespace {

// Names that the standard font of each family serves when replacement is on.
struct TStandardNames {
  const char* standardName;
  const char* trueTypeName;
};
// The row number becomes StandardFamily, from which FontFor computes the font index, so the order
// of rows matters.
constexpr TStandardNames kStandardNames[3] = {
    {"Times", "Times New Roman"}, {"Helvetica", "Arial"}, {"Courier", "Courier New"}};

// Installed faces that serve names of the three classic families.
struct TSubstitute {
  std::string_view upperPrefix;
  const char* face;
};
constexpr TSubstitute kSubstitutes[3] = {
    {"TIMES", "Times New Roman"}, {"HELVETICA", "Arial"}, {"COURIER", "Courier New"}};

// Folds only s, so upperPrefix must already be in capitals: "Helvetica-Light" matches "HELVETICA".
bool StartsWithUpper(std::string_view s, std::string_view upperPrefix) {
  if (s.size() < upperPrefix.size()) return false;
  for (size_t i = 0; i < upperPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperPrefix[i]) return false;
  }
  return true;
}

// Only TrueType fonts carry a face index.
TPdfFontTrueType* AsTrueType(TPdfFont* font) {
  return font && font->IsTrueType() ? static_cast<TPdfFontTrueType*>(font) : nullptr;
}

}  // namespace

uint8_t TPdfFontResolver::CharSetOf(int32_t ACharSet) const {
  // The record stores the character set as a byte; compare it that way too.
  return static_cast<uint8_t>(ACharSet < 0 ? fRegistry->CharSet() : ACharSet);
}

TPdfFontChoice TPdfFontResolver::ForFace(int32_t AFace, TPdfFontStyles AStyle,
                                         int32_t ACharSet) const {
  TPdfFontChoice choice;
  choice.Face = AFace;
  choice.Style = AStyle;
  choice.CharSet = CharSetOf(ACharSet);
  return choice;
}

TPdfFontChoice TPdfFontResolver::Resolve(std::string_view AName, TPdfFontStyles AStyle,
                                         int32_t ACharSet, bool AIsFixedWidth) {
  TPdfFontRegistry& fonts = *fRegistry;
  // This tests the document's character set, not ACharSet. Whole names are compared, so "Arial
  // Narrow" goes on to the face search.
  if (fonts.CharSet() == 0 && fonts.StandardFontsReplace())
    for (int32_t family = 0; family < 3; ++family)
      if (SameTextAscii(AName, kStandardNames[family].standardName) ||
          SameTextAscii(AName, kStandardNames[family].trueTypeName)) {
        TPdfFontChoice choice;
        choice.StandardFamily = family;
        choice.Style = AStyle;
        return choice;
      }
  int32_t index;
  // Checked before the installed faces, so a name passed to Substitute wins even over an installed
  // face of that name.
  if (!fSubstitutedName.empty() && fSubstitutedName == AName) {
    index = fSubstitutedFace;
  } else {
    index = fonts.FaceIndexOf(AName);
    if (index < 0) {
      if (AIsFixedWidth) index = fonts.FaceIndexOf("Courier New");
      // The first hit ends the search, since later steps run only while index is negative; a
      // fixed-width request that found Courier New ignores its prefix.
      for (const TSubstitute& s : kSubstitutes)
        if (index < 0 && StartsWithUpper(AName, s.upperPrefix)) index = fonts.FaceIndexOf(s.face);
      if (index < 0) index = fonts.FallBackIndex();
      if (index < 0) index = fonts.FaceIndexOf("Arial");
      if (index < 0) return {};
      // Only substitutions are remembered: found names are quick to find again.
      fSubstitutedName = RawUtf8(AName);
      fSubstitutedFace = index;
    }
  }
  return ForFace(index, AStyle, ACharSet);
}

int32_t TPdfFontResolver::FallBackFace(char16_t ch, const TPdfFontTrueType& AMain) {
  const int32_t set = fRegistry->FallBackIndex();
  if (set >= 0) return set;
  const LOGFONTW& lf = AMain.LogFont();
  const std::u16string face = FallBackFaceFor(ch, lf.lfWeight, lf.lfItalic != 0);
  if (face.empty()) return -1;
  const int32_t index = fRegistry->FaceIndexOf(Utf16ToUtf8(face));
  // The main face lacks ch, so being led back to it counts as no fall-back.
  return index == AMain.FaceIndex() ? -1 : index;
}

TPdfFont* TPdfFontResolver::FallBackFont(int32_t AFace, TPdfFontStyles AStyle) {
  return FontFor(ForFace(AFace, AStyle, -1), nullptr);
}

TPdfFont* TPdfFontResolver::FontFor(const TPdfFontChoice& AChoice, TPdfFont* ACurrent) {
  TPdfFontRegistry& fonts = *fRegistry;
  if (AChoice.StandardFamily >= 0) {
    // Each family has four styles: Helvetica bold italic is 1 * 4 + 1 + 2 = 7. Underline and
    // strike-out do not affect the index.
    const int32_t index = AChoice.StandardFamily * 4 + (AChoice.Style.Has(pfsBold) ? 1 : 0) +
                          (AChoice.Style.Has(pfsItalic) ? 2 : 0);
    const char* name = StandardFontName(index);
    if (ACurrent && ACurrent->fTrueTypeFontsIndex == 0 && ACurrent->fName == name) return ACurrent;
    if (TPdfFont* font = fonts.FindStandardFont(name)) return font;
    return fonts.AddFont(
        std::make_unique<TPdfFontType1>(fonts.Doc()->Xref(), name, StandardFontWidthArray(index)));
  }
  const int32_t index = AChoice.Face;
  // Also catches a choice that found nothing (Face -1); Create would throw for such an index.
  if (index < 0 || index >= static_cast<int32_t>(fonts.Faces().size())) return nullptr;
  // The Unicode partner shares face index, style and record with its WinAnsi font, so only
  // fUnicode tells them apart here.
  if (TPdfFontTrueType* current = AsTrueType(ACurrent);
      current && !current->fUnicode && current->fTrueTypeFontsIndex == index + 1 &&
      current->fStyle == AChoice.Style && current->fLogFont.lfCharSet == AChoice.CharSet)
    return current;
  if (TPdfFontTrueType* font = fonts.FindTrueTypeFont(index + 1, AChoice.Style, AChoice.CharSet))
    return font;
  LOGFONTW lf;
  // A negative height sets the em size, so widths and metrics come out in thousandths of an em,
  // the unit PDF widths use.
  lf.lfHeight = -1000;
  lf.lfWeight = AChoice.Style.Has(pfsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = AChoice.Style.Has(pfsItalic) ? 1 : 0;
  lf.lfUnderline = AChoice.Style.Has(pfsUnderline) ? 1 : 0;
  lf.lfStrikeOut = AChoice.Style.Has(pfsStrikeOut) ? 1 : 0;
  lf.lfCharSet = AChoice.CharSet;
  lf.lfFaceName = Utf8ToUtf16(fonts.Faces()[static_cast<size_t>(index)]);
  return TPdfFontTrueType::Create(&fonts, index, AChoice.Style, lf, nullptr);
}

}  // namespace quillet
