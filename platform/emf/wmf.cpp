#include "platform/emf/wmf.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/emf/metafile.h"

namespace quillet {

namespace {

// Record functions, by their published names.
enum : uint16_t {
  META_EOF = 0x0000,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_SAVEDC = 0x001E,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPALETTE = 0x00F7,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_DIBSTRETCHBLT = 0x0B41,
  META_STRETCHDIB = 0x0F43,
};

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t MM_ANISOTROPIC = 8;
constexpr uint16_t ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004;

const char* RecordName(uint16_t function) {
  static const std::map<uint16_t, const char*> names = {
      {META_CREATEREGION, "META_CREATEREGION"},
      {META_SELECTCLIPREGION, "META_SELECTCLIPREGION"},
      {META_OFFSETCLIPRGN, "META_OFFSETCLIPRGN"},
      {META_EXCLUDECLIPRECT, "META_EXCLUDECLIPRECT"},
      {META_PATBLT, "META_PATBLT"},
      {META_CREATEPATTERNBRUSH, "META_CREATEPATTERNBRUSH"},
      {META_DIBCREATEPATTERNBRUSH, "META_DIBCREATEPATTERNBRUSH"},
      {META_DIBBITBLT, "META_DIBBITBLT"},
      {META_DIBSTRETCHBLT, "META_DIBSTRETCHBLT"},
      {META_STRETCHDIB, "META_STRETCHDIB"},
      {0x0922, "META_BITBLT"},
      {0x0B23, "META_STRETCHBLT"},
      {0x0419, "META_FLOODFILL"},
      {0x0548, "META_EXTFLOODFILL"},
      {0x0228, "META_FILLREGION"},
      {0x0429, "META_FRAMEREGION"},
      {0x012A, "META_INVERTREGION"},
      {0x012B, "META_PAINTREGION"},
      {0x0D33, "META_SETDIBTODEV"},
      {0x0436, "META_ANIMATEPALETTE"},
  };
  const auto found = names.find(function);
  return found == names.end() ? nullptr : found->second;
}

// The code page of a font's character set, for the bytes of its text.
int CharSetCodePage(uint8_t charset) {
  switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 1252;
  }
}

// One record of the metafile: its function and parameter bytes.
class TWmfRecord {
 public:
  TWmfRecord(uint16_t function, std::string_view params) : fFunction(function), fParams(params) {}
  uint16_t Function() const { return fFunction; }
  size_t Size() const { return fParams.size(); }
  bool Has(size_t at, size_t n) const { return at <= fParams.size() && n <= fParams.size() - at; }
  uint16_t U16(size_t at) const {
    if (!Has(at, 2)) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(fParams[at]) |
                                 static_cast<uint8_t>(fParams[at + 1]) << 8);
  }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  std::string_view Bytes(size_t at, size_t n) const {
    return Has(at, n) ? fParams.substr(at, n) : std::string_view();
  }

 private:
  uint16_t fFunction;
  std::string_view fParams;
};

// A 16-bit point of a record: x then y, or y then x as most records store them.
TPoint PointXY(const TWmfRecord& r, size_t at) { return {r.I16(at), r.I16(at + 2)}; }
TPoint PointYX(const TWmfRecord& r, size_t at) { return {r.I16(at + 2), r.I16(at)}; }
// Bottom, right, top, left as the shape records store them.
TRect RectBRTL(const TWmfRecord& r, size_t at) {
  return {r.I16(at + 6), r.I16(at + 4), r.I16(at + 2), r.I16(at)};
}

TRect Bounds(const std::vector<TPoint>& points) {
  if (points.empty()) return {};
  TRect b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const TPoint& p : points) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

// What a slot of the metafile's object table holds.
enum class TSlot : uint8_t { free, object, font, palette, region };

class TWmfTranslator {
 public:
  TWmfTranslator(int32_t width, int32_t height, int32_t logpixels)
      : fEmf(width, height, logpixels) {}

