// Font services on fontconfig (which faces exist and which file serves a name), FreeType
// (metrics, cmap lookups, raw tables) and hb-subset (subsetting), the latter opened on
// first use.
//
// Everything costly is done once per process and shared: the list of installed faces,
// the name-to-file matches and the opened files. A file keeps its design-unit metrics,
// so a handle only scales them.
#include "platform/fonts/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H
#include FT_ADVANCES_H

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "platform/base/codepage.h"
#include "platform/fonts/faceregistry_private.h"
#include "platform/fonts/harfbuzz_private.h"
#include "platform/fonts/ttfsubset_private.h"
#include "platform/io/streams.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_ASAN 1
#endif

#ifdef QUILLET_ASAN
// fontconfig loses a small block while it parses its configuration; that is not ours
// to fix, and it would fail every leak-checked run that touches fonts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Quietly: the report of used suppressions would otherwise end every program's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace quillet {

namespace {

// Rounds a scaled value to the nearest integer (halves away from zero), kept inside the
// 32-bit range so that absurd sizes cannot overflow.
int32_t Round32(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::lround(v));
}

// Table tags as GetFontData takes them (first letter lowest) and as sfnt stores them.
uint32_t SfntTag(uint32_t gdiTag) {
  return (gdiTag & 0xFF) << 24 | (gdiTag & 0xFF00) << 8 | (gdiTag >> 8 & 0xFF00) | gdiTag >> 24;
}

// The FreeType library all faces are made with. FT_New_Face and FT_Done_Face need the
// library to themselves; each face holds a reference so the library outlives it.
struct TFtLibrary {
  FT_Library lib = nullptr;
  std::mutex mutex;
  TFtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~TFtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

std::shared_ptr<TFtLibrary> FtLibrary() {
  static const std::shared_ptr<TFtLibrary> lib = std::make_shared<TFtLibrary>();
  return lib;
}

// Fontconfig is only asked on cache misses; one lock keeps those calls apart.
std::mutex& FcMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The metrics of a face in design units, read once when the file is opened.
struct TFaceMetrics {
  int unitsPerEm = 0;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  int macStyle = 0;
  int hheaAscender = 0, hheaDescender = 0, hheaLineGap = 0, advanceWidthMax = 0;
  bool hasOS2 = false;
  int os2Version = 0;
  int xAvgCharWidth = 0, weightClass = 0, fsSelection = 0;
  int typoAscender = 0, typoDescender = 0, typoLineGap = 0;
  int winAscent = 0, winDescent = 0;
  int xHeight = 0, capHeight = 0;
  int strikeoutSize = 0, strikeoutPosition = 0;
  int firstChar = 0, lastChar = 0, defaultChar = 0, breakChar = 0;
  std::array<uint8_t, 10> panose{};
  long italicAngle = 0;  // 16.16 fixed point
  int underlinePosition = 0, underlineThickness = 0;
  bool fixedPitch = false;
  bool trueTypeOutlines = false;  // glyf-based, not CFF
  bool symbol = false;            // only a (3,0) symbol cmap
  int xAdvance = 0;               // advance of "x", when OS/2 has no average width
};

// A, B (black box width) and advance of one glyph in design units.
struct TDesignABC {
  int32_t a = 0, b = 0, advance = 0;
};

// An opened font file: the mapped bytes, the FreeType face on them and what was read
// from it. Safe to share between threads: every use of the face takes the lock.
class TFontFile {
 public:
  TFontFile(std::string path, int faceIndex) : path_(std::move(path)), faceIndex_(faceIndex) {
    static std::atomic<uint64_t> opened{0};
    id_ = ++opened;
    Open();
  }
  ~TFontFile() {
    if (hbFont_) harfbuzz::Functions().hb_font_destroy(hbFont_);
    if (face_) {
      std::lock_guard<std::mutex> lock(lib_->mutex);
      FT_Done_Face(face_);
    }
  }
  TFontFile(const TFontFile&) = delete;
  TFontFile& operator=(const TFontFile&) = delete;

  bool Valid() const { return face_ != nullptr; }
  const std::string& Path() const { return path_; }
  int FaceIndex() const { return faceIndex_; }
  uint64_t Id() const { return id_; }
  bool IsCollection() const { return collection_; }
  const uint8_t* Bytes() const { return bytes_.Data(); }
  size_t Size() const { return bytes_.Size(); }
  const TFaceMetrics& Metrics() const { return metrics_; }

