// TPdfFontResolver: font selection in one place. A request (face name, style, character
// set) is resolved to a choice (a standard family or an installed face), and a choice to
// a font object of the registry: one already made, else a new one. Neither step writes
// to a page or a content stream; the canvas makes the font current afterwards
// (TPdfCanvas::SetPDFFont).
//
// Per-run font switching asks Resolve once per run and FontFor per choice; a character
// the chosen face lacks is drawn with FallBackFace's face through FallBackFont.
#pragma once

#include <cstdint>
#include <string_view>

#include "pdf/fonts/pdffontstyles.h"
#include "platform/base/codepage.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TPdfFont;
class TPdfFontRegistry;
class TPdfFontTrueType;

struct TPdfFontChoice {
  /// A standard Type 1 family (0 Times, 1 Helvetica, 2 Courier), or -1.
  int32_t StandardFamily = -1;
  /// Otherwise the face's index in the registry's list, or -1 when nothing serves.
  int32_t Face = -1;
  TPdfFontStyles Style;
  /// The character set as the font record stores it (a byte).
  uint8_t CharSet = 0;
  bool Found() const { return StandardFamily >= 0 || Face >= 0; }
};

class TPdfFontResolver {
 public:
  explicit TPdfFontResolver(TPdfFontRegistry* ARegistry) : fRegistry(ARegistry) {}

  /// By face name (UTF-8): standard-font replacement, installed faces, then substitutes
  /// (by name prefix, Courier New for a fixed-width request, the fall-back face, Arial).
  /// A negative ACharSet means the document's. Substitutions are remembered per name.
  TPdfFontChoice Resolve(std::string_view AName, TPdfFontStyles AStyle, int32_t ACharSet,
                         bool AIsFixedWidth);
  /// Face AFace of the list as it is (no substitution).
  TPdfFontChoice ForFace(int32_t AFace, TPdfFontStyles AStyle, int32_t ACharSet) const;
  /// The font of a choice: ACurrent when it already is that font (the page's current one
  /// answers a repeated request without a search), else one the registry has, else a new
  /// one. None when the choice found nothing or names a face outside the list.
  TPdfFont* FontFor(const TPdfFontChoice& AChoice, TPdfFont* ACurrent);

  /// The face that draws ch in place of AMain's face, which lacks it: the registry's
  /// fall-back face when one is set (FontFallBackName), else the installed face that
  /// fontconfig names for the character in AMain's weight and slant; -1 when there is
  /// none (AMain's own face never counts).
  int32_t FallBackFace(char16_t ch, const TPdfFontTrueType& AMain);
  /// The WinAnsi font of face AFace in AStyle, as drawing and measuring both use it for
  /// fall-back (made when new, never made current here).
  TPdfFont* FallBackFont(int32_t AFace, TPdfFontStyles AStyle);

  /// The name and face of the last substitution (empty name: none yet).
  const RawUtf8& LastSubstitutedName() const { return fSubstitutedName; }
  int32_t LastSubstitutedFace() const { return fSubstitutedFace; }
  /// Makes AName resolve to face AFace, as a substitution found for it would.
  void Substitute(std::string_view AName, int32_t AFace) {
    fSubstitutedName = RawUtf8(AName);
    fSubstitutedFace = AFace;
  }

 private:
  uint8_t CharSetOf(int32_t ACharSet) const;

  TPdfFontRegistry* fRegistry;
  RawUtf8 fSubstitutedName;
  int32_t fSubstitutedFace = 0;
};

}  // namespace quillet