  void Start(const TRect& box) {
    // The picture's box is the device: its logical units map one to one, as a reader
    // maps a placeable metafile's box onto the place it draws it in.
    fOrg = {box.left, box.top};
    fExt = {box.right - box.left, box.bottom - box.top};
    fEmf.Begin(EMR_SETMAPMODE).U32(MM_ANISOTROPIC);
    fEmf.Begin(EMR_SETWINDOWORGEX).I32(fOrg.x).I32(fOrg.y);
    fEmf.Begin(EMR_SETWINDOWEXTEX).I32(fExt.cx).I32(fExt.cy);
    fEmf.Begin(EMR_SETVIEWPORTORGEX).I32(0).I32(0);
    fEmf.Begin(EMR_SETVIEWPORTEXTEX).I32(fExt.cx).I32(fExt.cy);
  }

  void Record(const TWmfRecord& r);

  void NotPlayed(uint16_t function) {
    const char* name = RecordName(function);
    ++fSkipped[name ? std::string(name) : Format("record 0x%04X", function)];
  }

  std::vector<std::string> Skipped() const {
    std::vector<std::string> out;
    for (const auto& [name, count] : fSkipped)
      out.push_back(count == 1 ? name : Format("%s (%u times)", name, count));
    return out;
  }

  std::string Finish() { return fEmf.Finish(); }

 private:
  // The lowest free slot, which a new object takes; its handle is one more.
  uint32_t TakeSlot(TSlot kind, uint8_t charset = 0) {
    size_t i = 0;
    while (i < fSlots.size() && fSlots[i] != TSlot::free) ++i;
    if (i == fSlots.size()) {
      fSlots.push_back(TSlot::free);
      fCharsets.push_back(0);
    }
    fSlots[i] = kind;
    fCharsets[i] = charset;
    while (fHandles <= i) fHandles = fEmf.NewHandle();
    return static_cast<uint32_t>(i + 1);
  }
  void Poly(uint32_t type, const std::vector<TPoint>& points) {
    fEmf.Begin(type).Rect(Bounds(points)).U32(static_cast<uint32_t>(points.size()));
    for (const TPoint& p : points)
      fEmf.U16(static_cast<uint16_t>(p.x)).U16(static_cast<uint16_t>(p.y));
  }
  void Text(TPoint at, std::string_view bytes, uint32_t options, const TRect& rect,
            const std::vector<int32_t>& dx);
  void Dib(const TWmfRecord& r, uint32_t rop, uint32_t usage, TPoint dest, TSize destSize,
           TPoint src, TSize srcSize, size_t dibAt);

  TEmfWriter fEmf;
  TPoint fOrg;
  TSize fExt;
  std::vector<TSlot> fSlots;
  std::vector<uint8_t> fCharsets;  // of the fonts in the slots
  uint8_t fCharset = 0;            // of the font selected
  uint32_t fHandles = 0;           // the highest handle taken from the writer
  std::map<std::string, uint32_t> fSkipped;
};

void TWmfTranslator::Text(TPoint at, std::string_view bytes, uint32_t options, const TRect& rect,
                          const std::vector<int32_t>& dx) {
  const std::u16string text = CodePageToUtf16(CharSetCodePage(fCharset), bytes);
  // Advances belong to bytes: they stay only where every byte is one character.
  const bool withDx = !dx.empty() && dx.size() == text.size();
  const auto n = static_cast<uint32_t>(text.size());
  const uint32_t offString = 76;
  const uint32_t offDx = offString + ((2 * n + 3) & ~3u);
  fEmf.Begin(EMR_EXTTEXTOUTW).Rect({at.x, at.y, at.x, at.y}).U32(1).F32(0).F32(0);
  fEmf.Point(at).U32(n).U32(offString).U32(options).Rect(rect).U32(withDx ? offDx : 0);
  for (const char16_t c : text) fEmf.U16(static_cast<uint16_t>(c));
  fEmf.Align();
  if (withDx)
    for (const int32_t d : dx) fEmf.I32(d);
}