  // The A, B, advance of every 1252 code, computed on first use.
  const std::array<TDesignABC, 256>* AnsiABC() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ansiDone_) {
      ansiDone_ = true;
      ansiOk_ = true;
      for (int code = 0; code <= 255; code++) {
        if (!GlyphABC(AnsiGlyph(code), ansi_[code])) {
          ansiOk_ = false;
          break;
        }
      }
    }
    return ansiOk_ ? &ansi_ : nullptr;
  }

  // The A, B and C widths of the 1252 codes first..last at `scale`, as GDI gives them;
  // the last few scales are kept, since every document asks again at the same one.
  bool ScaledAnsiABC(double scale, uint32_t first, uint32_t last, ABC* out) {
    const std::array<TDesignABC, 256>* ansi = AnsiABC();
    if (!ansi) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(scaled_.begin(), scaled_.end(),
                           [&](const TScaledABC& s) { return s.scale == scale; });
    if (it == scaled_.end()) {
      if (scaled_.size() >= 4) scaled_.erase(scaled_.begin());
      TScaledABC made;
      made.scale = scale;
      for (size_t code = 0; code < 256; code++) {
        const TDesignABC& d = (*ansi)[code];
        ABC& abc = made.abc[code];
        abc.abcA = Round32(d.a * scale);
        abc.abcB = static_cast<uint32_t>(std::max(0, Round32(d.b * scale)));
        abc.abcC = Round32(d.advance * scale) - abc.abcA - static_cast<int32_t>(abc.abcB);
      }
      scaled_.push_back(made);
      it = scaled_.end() - 1;
    }
    std::copy(it->abc.begin() + first, it->abc.begin() + last + 1, out);
    return true;
  }

  // The rounded advance of each 1252 code first..last at `scale`: what A + B + C sums to,
  // read from the metrics table alone, without loading any outline.
  bool ScaledAnsiAdvances(double scale, uint32_t first, uint32_t last, int32_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ansiAdvanceDone_) {
      ansiAdvanceDone_ = true;
      ansiAdvanceOk_ = true;
      for (int code = 0; code <= 255; code++) {
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face_, AnsiGlyph(code), FT_LOAD_NO_SCALE, &advance) != 0) {
          ansiAdvanceOk_ = false;
          break;
        }
        ansiAdvance_[code] = static_cast<int32_t>(advance);
      }
    }
    if (!ansiAdvanceOk_) return false;
    for (uint32_t code = first; code <= last; code++)
      out[code - first] = Round32(ansiAdvance_[code] * scale);
    return true;
  }

  // Sum of the advances of a UTF-16 run, each scaled and rounded on its own.
  bool TextAdvance(const char16_t* text, int count, double scale, int64_t& sum) {
    std::lock_guard<std::mutex> lock(mutex_);
    sum = 0;
    for (int i = 0; i < count; i++) {
      char32_t c = text[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 &&
          text[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        i++;
      }
      FT_Fixed advance = 0;
      if (FT_Get_Advance(face_, GlyphOf(c), FT_LOAD_NO_SCALE, &advance) != 0) return false;
      sum += Round32(static_cast<double>(advance) * scale);
    }
    return true;
  }

  // The HarfBuzz font on the same mapped bytes, made on first use.
  hb_font_t* HbFont() {
    std::call_once(hbOnce_, [this] {
      if (!face_) return;
      const harfbuzz::TFunctions& hb = harfbuzz::Functions();
      hb_blob_t* blob = hb.hb_blob_create(reinterpret_cast<const char*>(bytes_.Data()),
                                          static_cast<unsigned>(bytes_.Size()),
                                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
      hb_face_t* face = hb.hb_face_create(blob, static_cast<unsigned>(faceIndex_));
      hb.hb_blob_destroy(blob);
      hb_font_t* font = hb.hb_font_create(face);
      hb.hb_face_destroy(face);
      hb.hb_font_make_immutable(font);
      hbFont_ = font;
    });
    return hbFont_;
  }

  uint32_t GlyphCount() const { return face_ ? static_cast<uint32_t>(face_->num_glyphs) : 0; }

  int32_t Advance1000(uint16_t glyph) {
    std::lock_guard<std::mutex> lock(mutex_);
    FT_Fixed advance = 0;
    if (!face_ || glyph >= face_->num_glyphs ||
        FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance) != 0 || advance < 0)
      return 0;
    return static_cast<int32_t>(static_cast<int64_t>(advance) * 1000 / metrics_.unitsPerEm);
  }

  uint16_t Glyph(char32_t c) {
    std::lock_guard<std::mutex> lock(mutex_);
    FT_UInt g = face_ ? GlyphOf(c) : 0;
    return g <= 0xFFFF ? static_cast<uint16_t>(g) : 0;
  }

  bool GlyphIndices(const char16_t* text, int count, uint16_t* glyphs) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; i++) {
      FT_UInt g = GlyphOf(text[i]);
      glyphs[i] = g <= 0xFFFF ? static_cast<uint16_t>(g) : 0;
    }
    return true;
  }

  // GetFontData on this file (the tag in sfnt order, 0 for the whole file).
  int64_t Data(uint32_t tag, uint32_t offset, void* buffer, uint32_t size) {
    // The whole file: tag 0 for a plain font, "ttcf" for a collection.
    bool wholeFile = tag == 0 && !collection_;
    bool wholeCollection = tag == SfntTag(FontTableTag("ttcf")) && collection_;
    if (wholeFile || wholeCollection)
      return CopyOut(bytes_.Data(), bytes_.Size(), offset, buffer, size);
    if (tag == 0) return GDI_ERROR;
    std::lock_guard<std::mutex> lock(mutex_);
    FT_ULong len = 0;
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &len) != 0) return GDI_ERROR;
    if (offset > len) return GDI_ERROR;
    FT_ULong avail = len - offset;
    if (!buffer || size == 0) return static_cast<int64_t>(avail);
    FT_ULong n = std::min<FT_ULong>(avail, size);
    if (n == 0) return 0;
    FT_ULong got = n;
    if (FT_Load_Sfnt_Table(face_, tag, static_cast<FT_Long>(offset), static_cast<FT_Byte*>(buffer),
                           &got) != 0)
      return GDI_ERROR;
    return static_cast<int64_t>(n);
  }

 private:
  static int64_t CopyOut(const uint8_t* src, size_t length, uint32_t offset, void* buffer,
                         uint32_t size) {
    if (offset > length) return GDI_ERROR;
    size_t avail = length - offset;
    if (!buffer || size == 0) return static_cast<int64_t>(avail);
    size_t n = std::min<size_t>(avail, size);
    if (n) std::memcpy(buffer, src + offset, n);
    return static_cast<int64_t>(n);
  }

  void Open() {
    lib_ = FtLibrary();
    if (!lib_->lib || faceIndex_ < 0 || faceIndex_ > 0xFFFF) return;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    bool mapped = bytes_.Map(fd);
    ::close(fd);
    if (!mapped || bytes_.Size() < 12) return;
    collection_ = std::memcmp(bytes_.Data(), "ttcf", 4) == 0;
    FT_Face face = nullptr;
    {
      std::lock_guard<std::mutex> lock(lib_->mutex);
      if (FT_New_Memory_Face(lib_->lib, bytes_.Data(), static_cast<FT_Long>(bytes_.Size()),
                             faceIndex_, &face) != 0)
        return;
    }
    if (!ReadMetrics(face)) {
      std::lock_guard<std::mutex> lock(lib_->mutex);
      FT_Done_Face(face);
      return;
    }
    face_ = face;
  }

  bool ReadMetrics(FT_Face face) {
    if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face)) return false;
    auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    if (!head || !hhea || head->Units_Per_EM < 16) return false;
    TFaceMetrics& m = metrics_;
    m.unitsPerEm = head->Units_Per_EM;
    m.xMin = head->xMin;
    m.yMin = head->yMin;
    m.xMax = head->xMax;
    m.yMax = head->yMax;
    m.macStyle = head->Mac_Style;
    m.hheaAscender = hhea->Ascender;
    m.hheaDescender = hhea->Descender;
    m.hheaLineGap = hhea->Line_Gap;
    m.advanceWidthMax = hhea->advance_Width_Max;
    if (os2) {
      m.hasOS2 = true;
      m.os2Version = os2->version;
      m.xAvgCharWidth = os2->xAvgCharWidth;
      m.weightClass = os2->usWeightClass;
      m.fsSelection = os2->fsSelection;
      m.typoAscender = os2->sTypoAscender;
      m.typoDescender = os2->sTypoDescender;
      m.typoLineGap = os2->sTypoLineGap;
      m.winAscent = os2->usWinAscent;
      m.winDescent = os2->usWinDescent;
      m.strikeoutSize = os2->yStrikeoutSize;
      m.strikeoutPosition = os2->yStrikeoutPosition;
      m.firstChar = os2->usFirstCharIndex;
      m.lastChar = os2->usLastCharIndex;
      std::copy(os2->panose, os2->panose + 10, m.panose.begin());
      if (os2->version >= 2) {
        m.xHeight = os2->sxHeight;
        m.capHeight = os2->sCapHeight;
        m.defaultChar = os2->usDefaultChar;
        m.breakChar = os2->usBreakChar;
      }
    } else {
      // Without OS/2 the horizontal header stands in for the Windows metrics.
      m.typoAscender = m.hheaAscender;
      m.typoDescender = m.hheaDescender;
      m.typoLineGap = m.hheaLineGap;
      m.winAscent = std::max(0, m.hheaAscender);
      m.winDescent = std::max(0, -m.hheaDescender);
      m.firstChar = 0x20;
      m.lastChar = 0xFFFF;
    }
    if (m.breakChar == 0) m.breakChar = 0x20;
    if (post) {
      m.italicAngle = post->italicAngle;
      m.underlinePosition = post->underlinePosition;
      m.underlineThickness = post->underlineThickness;
    }
    m.fixedPitch = (post && post->isFixedPitch != 0) ||
                   (m.hasOS2 && m.panose[0] == 2 && m.panose[3] == 9);  // PANOSE monospaced
    const char* format = FT_Get_Font_Format(face);
    m.trueTypeOutlines = format && std::strcmp(format, "TrueType") == 0;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      cmap_ = kUnicode;
    } else if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
      cmap_ = kSymbol;
      m.symbol = true;
    }
    FT_Fixed xadv = 0;
    if (FT_Get_Advance(face, GlyphOf(face, 'x'), FT_LOAD_NO_SCALE, &xadv) == 0)
      m.xAdvance = static_cast<int>(xadv);
    return true;
  }

  FT_UInt GlyphOf(char32_t c) const { return GlyphOf(face_, c); }
  // The glyph of a 1252 code; a symbol face is looked up by the byte itself (at 0xF000 +
  // byte).
  FT_UInt AnsiGlyph(int code) const {
    return GlyphOf(cmap_ == kSymbol ? static_cast<char32_t>(code)
                                    : Win1252ToUnicode(static_cast<unsigned char>(code)));
  }
  FT_UInt GlyphOf(FT_Face face, char32_t c) const {
    if (cmap_ == kUnicode) return FT_Get_Char_Index(face, c);
    if (cmap_ == kSymbol) {
      // Symbol faces put their characters at 0xF000 + code.
      FT_UInt g = c < 0x100 ? FT_Get_Char_Index(face, 0xF000 + c) : 0;
      return g ? g : FT_Get_Char_Index(face, c);
    }
    return 0;
  }

  bool GlyphABC(FT_UInt glyph, TDesignABC& out) {
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      return false;
    const FT_Glyph_Metrics& gm = face_->glyph->metrics;
    out.a = static_cast<int32_t>(gm.horiBearingX);
    out.b = static_cast<int32_t>(std::max<FT_Pos>(0, gm.width));
    out.advance = static_cast<int32_t>(gm.horiAdvance);
    return true;
  }

  enum TCmapKind { kNone, kUnicode, kSymbol };

  std::string path_;
  int faceIndex_;
  uint64_t id_ = 0;
  std::shared_ptr<TFtLibrary> lib_;
  TMappedFile bytes_;
  bool collection_ = false;
  FT_Face face_ = nullptr;
  TCmapKind cmap_ = kNone;
  TFaceMetrics metrics_;
  std::mutex mutex_;
  bool ansiDone_ = false, ansiOk_ = false;
  std::array<TDesignABC, 256> ansi_{};
  bool ansiAdvanceDone_ = false, ansiAdvanceOk_ = false;
  std::array<int32_t, 256> ansiAdvance_{};
  struct TScaledABC {
    double scale = 0;
    std::array<ABC, 256> abc{};
  };
  std::vector<TScaledABC> scaled_;
  std::once_flag hbOnce_;
  hb_font_t* hbFont_ = nullptr;
};

