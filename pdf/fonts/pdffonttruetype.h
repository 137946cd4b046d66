// TrueType fonts: every installed face that text is drawn with becomes a pair of PDF
// fonts. The WinAnsi half is a simple TrueType font whose widths come from the face's
// metrics; the Unicode half, made on the first character outside WinAnsi, is a Type0
// font over a CIDFontType2 whose codes are glyph ids read from the face's own cmap. Both
// halves point to each other and share one face handle and one font descriptor. Whether
// the font program is embedded (whole, or as a subset) is decided at save time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontstyles.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TPdfDictionary;
class TPdfFontRegistry;
class TPdfStream;

/// Width (1/1000 em) and glyph id of one UTF-16 code unit; Int() 0 stands for a code
/// unit the face cannot show.
struct TUsedWide {
  uint16_t Width = 0;
  uint16_t Glyph = 0;
  uint32_t Int() const { return static_cast<uint32_t>(Width) | static_cast<uint32_t>(Glyph) << 16; }
};

/// A glyph drawn by shaping (or given by glyph id) that no character drawn stands for: a
/// ligature, a contextual form, one glyph of a cluster. Its width in 1/1000 em and the
/// characters it was drawn for (empty when not known), for the widths, the text a reader
/// extracts and the subset.
struct TUsedGlyph {
  uint16_t Width = 0;
  std::u16string Text;
};

/// An ascending array of distinct 16-bit values.
struct TSortedWordArray {
  std::vector<uint16_t> Values;
  int32_t Count() const { return static_cast<int32_t>(Values.size()); }
  /// Bisection; -1 when absent.
  int32_t IndexOf(uint16_t aValue) const;
  /// The index of aValue, inserted at its place when new (Added tells which).
  int32_t Add(uint16_t aValue, bool* Added = nullptr);
};

class TPdfFontTrueType : public TPdfFontWinAnsi {
 public:
  /// With AWinAnsiFont null: the WinAnsi font of face AFontIndex of the registry's face
  /// list; otherwise the Unicode half of AWinAnsiFont. The registry takes the new font
  /// (AddFont, which gives it its shortcut) and owns it. A face index outside the face
  /// list raises EPdfInvalidValue "TPdfFontTrueType.Create".
  static TPdfFontTrueType* Create(TPdfFontRegistry* ARegistry, int32_t AFontIndex,
                                  TPdfFontStyles AStyle, const LOGFONTW& ALogFont,
                                  TPdfFontTrueType* AWinAnsiFont);
  ~TPdfFontTrueType() override;

  /// Makes the Unicode half of this WinAnsi font (or gives the one made before).
  TPdfFontTrueType* CreateUnicodeFont();
  /// The index of a code unit in the WinAnsi half's used lists, registered when new.
  /// Either half may be asked; the lists are the WinAnsi half's.
  int32_t FindOrAddUsedWideChar(char16_t aWideChar);
  /// Width of a code unit in 1/1000 em; 0 when the face has no glyph for it.
  int32_t GetWideCharWidth(char16_t aWideChar);
  /// For a glyph id made by shaping: the glyph when it is already used, else the glyph
  /// stored for the first code unit that maps to it (now registered), else 0.
  uint16_t MarkGlyphUsed(uint16_t aGlyph);
  /// For a glyph id drawn by shaping for the characters aText (its cluster; empty for a
  /// glyph that carries no text of its own): registers it and returns the id to write,
  /// 0 for an id the face does not have. A glyph that the one character of aText maps to
  /// is registered as that character; one that no drawn character maps to is kept in
  /// fUsedGlyphs with its width and text.
  uint16_t MarkShapedGlyphUsed(uint16_t aGlyph, std::u16string_view aText);
  /// A code of its own for a glyph that must read as aText where its entry reads as
  /// something else (a glyph of a cluster whose characters are shared out in drawing
  /// order): beyond the face's glyph ids, pointed at the glyph by the CIDToGIDMap and
  /// mapped to aText. The same glyph and text give the same code; 0 when the codes run
  /// out. Either half may be asked; the codes are the WinAnsi half's.
  uint16_t GlyphAlias(uint16_t aGlyph, std::u16string_view aText);
  /// Notes that a glyph was drawn as the one character its cmap gives it, so that copying
  /// it out gives that character even where shaping also drew it inside a cluster.
  void MarkGlyphDrawnAsChar(uint16_t aGlyph);
  /// Fills in what depends on the characters used and embeds the font program; the
  /// document's save calls it once per half.
  void CompleteForSaving() override;

