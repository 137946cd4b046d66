#include "pdf/fonts/pdffonttruetype.h"

#include "pdf/fonts/pdfttf_private.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <set>

#include "pdf/fonts/pdffontprogram_private.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfxref.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/fonts/fontcollection.h"

namespace quillet {

// ---- sorted word array ----

int32_t TSortedWordArray::IndexOf(uint16_t aValue) const {
  const auto it = std::lower_bound(Values.begin(), Values.end(), aValue);
  if (it == Values.end() || *it != aValue) return -1;
  return static_cast<int32_t>(it - Values.begin());
}

int32_t TSortedWordArray::Add(uint16_t aValue, bool* Added) {
  const auto it = std::lower_bound(Values.begin(), Values.end(), aValue);
  const auto index = static_cast<int32_t>(it - Values.begin());
  const bool isNew = it == Values.end() || *it != aValue;
  if (isNew) Values.insert(it, aValue);
  if (Added) *Added = isNew;
  return index;
}

// ---- table words ----

std::vector<uint16_t> SwapWords(std::string_view bytes) {
  std::vector<uint16_t> words(bytes.size() / 2 + 1, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]));
    words[i / 2] = static_cast<uint16_t>(words[i / 2] | (i % 2 ? b : b << 8));
  }
  return words;
}

namespace {

// Checked reads from a table of words: anything past the end reads as 0.
uint16_t WordAt(const std::vector<uint16_t>& t, int64_t i) {
  return i >= 0 && static_cast<uint64_t>(i) < t.size() ? t[static_cast<size_t>(i)] : 0;
}
bool HasWords(const std::vector<uint16_t>& t, int64_t first, int64_t count) {
  return first >= 0 && count >= 0 && static_cast<uint64_t>(first + count) <= t.size();
}
uint8_t ByteAt(const std::vector<uint16_t>& t, uint64_t i) {
  const uint16_t w = WordAt(t, static_cast<int64_t>(i / 2));
  return static_cast<uint8_t>(i % 2 ? w & 0xFF : w >> 8);
}

// The six capital letters that name a subset, made from the font's name and the glyphs
// the subset holds: the same subset always gets the same tag, another one (almost
// surely) another.
std::string SubsetTag(std::string_view name, const std::vector<uint16_t>& glyphs) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (const char c : name) mix(static_cast<uint8_t>(c));
  mix(0);
  for (const uint16_t g : glyphs) {
    mix(static_cast<uint8_t>(g >> 8));
    mix(static_cast<uint8_t>(g & 0xFF));
  }
  std::string tag(6, 'A');
  for (char& c : tag) {
    c = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// Sets a name entry in place, so that the entry keeps its place in the dictionary.
void RenameEntry(TPdfDictionary* d, std::string_view key, const std::string& value) {
  if (TPdfName* n = d ? d->PdfNameByName(key) : nullptr) n->SetValue(value);
}

}  // namespace

bool TtfPostScriptName(const std::vector<uint16_t>& nameTable, uint64_t ATableSize,
                       std::u16string& aName) {
  aName.clear();
  const uint64_t tableBytes = std::min<uint64_t>(ATableSize, nameTable.size() * 2);
  if (tableBytes < 6 || nameTable[0] != 0) return false;  // format 0 only
  const uint16_t count = nameTable[1];
  const uint64_t storage = nameTable[2];
  for (uint32_t r = 0; r < count; ++r) {
    const int64_t rec = 3 + 6 * static_cast<int64_t>(r);
    if (static_cast<uint64_t>(rec + 6) * 2 > tableBytes) return false;
    const uint16_t platform = nameTable[rec], encoding = nameTable[rec + 1],
                   language = nameTable[rec + 2], nameId = nameTable[rec + 3],
                   length = nameTable[rec + 4], offset = nameTable[rec + 5];
    if (nameId != 6 || platform != 3 || encoding != 1 || language != 1033) continue;
    const uint64_t start = storage + offset;
    const uint64_t chars = length / 2;
    if (start + chars * 2 > tableBytes) return false;
    // The string may start at an odd byte, across the words.
    for (uint64_t i = 0; i < chars; ++i)
      aName += static_cast<char16_t>(ByteAt(nameTable, start + 2 * i) << 8 |
                                     ByteAt(nameTable, start + 2 * i + 1));
    return true;
  }
  return false;
}

// ---- face tables ----

TPdfTTF::TPdfTTF(TPdfFontTrueType* aUnicodeTTF) {
  TMeasureDC* dc = aUnicodeTTF->fRegistry->SelectFontIntoDC(aUnicodeTTF);
  TPdfFontRegistry::ReadFontTable(dc, FontTableTag("cmap"), fcmap);
  TPdfFontRegistry::ReadFontTable(dc, FontTableTag("head"), fhead);
  TPdfFontRegistry::ReadFontTable(dc, FontTableTag("hhea"), fhhea);
  TPdfFontRegistry::ReadFontTable(dc, FontTableTag("hmtx"), fhmtx);
  Parse(aUnicodeTTF->fFixedWidth);
  aUnicodeTTF->fUsedWideChar = std::move(chars_);
  aUnicodeTTF->fUsedWide = std::move(entries_);
  aUnicodeTTF->fIsSymbolFont = isSymbol_;
}

TPdfTTF::TPdfTTF(std::vector<uint16_t> acmap, std::vector<uint16_t> ahead,
                 std::vector<uint16_t> ahhea, std::vector<uint16_t> ahmtx, bool aFixedPitch)
    : fcmap(std::move(acmap)),
      fhead(std::move(ahead)),
      fhhea(std::move(ahhea)),
      fhmtx(std::move(ahmtx)) {
  Parse(aFixedPitch);
}

void TPdfTTF::FindSubtable() {
  if (fcmap.size() < 2) return;
  const uint16_t numTables = fcmap[1];
  uint32_t offset = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const int64_t rec = 2 + 4 * static_cast<int64_t>(i);  // 8 bytes per encoding record
    if (!HasWords(fcmap, rec, 4)) break;
    if (fcmap[rec] != 3) continue;
    const uint32_t recOffset = static_cast<uint32_t>(fcmap[rec + 2]) << 16 | fcmap[rec + 3];
    if (fcmap[rec + 1] == 0) {
      isSymbol_ = true;
      offset = recOffset;
    } else if (fcmap[rec + 1] == 1) {
      isSymbol_ = false;
      offset = recOffset;
      break;
    }
  }
  if (offset == 0 || offset % 2 != 0) return;
  const int64_t at = offset / 2;
  if (!HasWords(fcmap, at, 7) || fcmap[at] != 4) return;
  const uint16_t segCountX2 = fcmap[at + 3];
  if (segCountX2 == 0 || segCountX2 % 2 != 0) return;
  segCount = segCountX2 / 2;
  endCode = at + 7;
  startCode = endCode + segCount + 1;  // after the reserved word
  idDelta = startCode + segCount;
  idRangeOffset = idDelta + segCount;
  glyphIndexArray = idRangeOffset + segCount;
  if (!HasWords(fcmap, endCode, glyphIndexArray - endCode)) return;
  fmt4 = at;
}