namespace {

// ---------------------------------------------------------------------------------
// The installed faces, enumerated once.

// TInstalledFile and TFaceRegistry: platform/faceregistry_private.h.

std::string FoldKey(std::string_view name) { return LowerCaseAscii(name); }

std::string PatternString(FcPattern* p, const char* object, int n = 0) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

// Which installed family (folded) fontconfig serves `alias` with, when that family is
// one of the metric-compatible ones; empty otherwise.
std::string MetricCompatibleFamily(const TFaceRegistry& reg, const char* alias,
                                   std::initializer_list<const char*> compatible) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return {};
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(alias));
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return {};
  std::string found;
  for (int n = 0; found.empty(); n++) {
    FcChar8* fam = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, n, &fam) != FcResultMatch) break;
    std::string key = FoldKey(reinterpret_cast<const char*>(fam));
    for (const char* c : compatible)
      if (key == FoldKey(c) && reg.byFamily.count(key)) found = key;
  }
  FcPatternDestroy(match);
  return found;
}

void BuildRegistry(TFaceRegistry& reg) {
  std::lock_guard<std::mutex> lock(FcMutex());
  if (!FcInit()) return;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os =
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FONTFORMAT,
                       FC_OUTLINE, FC_VARIABLE, FC_FONTVERSION, nullptr);
  FcFontSet* set = (pat && os) ? FcFontList(nullptr, pat, os) : nullptr;
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  std::vector<std::string> names;
  for (int i = 0; set && i < set->nfont; i++) {
    FcPattern* p = set->fonts[i];
    // TrueType outlines only (not CFF, not bitmap-only), and no variable fonts: their
    // tables describe a design space that the metrics and embedding do not follow.
    if (PatternString(p, FC_FONTFORMAT) != "TrueType") continue;
    FcBool outline = FcFalse, variable = FcFalse;
    if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
    if (FcPatternGetBool(p, FC_VARIABLE, 0, &variable) == FcResultMatch && variable) continue;
    TInstalledFile f;
    f.path = PatternString(p, FC_FILE);
    if (f.path.empty()) continue;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &f.index) != FcResultMatch) f.index = 0;
    if (f.index < 0 || f.index > 0xFFFF) continue;  // named instances of variable fonts
    double w = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) != FcResultMatch) w = FC_WEIGHT_REGULAR;
    f.weight = FcWeightToOpenTypeDouble(w);
    int slant = 0, width = 100;
    if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) f.italic = slant > 0;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch) f.width = width;
    if (FcPatternGetInteger(p, FC_FONTVERSION, 0, &f.revision) != FcResultMatch) f.revision = 0;
    auto key = std::make_pair(f.path, f.index);
    if (reg.byFile.count(key)) continue;
    size_t idx = reg.files.size();
    reg.byFile[key] = idx;
    reg.files.push_back(std::move(f));
    // Every family name the face carries (typographic, legacy, localized) selects it.
    FcChar8* famp = nullptr;
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &famp) == FcResultMatch; n++) {
      std::string fam = famp ? reinterpret_cast<const char*>(famp) : "";
      if (fam.empty()) continue;
      auto& list = reg.byFamily[FoldKey(fam)];
      if (list.empty()) names.push_back(fam);
      list.push_back(idx);
    }
  }
  if (set) FcFontSetDestroy(set);

  struct TAlias {
    const char* name;
    std::initializer_list<const char*> compatible;
  };
  static const TAlias kAliases[] = {
      {"Arial", {"Liberation Sans", "Arimo"}},
      {"Times New Roman", {"Liberation Serif", "Tinos"}},
      {"Courier New", {"Liberation Mono", "Cousine"}},
  };
  for (const TAlias& a : kAliases) {
    std::string key = FoldKey(a.name);
    if (reg.byFamily.count(key)) continue;  // the real face is installed
    std::string target = MetricCompatibleFamily(reg, a.name, a.compatible);
    if (target.empty()) continue;
    reg.aliases[key] = target;
    names.push_back(a.name);
  }

  std::vector<std::u16string> wide;
  wide.reserve(names.size());
  for (const std::string& n : names) wide.push_back(Utf8ToUtf16(n));
  std::stable_sort(wide.begin(), wide.end(), [](const std::u16string& x, const std::u16string& y) {
    return CompareTextAscii16(x, y) < 0;
  });
  for (std::u16string& n : wide) {
    if (!n.empty() && !(reg.faces.size() && SameTextAscii16(reg.faces.back().faceName, n)))
      reg.faces.push_back({std::move(n), TRUETYPE_FONTTYPE});
  }
}