void TWmfTranslator::Dib(const TWmfRecord& r, uint32_t rop, uint32_t usage, TPoint dest,
                         TSize destSize, TPoint src, TSize srcSize, size_t dibAt) {
  const uint32_t headerSize = r.U32(dibAt);
  if (headerSize < 40 || !r.Has(dibAt, headerSize)) return NotPlayed(r.Function());
  const uint16_t bits = r.U16(dibAt + 14);
  const uint32_t compression = r.U32(dibAt + 16);
  const uint32_t used = r.U32(dibAt + 32);
  const uint64_t colours = used != 0 ? used : bits <= 8 ? uint64_t{1} << bits : 0;
  const uint64_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
  const uint64_t bmi = headerSize + masks + colours * (usage == 1 ? 2 : 4);
  if (colours > 256 || !r.Has(dibAt, bmi)) return NotPlayed(r.Function());
  const std::string_view info = r.Bytes(dibAt, bmi);
  const std::string_view pixels = r.Bytes(dibAt + bmi, r.Size() - dibAt - bmi);
  const auto cbBmi = static_cast<uint32_t>(info.size());
  const uint32_t offBits = 80 + ((cbBmi + 3) & ~3u);
  // The record is made apart first: one whose bitmap the player would refuse is named
  // here instead.
  std::string record(8, '\0');
  const auto put = [&record](int64_t v) {
    for (int i = 0; i < 4; ++i)
      record += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  };
  for (const int64_t v :
       {int64_t{dest.x}, int64_t{dest.y}, int64_t{dest.x} + destSize.cx,
        int64_t{dest.y} + destSize.cy, int64_t{dest.x}, int64_t{dest.y}, int64_t{src.x},
        int64_t{src.y}, int64_t{srcSize.cx}, int64_t{srcSize.cy}, int64_t{80}, int64_t{cbBmi},
        int64_t{offBits}, static_cast<int64_t>(pixels.size()), int64_t{usage}, int64_t{rop},
        int64_t{destSize.cx}, int64_t{destSize.cy}})
    put(v);
  record.append(info);
  record.resize(offBits, '\0');
  record.append(pixels);
  record.resize((record.size() + 3) & ~size_t{3}, '\0');
  TEmfRecord check;
  check.Type = EMR_STRETCHDIBITS;
  check.Size = static_cast<uint32_t>(record.size());
  check.Data = reinterpret_cast<const uint8_t*>(record.data());
  if (!CheckEmfRecord(check).empty()) return NotPlayed(r.Function());
  fEmf.Begin(EMR_STRETCHDIBITS).Raw(std::string_view(record).substr(8));
}