uint16_t TPdfTTF::GlyphOf(int32_t segment, uint32_t code) const {
  const uint16_t delta = fcmap[static_cast<size_t>(idDelta + segment)];
  const uint16_t range = fcmap[static_cast<size_t>(idRangeOffset + segment)];
  if (range == 0) return static_cast<uint16_t>(code + delta);
  const uint16_t start = fcmap[static_cast<size_t>(startCode + segment)];
  // The word range/2 + (code - start) words after this segment's idRangeOffset entry.
  const int64_t at = idRangeOffset + segment + range / 2 + static_cast<int64_t>(code - start);
  const uint16_t g = WordAt(fcmap, at);
  return g == 0 ? 0 : static_cast<uint16_t>(g + delta);
}

void TPdfTTF::Parse(bool aFixedPitch) {
  FindSubtable();
  if (fmt4 < 0 || fhead.empty() || fhmtx.empty() || fhhea.empty()) return;
  std::vector<uint16_t> glyphs;
  // Well-formed segments come in ascending order without overlap, and give the map
  // as they stand.
  bool ordered = true;
  for (int32_t s = 0, last = -1; s < segCount && ordered; ++s) {
    const int32_t start = fcmap[static_cast<size_t>(startCode + s)];
    const int32_t end = fcmap[static_cast<size_t>(endCode + s)];
    ordered = start <= end && start > last;
    last = end;
  }
  if (ordered) {
    for (int32_t s = 0; s < segCount; ++s) {
      const uint32_t start = fcmap[static_cast<size_t>(startCode + s)];
      const uint32_t end = fcmap[static_cast<size_t>(endCode + s)];
      for (uint32_t c = start; c <= end; ++c) {
        chars_.Values.push_back(static_cast<uint16_t>(c));
        glyphs.push_back(GlyphOf(s, c));
      }
    }
  } else {
    // Otherwise each code takes its glyph from the first segment that holds it; `next`
    // skips the codes already taken, so overlapping segments of a damaged table cost
    // no more time than the 65536 codes.
    std::vector<int32_t> glyph(65536, -1);
    std::vector<uint32_t> next(65537);
    for (uint32_t c = 0; c <= 65536; ++c) next[c] = c;
    auto find = [&next](uint32_t c) {
      uint32_t root = c;
      while (next[root] != root) root = next[root];
      while (next[c] != root) {
        const uint32_t up = next[c];
        next[c] = root;
        c = up;
      }
      return root;
    };
    for (int32_t s = 0; s < segCount; ++s) {
      const uint32_t start = fcmap[static_cast<size_t>(startCode + s)];
      const uint32_t end = fcmap[static_cast<size_t>(endCode + s)];
      if (end < start) continue;
      for (uint32_t c = find(start); c <= end; c = find(c + 1)) {
        glyph[c] = GlyphOf(s, c);
        next[c] = c + 1;
      }
    }
    for (uint32_t c = 0; c < 65536; ++c)
      if (glyph[c] >= 0) {
        chars_.Values.push_back(static_cast<uint16_t>(c));
        glyphs.push_back(static_cast<uint16_t>(glyph[c]));
      }
  }
  const uint32_t unitsPerEm = WordAt(fhead, 9);
  uint32_t numberOfHMetrics = WordAt(fhhea, 17);
  numberOfHMetrics = std::min<uint32_t>(numberOfHMetrics, static_cast<uint32_t>(fhmtx.size() / 2));
  auto scaled = [unitsPerEm](uint32_t advance) {
    if (unitsPerEm < 16) return static_cast<uint16_t>(0);
    return static_cast<uint16_t>(std::min<uint32_t>(advance * 1000 / unitsPerEm, 65535));
  };
  const uint16_t fixedWidth = numberOfHMetrics > 0 ? scaled(fhmtx[0]) : 0;
  entries_.reserve(glyphs.size());
  for (const uint16_t g : glyphs) {
    TUsedWide e;
    e.Glyph = g;
    if (aFixedPitch)
      e.Width = fixedWidth;
    else if (e.Glyph != 0 && numberOfHMetrics > 0)
      e.Width = scaled(fhmtx[2 * std::min<uint32_t>(e.Glyph, numberOfHMetrics - 1)]);
    entries_.push_back(e);
  }
}

