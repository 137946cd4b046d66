// TPdfFontRegistry: the fonts of one document and everything font selection reads: the
// installed-face list (made on first use), the fall-back face, the measuring context
// that metrics and tables are read through, the fonts made so far with their look-ups,
// and the embedding settings read when fonts are completed for saving. The document owns
// one and forwards its named font operations to it; TPdfFontResolver turns a request
// (name, style, character set) into a face and a font object of this registry.
//
// Extension points: a subsystem that adds faces (fall-back faces for scripts the main
// face lacks) adds them to Faces() or keeps its own list beside FallBackIndex(); every
// font object, whatever made it, joins the registry through AddFont, which names it and
// makes it reachable by the look-ups and by CompleteForSaving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffontstyles.h"
#include "platform/base/codepage.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TPdfDocumentBase;
class TPdfFont;
class TPdfFontRegistry;
class TPdfFontResolver;
class TPdfFontTrueType;

/// The installed TrueType families, sorted without regard to case. Asking the system for
/// them takes a noticeable part of a short run that only uses the standard fonts, so the
/// list is made on first use; otherwise it reads like the vector it holds.
class TTrueTypeFontList {
 public:
  explicit TTrueTypeFontList(TPdfFontRegistry* AOwner) : fOwner(AOwner) {}
  TTrueTypeFontList(const TTrueTypeFontList&) = delete;
  TTrueTypeFontList& operator=(const TTrueTypeFontList&) = delete;
  /// Replaces the list (it then counts as made).
  TTrueTypeFontList& operator=(std::vector<RawUtf8> ANames);

  /// Until replaced, the process's one sorted list, which no document copies.
  const std::vector<RawUtf8>& Names() const {
    if (!fCollected) Collect();
    return fShared ? *fShared : fNames;
  }
  operator const std::vector<RawUtf8>&() const { return Names(); }
  size_t size() const { return Names().size(); }
  bool empty() const { return Names().empty(); }
  const RawUtf8& operator[](size_t i) const { return Names()[i]; }
  const RawUtf8& at(size_t i) const { return Names().at(i); }
  const RawUtf8& front() const { return Names().front(); }
  const RawUtf8& back() const { return Names().back(); }
  std::vector<RawUtf8>::const_iterator begin() const { return Names().begin(); }
  std::vector<RawUtf8>::const_iterator end() const { return Names().end(); }
  bool Collected() const { return fCollected; }

 private:
  void Collect() const;

  TPdfFontRegistry* fOwner;
  mutable bool fCollected = false;
  mutable std::vector<RawUtf8> fNames;  // once replaced
  mutable const std::vector<RawUtf8>* fShared = nullptr;
};

class TPdfFontRegistry {
 public:
  /// Fonts made here register their dictionaries in ADoc's table.
  explicit TPdfFontRegistry(TPdfDocumentBase* ADoc);
  ~TPdfFontRegistry();
  TPdfFontRegistry(const TPdfFontRegistry&) = delete;
  TPdfFontRegistry& operator=(const TPdfFontRegistry&) = delete;

  TPdfDocumentBase* Doc() const { return fDoc; }

  /// ---- Faces ----
  TTrueTypeFontList& Faces() { return fFaces; }
  const TTrueTypeFontList& Faces() const { return fFaces; }
  /// Replaces the list (it then counts as made); the last name found is forgotten.
  void SetFaces(std::vector<RawUtf8> ANames) {
    fFaces = std::move(ANames);
    fLastName.clear();
  }
  /// Index of a face (ASCII case-insensitive), or -1; the last name found is remembered.
  int32_t FaceIndexOf(std::string_view AName);
  /// The fall-back face's index, -1 for none. Its first value follows from the list, so
  /// reading or setting it makes the list first.
  int32_t FallBackIndex() const {
    fFaces.Names();
    return fFallBackIndex;
  }
  void SetFallBackIndex(int32_t Value) {
    fFaces.Names();
    fFallBackIndex = Value;
  }
  bool UseFallBack() const { return fUseFallBack; }
  void SetUseFallBack(bool Value) { fUseFallBack = Value; }
  /// Shape complex and right-to-left text (the document's UseUniscribe).
  bool UseUniscribe() const { return fUseUniscribe; }
  void SetUseUniscribe(bool Value) { fUseUniscribe = Value; }