void TWmfTranslator::Record(const TWmfRecord& r) {
  switch (r.Function()) {
    case META_SETBKMODE: fEmf.Begin(EMR_SETBKMODE).U32(r.U16(0)); break;
    case META_SETMAPMODE: fEmf.Begin(EMR_SETMAPMODE).U32(r.U16(0)); break;
    case META_SETPOLYFILLMODE: fEmf.Begin(EMR_SETPOLYFILLMODE).U32(r.U16(0)); break;
    case META_SETSTRETCHBLTMODE: fEmf.Begin(EMR_SETSTRETCHBLTMODE).U32(r.U16(0)); break;
    case META_SETTEXTALIGN: fEmf.Begin(EMR_SETTEXTALIGN).U32(r.U16(0)); break;
    case META_SETTEXTCOLOR: fEmf.Begin(EMR_SETTEXTCOLOR).U32(r.U32(0)); break;
    case META_SETBKCOLOR: fEmf.Begin(EMR_SETBKCOLOR).U32(r.U32(0)); break;
    case META_SETWINDOWORG:
      fOrg = PointYX(r, 0);
      fEmf.Begin(EMR_SETWINDOWORGEX).Point(fOrg);
      break;
    case META_SETWINDOWEXT: {
      const TPoint ext = PointYX(r, 0);
      fExt = {ext.x, ext.y};
      fEmf.Begin(EMR_SETWINDOWEXTEX).I32(fExt.cx).I32(fExt.cy);
      break;
    }
    case META_OFFSETWINDOWORG: {
      const TPoint by = PointYX(r, 0);
      fOrg = {fOrg.x + by.x, fOrg.y + by.y};
      fEmf.Begin(EMR_SETWINDOWORGEX).Point(fOrg);
      break;
    }
    case META_SCALEWINDOWEXT: {
      // yDenom, yNum, xDenom, xNum.
      const int32_t yd = r.I16(0), yn = r.I16(2), xd = r.I16(4), xn = r.I16(6);
      if (xd == 0 || yd == 0) return NotPlayed(r.Function());
      fExt = {static_cast<int32_t>(int64_t{fExt.cx} * xn / xd),
              static_cast<int32_t>(int64_t{fExt.cy} * yn / yd)};
      fEmf.Begin(EMR_SETWINDOWEXTEX).I32(fExt.cx).I32(fExt.cy);
      break;
    }
    case META_MOVETO: fEmf.Begin(EMR_MOVETOEX).Point(PointYX(r, 0)); break;
    case META_LINETO: fEmf.Begin(EMR_LINETO).Point(PointYX(r, 0)); break;
    case META_SETPIXEL: fEmf.Begin(EMR_SETPIXELV).Point(PointYX(r, 4)).U32(r.U32(0)); break;
    case META_RECTANGLE: fEmf.Begin(EMR_RECTANGLE).Rect(RectBRTL(r, 0)); break;
    case META_ELLIPSE: fEmf.Begin(EMR_ELLIPSE).Rect(RectBRTL(r, 0)); break;
    case META_ROUNDRECT:
      fEmf.Begin(EMR_ROUNDRECT).Rect(RectBRTL(r, 4)).I32(r.I16(2)).I32(r.I16(0));
      break;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      const uint32_t type = r.Function() == META_ARC   ? EMR_ARC
                            : r.Function() == META_PIE ? EMR_PIE
                                                       : EMR_CHORD;
      fEmf.Begin(type).Rect(RectBRTL(r, 8)).Point(PointYX(r, 4)).Point(PointYX(r, 0));
      break;
    }
    case META_INTERSECTCLIPRECT: fEmf.Begin(EMR_INTERSECTCLIPRECT).Rect(RectBRTL(r, 0)); break;
    case META_SAVEDC: fEmf.Begin(EMR_SAVEDC); break;
    case META_RESTOREDC: fEmf.Begin(EMR_RESTOREDC).I32(r.I16(0)); break;
    case META_POLYGON:
    case META_POLYLINE: {
      const int32_t n = r.I16(0);
      if (n < 0 || !r.Has(2, size_t(n) * 4)) return NotPlayed(r.Function());
      std::vector<TPoint> points;
      for (int32_t i = 0; i < n; ++i) points.push_back(PointXY(r, 2 + 4 * size_t(i)));
      Poly(r.Function() == META_POLYGON ? EMR_POLYGON16 : EMR_POLYLINE16, points);
      break;
    }
    case META_POLYPOLYGON: {
      const uint16_t polygons = r.U16(0);
      if (!r.Has(2, size_t{polygons} * 2)) return NotPlayed(r.Function());
      std::vector<uint32_t> counts;
      size_t total = 0;
      for (uint16_t i = 0; i < polygons; ++i)
        total += counts.emplace_back(r.U16(2 + 2 * size_t{i}));
      const size_t at = 2 + size_t{polygons} * 2;
      if (!r.Has(at, total * 4)) return NotPlayed(r.Function());
      std::vector<TPoint> points;
      for (size_t i = 0; i < total; ++i) points.push_back(PointXY(r, at + 4 * i));
      fEmf.Begin(EMR_POLYPOLYGON16).Rect(Bounds(points)).U32(polygons);
      fEmf.U32(static_cast<uint32_t>(total));
      for (const uint32_t c : counts) fEmf.U32(c);
      for (const TPoint& p : points)
        fEmf.U16(static_cast<uint16_t>(p.x)).U16(static_cast<uint16_t>(p.y));
      break;
    }
    case META_CREATEPENINDIRECT: {
      const uint32_t h = TakeSlot(TSlot::object);
      fEmf.Begin(EMR_CREATEPEN).U32(h).U32(r.U16(0)).I32(r.I16(2)).I32(0).U32(r.U32(6));
      break;
    }
    case META_CREATEBRUSHINDIRECT: {
      const uint32_t h = TakeSlot(TSlot::object);
      uint32_t style = r.U16(0);
      // Pattern styles carry no pattern here: a solid brush of the colour stands in.
      if (style != BS_SOLID && style != BS_NULL && style != BS_HATCHED) style = BS_SOLID;
      fEmf.Begin(EMR_CREATEBRUSHINDIRECT).U32(h).U32(style).U32(r.U32(2)).U32(r.U16(6));
      break;
    }
    case META_CREATEPATTERNBRUSH:
    case META_DIBCREATEPATTERNBRUSH: {
      // The slot is taken as the reader would; the pattern is not drawn.
      const uint32_t h = TakeSlot(TSlot::object);
      fEmf.Begin(EMR_CREATEBRUSHINDIRECT).U32(h).U32(BS_NULL).U32(0).U32(0);
      NotPlayed(r.Function());
      break;
    }
    case META_CREATEFONTINDIRECT: {
      const uint8_t charset = static_cast<uint8_t>(r.Bytes(13, 1).empty() ? 0 : r.Bytes(13, 1)[0]);
      const uint32_t h = TakeSlot(TSlot::font, charset);
      fEmf.Begin(EMR_EXTCREATEFONTINDIRECTW).U32(h);
      for (size_t i = 0; i < 5; ++i) fEmf.I32(r.I16(2 * i));
      char flags[8] = {};
      const std::string_view given = r.Bytes(10, 8);
      std::memcpy(flags, given.data(), given.size());
      fEmf.Raw(std::string_view(flags, 8));
      std::string face(r.Bytes(18, std::min<size_t>(32, r.Size() > 18 ? r.Size() - 18 : 0)));
      face = face.substr(0, face.find('\0'));
      const std::u16string wide = CodePageToUtf16(1252, face);
      for (size_t i = 0; i < 32; ++i) fEmf.U16(i < 31 && i < wide.size() ? wide[i] : 0);
      break;
    }
    case META_CREATEPALETTE: TakeSlot(TSlot::palette); break;
    case META_CREATEREGION:
      TakeSlot(TSlot::region);
      NotPlayed(r.Function());
      break;
    case META_SELECTOBJECT: {
      const uint16_t i = r.U16(0);
      if (i >= fSlots.size() || fSlots[i] == TSlot::free) return NotPlayed(r.Function());
      if (fSlots[i] == TSlot::palette) break;  // colours are given as such
      if (fSlots[i] == TSlot::region) return NotPlayed(META_SELECTCLIPREGION);
      if (fSlots[i] == TSlot::font) fCharset = fCharsets[i];
      fEmf.Begin(EMR_SELECTOBJECT).U32(uint32_t{i} + 1);
      break;
    }
    case META_DELETEOBJECT: {
      const uint16_t i = r.U16(0);
      if (i >= fSlots.size() || fSlots[i] == TSlot::free) break;
      if (fSlots[i] == TSlot::object || fSlots[i] == TSlot::font)
        fEmf.Begin(EMR_DELETEOBJECT).U32(uint32_t{i} + 1);
      fSlots[i] = TSlot::free;
      break;
    }
    case META_TEXTOUT: {
      const int16_t n = r.I16(0);
      if (n < 0 || !r.Has(2, size_t(n))) return NotPlayed(r.Function());
      const size_t at = 2 + ((size_t(n) + 1) & ~size_t{1});
      if (!r.Has(at, 4)) return NotPlayed(r.Function());
      Text(PointYX(r, at), r.Bytes(2, size_t(n)), 0, {}, {});
      break;
    }
    case META_EXTTEXTOUT: {
      const TPoint at = PointYX(r, 0);
      const int16_t n = r.I16(4);
      const uint16_t options = r.U16(6);
      size_t pos = 8;
      TRect rect{};
      if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
        rect = {r.I16(8), r.I16(10), r.I16(12), r.I16(14)};
        pos = 16;
      }
      if (n < 0 || !r.Has(pos, size_t(n))) return NotPlayed(r.Function());
      const std::string_view bytes = r.Bytes(pos, size_t(n));
      pos += (size_t(n) + 1) & ~size_t{1};
      std::vector<int32_t> dx;
      if (n > 0 && r.Has(pos, size_t(n) * 2))
        for (int16_t i = 0; i < n; ++i) dx.push_back(r.I16(pos + 2 * size_t(i)));
      Text(at, bytes, options & (ETO_OPAQUE | ETO_CLIPPED), rect, dx);
      break;
    }
    case META_STRETCHDIB:
      // RasterOp, ColorUsage, SrcHeight, SrcWidth, YSrc, XSrc, DestHeight, DestWidth,
      // YDest, XDest, then the bitmap.
      Dib(r, r.U32(0), r.U16(4), PointYX(r, 18), {r.I16(16), r.I16(14)}, PointYX(r, 10),
          {r.I16(8), r.I16(6)}, 22);
      break;
    case META_DIBSTRETCHBLT:
      // Without a bitmap the record only fills with the brush.
      if (r.Size() <= 20) return NotPlayed(r.Function());
      Dib(r, r.U32(0), 0, PointYX(r, 16), {r.I16(14), r.I16(12)}, PointYX(r, 8),
          {r.I16(6), r.I16(4)}, 20);
      break;
    case META_DIBBITBLT:
      if (r.Size() <= 16) return NotPlayed(r.Function());
      Dib(r, r.U32(0), 0, PointYX(r, 12), {r.I16(10), r.I16(8)}, PointYX(r, 4),
          {r.I16(10), r.I16(8)}, 16);
      break;
    // State the picture's place decides, or that draws nothing here.
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
    case META_OFFSETVIEWPORTORG:
    case META_SCALEVIEWPORTEXT:
    case META_SETROP2:
    case META_SETRELABS:
    case META_SETTEXTCHAREXTRA:
    case META_SETTEXTJUSTIFICATION:
    case META_SETMAPPERFLAGS:
    case META_SETLAYOUT:
    case META_SELECTPALETTE:
    case META_REALIZEPALETTE:
    case META_SETPALENTRIES:
    case META_RESIZEPALETTE:
    case META_ESCAPE: break;
    default: NotPlayed(r.Function());
  }
}