const TFaceRegistry& Registry() {
  static const TFaceRegistry reg = [] {
    TFaceRegistry r;
    // Asking fontconfig takes most of a short run; an earlier run's answer serves while
    // nothing it came from has changed.
    if (LoadFaceCache(r)) return r;
    BuildRegistry(r);
    SaveFaceCache(r);
    return r;
  }();
  return reg;
}

// ---------------------------------------------------------------------------------
// Opened files and name matches, cached for the process.

struct TFileCache {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, std::shared_ptr<TFontFile>> files;
  std::unordered_map<std::string, std::shared_ptr<TFontFile>> matches;
};

TFileCache& Cache() {
  static TFileCache cache;
  return cache;
}

std::shared_ptr<TFontFile> OpenInstalled(const std::string& path, int index) {
  TFileCache& cache = Cache();
  auto key = std::make_pair(path, index);
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.files.find(key);
    if (it != cache.files.end()) return it->second;
  }
  auto file = std::make_shared<TFontFile>(path, index);  // opened outside the lock
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto [it, inserted] = cache.files.emplace(key, file);
  return it->second;
}

// The face of an installed family closest to the weight and slant asked for: normal
// width first, then the right slant, then the nearest weight. Files that tie (two
// releases of one family installed side by side) go to the highest font revision, then
// the first path, so the same fonts always give the same letter.
const TInstalledFile* BestStyle(const TFaceRegistry& reg, const std::vector<size_t>& candidates,
                                int weight, bool italic) {
  const TInstalledFile* best = nullptr;
  auto rank = [&](const TInstalledFile& f) {
    return std::make_tuple(std::abs(f.width - 100), f.italic != italic,
                           std::fabs(f.weight - weight), -static_cast<int64_t>(f.revision), f.path,
                           f.index);
  };
  for (size_t i : candidates) {
    const TInstalledFile& f = reg.files[i];
    if (!best || rank(f) < rank(*best)) best = &f;
  }
  return best;
}