// ---- what every document takes from a face ----

namespace {

bool SameLogFont(const LOGFONTW& a, const LOGFONTW& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
         a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight &&
         a.lfItalic == b.lfItalic && a.lfUnderline == b.lfUnderline &&
         a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
         a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
         a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
         a.lfFaceName == b.lfFaceName;
}

// A face's handle, name, metrics and WinAnsi widths: the same for every document (the
// installed faces do not change while the process runs), so each thread reads them once
// and a merge's letters after the first only copy them.
struct TWinAnsiFace {
  RawUtf8 FaceName;  // as the document's face list names it
  TPdfFontStyles Style;
  LOGFONTW LogFont;
  std::shared_ptr<TFontHandle> Handle;
  std::string Name;
  TEXTMETRICW M;
  OUTLINETEXTMETRICW OTM;
  std::array<uint16_t, 224> Widths{};
  uint16_t DefaultWidth = 0;
  bool FixedWidth = false;
  double ItalicAngle = 0;
};

// Few faces are used at a time; a thread that meets many starts afresh now and then.
constexpr size_t kThreadFaces = 64;
thread_local std::vector<std::unique_ptr<TWinAnsiFace>> tWinAnsiFaces;

}  // namespace

// ---- the font ----

TPdfFontTrueType::TPdfFontTrueType(TPdfFontRegistry* ARegistry)
    : TPdfFontWinAnsi(ARegistry->Doc()->Xref(), std::string()), fRegistry(ARegistry) {}

TPdfFontTrueType::~TPdfFontTrueType() {
  // The measuring context must not keep a handle that goes with this font.
  if (fHGDIOwner && fRegistry) fRegistry->ReleaseHandle(fHGDIOwner.get());
}

TPdfFontTrueType* TPdfFontTrueType::Create(TPdfFontRegistry* ARegistry, int32_t AFontIndex,
                                           TPdfFontStyles AStyle, const LOGFONTW& ALogFont,
                                           TPdfFontTrueType* AWinAnsiFont) {
  if (!ARegistry || AFontIndex < 0 || static_cast<size_t>(AFontIndex) >= ARegistry->Faces().size())
    throw EPdfInvalidValue("TPdfFontTrueType.Create");
  std::unique_ptr<TPdfFontTrueType> font(new TPdfFontTrueType(ARegistry));
  font->fTrueTypeFontsIndex = AFontIndex + 1;
  font->fStyle = AStyle;
  if (AWinAnsiFont)
    font->CreateUnicode(AWinAnsiFont, ALogFont);
  else
    font->CreateWinAnsi(AFontIndex, AStyle, ALogFont);
  return static_cast<TPdfFontTrueType*>(ARegistry->AddFont(std::move(font)));
}

