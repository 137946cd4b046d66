// Font services: the installed faces, face handles made from a LOGFONTW record, metrics
// at the handle's size, raw sfnt tables, the whole font file, text advances, the screen
// and printer resolutions, and font subsetting. Built on fontconfig, FreeType and
// HarfBuzz; nothing here knows PDF.
//
// The records are shaped like the Windows ones the engine was designed around, so that
// font selection code reads the same fields; they are our own small structs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/geometry.h"

struct hb_font_t;

namespace quillet {

constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;
constexpr int TRUETYPE_FONTTYPE = 4;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int64_t GDI_ERROR = -1;

/// Bits of TEXTMETRICW.tmPitchAndFamily (low nibble) and the family kinds (high nibble).
constexpr uint8_t TMPF_FIXED_PITCH = 0x01;  // set for a VARIABLE-pitch face
constexpr uint8_t TMPF_VECTOR = 0x02;
constexpr uint8_t TMPF_TRUETYPE = 0x04;
constexpr uint8_t FF_DONTCARE = 0x00;
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;
constexpr uint8_t FF_SCRIPT = 0x40;
constexpr uint8_t FF_DECORATIVE = 0x50;

/// Builds a four-character sfnt table tag as GetFontData takes it (first letter lowest).
constexpr uint32_t FontTableTag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

/// What selects a face: negative lfHeight is the em size in logical units (the engine
/// uses -1000, so that metrics come out in 1/1000 em); positive is the cell height
/// (ascent + descent); 0 is a default em of 16 units; magnitudes above 65536 count as
/// 65536. lfWeight 0 means 400.
struct LOGFONTW {
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  std::u16string lfFaceName;  // family name, compared without regard to ASCII case
};

struct TEXTMETRICW {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  int32_t tmOverhang = 0;
  int32_t tmDigitizedAspectX = 96;
  int32_t tmDigitizedAspectY = 96;
  char16_t tmFirstChar = 0;
  char16_t tmLastChar = 0;
  char16_t tmDefaultChar = 0;
  char16_t tmBreakChar = 32;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  /// Bit 0 SET means variable pitch (the inverted sense of the name is the convention);
  /// bit 2 means a TrueType face.
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
};

struct OUTLINETEXTMETRICW {
  TEXTMETRICW otmTextMetrics;
  uint32_t otmEMSquare = 0;    // design units per em
  int32_t otmItalicAngle = 0;  // tenths of a degree, counter-clockwise from vertical
  int32_t otmAscent = 0;       // typographic ascent
  int32_t otmDescent = 0;      // typographic descent (negative below the baseline)
  uint32_t otmLineGap = 0;
  uint32_t otmsCapEmHeight = 0;
  uint32_t otmsXHeight = 0;
  TRect otmrcFontBox;  // left, top (= yMax), right, bottom (= yMin)
  int32_t otmMacAscent = 0;
  int32_t otmMacDescent = 0;
  int32_t otmsUnderscoreSize = 0;
  int32_t otmsUnderscorePosition = 0;
  int32_t otmsStrikeoutSize = 0;
  int32_t otmsStrikeoutPosition = 0;
};

struct ABC {
  int32_t abcA = 0;
  uint32_t abcB = 0;
  int32_t abcC = 0;
};

/// One installed face family, as enumeration reports it.
struct TInstalledFace {
  std::u16string faceName;  // family name (or a metric-compatible alias such as "Arial")
  int fontType = TRUETYPE_FONTTYPE;
};

/// The installed TrueType families, each once, plus "Arial", "Times New Roman" and
/// "Courier New" when a metric-compatible face serves them. Enumerated once per process
/// (it is costly) and shared; safe to call from any thread.
const std::vector<TInstalledFace>& EnumInstalledFaces();

class TFontFile;  // an opened font file, shared by the handles made from it

/// A face at a size: what CreateFontIndirectW gives. Holds its own reference to the
/// file, so it stays valid whatever else is freed.
class TFontHandle {
 public:
  ~TFontHandle();
  const LOGFONTW& LogFont() const { return logFont_; }
  /// The file that serves the face, and the face's index inside a collection.
  const std::string& FilePath() const;
  int FaceIndex() const;
  bool IsCollection() const;
  /// A number naming the opened file for the life of the process: the handles made on one
  /// opened file share it, and no other file ever gets it (not even one opened later on
  /// the same path), so that what is derived from a file can be kept under it.
  uint64_t FileId() const;
  /// False when the file could not be read as a font: every measuring call then fails.
  bool IsValid() const;
  /// The HarfBuzz font of the face, in design units, for the shaping layer: made once per
  /// opened file and kept with it; null when the file is not valid. Safe to shape with
  /// from any thread. Raises ELibraryLoadError when HarfBuzz cannot be loaded.
  hb_font_t* ShapingFont() const;
  /// The glyph id of a character through the face's cmap; 0 when it has none.
  uint16_t GlyphOf(char32_t ch) const;
  /// The number of glyphs of the face, and a glyph's own advance in 1/1000 em (truncated,
  /// as the face's hmtx gives it; 0 for a glyph the face does not have).
  uint32_t GlyphCount() const;
  int32_t GlyphAdvance(uint16_t glyph) const;