// fontconfig's faces for a pattern of the weight and slant asked for, best first (nullptr
// when fontconfig has none). The pattern is taken and freed. Called with FcMutex held.
FcFontSet* SortedByFontconfig(FcPattern* pat, int weight, bool italic) {
  FcPatternAddDouble(pat, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  return sorted;
}

// fontconfig's nearest installed TrueType face for a family that is not installed.
const TInstalledFile* FontconfigMatch(const TFaceRegistry& reg, const std::string& family,
                                      int weight, bool italic) {
  std::lock_guard<std::mutex> lock(FcMutex());
  FcPattern* pat = FcPatternCreate();
  if (!pat) return nullptr;
  if (!family.empty())
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcFontSet* sorted = SortedByFontconfig(pat, weight, italic);
  const TInstalledFile* found = nullptr;
  for (int i = 0; sorted && i < sorted->nfont && !found; i++) {
    std::string path = PatternString(sorted->fonts[i], FC_FILE);
    int index = 0;
    if (FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    auto it = reg.byFile.find({path, index});
    if (it != reg.byFile.end()) found = &reg.files[it->second];
  }
  if (sorted) FcFontSetDestroy(sorted);
  return found;
}

// FontconfigMatch, answered from what an earlier run kept where it can be (starting
// fontconfig takes most of a short run), and kept for later runs otherwise. `key` names
// the family (folded), weight and slant.
const TInstalledFile* KeptFontconfigMatch(const TFaceRegistry& reg, const std::string& key,
                                          const std::string& family, int weight, bool italic) {
  static std::mutex mutex;
  static std::optional<TFontconfigAnswers> answers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!answers) answers = LoadFontconfigAnswers(reg);
    const auto it = answers->find(key);
    if (it != answers->end()) return it->second < 0 ? nullptr : &reg.files[it->second];
  }
  const TInstalledFile* f = FontconfigMatch(reg, family, weight, italic);
  const int64_t index = f ? f - reg.files.data() : -1;
  std::lock_guard<std::mutex> lock(mutex);
  if (answers->emplace(key, index).second) SaveFontconfigAnswer(reg, key, index);
  return f;
}

std::shared_ptr<TFontFile> MatchFile(const LOGFONTW& lf) {
  const TFaceRegistry& reg = Registry();
  int weight = lf.lfWeight <= 0 ? FW_NORMAL : std::min(lf.lfWeight, 1000);
  bool italic = lf.lfItalic != 0;
  std::string family = Utf16ToUtf8(lf.lfFaceName);
  std::string key = FoldKey(family);
  std::string cacheKey = key + '\0' + std::to_string(weight) + (italic ? "i" : "r");
  TFileCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.matches.find(cacheKey);
    if (it != cache.matches.end()) return it->second;
  }
  const TInstalledFile* f = nullptr;
  auto fam = reg.byFamily.find(key);
  if (fam == reg.byFamily.end()) {
    auto alias = reg.aliases.find(key);
    if (alias != reg.aliases.end()) fam = reg.byFamily.find(alias->second);
  }
  if (fam != reg.byFamily.end()) f = BestStyle(reg, fam->second, weight, italic);
  if (!f) f = KeptFontconfigMatch(reg, cacheKey, family, weight, italic);
  if (!f && !reg.files.empty()) f = &reg.files.front();
  std::shared_ptr<TFontFile> file =
      f ? OpenInstalled(f->path, f->index) : std::make_shared<TFontFile>(std::string(), -1);
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.matches.emplace(cacheKey, file);
  return file;
}

// The installed faces that fontconfig names for a character, best first: a pattern of
// the sans-serif family, the weight and slant, and a charset of that one character.
std::u16string FindFallBackFace(char32_t ch, int weight, bool italic) {
  const TFaceRegistry& reg = Registry();
  std::vector<std::vector<std::string>> candidates;  // family names of each matching file
  {
    std::lock_guard<std::mutex> lock(FcMutex());
    FcPattern* pat = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    if (!pat || !cs || !FcCharSetAddChar(cs, static_cast<FcChar32>(ch))) {
      if (cs) FcCharSetDestroy(cs);
      if (pat) FcPatternDestroy(pat);
      return {};
    }
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pat, FC_CHARSET, cs);
    FcFontSet* sorted = SortedByFontconfig(pat, weight, italic);
    for (int i = 0; sorted && i < sorted->nfont; i++) {
      FcPattern* p = sorted->fonts[i];
      FcCharSet* has = nullptr;
      if (FcPatternGetCharSet(p, FC_CHARSET, 0, &has) != FcResultMatch || !has ||
          !FcCharSetHasChar(has, static_cast<FcChar32>(ch)))
        continue;
      int index = 0;
      if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      if (!reg.byFile.count({PatternString(p, FC_FILE), index})) continue;  // not TrueType
      std::vector<std::string> families;
      for (int n = 0;; n++) {
        std::string fam = PatternString(p, FC_FAMILY, n);
        if (fam.empty()) break;
        families.push_back(std::move(fam));
      }
      candidates.push_back(std::move(families));
    }
    FcCharSetDestroy(cs);
    if (sorted) FcFontSetDestroy(sorted);
  }
  // A family name selects a face of its own choosing (the closest style), which must be
  // one that has the character too.
  for (const std::vector<std::string>& families : candidates)
    for (const std::string& fam : families) {
      LOGFONTW lf;
      lf.lfWeight = weight;
      lf.lfItalic = italic ? 1 : 0;
      lf.lfFaceName = Utf8ToUtf16(fam);
      std::shared_ptr<TFontFile> file = MatchFile(lf);
      if (file->Valid() && file->Glyph(ch) != 0) return lf.lfFaceName;
    }
  return {};
}