void TPdfFontTrueType::CreateWinAnsi(int32_t AFontIndex, TPdfFontStyles AStyle,
                                     const LOGFONTW& ALogFont) {
  fWinAnsiFont = this;
  const RawUtf8& faceName = fRegistry->Faces()[static_cast<size_t>(AFontIndex)];
  const TWinAnsiFace* face = nullptr;
  for (const auto& f : tWinAnsiFaces)
    if (f->Style == AStyle && f->FaceName == faceName && SameLogFont(f->LogFont, ALogFont)) {
      face = f.get();
      break;
    }
  if (!face) {
    auto made = std::make_unique<TWinAnsiFace>();
    made->FaceName = faceName;
    made->Style = AStyle;
    made->LogFont = ALogFont;
    made->Handle = CreateFontIndirectW(ALogFont);
    fHGDI = made->Handle.get();
    made->Name = fRegistry->PostScriptFontName(AFontIndex, AStyle, this);
    TMeasureDC* dc = fRegistry->SelectFontIntoDC(this);
    if (!dc->GetTextMetricsW(made->M)) made->M = TEXTMETRICW();
    if (!dc->GetOutlineTextMetricsW(made->OTM)) made->OTM = OUTLINETEXTMETRICW();
    int32_t widths[224];
    if (!dc->GetCharWidth32A(32, 255, widths))
      for (int32_t& w : widths) w = 0;
    auto advance = [](int32_t w) {
      return static_cast<uint16_t>(std::clamp<int32_t>(w, 0, 65535));
    };
    made->DefaultWidth = advance(widths[0]);
    // Bit 0 set is the variable-pitch convention of the text metrics.
    if (made->M.tmPitchAndFamily & TMPF_FIXED_PITCH) {
      for (size_t i = 0; i < 224; ++i) made->Widths[i] = advance(widths[i]);
    } else {
      made->FixedWidth = true;
      made->Widths.fill(made->DefaultWidth);
    }
    // Degrees, to the hundredth the post table holds (the metrics round to tenths).
    made->ItalicAngle = made->OTM.otmItalicAngle / 10.0;
    uint8_t post[4];
    if (dc->GetFontData(FontTableTag("post"), 4, post, 4) == 4)
      made->ItalicAngle = static_cast<int32_t>(static_cast<uint32_t>(post[0]) << 24 |
                                               post[1] << 16 | post[2] << 8 | post[3]) /
                          65536.0;
    if (tWinAnsiFaces.size() >= kThreadFaces) tWinAnsiFaces.clear();
    face = tWinAnsiFaces.emplace_back(std::move(made)).get();
  }
  fHGDIOwner = face->Handle;
  fHGDI = fHGDIOwner.get();
  fName = face->Name;
  TPdfDictionary* d = Data();
  d->AddItem("Type", "Font");
  d->AddItem("BaseFont", std::string_view(fName));
  fLogFont = ALogFont;
  d->AddItem("Subtype", "TrueType");
  d->AddItem("Encoding", "WinAnsiEncoding");

  fRegistry->SelectFontIntoDC(this);
  fM = face->M;
  fOTM = face->OTM;
  fDefaultWidth = face->DefaultWidth;
  fWinAnsiWidth = std::make_unique<std::array<uint16_t, 224>>(face->Widths);
  fFixedWidth = face->FixedWidth;
  fItalicAngle = face->ItalicAngle;

  auto made = std::make_unique<TPdfDictionary>(fRegistry->Doc()->Xref());
  made->HoldBackUntilTheEnd();
  fFontDescriptor = fRegistry->Doc()->Xref()->Register(std::move(made));
  FillFontDescriptor(fFontDescriptor, ALogFont);
  d->AddItem("FontDescriptor", fFontDescriptor);
  fAscent = fOTM.otmAscent;
  fDescent = fOTM.otmDescent;
}

void TPdfFontTrueType::FillFontDescriptor(TPdfDictionary* fd, const LOGFONTW& ALogFont) {
  fd->AddItem("Type", "FontDescriptor");
  fd->AddItem("FontName", std::string_view(fName));
  fd->AddItem("Ascent", fOTM.otmAscent);
  fd->AddItem("CapHeight", 666);
  fd->AddItem("Descent", fOTM.otmDescent);
  const double italicAngle = fWinAnsiFont->fItalicAngle;
  fd->AddItem("ItalicAngle", std::make_unique<TPdfReal>(italicAngle));
  fd->AddItem("StemV", 87);
  // What a reader goes by when it substitutes a face for one that is not embedded.
  int32_t flags = 0;
  if (fFixedWidth) flags |= 1;
  if ((fM.tmPitchAndFamily & 0xF0) == FF_ROMAN) flags |= 2;  // serif
  const bool symbolic = ALogFont.lfCharSet == SYMBOL_CHARSET || fM.tmCharSet == SYMBOL_CHARSET;
  flags |= symbolic ? 4 : 32;
  if (fM.tmItalic || italicAngle != 0) flags |= 64;
  if (fM.tmWeight >= FW_BOLD) flags |= 262144;  // force bold
  fd->AddItem("Flags", flags);
  const TRect& box = fOTM.otmrcFontBox;
  fd->AddItem("FontBBox", std::make_unique<TPdfArray>(
                              fRegistry->Doc()->Xref(),
                              std::vector<int32_t>{box.left, box.bottom, box.right, box.top}));
}

void TPdfFontTrueType::CreateUnicode(TPdfFontTrueType* AWinAnsiFont, const LOGFONTW& ALogFont) {
  fWinAnsiFont = AWinAnsiFont;
  fUnicode = true;
  fUnicodeFont = this;
  fHGDI = AWinAnsiFont->fHGDI;
  fName = AWinAnsiFont->fName;
  TPdfDictionary* d = Data();
  d->AddItem("Type", "Font");
  d->AddItem("BaseFont", std::string_view(fName));
  fLogFont = ALogFont;
  d->AddItem("Subtype", "Type0");
  d->AddItem("Encoding", "Identity-H");
  fFixedWidth = AWinAnsiFont->fFixedWidth;
  fDefaultWidth = AWinAnsiFont->fDefaultWidth;
  fM = AWinAnsiFont->fM;
  fOTM = AWinAnsiFont->fOTM;
  const TPdfTTF tables(this);  // fills the map
  fAscent = fOTM.otmAscent;
  fDescent = fOTM.otmDescent;
}

TPdfFontTrueType* TPdfFontTrueType::CreateUnicodeFont() {
  TPdfFontTrueType* w = fWinAnsiFont;
  if (!w->fUnicodeFont)
    w->fUnicodeFont = Create(fRegistry, w->fTrueTypeFontsIndex - 1, w->fStyle, w->fLogFont, w);
  return w->fUnicodeFont;
}