  /// ---- Fonts ----
  /// Adds a font with the next shortcut ("F0", "F1" ...) and owns it.
  TPdfFont* AddFont(std::unique_ptr<TPdfFont> AFont);
  const std::vector<std::unique_ptr<TPdfFont>>& Fonts() const { return fFonts; }
  /// Frees every font (the document's object graph goes with them).
  void ClearFonts();
  /// Finishes every TrueType font before the final save.
  void CompleteForSaving();
  /// The first standard (non-TrueType) font named exactly AName, or none.
  TPdfFont* FindStandardFont(std::string_view AName) const;
  /// The first WinAnsi TrueType font of face AIndex1 - 1 with this style and character
  /// set, or none (also for a negative AIndex1).
  TPdfFontTrueType* FindTrueTypeFont(int32_t AIndex1, TPdfFontStyles AStyle,
                                     int32_t ACharSet) const;
  /// The first WinAnsi TrueType font made from a record with the same weight, italic,
  /// underline, strike-out and character set, and the same face name (case-sensitive).
  TPdfFontTrueType* FindTrueTypeFontByLogFont(const LOGFONTW& ALogFont) const;
  /// Name, style, character set to face and font object.
  TPdfFontResolver& Resolver() { return *fResolver; }

  /// ---- Measuring context ----
  TMeasureDC* DC() const { return fDC.get(); }
  /// Selects the font's face into the context, putting back what the previous call
  /// replaced, and returns the context: every metric and table read of a font follows
  /// this call.
  TMeasureDC* SelectFontIntoDC(TPdfFontTrueType* AFont);
  /// What the first selection replaced (put back when the registry goes).
  TFontHandle* SelectedBefore() const { return fSelectedDCFontOld; }
  /// A font handle about to go: the context must not keep it selected.
  void ReleaseHandle(const TFontHandle* AHandle);
  /// The BaseFont name of face AFontIndex in a style: the face name without spaces,
  /// control and non-ASCII bytes, with ",Bold", ",Italic" or ",BoldItalic"; for a
  /// non-ASCII face name with AFont given, the PostScript name of the face's "name"
  /// table when it has one.
  std::string PostScriptFontName(int32_t AFontIndex, TPdfFontStyles AStyle,
                                 TPdfFontTrueType* AFont);
  /// A table of the face selected into DC as big-endian words (size/2 + 1 of them), or
  /// null when the face has no such table.
  static uint16_t* ReadFontTable(TMeasureDC* DC, uint32_t ATag, std::vector<uint16_t>& ABuffer);
  /// The index inside its collection of a face known to ship in one; false for other
  /// names or when the index is not below AFontCount.
  static bool TtcFontIndex(const RawUtf8& AFaceName, int32_t& AIndex, int32_t AFontCount);

  /// ---- Settings the document passes on ----
  /// The document's character set, the default of requests that give none.
  int32_t CharSet() const { return fCharSet; }
  void SetCharSet(int32_t Value) { fCharSet = Value; }
  bool StandardFontsReplace() const { return fStandardFontsReplace; }
  void SetStandardFontsReplace(bool Value) { fStandardFontsReplace = Value; }
  bool PDFA1() const { return fPDFA1; }
  void SetPDFA1(bool Value) { fPDFA1 = Value; }
  bool EmbeddedTTF() const { return fEmbeddedTTF; }
  void SetEmbeddedTTF(bool Value) { fEmbeddedTTF = Value; }
  bool EmbeddedWholeTTF() const { return fEmbeddedWholeTTF; }
  void SetEmbeddedWholeTTF(bool Value) { fEmbeddedWholeTTF = Value; }
  std::vector<RawUtf8>& EmbeddedTTFIgnore();
  /// Whether face AFace is embedded when its fonts are completed.
  bool EmbedsFace(int32_t AFace) const;

 private:
  friend class TTrueTypeFontList;

  TPdfDocumentBase* fDoc;
  TTrueTypeFontList fFaces{this};
  RawUtf8 fLastName;
  int32_t fLastIndex = 0;
  int32_t fFallBackIndex = -1;
  bool fUseFallBack = true;
  bool fUseUniscribe = false;
  std::unique_ptr<TMeasureDC> fDC;
  TFontHandle* fSelectedDCFontOld = nullptr;
  std::vector<std::unique_ptr<TPdfFont>> fFonts;
  std::unique_ptr<TPdfFontResolver> fResolver;
  int32_t fCharSet = 0;
  bool fStandardFontsReplace = false;
  bool fPDFA1 = false;
  bool fEmbeddedTTF = false;
  bool fEmbeddedWholeTTF = false;
  std::unique_ptr<std::vector<RawUtf8>> fEmbeddedTTFIgnore;
};

}  // namespace quillet