 private:
  friend std::unique_ptr<TFontHandle> CreateFontIndirectW(const LOGFONTW& lf);
  friend std::unique_ptr<TFontHandle> CreateFontFromFile(const std::string& path, int faceIndex,
                                                         const LOGFONTW& lf);
  friend class TMeasureDC;
  friend std::string CreateFontPackage(const TFontHandle& face,
                                       const std::vector<uint16_t>& keepUnicodes,
                                       const std::vector<uint16_t>& keepGlyphs,
                                       std::vector<uint16_t>* keptGlyphs);
  TFontHandle(const LOGFONTW& lf, std::shared_ptr<TFontFile> file, double scale);
  LOGFONTW logFont_;
  std::shared_ptr<TFontFile> file_;
  double scale_;  // logical units per design unit
};

/// Picks the installed file for the record's family, weight and slant (the closest
/// match when the family is not installed). Never returns null; when no usable face is
/// installed at all, the handle is not IsValid().
std::unique_ptr<TFontHandle> CreateFontIndirectW(const LOGFONTW& lf);

/// A handle on face `faceIndex` of a given font file, sized by lf.lfHeight (the other
/// fields are kept but select nothing). Null when the file cannot be read as a font.
/// The file is opened afresh on every call; nothing is cached.
std::unique_ptr<TFontHandle> CreateFontFromFile(const std::string& path, int faceIndex,
                                                const LOGFONTW& lf);

/// The measuring context: one per document, one face selected at a time. Every call
/// below reads the face selected last; with none selected they fail.
class TMeasureDC {
 public:
  TMeasureDC();
  ~TMeasureDC();
  TMeasureDC(const TMeasureDC&) = delete;
  TMeasureDC& operator=(const TMeasureDC&) = delete;

  /// Pixels per inch of the screen this context stands for (96).
  int LogPixelsY() const { return 96; }
  int LogPixelsX() const { return 96; }

  /// Selects `font` (not owned; may be null) and returns the one selected before.
  TFontHandle* SelectObject(TFontHandle* font);
  TFontHandle* Selected() const { return selected_; }

  bool GetTextMetricsW(TEXTMETRICW& tm) const;
  bool GetOutlineTextMetricsW(OUTLINETEXTMETRICW& otm) const;
  /// A, B, C of each code first..last (at most 255) of the ANSI (1252) code page, through
  /// the face's Unicode cmap (0xF000 + code for a symbol face), in logical units:
  /// A + B + C is the rounded advance. A code without a glyph gets glyph 0's values.
  /// `out` holds last - first + 1 entries.
  bool GetCharABCWidthsA(uint32_t first, uint32_t last, ABC* out) const;
  /// The advance of each of those codes in logical units: A + B + C of GetCharABCWidthsA,
  /// found from the face's metrics alone (no outline is loaded, so it is much cheaper).
  bool GetCharWidth32A(uint32_t first, uint32_t last, int32_t* out) const;
  /// Raw table bytes by tag (FontTableTag("cmap")), the whole font file for tag 0 (not
  /// for a face inside a collection), or the whole collection for "ttcf" when the face
  /// lives in one. With a null buffer (or size 0) returns the bytes available from
  /// `offset`; otherwise copies at most `size` of them and returns the count copied.
  /// Returns GDI_ERROR when the table or file is absent or `offset` lies past its end.
  int64_t GetFontData(uint32_t tag, uint32_t offset, void* buffer, uint32_t size) const;
  /// Advance of a UTF-16 run in logical units (cx; no kerning, surrogate pairs as one
  /// character, a character without a glyph counts glyph 0) and the cell height (cy).
  bool GetTextExtentPoint32W(const char16_t* text, int count, TSize& size) const;
  /// The glyph id of each UTF-16 code unit through the face's cmap (0xF000 + code below
  /// 0x100 for a symbol face); 0 when the face has none. `glyphs` holds count entries.
  bool GetGlyphIndicesW(const char16_t* text, int count, uint16_t* glyphs) const;

 private:
  TFontHandle* selected_ = nullptr;
};

/// Horizontal and vertical pixels per inch of the default printer: (300, 300) unless
/// SetPrinterResolution chose other values (Linux has no default printer to ask).
/// AnyPrinterInstalled is true only while such a setting is in force. Thread-safe.
TPoint QueryDefaultPrinterResolution();
bool AnyPrinterInstalled();
void SetPrinterResolution(TPoint dpi);  // a value <= 0 in either axis restores the default

/// The family name (as EnumInstalledFaces lists it) of an installed face that draws `ch`,
/// in the weight and slant asked for where one has it: what fontconfig names for the
/// character, sans-serif faces first. Empty when no installed face has the character.
/// Answers are kept for the process; thread-safe.
std::u16string FallBackFaceFor(char32_t ch, int weight, bool italic);

/// Subsets a font file (or the face `ttcIndex` of a collection) so that it keeps the
/// glyphs of the listed Unicode values, the listed glyph ids (glyphs that shaping drew
/// and no character maps to) and glyph 0, with glyph ids retained; the result is always
/// a single font file. When asked, `keptGlyphs` receives the ids of the glyphs the subset
/// holds, ascending. Raises EFontSubsetError for bad arguments or a font that cannot be
/// subset (the caller then embeds the whole font). Faces with TrueType outlines are subset
/// in house; others through hb-subset, with ELibraryLoadError when it cannot be loaded.
std::string CreateFontPackage(const uint8_t* fontData, size_t size, bool isCollection, int ttcIndex,
                              const std::vector<uint16_t>& keepUnicodes,
                              const std::vector<uint16_t>& keepGlyphs = {},
                              std::vector<uint16_t>* keptGlyphs = nullptr);

/// The same for the face of a handle, straight from its opened file: the same bytes as
/// subsetting a copy of the file (or collection) with the handle's face index, without
/// copying or parsing the file again. Raises EFontSubsetError for a handle that is not
/// IsValid(). Safe to call from any thread.
std::string CreateFontPackage(const TFontHandle& face, const std::vector<uint16_t>& keepUnicodes,
                              const std::vector<uint16_t>& keepGlyphs = {},
                              std::vector<uint16_t>* keptGlyphs = nullptr);

}  // namespace quillet