int32_t TPdfFontTrueType::FindOrAddUsedWideChar(char16_t aWideChar) {
  TPdfFontTrueType* w = fWinAnsiFont;
  const int32_t known = w->fUsedWideChar.IndexOf(aWideChar);
  if (known >= 0) return known;
  // The partner first, so that a failure leaves both lists as they were.
  TPdfFontTrueType* u = w->CreateUnicodeFont();
  const int32_t index = w->fUsedWideChar.Add(aWideChar);
  w->fUsedWide.insert(w->fUsedWide.begin() + index, TUsedWide());
  int32_t found = u->fUsedWideChar.IndexOf(aWideChar);
  if (found < 0 && u->fIsSymbolFont) {
    // Symbol faces map their characters at 0xF000 + the code page byte.
    const std::string b = Utf16ToCodePage(static_cast<int>(fRegistry->Doc()->CodePage()),
                                          std::u16string(1, aWideChar), '\0');
    if (b.size() == 1 && b[0] != '\0')
      found = u->fUsedWideChar.IndexOf(static_cast<uint16_t>(0xF000 + static_cast<uint8_t>(b[0])));
  }
  if (found >= 0)
    w->fUsedWide[static_cast<size_t>(index)] = u->fUsedWide[static_cast<size_t>(found)];
  return index;
}

int32_t TPdfFontTrueType::GetWideCharWidth(char16_t aWideChar) {
  TPdfFontTrueType* w = fWinAnsiFont;
  const int b = UnicodeToWin1252(aWideChar);
  if (b >= 0) {
    if (b >= 32 && w->fWinAnsiWidth) return (*w->fWinAnsiWidth)[static_cast<size_t>(b - 32)];
    return w->fDefaultWidth;
  }
  return w->fUsedWide[static_cast<size_t>(FindOrAddUsedWideChar(aWideChar))].Width;
}

int32_t TPdfFontTrueType::MapIndexOfGlyph(uint16_t aGlyph) {
  if (fGlyphToMapIndex.empty()) {
    uint16_t maxGlyph = 0;
    for (const TUsedWide& e : fUsedWide) maxGlyph = std::max(maxGlyph, e.Glyph);
    fGlyphToMapIndex.assign(static_cast<size_t>(maxGlyph) + 1, -1);
    for (size_t i = fUsedWide.size(); i-- > 0;)
      fGlyphToMapIndex[fUsedWide[i].Glyph] = static_cast<int32_t>(i);
  }
  return aGlyph < fGlyphToMapIndex.size() ? fGlyphToMapIndex[aGlyph] : -1;
}

uint16_t TPdfFontTrueType::MarkGlyphUsed(uint16_t aGlyph) {
  if (aGlyph == 0) return 0;  // the missing glyph stands for no character
  TPdfFontTrueType* w = fWinAnsiFont;
  for (const TUsedWide& e : w->fUsedWide)
    if (e.Glyph == aGlyph) return aGlyph;
  TPdfFontTrueType* u = w->CreateUnicodeFont();
  const int32_t k = u->MapIndexOfGlyph(aGlyph);
  if (k < 0) return 0;
  const int32_t i = FindOrAddUsedWideChar(u->fUsedWideChar.Values[static_cast<size_t>(k)]);
  return w->fUsedWide[static_cast<size_t>(i)].Glyph;
}

uint16_t TPdfFontTrueType::MarkShapedGlyphUsed(uint16_t aGlyph, std::u16string_view aText) {
  TPdfFontTrueType* w = fWinAnsiFont;
  if (aGlyph == 0 || !w->fHGDI || aGlyph >= w->fHGDI->GlyphCount()) return 0;
  TPdfFontTrueType* u = w->CreateUnicodeFont();
  // The glyph of a single character is that character's, as the plain path draws it.
  if (aText.size() == 1) {
    const int32_t k = u->fUsedWideChar.IndexOf(aText[0]);
    if (k >= 0 && u->fUsedWide[static_cast<size_t>(k)].Glyph == aGlyph) {
      FindOrAddUsedWideChar(aText[0]);
      MarkGlyphDrawnAsChar(aGlyph);
      return aGlyph;
    }
  }
  const auto known = w->fUsedGlyphs.find(aGlyph);
  if (known != w->fUsedGlyphs.end()) {
    // The first cluster a glyph starts gives its text.
    if (known->second.Text.empty()) known->second.Text = aText;
    return aGlyph;
  }
  // Inside a cluster, a glyph already drawn as its own character stays that character.
  if (aText.empty() && w->fGlyphsDrawnAsChar.count(aGlyph)) return aGlyph;
  TUsedGlyph& g = w->fUsedGlyphs[aGlyph];
  g.Width = static_cast<uint16_t>(std::clamp(w->fHGDI->GlyphAdvance(aGlyph), 0, 65535));
  g.Text = aText;
  return aGlyph;
}

uint16_t TPdfFontTrueType::GlyphAlias(uint16_t aGlyph, std::u16string_view aText) {
  TPdfFontTrueType* w = fWinAnsiFont;
  if (aGlyph == 0 || !w->fHGDI || aGlyph >= w->fHGDI->GlyphCount()) return 0;
  const auto key = std::make_pair(aGlyph, std::u16string(aText));
  if (const auto it = w->fAliasCodes.find(key); it != w->fAliasCodes.end()) return it->second;
  const size_t code = w->fHGDI->GlyphCount() + w->fGlyphAliases.size();
  if (code > 0xFFFF) return 0;
  // The glyph itself joins the subset.
  MarkShapedGlyphUsed(aGlyph, {});
  w->fGlyphAliases.push_back(
      {aGlyph, static_cast<uint16_t>(std::clamp(w->fHGDI->GlyphAdvance(aGlyph), 0, 65535)),
       key.second});
  w->fAliasCodes.emplace(key, static_cast<uint16_t>(code));
  return static_cast<uint16_t>(code);
}

