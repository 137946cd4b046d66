// The document's TrueType font support: the measuring context's font selection, the
// BaseFont names, raw table reads and the faces known to ship inside collections.
#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "platform/codepage.h"

namespace quillet {

TMeasureDC* TPdfDocument::SelectFontIntoDC(TPdfFontTrueType* AFont) {
  // What the first selection replaced is put back before each new one, as the context
  // had it.
  if (FDC->Selected()) FDC->SelectObject(fSelectedDCFontOld);
  fSelectedDCFontOld = FDC->SelectObject(AFont ? AFont->fHGDI : nullptr);
  return FDC.get();
}

std::string TPdfDocument::PostScriptFontName(int32_t AFontIndex, TPdfFontStyles AStyle,
                                             TPdfFontTrueType* AFont) {
  const RawUtf8 face = AFontIndex >= 0 && static_cast<size_t>(AFontIndex) < FTrueTypeFonts.size()
                           ? FTrueTypeFonts[static_cast<size_t>(AFontIndex)]
                           : RawUtf8();
  std::string result;
  bool nonAscii = false;
  for (const char ch : face) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 128) nonAscii = true;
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
      const int64_t size = dc->GetFontData(FontTableTag("name"), 0, nullptr, 0);
      std::u16string name;
      if (size > 0 && TtfPostScriptName(table, static_cast<uint64_t>(size), name))
        result = Utf16ToWin1252(name);
    }
  }
  return result;
}

uint16_t* TPdfDocument::ReadFontTable(TMeasureDC* DC, uint32_t ATag,
                                      std::vector<uint16_t>& ABuffer) {
  ABuffer.clear();
  if (!DC) return nullptr;
  const int64_t size = DC->GetFontData(ATag, 0, nullptr, 0);
  // Tables live in files that the 32-bit offsets of the format address.
  if (size == GDI_ERROR || size < 0 || size > 0x7FFFFFFF) return nullptr;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && DC->GetFontData(ATag, 0, bytes.data(), static_cast<uint32_t>(size)) !=
                      static_cast<int64_t>(size))
    return nullptr;
  ABuffer = SwapWords(bytes);
  return ABuffer.data();
}

namespace {

// Faces that ship inside TrueType collections, by their index there; each cell holds
// the Latin name and, where it has one, the native-script name.
struct TTtcFace {
  const char16_t* latin;
  const char16_t* native;
};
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
    if (c >= 0xFF21 && c <= 0xFF3A) c = static_cast<char16_t>(c + 32);
  }
  return out;
}

}  // namespace

bool TPdfDocument::TtcFontIndex(const RawUtf8& AFaceName, int32_t& AIndex, int32_t AFontCount) {
  const std::u16string name = LowerCaseName(Utf8ToUtf16(AFaceName));
  for (const auto& row : kTtcFaces)
    for (int32_t i = 0; i < 4; ++i) {
      const TTtcFace& cell = row[i];
      if (!cell.latin) continue;
      if (name == cell.latin || (cell.native && name == LowerCaseName(cell.native))) {
        if (i >= AFontCount) return false;
        AIndex = i;
        return true;
      }
    }
  return false;
}

}  // namespace quillet