// Logical units per design unit for a record's height.
double ScaleFor(const TFontFile& file, int32_t lfHeight) {
  if (!file.Valid()) return 1.0;
  // Heights beyond 65536 units are taken as 65536, so that no metric overflows.
  constexpr double kMaxHeight = 65536.0;
  const TFaceMetrics& m = file.Metrics();
  if (lfHeight == 0) return 16.0 / m.unitsPerEm;
  double height = std::min(std::fabs(static_cast<double>(lfHeight)), kMaxHeight);
  if (lfHeight < 0) return height / m.unitsPerEm;
  int cell = m.winAscent + m.winDescent;
  if (cell <= 0) cell = m.unitsPerEm;
  return height / cell;
}

uint8_t FamilyKind(const TFaceMetrics& m) {
  if (m.fixedPitch) return FF_MODERN;
  if (!m.hasOS2) return FF_DONTCARE;
  switch (m.panose[0]) {  // PANOSE family type, then serif style
    case 3: return FF_SCRIPT;
    case 4:
    case 5: return FF_DECORATIVE;
    case 2:
      if (m.panose[1] >= 2 && m.panose[1] <= 10) return FF_ROMAN;
      if (m.panose[1] >= 11 && m.panose[1] <= 15) return FF_SWISS;
      return FF_DONTCARE;
    default: return FF_DONTCARE;
  }
}

std::mutex& PrinterMutex() {
  static std::mutex m;
  return m;
}
TPoint gPrinterResolution{0, 0};  // guarded by PrinterMutex; (0, 0) = not set

}  // namespace

// ---------------------------------------------------------------------------------

const std::vector<TInstalledFace>& EnumInstalledFaces() { return Registry().faces; }

TFontHandle::TFontHandle(const LOGFONTW& lf, std::shared_ptr<TFontFile> file, double scale)
    : logFont_(lf), file_(std::move(file)), scale_(scale) {}

TFontHandle::~TFontHandle() = default;

const std::string& TFontHandle::FilePath() const { return file_->Path(); }
int TFontHandle::FaceIndex() const { return std::max(0, file_->FaceIndex()); }
bool TFontHandle::IsCollection() const { return file_->IsCollection(); }
uint64_t TFontHandle::FileId() const { return file_->Id(); }
bool TFontHandle::IsValid() const { return file_->Valid(); }
hb_font_t* TFontHandle::ShapingFont() const { return file_->HbFont(); }
uint16_t TFontHandle::GlyphOf(char32_t ch) const { return file_->Glyph(ch); }
uint32_t TFontHandle::GlyphCount() const { return file_->GlyphCount(); }
int32_t TFontHandle::GlyphAdvance(uint16_t glyph) const { return file_->Advance1000(glyph); }

std::unique_ptr<TFontHandle> CreateFontIndirectW(const LOGFONTW& lf) {
  std::shared_ptr<TFontFile> file = MatchFile(lf);
  double scale = ScaleFor(*file, lf.lfHeight);
  return std::unique_ptr<TFontHandle>(new TFontHandle(lf, std::move(file), scale));
}

std::unique_ptr<TFontHandle> CreateFontFromFile(const std::string& path, int faceIndex,
                                                const LOGFONTW& lf) {
  auto file = std::make_shared<TFontFile>(path, faceIndex);
  if (!file->Valid()) return nullptr;
  double scale = ScaleFor(*file, lf.lfHeight);
  return std::unique_ptr<TFontHandle>(new TFontHandle(lf, std::move(file), scale));
}

TMeasureDC::TMeasureDC() = default;
TMeasureDC::~TMeasureDC() = default;

TFontHandle* TMeasureDC::SelectObject(TFontHandle* font) {
  TFontHandle* old = selected_;
  selected_ = font;
  return old;
}

bool TMeasureDC::GetTextMetricsW(TEXTMETRICW& tm) const {
  if (!selected_ || !selected_->file_->Valid()) return false;
  const TFaceMetrics& m = selected_->file_->Metrics();
  const LOGFONTW& lf = selected_->logFont_;
  double s = selected_->scale_;
  tm = TEXTMETRICW();
  tm.tmAscent = Round32(m.winAscent * s);
  tm.tmDescent = Round32(m.winDescent * s);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = tm.tmHeight - Round32(m.unitsPerEm * s);
  int hheaHeight = m.hheaAscender - m.hheaDescender;
  int winHeight = m.winAscent + m.winDescent;
  tm.tmExternalLeading = std::max(0, Round32((m.hheaLineGap - (winHeight - hheaHeight)) * s));
  int avg = m.xAvgCharWidth > 0 ? m.xAvgCharWidth : m.xAdvance;
  tm.tmAveCharWidth = Round32(avg * s);
  tm.tmMaxCharWidth = Round32(m.advanceWidthMax * s);
  bool bold = (m.macStyle & 1) != 0;
  tm.tmWeight =
      m.weightClass >= 1 && m.weightClass <= 1000 ? m.weightClass : (bold ? FW_BOLD : FW_NORMAL);
  tm.tmFirstChar = static_cast<char16_t>(m.firstChar);
  tm.tmLastChar = static_cast<char16_t>(m.lastChar);
  tm.tmDefaultChar = static_cast<char16_t>(m.defaultChar);
  tm.tmBreakChar = static_cast<char16_t>(m.breakChar);
  bool faceItalic = (m.fsSelection & 1) != 0 || (m.macStyle & 2) != 0;
  tm.tmItalic = (faceItalic || lf.lfItalic) ? 255 : 0;
  tm.tmUnderlined = lf.lfUnderline ? 255 : 0;
  tm.tmStruckOut = lf.lfStrikeOut ? 255 : 0;
  tm.tmPitchAndFamily = FamilyKind(m) | TMPF_VECTOR | (m.fixedPitch ? 0 : TMPF_FIXED_PITCH) |
                        (m.trueTypeOutlines ? TMPF_TRUETYPE : 0);
  if (m.symbol)
    tm.tmCharSet = SYMBOL_CHARSET;
  else
    tm.tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
  return true;
}