void TPdfFontTrueType::MarkGlyphDrawnAsChar(uint16_t aGlyph) {
  TPdfFontTrueType* w = fWinAnsiFont;
  if (aGlyph == 0 || !w->fGlyphsDrawnAsChar.insert(aGlyph).second) return;
  const auto it = w->fUsedGlyphs.find(aGlyph);
  if (it != w->fUsedGlyphs.end() && it->second.Text.empty()) w->fUsedGlyphs.erase(it);
}

// ---- saving ----

void TPdfFontTrueType::CompleteForSaving() {
  if (fCompleted) return;
  fCompleted = true;
  if (fUnicode)
    CompleteUnicodeForSaving();
  else
    CompleteWinAnsiForSaving();
}

void TPdfFontTrueType::CompleteWinAnsiForSaving() {
  // A font that was selected but drew nothing (a page's first font, the WinAnsi half
  // of Unicode text) is still a whole font: the space, with its width and glyph.
  if (!fWinAnsiUsed.count()) fWinAnsiUsed.set(32);
  fFirstChar = -1;
  fLastChar = -1;
  for (int32_t c = 32; c <= 255; ++c)
    if (fWinAnsiUsed.test(static_cast<size_t>(c))) {
      if (fFirstChar < 0) fFirstChar = c;
      fLastChar = c;
    }
  TPdfDictionary* d = Data();
  if (fFirstChar >= 0) {
    d->AddItem("FirstChar", fFirstChar);
    d->AddItem("LastChar", fLastChar);
    // At most five digits and a space a code.
    char text[2 + 6 * 224];
    char* p = text;
    *p++ = '[';
    for (int32_t c = fFirstChar; c <= fLastChar; ++c) {
      if (fWinAnsiUsed.test(static_cast<size_t>(c))) {
        p = std::to_chars(p, p + 5, (*fWinAnsiWidth)[static_cast<size_t>(c - 32)]).ptr;
      } else {
        *p++ = '0';
      }
      *p++ = ' ';
    }
    *p++ = ']';
    d->AddItem("Widths", std::make_unique<TPdfRawText>(std::string(text, p)));
  } else {
    fFirstChar = 0;
    fLastChar = 0;
  }
  if (fRegistry->EmbedsFace(fTrueTypeFontsIndex - 1)) EmbedFontFile(fFontDescriptor, false);
}

namespace {

// The whole font file of the face selected in ADC, or for a face of a collection that face
// alone, with all its glyphs (readers take a font program as one face); null when it
// cannot be read.
std::shared_ptr<TPdfFontProgram> WholeFontProgram(TMeasureDC* ADC, const TFontHandle* AFace) {
  uint32_t tag = 0;
  bool collection = false;
  int64_t size = ADC->GetFontData(FontTableTag("ttcf"), 0, nullptr, 0);
  if (size == GDI_ERROR) {
    size = ADC->GetFontData(0, 0, nullptr, 0);
  } else {
    collection = true;
    tag = FontTableTag("ttcf");
  }
  if (size == GDI_ERROR || size <= 0 || size > 0x7FFFFFFF) return nullptr;
  std::string data(static_cast<size_t>(size), '\0');
  if (ADC->GetFontData(tag, 0, data.data(), static_cast<uint32_t>(size)) != size) return nullptr;
  if (collection) {
    std::string face;
    if (!ExtractCollectionFace(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                               AFace->FaceIndex(), face))
      return nullptr;
    data = std::move(face);
  }
  return std::make_shared<TPdfFontProgram>(std::move(data), std::vector<uint16_t>());
}

}  // namespace

