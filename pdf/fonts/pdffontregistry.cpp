// The font registry: the face list and its look-ups, the fonts of the document, the
// measuring context's font selection, BaseFont names, raw table reads and the faces
// known to ship inside collections.
#include "pdf/fonts/pdffontregistry.h"

#include <algorithm>
#include <string>

#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontresolver.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfttf_private.h"
#include "pdf/objects/pdfobjects.h"
#include "platform/base/codepage.h"

namespace quillet {

TTrueTypeFontList& TTrueTypeFontList::operator=(std::vector<RawUtf8> ANames) {
  fNames = std::move(ANames);
  fShared = nullptr;
  fCollected = true;
  return *this;
}

namespace {

// The index of a face in a sorted list (ASCII case-insensitive), or -1.
int32_t FindFace(const std::vector<RawUtf8>& names, std::string_view AName) {
  int32_t lo = 0, hi = static_cast<int32_t>(names.size()) - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = CompareTextAscii(names[static_cast<size_t>(mid)], AName);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

struct TSortedFaces {
  std::vector<RawUtf8> names;
  int32_t fallBack = -1;
};

// The installed faces do not change while the process runs: they are sorted once, not
// for every document (a merge makes one per letter).
const TSortedFaces& SortedFaces() {
  static const TSortedFaces sorted = [] {
    TSortedFaces s;
    // The installed TrueType families, each once, sorted without regard to case.
    for (const TInstalledFace& face : EnumInstalledFaces()) {
      if (face.fontType != TRUETYPE_FONTTYPE) continue;
      if (!face.faceName.empty() && face.faceName[0] == u'@') continue;  // vertical variants
      RawUtf8 name = Utf16ToUtf8(face.faceName);
      if (!s.names.empty() && s.names.back() == name) continue;
      s.names.push_back(std::move(name));
    }
    std::stable_sort(s.names.begin(), s.names.end(),
                     [](const RawUtf8& a, const RawUtf8& b) { return CompareTextAscii(a, b) < 0; });
    // The fall-back face: "Arial Unicode MS", else the first family named "Unicode".
    s.fallBack = FindFace(s.names, "Arial Unicode MS");
    if (s.fallBack < 0)
      for (size_t i = 0; i < s.names.size(); ++i)
        if (s.names[i].find("Unicode") != std::string::npos) {
          s.fallBack = static_cast<int32_t>(i);
          break;
        }
    return s;
  }();
  return sorted;
}

}  // namespace

void TTrueTypeFontList::Collect() const {
  fCollected = true;
  const TSortedFaces& sorted = SortedFaces();
  fShared = &sorted.names;
  fOwner->fFallBackIndex = sorted.fallBack;
}

TPdfFontRegistry::TPdfFontRegistry(TPdfDocumentBase* ADoc)
    : fDoc(ADoc),
      fDC(std::make_unique<TMeasureDC>()),
      fResolver(std::make_unique<TPdfFontResolver>(this)) {}

TPdfFontRegistry::~TPdfFontRegistry() {
  // The fonts go while the measuring context and the resolver still exist; after that the context
  // gets back the object that the last selection replaced.
  ClearFonts();
  if (fSelectedDCFontOld && fDC) fDC->SelectObject(fSelectedDCFontOld);
}

int32_t TPdfFontRegistry::FaceIndexOf(std::string_view AName) {
  if (!fLastName.empty() && SameTextAscii(AName, fLastName)) return fLastIndex;
  const int32_t index = FindFace(fFaces.Names(), AName);
  if (index >= 0) {
    fLastName = RawUtf8(AName);
    fLastIndex = index;
  }
  return index;
}

TPdfFont* TPdfFontRegistry::AddFont(std::unique_ptr<TPdfFont> AFont) {
  // Appended, not concatenated: gcc 12 at -O3 warns falsely about "F" + to_string.
  AFont->fShortCut.assign(1, 'F').append(std::to_string(fFonts.size()));
  AFont->Data()->AddItem("Name", std::string_view(AFont->fShortCut));
  fFonts.push_back(std::move(AFont));
  return fFonts.back().get();
}

// Destroys the fonts one by one, the one added last first.
void TPdfFontRegistry::ClearFonts() {
  while (!fFonts.empty()) fFonts.pop_back();
}

void TPdfFontRegistry::CompleteForSaving() {
  for (const auto& font : fFonts)
    if (font->IsTrueType()) font->CompleteForSaving();
}

// The name must match exactly, case included, unlike the face look-up in FaceIndexOf. Index 0 is
// what marks a standard font.
TPdfFont* TPdfFontRegistry::FindStandardFont(std::string_view AName) const {
  for (const auto& font : fFonts)
    if (font->fTrueTypeFontsIndex == 0 && font->fName == AName) return font.get();
  return nullptr;
}

// AIndex1 is the face index plus 1, the form kept in fTrueTypeFontsIndex: face 4 is looked up as
// 5.
TPdfFontTrueType* TPdfFontRegistry::FindTrueTypeFont(int32_t AIndex1, TPdfFontStyles AStyle,
                                                     int32_t ACharSet) const {
  if (AIndex1 < 0) return nullptr;
  for (const auto& font : fFonts) {
    // Unicode fonts are passed over, so the result is a font for single-byte text.
    if (font->fTrueTypeFontsIndex != AIndex1 || font->fUnicode) continue;
    // Only TrueType fonts carry a face index.
    auto* ttf = static_cast<TPdfFontTrueType*>(font.get());
    // The character set counts too: the same face and style with another lfCharSet is a different
    // font here.
    if (ttf->fStyle == AStyle && ttf->fLogFont.lfCharSet == ACharSet) return ttf;
  }
  return nullptr;
}

// Finds a font by its description instead of its face index. Height is not compared, so one font
// serves text of different sizes.
TPdfFontTrueType* TPdfFontRegistry::FindTrueTypeFontByLogFont(const LOGFONTW& ALogFont) const {
  for (const auto& font : fFonts) {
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

void TPdfFontRegistry::ReleaseHandle(const TFontHandle* AHandle) {
  // Deselects the handle if the measuring context is using it, so that the context does not hold
  // on to a font that goes away. Other handles need no action.
  if (AHandle && fDC && fDC->Selected() == AHandle) fDC->SelectObject(fSelectedDCFontOld);
}

std::vector<RawUtf8>& TPdfFontRegistry::EmbeddedTTFIgnore() {
  // Created on first use; until then EmbedsFace treats the null pointer as an empty list.
  if (!fEmbeddedTTFIgnore) fEmbeddedTTFIgnore = std::make_unique<std::vector<RawUtf8>>();
  return *fEmbeddedTTFIgnore;
}

// PDF/A-1 overrides both the embedding switch and the ignore list. Otherwise AFace must be a valid
// index, and its name has to equal a list entry exactly to be left out.
bool TPdfFontRegistry::EmbedsFace(int32_t AFace) const {
  if (fPDFA1) return true;
  const RawUtf8& face = fFaces[static_cast<size_t>(AFace)];
  const std::vector<RawUtf8>* ignore = fEmbeddedTTFIgnore.get();
  return fEmbeddedTTF &&
         !(ignore && std::find(ignore->begin(), ignore->end(), face) != ignore->end());
}

TMeasureDC* TPdfFontRegistry::SelectFontIntoDC(TPdfFontTrueType* AFont) {
  // What the first selection replaced is put back before each new one, as the context
  // had it.
  if (fDC->Selected()) fDC->SelectObject(fSelectedDCFontOld);
  // The registry keeps the context and shares it between callers, so the next call changes the
  // font behind a pointer returned earlier. A null AFont selects no font.
  fSelectedDCFontOld = fDC->SelectObject(AFont ? AFont->fHGDI : nullptr);
  return fDC.get();
}

std::string TPdfFontRegistry::PostScriptFontName(int32_t AFontIndex, TPdfFontStyles AStyle,
                                                 TPdfFontTrueType* AFont) {
  // An index outside the list gives an empty face name, so that only the style suffix is left.
  const RawUtf8 face = AFontIndex >= 0 && static_cast<size_t>(AFontIndex) < fFaces.size()
                           ? fFaces[static_cast<size_t>(AFontIndex)]
                           : RawUtf8();
  std::string result;
  bool nonAscii = false;
  for (const char ch : face) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 128) nonAscii = true;
    // Drops spaces, control characters and bytes beyond ASCII: "Times New Roman" in bold italic
    // becomes "TimesNewRoman,BoldItalic".
    if (c > 32 && c <= 126) result += ch;
  }
  if (AStyle.Has(pfsItalic) && AStyle.Has(pfsBold))
    result += ",BoldItalic";
  else if (AStyle.Has(pfsItalic))
    result += ",Italic";
  else if (AStyle.Has(pfsBold))
    result += ",Bold";
  if (nonAscii && AFont) {
    // A name in another script says nothing in PDF: the face's own PostScript name does.
    std::vector<uint16_t> table;
    TMeasureDC* dc = SelectFontIntoDC(AFont);
    if (ReadFontTable(dc, FontTableTag("name"), table)) {
      // Asked for again because the buffer holds 16-bit words, while the parser is given the
      // table's length in bytes.
      const int64_t size = dc->GetFontData(FontTableTag("name"), 0, nullptr, 0);
      std::u16string name;
      // Replaces the whole result, style suffix included. If the table cannot be read or holds no
      // usable name, the ASCII remainder built above stays.
      if (size > 0 && TtfPostScriptName(table, static_cast<uint64_t>(size), name))
        result = Utf16ToWin1252(name);
    }
  }
  return result;
}

// Returns a pointer into ABuffer, valid as long as the caller leaves that buffer alone. On failure
// the result is null and ABuffer is empty, whatever it held before.
uint16_t* TPdfFontRegistry::ReadFontTable(TMeasureDC* DC, uint32_t ATag,
                                          std::vector<uint16_t>& ABuffer) {
  ABuffer.clear();
  if (!DC) return nullptr;
  // A call without a buffer only reports the size; the second call below must then deliver exactly
  // that many bytes.
  const int64_t size = DC->GetFontData(ATag, 0, nullptr, 0);
  // Tables live in files that the 32-bit offsets of the format address.
  if (size == GDI_ERROR || size < 0 || size > 0x7FFFFFFF) return nullptr;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && DC->GetFontData(ATag, 0, bytes.data(), static_cast<uint32_t>(size)) !=
                      static_cast<int64_t>(size))
    return nullptr;
  // TrueType tables are big-endian, so the words are swapped before callers read them as numbers.
  ABuffer = SwapWords(bytes);
  return ABuffer.data();
}

namespace {

// Faces that ship inside TrueType collections, by their index there; each cell holds
// the Latin name and, where it has one, the native-script name.
struct TTtcFace {
  // Must be written in lower case, as TtcFontIndex compares it unchanged with a lowered name. Null
  // marks an unused cell.
  const char16_t* latin;
  // Lowered at each comparison, so capitals are allowed here; null when there is no such name.
  const char16_t* native;
};
// A row is one collection, and the column is the index that TtcFontIndex returns, so cells must
// not be reordered or closed up.
constexpr TTtcFace kTtcFaces[][4] = {
    {{u"batang", u"바탕"},
     {u"batangche", u"바탕체"},
     {u"gungsuh", u"궁서"},
     {u"gungsuhche", u"궁서체"}},
    {{u"cambria", nullptr}, {u"cambria math", nullptr}, {}, {}},
    {{u"gulim", u"굴림"}, {u"gulimche", u"굴림체"}, {u"dotum", u"돋움"}, {u"dotumche", u"돋움체"}},
    {{u"mingliu", u"細明體"}, {u"pmingliu", u"新細明體"}, {u"mingliu_hkscs", u"細明體_hkscs"}, {}},
    {{u"mingliu-extb", u"細明體-extb"},
     {u"pmingliu-extb", u"新細明體-extb"},
     {u"mingliu_hkscs-extb", u"細明體-extb_hkscs"},
     {}},
    {{u"ms gothic", u"ＭＳ ゴシック"},
     {u"ms pgothic", u"ＭＳ Ｐゴシック"},
     {u"ms ui gothic", nullptr},
     {}},
    {{u"ms mincho", u"ＭＳ 明朝"}, {u"ms pmincho", u"ＭＳ Ｐ明朝"}, {}, {}},
    {{u"simsun", u"宋体"}, {u"nsimsun", u"新宋体"}, {}, {}},
};

// Lower case for the Latin letters, ASCII and full-width, which the names above use.
std::u16string LowerCaseName(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    // Full-width capitals lie 32 below their small letters as in ASCII: U+FF2D becomes U+FF4D.
    if (c >= 0xFF21 && c <= 0xFF3A) c = static_cast<char16_t>(c + 32);
  }
  return out;
}

}  // namespace

// Sets AIndex only when it returns true. "PMingLiU" is lowered to "pmingliu" and found in column
// 1.
bool TPdfFontRegistry::TtcFontIndex(const RawUtf8& AFaceName, int32_t& AIndex, int32_t AFontCount) {
  const std::u16string name = LowerCaseName(Utf8ToUtf16(AFaceName));
  for (const auto& row : kTtcFaces)
    for (int32_t i = 0; i < 4; ++i) {
      const TTtcFace& cell = row[i];
      // Skips the empty cells that fill up a row, as a null name cannot be compared.
      if (!cell.latin) continue;
      if (name == cell.latin || (cell.native && name == LowerCaseName(cell.native))) {
        // The file at hand holds fewer faces than the table expects: "MS UI Gothic" is column 2,
        // so with an AFontCount of 2 there is no valid index to give.
        if (i >= AFontCount) return false;
        AIndex = i;
        return true;
      }
    }
  return false;
}

}  // namespace quillet