  bool WideCharUsed() const { return fUsedWideChar.Count() > 0; }
  TPdfFontStyles Style() const { return fStyle; }
  bool FixedWidth() const { return fFixedWidth; }
  TPdfFontTrueType* UnicodeFont() const { return fUnicodeFont; }
  TPdfFontTrueType* WinAnsiFont() const { return fWinAnsiFont; }
  /// The record the face was made from (weight, slant, character set, family).
  const LOGFONTW& LogFont() const { return fLogFont; }

 private:
  friend class TPdfFontRegistry;
  friend class TPdfFontResolver;
  friend class TPdfTTF;
  friend class TPdfUnicodeText;
  friend struct TPdfFontTestAccess;

  TPdfFontStyles fStyle;
  TPdfFontRegistry* fRegistry = nullptr;
  /// WinAnsi half: the code units drawn through the Unicode path. Unicode half: every
  /// code unit the face maps. fUsedWide runs parallel to it.
  TSortedWordArray fUsedWideChar;
  std::vector<TUsedWide> fUsedWide;
  /// WinAnsi half: the glyphs that shaping drew for a cluster (with its text) or inside
  /// one (without), other than those drawn as their own character (fGlyphsDrawnAsChar).
  std::map<uint16_t, TUsedGlyph> fUsedGlyphs;
  std::set<uint16_t> fGlyphsDrawnAsChar;
  /// WinAnsi half: the codes of GlyphAlias, from the face's glyph count on.
  struct TGlyphAlias {
    uint16_t Glyph = 0;
    uint16_t Width = 0;
    std::u16string Text;
  };
  std::vector<TGlyphAlias> fGlyphAliases;
  std::map<std::pair<uint16_t, std::u16string>, uint16_t> fAliasCodes;
  /// The face handle: held by the WinAnsi half (fHGDIOwner, shared with the thread's
  /// other documents of the face), used by both.
  TFontHandle* fHGDI = nullptr;
  std::shared_ptr<TFontHandle> fHGDIOwner;
  /// Degrees, from the face's post table (or its metrics).
  double fItalicAngle = 0;
  bool fFixedWidth = false;
  TPdfDictionary* fFontDescriptor = nullptr;  // the WinAnsi half's, shared
  TPdfStream* fFontFile2 = nullptr;
  TPdfFontTrueType* fUnicodeFont = nullptr;
  TPdfFontTrueType* fWinAnsiFont = nullptr;
  bool fIsSymbolFont = false;
  LOGFONTW fLogFont;
  TEXTMETRICW fM;
  OUTLINETEXTMETRICW fOTM;

  explicit TPdfFontTrueType(TPdfFontRegistry* ARegistry);
  void CreateWinAnsi(int32_t AFontIndex, TPdfFontStyles AStyle, const LOGFONTW& ALogFont);
  void CreateUnicode(TPdfFontTrueType* AWinAnsiFont, const LOGFONTW& ALogFont);
  void CompleteWinAnsiForSaving();
  void CompleteUnicodeForSaving();
  /// The font descriptor's entries from the metrics, in their fixed order.
  void FillFontDescriptor(TPdfDictionary* fd, const LOGFONTW& ALogFont);
  /// Embeds the face (a subset unless whole files are asked for and !ASubsetAlways) as
  /// the FontFile2 of the descriptor, keeping what the WinAnsi half's lists hold.
  void EmbedFontFile(TPdfDictionary* ADescriptor, bool ASubsetAlways);
  /// Unicode half: the index in its map of the first code unit with glyph aGlyph, or -1.
  int32_t MapIndexOfGlyph(uint16_t aGlyph);

  bool fCompleted = false;
  std::vector<int32_t> fGlyphToMapIndex;  // Unicode half, built on first use
};

}  // namespace quillet