bool TMeasureDC::GetOutlineTextMetricsW(OUTLINETEXTMETRICW& otm) const {
  otm = OUTLINETEXTMETRICW();
  if (!GetTextMetricsW(otm.otmTextMetrics)) return false;
  const TFaceMetrics& m = selected_->file_->Metrics();
  double s = selected_->scale_;
  otm.otmEMSquare = static_cast<uint32_t>(m.unitsPerEm);
  otm.otmItalicAngle = Round32(static_cast<double>(m.italicAngle) * 10.0 / 65536.0);
  otm.otmAscent = Round32(m.typoAscender * s);
  otm.otmDescent = Round32(m.typoDescender * s);
  otm.otmLineGap = static_cast<uint32_t>(std::max(0, Round32(m.typoLineGap * s)));
  otm.otmsCapEmHeight = static_cast<uint32_t>(std::max(0, Round32(m.capHeight * s)));
  otm.otmsXHeight = static_cast<uint32_t>(std::max(0, Round32(m.xHeight * s)));
  otm.otmrcFontBox.left = Round32(m.xMin * s);
  otm.otmrcFontBox.top = Round32(m.yMax * s);
  otm.otmrcFontBox.right = Round32(m.xMax * s);
  otm.otmrcFontBox.bottom = Round32(m.yMin * s);
  otm.otmMacAscent = Round32(m.hheaAscender * s);
  otm.otmMacDescent = Round32(m.hheaDescender * s);
  otm.otmsUnderscoreSize = Round32(m.underlineThickness * s);
  otm.otmsUnderscorePosition = Round32(m.underlinePosition * s);
  otm.otmsStrikeoutSize = Round32(m.strikeoutSize * s);
  otm.otmsStrikeoutPosition = Round32(m.strikeoutPosition * s);
  return true;
}

bool TMeasureDC::GetCharABCWidthsA(uint32_t first, uint32_t last, ABC* out) const {
  if (!selected_ || !selected_->file_->Valid() || !out || first > last || last > 255) return false;
  return selected_->file_->ScaledAnsiABC(selected_->scale_, first, last, out);
}

bool TMeasureDC::GetCharWidth32A(uint32_t first, uint32_t last, int32_t* out) const {
  if (!selected_ || !selected_->file_->Valid() || !out || first > last || last > 255) return false;
  return selected_->file_->ScaledAnsiAdvances(selected_->scale_, first, last, out);
}

int64_t TMeasureDC::GetFontData(uint32_t tag, uint32_t offset, void* buffer, uint32_t size) const {
  if (!selected_ || !selected_->file_->Valid()) return GDI_ERROR;
  return selected_->file_->Data(SfntTag(tag), offset, buffer, size);
}

bool TMeasureDC::GetTextExtentPoint32W(const char16_t* text, int count, TSize& size) const {
  size = TSize();
  if (!selected_ || !selected_->file_->Valid() || count < 0 || (count > 0 && !text)) return false;
  int64_t sum = 0;
  if (!selected_->file_->TextAdvance(text, count, selected_->scale_, sum)) return false;
  const TFaceMetrics& m = selected_->file_->Metrics();
  double s = selected_->scale_;
  size.cx = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  size.cy = Round32(m.winAscent * s) + Round32(m.winDescent * s);
  return true;
}

bool TMeasureDC::GetGlyphIndicesW(const char16_t* text, int count, uint16_t* glyphs) const {
  if (!selected_ || !selected_->file_->Valid() || count < 0) return false;
  if (count > 0 && (!text || !glyphs)) return false;
  return selected_->file_->GlyphIndices(text, count, glyphs);
}

std::u16string FallBackFaceFor(char32_t ch, int weight, bool italic) {
  weight = weight <= 0 ? FW_NORMAL : std::min(weight, 1000);
  static std::mutex mutex;
  static std::map<std::tuple<char32_t, int, bool>, std::u16string> answers;
  const auto key = std::make_tuple(ch, weight, italic);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(key);
    if (it != answers.end()) return it->second;
  }
  std::u16string face = FindFallBackFace(ch, weight, italic);
  std::lock_guard<std::mutex> lock(mutex);
  return answers.emplace(key, std::move(face)).first->second;
}

TPoint QueryDefaultPrinterResolution() {
  std::lock_guard<std::mutex> lock(PrinterMutex());
  if (gPrinterResolution.x > 0 && gPrinterResolution.y > 0) return gPrinterResolution;
  return TPoint{300, 300};
}

bool AnyPrinterInstalled() {
  std::lock_guard<std::mutex> lock(PrinterMutex());
  return gPrinterResolution.x > 0 && gPrinterResolution.y > 0;
}

void SetPrinterResolution(TPoint dpi) {
  std::lock_guard<std::mutex> lock(PrinterMutex());
  gPrinterResolution = (dpi.x > 0 && dpi.y > 0) ? dpi : TPoint{0, 0};
}

namespace {

// True when the face's cmap has a Windows symbol (3,0) subtable and no Unicode one.
bool OnlySymbolCmap(const harfbuzz::TFunctions& hb, hb_face_t* face) {
  hb_blob_t* blob = hb.hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
  unsigned length = 0;
  const auto* t = reinterpret_cast<const uint8_t*>(hb.hb_blob_get_data(blob, &length));
  bool symbol = false, unicode = false;
  if (t && length >= 4) {
    const unsigned count = static_cast<unsigned>(t[2] << 8 | t[3]);
    for (unsigned i = 0; i < count && 4 + 8 * i + 8 <= length; i++) {
      const uint8_t* r = t + 4 + 8 * i;
      const unsigned platform = static_cast<unsigned>(r[0] << 8 | r[1]);
      const unsigned encoding = static_cast<unsigned>(r[2] << 8 | r[3]);
      if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) unicode = true;
      if (platform == 3 && encoding == 0) symbol = true;
    }
  }
  hb.hb_blob_destroy(blob);
  return symbol && !unicode;
}