uint16_t U16At(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t U32At(std::string_view s, size_t at) {
  return U16At(s, at) | static_cast<uint32_t>(U16At(s, at + 2)) << 16;
}

}  // namespace

TWmfTranslation TranslateWmf(std::string_view AWmf) {
  size_t at = 0;
  TRect box{};
  int32_t inch = 0;
  bool placeable = false;
  if (AWmf.size() >= 22 && U32At(AWmf, 0) == kPlaceableKey) {
    placeable = true;
    box = {static_cast<int16_t>(U16At(AWmf, 6)), static_cast<int16_t>(U16At(AWmf, 8)),
           static_cast<int16_t>(U16At(AWmf, 10)), static_cast<int16_t>(U16At(AWmf, 12))};
    inch = U16At(AWmf, 14);
    at = 22;
  }
  if (AWmf.size() < at + 18 || (U16At(AWmf, at) != 1 && U16At(AWmf, at) != 2) ||
      U16At(AWmf, at + 2) != 9)
    throw EMetafileError("not a Windows metafile");
  at += 18;
  // The records: a size in 16-bit words (with its own six bytes) and a function.
  std::vector<TWmfRecord> records;
  bool cut = false;
  while (at + 6 <= AWmf.size()) {
    const uint64_t size = uint64_t{U32At(AWmf, at)} * 2;
    const uint16_t function = U16At(AWmf, at + 4);
    if (size < 6 || size > AWmf.size() - at) {
      cut = true;
      break;
    }
    if (function == META_EOF) break;
    records.emplace_back(function, AWmf.substr(at + 6, static_cast<size_t>(size) - 6));
    at += static_cast<size_t>(size);
  }
  if (!placeable) {
    // Without a placeable header the first window the records set is the picture.
    TPoint org{}, ext{};
    bool haveExt = false;
    for (const TWmfRecord& r : records) {
      if (r.Function() == META_SETWINDOWORG && !haveExt) org = PointYX(r, 0);
      if (r.Function() == META_SETWINDOWEXT) {
        ext = PointYX(r, 0);
        haveExt = true;
        break;
      }
    }
    if (!haveExt) throw EMetafileError("Windows metafile without a size");
    box = {org.x, org.y, org.x + ext.x, org.y + ext.y};
  }
  if (box.right < box.left) std::swap(box.left, box.right);
  if (box.bottom < box.top) std::swap(box.top, box.bottom);
  TWmfTranslation out;
  out.Width = box.right - box.left;
  out.Height = box.bottom - box.top;
  if (out.Width <= 0 || out.Height <= 0) throw EMetafileError("Windows metafile without a size");
  TWmfTranslator translator(out.Width, out.Height, inch > 0 ? inch : 96);
  translator.Start(box);
  for (const TWmfRecord& r : records) translator.Record(r);
  out.Emf = translator.Finish();
  out.NotPlayed = translator.Skipped();
  if (cut) out.NotPlayed.push_back(Format("the records from byte %u on (cut short)", at));
  return out;
}

}  // namespace quillet