void TPdfFontTrueType::EmbedFontFile(TPdfDictionary* ADescriptor, bool ASubsetAlways) {
  TMeasureDC* dc = fRegistry->SelectFontIntoDC(this);
  if (!fHGDI || !fHGDI->IsValid()) return;
  TPdfFontTrueType* w = fWinAnsiFont;
  TPdfFontProgramKey key;
  key.FileId = fHGDI->FileId();
  std::shared_ptr<const TPdfFontProgram> program;
  if (ASubsetAlways || !fRegistry->EmbeddedWholeTTF()) {
    std::set<uint16_t> keep;
    for (int32_t c = std::max(w->fFirstChar, 32); c <= w->fLastChar; ++c)
      if (w->fWinAnsiUsed.test(static_cast<size_t>(c)))
        keep.insert(Win1252ToUnicode(static_cast<unsigned char>(c)));
    keep.insert(w->fUsedWideChar.Values.begin(), w->fUsedWideChar.Values.end());
    // A symbol face maps its characters at 0xF000 + the byte, and the subsetter keeps
    // only what the face's own map lists.
    if (fM.tmCharSet == SYMBOL_CHARSET || (w->fUnicodeFont && w->fUnicodeFont->fIsSymbolFont)) {
      for (int32_t c = std::max(w->fFirstChar, 32); c <= w->fLastChar; ++c)
        if (w->fWinAnsiUsed.test(static_cast<size_t>(c)))
          keep.insert(static_cast<uint16_t>(0xF000 + c));
      for (const uint16_t u : w->fUsedWideChar.Values) {
        const std::string b = Utf16ToCodePage(static_cast<int>(fRegistry->Doc()->CodePage()),
                                              std::u16string(1, static_cast<char16_t>(u)), '\0');
        if (b.size() == 1 && b[0] != '\0')
          keep.insert(static_cast<uint16_t>(0xF000 + static_cast<uint8_t>(b[0])));
      }
    }
    key.Unicodes.assign(keep.begin(), keep.end());
    // Glyphs that shaping drew and no kept character maps to.
    for (const auto& [glyph, used] : w->fUsedGlyphs) key.Glyphs.push_back(glyph);
    program = CachedFontProgram(key, [this, &key]() -> std::shared_ptr<TPdfFontProgram> {
      std::vector<uint16_t> kept;
      try {
        std::string bytes = CreateFontPackage(*fHGDI, key.Unicodes, key.Glyphs, &kept);
        return std::make_shared<TPdfFontProgram>(std::move(bytes), std::move(kept));
      } catch (const EFontSubsetError&) {
        return nullptr;  // embedded whole: readers still draw it, only the file is larger
      }
    });
  }
  const bool subsetMade = program != nullptr;
  if (!subsetMade) {
    key.Whole = true;
    key.Unicodes.clear();
    key.Glyphs.clear();
    program = CachedFontProgram(key, [dc, this]() { return WholeFontProgram(dc, fHGDI); });
    if (!program) return;
  }
  const std::vector<uint16_t>& kept = program->Kept();  // the glyphs of a subset

  fFontFile2 = TPdfFontFileStream::Create(fRegistry->Doc(), program);
  fFontFile2->Attributes()->AddItem("Length1", static_cast<int32_t>(program->Bytes().size()));
  ADescriptor->AddItem("FontFile2", fFontFile2);
  if (!subsetMade) return;
  // A subset's name starts with its tag: in the descriptor, and in the font that owns the
  // descriptor (the Unicode half takes the name from the descriptor when it completes).
  const std::string tagged = SubsetTag(fName, kept) + '+' + fName;
  RenameEntry(ADescriptor, "FontName", tagged);
  if (ADescriptor == fFontDescriptor) RenameEntry(Data(), "BaseFont", tagged);
  if (fRegistry->PDFA1() && (fUnicodeFont || this != w) && !kept.empty()) {
    // PDF/A-1 asks a composite subset to list its glyphs (its CIDs, mapped one to one):
    // one bit per glyph id, the highest bit of the first byte for glyph 0.
    std::vector<uint32_t> cids(kept.begin(), kept.end());
    for (size_t i = 0; i < w->fGlyphAliases.size(); ++i)
      cids.push_back(static_cast<uint32_t>(w->fHGDI->GlyphCount() + i));
    std::string bits(cids.back() / 8u + 1, '\0');
    for (const uint32_t g : cids) bits[g / 8] = static_cast<char>(bits[g / 8] | 0x80 >> g % 8);
    TPdfStream* set = TPdfStream::Create(fRegistry->Doc());
    set->Writer().Add(bits);
    ADescriptor->AddItem("CIDSet", set);
  }
}