// Subsets `face` (made from `fontData` of `size` bytes, or from a handle's file).
std::string SubsetHbFace(const harfbuzz::TFunctions& hb, hb_face_t* face,
                         const std::vector<uint16_t>& keepUnicodes,
                         const std::vector<uint16_t>& keepGlyphs,
                         std::vector<uint16_t>* keptGlyphs) {
  const harfbuzz::TSubsetFunctions& hbs = harfbuzz::SubsetFunctions();
  std::string out;
  int result = 2;
  hb_subset_input_t* input = hbs.hb_subset_input_create_or_fail();
  const unsigned glyphCount = face ? hb.hb_face_get_glyph_count(face) : 0;
  if (input && glyphCount > 0) {
    hb_set_t* unicodes = hbs.hb_subset_input_unicode_set(input);
    for (uint16_t u : keepUnicodes) hb.hb_set_add(unicodes, u);
    hb_set_t* glyphs = hbs.hb_subset_input_glyph_set(input);
    hb.hb_set_add(glyphs, 0);
    for (uint16_t g : keepGlyphs)
      if (g < glyphCount) hb.hb_set_add(glyphs, g);
    hbs.hb_subset_input_set_flags(input,
                                  HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    // The subsetter writes only Unicode cmaps, so a symbol-only face would lose its map;
    // with glyph ids retained the face's own cmap stays valid and goes over unchanged.
    if (OnlySymbolCmap(hb, face))
      hb.hb_set_add(hbs.hb_subset_input_set(input, HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG),
                    HB_TAG('c', 'm', 'a', 'p'));
    hb_subset_plan_t* plan = hbs.hb_subset_plan_create_or_fail(face, input);
    hb_face_t* subset = plan ? hbs.hb_subset_plan_execute_or_fail(plan) : nullptr;
    if (subset) {
      hb_blob_t* data = hb.hb_face_reference_blob(subset);
      unsigned length = 0;
      const char* bytes = hb.hb_blob_get_data(data, &length);
      if (bytes && length > 0) {
        out.assign(bytes, length);
        result = 0;
      }
      hb.hb_blob_destroy(data);
      hb.hb_face_destroy(subset);
    }
    if (result == 0 && keptGlyphs) {
      // Glyph ids are retained, so the plan's old ids are the subset's ids; the walk ends
      // at the last of them.
      const hb_map_t* kept = hbs.hb_subset_plan_old_to_new_glyph_mapping(plan);
      const unsigned count = std::min(glyphCount, 65536u);
      const unsigned population = hb.hb_map_get_population(kept);
      for (unsigned g = 0; g < count && keptGlyphs->size() < population; g++)
        if (hb.hb_map_has(kept, g)) keptGlyphs->push_back(static_cast<uint16_t>(g));
    }
    if (plan) hbs.hb_subset_plan_destroy(plan);
  }
  if (input) hbs.hb_subset_input_destroy(input);
  if (result != 0) throw EFontSubsetError("CreateFontPackage: the font cannot be subset");
  return out;
}

}  // namespace

std::string CreateFontPackage(const uint8_t* fontData, size_t size, bool isCollection, int ttcIndex,
                              const std::vector<uint16_t>& keepUnicodes,
                              const std::vector<uint16_t>& keepGlyphs,
                              std::vector<uint16_t>* keptGlyphs) {
  if (keptGlyphs) keptGlyphs->clear();
  if (!fontData || size < 12 || size > UINT_MAX || (isCollection && ttcIndex < 0))
    throw EFontSubsetError("CreateFontPackage: no font data to subset");
  unsigned index = isCollection ? static_cast<unsigned>(ttcIndex) : 0;
  std::string out;
  if (ttfsubset::Subset(fontData, size, index, keepUnicodes, keepGlyphs, out, keptGlyphs))
    return out;
  harfbuzz::SubsetFunctions();
  const harfbuzz::TFunctions& hb = harfbuzz::Functions();
  hb_blob_t* blob =
      hb.hb_blob_create(reinterpret_cast<const char*>(fontData), static_cast<unsigned>(size),
                        HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb.hb_face_create(blob, index);
  hb.hb_blob_destroy(blob);
  struct TFaceGone {
    const harfbuzz::TFunctions& hb;
    hb_face_t* face;
    ~TFaceGone() { hb.hb_face_destroy(face); }
  } gone{hb, face};
  return SubsetHbFace(hb, face, keepUnicodes, keepGlyphs, keptGlyphs);
}

std::string CreateFontPackage(const TFontHandle& face, const std::vector<uint16_t>& keepUnicodes,
                              const std::vector<uint16_t>& keepGlyphs,
                              std::vector<uint16_t>* keptGlyphs) {
  if (keptGlyphs) keptGlyphs->clear();
  if (!face.IsValid()) throw EFontSubsetError("CreateFontPackage: no font data to subset");
  std::string out;
  const TFontFile& file = *face.file_;
  if (ttfsubset::Subset(file.Bytes(), file.Size(), static_cast<unsigned>(file.FaceIndex()),
                        keepUnicodes, keepGlyphs, out, keptGlyphs))
    return out;
  harfbuzz::SubsetFunctions();
  hb_font_t* font = face.IsValid() ? face.ShapingFont() : nullptr;
  if (!font) throw EFontSubsetError("CreateFontPackage: no font data to subset");
  const harfbuzz::TFunctions& hb = harfbuzz::Functions();
  return SubsetHbFace(hb, hb.hb_font_get_face(font), keepUnicodes, keepGlyphs, keptGlyphs);
}

}  // namespace quillet