void TPdfFontTrueType::CompleteUnicodeForSaving() {
  TPdfFontTrueType* p = fWinAnsiFont;
  // The partner embeds the font program they share, which may give it a subset name.
  p->CompleteForSaving();
  TPdfXref* xref = fRegistry->Doc()->Xref();
  // Glyph ids mean something only in this very font file: the Unicode half is embedded
  // (as a subset) even when the WinAnsi half is not, with a descriptor of its own then.
  TPdfDictionary* descriptor = p->fFontDescriptor;
  if (!p->fFontFile2) {
    auto made = std::make_unique<TPdfDictionary>(xref);
    made->HoldBackUntilTheEnd();
    descriptor = xref->Register(std::move(made));
    FillFontDescriptor(descriptor, fLogFont);
    EmbedFontFile(descriptor, true);
  }
  std::string name = fName;
  if (const TPdfName* n = descriptor->PdfNameByName("FontName")) name = n->Value();
  RenameEntry(Data(), "BaseFont", name);
  auto cid = std::make_unique<TPdfDictionary>(xref);
  cid->AddItem("Type", "Font");
  cid->AddItem("Subtype", "CIDFontType2");
  cid->AddItem("BaseFont", std::string_view(name));
  if (!p->fGlyphAliases.empty()) {
    // Codes up to the glyph count are the glyph ids; the aliases follow, each pointing
    // at its glyph.
    const uint32_t base = p->fHGDI->GlyphCount();
    std::string gids;
    gids.reserve(2 * (base + p->fGlyphAliases.size()));
    for (uint32_t g = 0; g < base; ++g) {
      gids += static_cast<char>(g >> 8);
      gids += static_cast<char>(g & 255);
    }
    for (const TGlyphAlias& a : p->fGlyphAliases) {
      gids += static_cast<char>(a.Glyph >> 8);
      gids += static_cast<char>(a.Glyph & 255);
    }
    TPdfStream* gidMap = TPdfStream::Create(fRegistry->Doc());
    gidMap->Writer().Add(gids);
    cid->AddItem("CIDToGIDMap", gidMap);
  } else if (fRegistry->PDFA1()) {
    cid->AddItem("CIDToGIDMap", "Identity");
  }
  auto info = std::make_unique<TPdfDictionary>(xref);
  info->AddItem("Supplement", 0);
  info->AddItemText("Ordering", "Identity");
  info->AddItemText("Registry", "Adobe");
  cid->AddItem("CIDSystemInfo", std::move(info));
  if (!p->fUsedWide.empty()) {
    fFirstChar = p->fUsedWide.front().Glyph;
    fLastChar = p->fUsedWide.back().Glyph;
  }
  cid->AddItem("DW", p->fDefaultWidth);
  // Glyphs drawn by shaping that no drawn character maps to.
  std::vector<const std::pair<const uint16_t, TUsedGlyph>*> shaped;
  if (!p->fUsedGlyphs.empty()) {
    std::set<uint16_t> byChar;
    for (const TUsedWide& e : p->fUsedWide)
      if (e.Int() != 0) byChar.insert(e.Glyph);
    for (const auto& entry : p->fUsedGlyphs)
      if (!byChar.count(entry.first)) shaped.push_back(&entry);
  }
  if (fRegistry->PDFA1() || !p->fFixedWidth || !shaped.empty() || !p->fGlyphAliases.empty()) {
    std::string w = "[";
    for (const TUsedWide& e : p->fUsedWide)
      if (e.Int() != 0) w += std::to_string(e.Glyph) + '[' + std::to_string(e.Width) + ']';
    for (const auto* entry : shaped)
      w += std::to_string(entry->first) + '[' + std::to_string(entry->second.Width) + ']';
    const size_t base = p->fGlyphAliases.empty() ? 0 : p->fHGDI->GlyphCount();
    for (size_t i = 0; i < p->fGlyphAliases.size(); ++i)
      w += std::to_string(base + i) + '[' + std::to_string(p->fGlyphAliases[i].Width) + ']';
    w += ']';
    cid->AddItem("W", std::make_unique<TPdfRawText>(w));
  }
  cid->AddItem("FontDescriptor", descriptor);
  TPdfDictionary* descendant = xref->Register(std::move(cid));
  auto fonts = std::make_unique<TPdfArray>(xref);
  fonts->AddItem(descendant);
  Data()->AddItem("DescendantFonts", std::move(fonts));

  TPdfStream* map = TPdfStream::Create(fRegistry->Doc());
  TPdfWrite& m = map->Writer();
  m.Add(
       "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n"
       "/Registry (")
      .Add(fShortCut)
      .Add("+0)\n/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /")
      .Add(fShortCut)
      // Every two-byte code: the glyphs of the first and last characters bound no range
      // (they need not even be in order).
      .Add("+0 def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
  // A glyph that shaping drew for a cluster maps to the cluster's text, not to the one
  // character the face's cmap gives it.
  const auto mapped = [p](const TUsedWide& e) {
    return e.Int() != 0 && !p->fUsedGlyphs.count(e.Glyph);
  };
  const size_t n = p->fUsedWide.size();
  for (size_t block = 0; block < n; block += 99) {
    const size_t end = std::min(n, block + 99);
    int32_t count = 0;
    for (size_t i = block; i < end; ++i)
      if (mapped(p->fUsedWide[i])) ++count;
    m.Add(count).Add(" beginbfchar\n");
    for (size_t i = block; i < end; ++i) {
      if (!mapped(p->fUsedWide[i])) continue;
      m.Add('<').AddHex4(p->fUsedWide[i].Glyph).Add("> <");
      m.AddHex4(p->fUsedWideChar.Values[i]).Add(">\n");
    }
    m.Add("endbfchar\n");
  }
  // A shaped glyph stands for all the characters of its cluster (a ligature for each of
  // its letters).
  std::vector<const std::pair<const uint16_t, TUsedGlyph>*> texts;
  for (const auto& entry : p->fUsedGlyphs)
    if (!entry.second.Text.empty()) texts.push_back(&entry);
  for (size_t block = 0; block < texts.size(); block += 99) {
    const size_t end = std::min(texts.size(), block + 99);
    m.Add(static_cast<int32_t>(end - block)).Add(" beginbfchar\n");
    for (size_t i = block; i < end; ++i) {
      m.Add('<').AddHex4(texts[i]->first).Add("> <");
      for (const char16_t c : texts[i]->second.Text) m.AddHex4(c);
      m.Add(">\n");
    }
    m.Add("endbfchar\n");
  }
  // The aliases read as the text they were made for.
  const size_t aliases = p->fGlyphAliases.size();
  for (size_t block = 0; block < aliases; block += 99) {
    const size_t end = std::min(aliases, block + 99);
    m.Add(static_cast<int32_t>(end - block)).Add(" beginbfchar\n");
    for (size_t i = block; i < end; ++i) {
      m.Add('<').AddHex4(static_cast<uint16_t>(p->fHGDI->GlyphCount() + i)).Add("> <");
      for (const char16_t c : p->fGlyphAliases[i].Text) m.AddHex4(c);
      m.Add(">\n");
    }
    m.Add("endbfchar\n");
  }
  m.Add("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend");
  Data()->AddItem("ToUnicode", map);
}

}  // namespace quillet
