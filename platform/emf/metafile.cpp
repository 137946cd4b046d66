/*
 * Reads, checks, compresses and writes EMF data, a sequence of records that each start with a type
 * and a byte size. On the reading side, loading verifies the header record and keeps the raw
 * bytes, and enumeration later frames one record at a time, checks its counts and offsets, and
 * hands the good ones to a sink. Bitmap records carry DIBs, which a decoder resamples to the size
 * a caller asks for. On the writing side, the canvas turns drawing calls into records through a
 * writer that patches each record's size when the next one begins. The header is reserved first
 * and filled in at the end, so finishing has to be the last step.
 */
#include "platform/emf/metafile.h"

#include <lz4.h>
#include "platform/pictures/pictures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillet {

namespace {

// Copies through memcpy because record data has no guaranteed alignment in memory; the swap makes
// the stored little-endian order read the same on a big-endian host.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Gives the refusal text its position by record number, type and byte offset, so that a bad record
// can be found in the bytes.
std::string Describe(const TEmfRecord& R, const std::string& what) {
  return "EMF record " + std::to_string(R.Index) + " (type " + std::to_string(R.Type) +
         ") at offset " + std::to_string(R.Offset) + ": " + what;
}

// Count-driven parts of a record: `count` items of `each` bytes from `at` must fit.
bool Fits(const TEmfRecord& R, uint64_t at, uint64_t count, uint64_t each) {
  // Divides the room left instead of multiplying the count, so a huge count cannot overflow. With
  // Size 40, at 28 and each 8, 12 / 8 leaves room for one item. The first test must stay first, or
  // Size - at would wrap.
  return at <= R.Size && count <= (R.Size - at) / (each ? each : 1);
}

// A bitmap of a bitmap record: info and bits inside the record, and a header whose sizes
// fit the bits that come with it.
// Compressions of a bitmap that holds a whole JPEG or PNG file as its bits.
constexpr uint32_t kBiJpeg = 4, kBiPng = 5;

// offBmiAt is where four consecutive fields start: header offset, header length, bits offset and
// bits length. The result is empty when the bitmap is acceptable, otherwise the reason for
// refusing it.
std::string CheckBitmap(const TEmfRecord& R, size_t offBmiAt) {
  const uint32_t offBmi = R.U32(offBmiAt), cbBmi = R.U32(offBmiAt + 4);
  const uint32_t offBits = R.U32(offBmiAt + 8), cbBits = R.U32(offBmiAt + 12);
  if (offBmi == 0 || offBits == 0) return {};  // no bitmap: nothing is read
  if (!Fits(R, offBmi, cbBmi, 1)) return "bitmap header outside the record";
  if (!Fits(R, offBits, cbBits, 1)) return "bitmap bits outside the record";
  // With 40 bytes present inside the record, the field reads below get real values instead of the
  // zeros U32 returns past the end.
  if (cbBmi < 40) return "bitmap header shorter than 40 bytes";
  const uint32_t biSize = R.U32(offBmi);
  if (biSize < 40 || biSize > cbBmi) return "bitmap header size does not fit";
  const int64_t width = R.I32(offBmi + 4);
  // Widened before abs, because the lowest 32-bit value has no positive counterpart in 32 bits. A
  // negative height is legal and means rows stored top-down.
  const int64_t height = std::abs(static_cast<int64_t>(R.I32(offBmi + 8)));
  const uint32_t bitCount = R.U16(offBmi + 14);
  const uint32_t compression = R.U32(offBmi + 16);
  if (width <= 0 || height <= 0) return "bitmap without pixels";
  // Both factors are 64-bit values that came from 32-bit fields, so the product cannot overflow.
  if (width * height > kMaxMetafileBitmapPixels) return "bitmap larger than allowed";
  // A JPEG or PNG picture in place of the pixels: its reader checks it.
  if (bitCount == 0 && (compression == kBiJpeg || compression == kBiPng)) return {};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    return "bitmap bit count " + std::to_string(bitCount) + " not supported";
  // 0 is plain pixels and 3 is pixels with colour masks, the two forms DecodeDib unpacks itself.
  if (compression != 0 && compression != 3)
    return "bitmap compression " + std::to_string(compression) + " not supported";
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4
  // units, so the stride is 16 bytes for 15 bytes of pixels.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  if (stride * static_cast<uint64_t>(height) > cbBits) return "bitmap bits shorter than its size";
  return {};
}

}  // namespace

// ---- records ----

uint32_t TEmfRecord::U32(size_t at) const {
  // A read that does not lie wholly inside the record gives 0 instead of failing. Checks that
  // compare a field therefore see a missing one as zero, and F32 and XForm inherit this.
  return at <= Size && Size - at >= 4 ? Load32(Data + at) : 0;
}

uint16_t TEmfRecord::U16(size_t at) const {
  return at <= Size && Size - at >= 2 ? Load16(Data + at) : 0;
}

float TEmfRecord::F32(size_t at) const { return std::bit_cast<float>(U32(at)); }

TEmfXForm TEmfRecord::XForm(size_t at) const {
  return {F32(at), F32(at + 4), F32(at + 8), F32(at + 12), F32(at + 16), F32(at + 20)};
}

// The view borrows the record's memory, so it must not outlive the buffer behind Data. A range
// that does not fit gives an empty view, not a shortened one.
std::string_view TEmfRecord::Bytes(size_t at, size_t n) const {
  if (at > Size || n > Size - at) return {};
  return {reinterpret_cast<const char*>(Data) + at, n};
}

namespace {

// The layouts of the types the player reads: the fixed part, and where the point array of
// a poly record lies (the checker bounds it, the player reads it).
constexpr TEmfRecordLayout kEmfLayouts[] = {
    {EMR_HEADER, 88},
    {EMR_POLYBEZIER, 28, 24, 28, 8},
    {EMR_POLYGON, 28, 24, 28, 8},
    {EMR_POLYLINE, 28, 24, 28, 8},
    {EMR_POLYBEZIERTO, 28, 24, 28, 8},
    {EMR_POLYLINETO, 28, 24, 28, 8},
    {EMR_POLYBEZIER16, 28, 24, 28, 4},
    {EMR_POLYGON16, 28, 24, 28, 4},
    {EMR_POLYLINE16, 28, 24, 28, 4},
    {EMR_POLYBEZIERTO16, 28, 24, 28, 4},
    {EMR_POLYLINETO16, 28, 24, 28, 4},
    {EMR_POLYDRAW, 28, 24, 28, 8},
    {EMR_POLYDRAW16, 28, 24, 28, 4},
    {EMR_POLYPOLYLINE, 32},
    {EMR_POLYPOLYGON, 32},
    {EMR_POLYPOLYLINE16, 32},
    {EMR_POLYPOLYGON16, 32},
    {EMR_SETWINDOWEXTEX, 16},
    {EMR_SETWINDOWORGEX, 16},
    {EMR_SETVIEWPORTEXTEX, 16},
    {EMR_SETVIEWPORTORGEX, 16},
    {EMR_MOVETOEX, 16},
    {EMR_OFFSETCLIPRGN, 16},
    {EMR_LINETO, 16},
    {EMR_SETPIXELV, 20},
    {EMR_SETMAPMODE, 12},
    {EMR_SETBKMODE, 12},
    {EMR_SETPOLYFILLMODE, 12},
    {EMR_SETSTRETCHBLTMODE, 12},
    {EMR_SETTEXTALIGN, 12},
    {EMR_SETTEXTCOLOR, 12},
    {EMR_SETBKCOLOR, 12},
    {EMR_SETARCDIRECTION, 12},
    {EMR_SETMITERLIMIT, 12},
    {EMR_SELECTOBJECT, 12},
    {EMR_DELETEOBJECT, 12},
    {EMR_SELECTCLIPPATH, 12},
    {EMR_SETROP2, 12},
    {EMR_RESTOREDC, 12},
    {EMR_EXCLUDECLIPRECT, 24},
    {EMR_INTERSECTCLIPRECT, 24},
    {EMR_ELLIPSE, 24},
    {EMR_RECTANGLE, 24},
    {EMR_CREATEBRUSHINDIRECT, 24},
    {EMR_SETWORLDTRANSFORM, 32},
    {EMR_MODIFYWORLDTRANSFORM, 36},
    {EMR_CREATEPEN, 28},
    {EMR_ROUNDRECT, 32},
    {EMR_ARC, 40},
    {EMR_CHORD, 40},
    {EMR_PIE, 40},
    {EMR_ARCTO, 40},
    {EMR_GDICOMMENT, 12},
    {EMR_FILLRGN, 32},
    {EMR_PAINTRGN, 28},
    {EMR_SETDIBITSTODEVICE, 76},
    {EMR_SCALEVIEWPORTEXTEX, 24},
    {EMR_SCALEWINDOWEXTEX, 24},
    {EMR_ANGLEARC, 28},
    {EMR_EXTSELECTCLIPRGN, 16},
    {EMR_BITBLT, 100},
    {EMR_STRETCHBLT, 108},
    {EMR_TRANSPARENTBLT, 108},
    {EMR_STRETCHDIBITS, 80},
    {EMR_EXTCREATEFONTINDIRECTW, 104},
    {EMR_EXTTEXTOUTA, 76},
    {EMR_EXTTEXTOUTW, 76},
    {EMR_EXTCREATEPEN, 52},
    {EMR_SMALLTEXTOUT, 36},
    {EMR_GRADIENTFILL, 36},
    {EMR_SETBRUSHORGEX, 16},
    {EMR_SELECTPALETTE, 12},
    {EMR_CREATEPALETTE, 16},
    {EMR_SETPALETTEENTRIES, 20},
    {EMR_CREATEMONOBRUSH, 32},
    {EMR_CREATEDIBPATTERNBRUSHPT, 32},
    {EMR_ALPHABLEND, 108},
    {EMR_MASKBLT, 128},
    {EMR_SETLAYOUT, 12},
};

}  // namespace

// Looks a type up in a table built once, on first use. Types below 128 without an entry in
// kEmfLayouts, and those from 128 up, need just the 8 bytes of type and size. The table is indexed
// by the entry's type, so a new entry must have a type below 128 or the array must grow.
const TEmfRecordLayout& EmfRecordLayout(uint32_t AType) {
  static const std::array<TEmfRecordLayout, 128> byType = [] {
    std::array<TEmfRecordLayout, 128> all{};
    for (uint32_t t = 0; t < all.size(); ++t) all[t] = {t, 8};
    for (const TEmfRecordLayout& l : kEmfLayouts) all[l.Type] = l;
    return all;
  }();
  static const TEmfRecordLayout other{0, 8};
  return AType < byType.size() ? byType[AType] : other;
}

// Returns an empty string for a record whose sizes agree, otherwise the reason it is refused. The
// minimum size is tested first, so the fixed fields read afterwards are really there.
std::string CheckEmfRecord(const TEmfRecord& R) {
  const TEmfRecordLayout& layout = EmfRecordLayout(R.Type);
  const uint32_t need = layout.MinSize;
  if (R.Size < need)
    return "record of " + std::to_string(R.Size) + " bytes, shorter than the " +
           std::to_string(need) + " its type needs";
  // A CountAt of 0 marks a type without a simple point array. For EMR_POLYGON16 with 3 points, the
  // items start at 28 and take 4 bytes each, so the record must hold at least 40 bytes.
  if (layout.CountAt != 0 && !Fits(R, layout.ItemsAt, R.U32(layout.CountAt), layout.ItemSize))
    return "point count " + std::to_string(R.U32(layout.CountAt)) + " larger than the record";
  switch (R.Type) {
    // Widening the item by one byte covers both arrays in one test: 3 points in the 16-bit form
    // need 3 * 5 = 15 bytes after the fixed part.
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16:
      // The points, then a type byte each.
      if (!Fits(R, layout.ItemsAt, R.U32(layout.CountAt), layout.ItemSize + 1))
        return "point count " + std::to_string(R.U32(24)) + " larger than the record";
      break;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16: {
      // Held in 64 bits so that 32 + polys * 4 cannot wrap. The counts array comes first and the
      // points start right behind it, which is why the second test depends on the first.
      const uint64_t polys = R.U32(24), points = R.U32(28);
      const uint64_t each = R.Type == EMR_POLYPOLYLINE || R.Type == EMR_POLYPOLYGON ? 8 : 4;
      if (!Fits(R, 32, polys, 4) || !Fits(R, 32 + polys * 4, points, each))
        return "polygon or point count larger than the record";
      // The sum is 64-bit as well, so large counts cannot wrap round to a small total. Fewer
      // points than the record holds is accepted; more would send a reader past the array.
      uint64_t sum = 0;
      for (uint64_t i = 0; i < polys; ++i) sum += R.U32(32 + i * 4);
      if (sum > points) return "polygon point counts add up to more than the record's points";
      break;
    }
    // The byte count at 8 covers the comment data alone, so padding after it does not count as
    // data.
    case EMR_GDICOMMENT:
      if (!Fits(R, 12, R.U32(8), 1)) return "comment data larger than the record";
      break;
    case EMR_FILLRGN:
    case EMR_PAINTRGN: {
      // The region's header, then its rectangles.
      const size_t at = R.Type == EMR_FILLRGN ? 32 : 28;
      // At least 32 bytes are demanded so that the subtraction in the next test cannot wrap and
      // the rectangle count at at + 8 lies inside the data.
      if (R.U32(24) < 32 || !Fits(R, at, R.U32(24), 1))
        return "region data does not fit the record";
      // Each rectangle takes 16 bytes: region data of 64 bytes leaves 32 after its header, room
      // for 2 rectangles.
      if ((R.U32(24) - 32) / 16 < R.U32(at + 8))
        return "region rectangle count larger than the region data";
      break;
    }
    case EMR_EXTSELECTCLIPRGN:
      if (!Fits(R, 16, R.U32(8), 1)) return "region data larger than the record";
      // The region's rectangles after its 32-byte header, inside the region data.
      if (R.U32(8) >= 32 && (R.U32(8) - 32) / 16 < R.U32(24))
        return "region rectangle count larger than the region data";
      break;
    // These types keep their bitmap offsets at the same place, 84. A record without a bitmap also
    // passes, since CheckBitmap accepts zero offsets.
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_TRANSPARENTBLT:
    case EMR_ALPHABLEND: return CheckBitmap(R, 84);
    case EMR_MASKBLT:
      // Two bitmaps are described in this record, so the source must pass before the mask is
      // looked at, and the first problem found is the one reported.
      if (std::string bad = CheckBitmap(R, 84); !bad.empty()) return bad;
      return CheckBitmap(R, 112);  // the mask
    case EMR_STRETCHDIBITS:
    case EMR_SETDIBITSTODEVICE: return CheckBitmap(R, 48);
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: return CheckBitmap(R, 16);
    // Here the entry count is a 16-bit field at 14, while EMR_SETPALETTEENTRIES below has a 32-bit
    // one at 16; each entry is 4 bytes in both.
    case EMR_CREATEPALETTE:
      if (!Fits(R, 16, R.U16(14), 4)) return "palette entries larger than the record";
      break;
    case EMR_SETPALETTEENTRIES:
      if (!Fits(R, 20, R.U32(16), 4)) return "palette entries larger than the record";
      break;
    case EMR_EXTCREATEPEN:
      if (!Fits(R, 52, R.U32(48), 4)) return "pen style entries larger than the record";
      break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: {
      // With no characters, the offsets are not examined, so an empty text may carry any value
      // there. A zero offDx means that there is no advance array to check.
      const uint32_t chars = R.U32(44), offString = R.U32(48), options = R.U32(52);
      const uint32_t offDx = R.U32(72);
      if (chars && !Fits(R, offString, chars, R.Type == EMR_EXTTEXTOUTW ? 2 : 1))
        return "text of " + std::to_string(chars) + " characters outside the record";
      // ETO_PDY: a pair of advances per character.
      if (chars && offDx && !Fits(R, offDx, chars, (options & 0x2000) ? 8 : 4))
        return "advance array outside the record";
      break;
    }
    case EMR_SMALLTEXTOUT: {
      // The text after the bounds (absent with ETO_NO_RECT), in bytes with ETO_SMALL_CHARS.
      const uint32_t chars = R.U32(16), options = R.U32(20);
      if (chars && !Fits(R, (options & 0x100) ? 36 : 52, chars, (options & 0x200) ? 1 : 2))
        return "text of " + std::to_string(chars) + " characters outside the record";
      break;
    }
    case EMR_GRADIENTFILL: {
      // Vertices of 16 bytes start at 36, and the shapes follow them. Mode 2 has three indices a
      // shape, 12 bytes; other modes are read as two indices, 8 bytes.
      const uint64_t vertices = R.U32(24), shapes = R.U32(28), mode = R.U32(32);
      if (!Fits(R, 36, vertices, 16)) return "vertex count larger than the record";
      const uint64_t each = mode == 2 ? 12 : 8;
      if (!Fits(R, 36 + vertices * 16, shapes, each)) return "shape count larger than the record";
      // each / 4 is the number of indices in a shape, so 2 shapes of 12 bytes give 6 indices to
      // compare. The shape count has already been bounded by the record, which bounds this loop
      // too.
      for (uint64_t i = 0; i < shapes * (each / 4); ++i)
        if (R.U32(36 + vertices * 16 + i * 4) >= vertices) return "vertex index outside the record";
      break;
    }
    // Other types have no variable part examined here and pass on their minimum size and, where
    // the layout has one, their point count.
    default: break;
  }
  return {};
}

// ---- the metafile ----

TEmfHeaderInfo ReadEmfHeader(const TEmfRecord& h) {
  // Fields are read at fixed offsets, and any that the record is too short for come out as 0.
  TEmfHeaderInfo info;
  info.Bounds = h.Rect(8);
  info.Frame = h.Rect(24);
  info.Bytes = h.U32(48);
  info.Records = h.U32(52);
  info.Handles = h.U16(56);
  info.Device = {h.I32(72), h.I32(76)};
  info.Millimeters = {h.I32(80), h.I32(84)};
  // The later header fields (pixel format, OpenGL, micrometres) exist only when the record
  // holds them before its description text begins; older headers put the text right there.
  const uint32_t description = h.U32(60) ? h.U32(64) : 0;
  // end is the offset just past the wanted fields. With a description at 88, holds(100) is false
  // even in a 200-byte record, because bytes 88 to 99 are then text.
  auto holds = [&](uint32_t end) {
    return h.Size >= end && (description == 0 || description >= end);
  };
  // When the test fails, the member keeps the value TEmfHeaderInfo starts with.
  if (holds(100)) info.PixelFormat = h.U32(88);
  if (holds(108)) info.Micrometers = {h.I32(100), h.I32(104)};
  return info;
}

void TEnhMetaFile::Clear() {
  fBytes.clear();
  fHeader = {};
  fWidth = fHeight = 0;
}

// Takes over a whole metafile in memory. The members are assigned after the last check that can
// throw here, so bytes refused by these checks leave the previously loaded metafile untouched.
void TEnhMetaFile::LoadFromBytes(std::string ABytes) {
  if (ABytes.size() < 88) throw EMetafileError("Not an enhanced metafile: too short for a header");
  // The size in h is still just what the data claims. Reading the signature at 40 stays in bounds
  // because 88 bytes are known to be present.
  TEmfRecord h{Load32(reinterpret_cast<const uint8_t*>(ABytes.data())),
               Load32(reinterpret_cast<const uint8_t*>(ABytes.data()) + 4),
               reinterpret_cast<const uint8_t*>(ABytes.data()), 0, 0};
  if (h.Type != EMR_HEADER || h.U32(40) != kEmfSignature)
    throw EMetafileError("Not an enhanced metafile: no EMF header record");
  // The claimed size must hold the basic header, keep the following records on a 4-byte boundary
  // and lie within the data; Append later relies on it to find the second record.
  if (h.Size < 88 || h.Size % 4 != 0 || h.Size > ABytes.size())
    throw EMetafileError("Not an enhanced metafile: header record of " + std::to_string(h.Size) +
                         " bytes");
  // Done before the move, because h points into ABytes.
  const TEmfHeaderInfo info = ReadEmfHeader(h);
  fBytes = std::move(ABytes);
  fHeader = info;
  // The frame is in 0.01 mm; the pixel size is that of the screen.
  auto pixels = [](int32_t a, int32_t b) {
    // 2540 units of 0.01 mm make an inch, taken as 96 pixels, so a frame from 0 to 2540 gives 96.
    // Working in double keeps b - a from overflowing, and a reversed frame clamps to 0.
    const double v = std::round((static_cast<double>(b) - a) * 96.0 / 2540.0);
    return static_cast<int32_t>(std::clamp(v, 0.0, 1e7));
  };
  fWidth = pixels(info.Frame.left, info.Frame.right);
  fHeight = pixels(info.Frame.top, info.Frame.bottom);
}

// Collects the stream from its current position until a read returns 0, then loads the result as
// one block; the object is not changed while reading.
void TEnhMetaFile::LoadFromStream(TStream& AStream) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const size_t n = AStream.Read(buf, sizeof buf);
    if (n == 0) break;
    bytes.append(buf, n);
  }
  LoadFromBytes(std::move(bytes));
}

void TEnhMetaFile::LoadFromFile(const std::string& APath) { LoadFromBytes(ReadFileBytes(APath)); }

void TEnhMetaFile::SaveToStream(TStream& AStream) const { AStream.WriteBuffer(fBytes); }

// The result is the uncompressed length in 4 bytes, low byte first, followed by one LZ4 block. The
// length is needed because a raw LZ4 block does not record it.
std::string TEnhMetaFile::Compressed() const {
  // LZ4 takes its sizes as int, so this limit also makes the cast below exact.
  if (fBytes.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
    throw EMetafileError("Metafile too large to keep compressed");
  const int n = static_cast<int>(fBytes.size());
  // LZ4_compressBound gives the largest output possible for n bytes, so compression cannot run out
  // of room even on data that does not shrink.
  std::string out(4 + static_cast<size_t>(LZ4_compressBound(n)), '\0');
  const uint32_t len = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(len >> (8 * i));
  const int made =
      LZ4_compress_default(fBytes.data(), out.data() + 4, n, static_cast<int>(out.size() - 4));
  if (made <= 0 && n > 0) throw EMetafileError("Metafile could not be compressed");
  out.resize(4 + static_cast<size_t>(made));
  out.shrink_to_fit();  // kept for long: without the worst case's room
  return out;
}

// Undoes Compressed() and passes the bytes through LoadFromBytes, so the header is checked again
// just as for a plain metafile.
void TEnhMetaFile::LoadFromCompressed(std::string_view ACompressed) {
  if (ACompressed.size() < 4) throw EMetafileError("Compressed metafile damaged");
  const uint32_t len = Load32(reinterpret_cast<const uint8_t*>(ACompressed.data()));
  // The length comes from the input and sizes the allocation below, so it is held to what
  // Compressed() can have written.
  if (len > static_cast<uint32_t>(LZ4_MAX_INPUT_SIZE))
    throw EMetafileError("Compressed metafile damaged");
  std::string bytes(len, '\0');
  const int got =
      LZ4_decompress_safe(ACompressed.data() + 4, bytes.data(),
                          static_cast<int>(ACompressed.size() - 4), static_cast<int>(len));
  // A block that unpacks to fewer bytes than announced counts as damaged too, since the rest of
  // the buffer would be zeros posing as records.
  if (got < 0 || static_cast<uint32_t>(got) != len)
    throw EMetafileError("Compressed metafile damaged");
  LoadFromBytes(std::move(bytes));
}

// Walks the records in stored order and passes each one that CheckEmfRecord accepts to the sink.
// The records point into fBytes, so the metafile must not be reloaded or cleared during the walk.
TEmfEnumResult TEnhMetaFile::Enumerate(TEmfRecordSink& ASink) const {
  TEmfEnumResult result;
  const auto* base = reinterpret_cast<const uint8_t*>(fBytes.data());
  const size_t size = fBytes.size();
  // Counts each refusal but keeps the text of the first kMaxErrors, so a badly damaged file cannot
  // fill memory with messages.
  auto refuse = [&result](const std::string& text) {
    ++result.Refused;
    if (result.Errors.size() < TEmfEnumResult::kMaxErrors) result.Errors.push_back(text);
  };
  size_t offset = 0;
  uint32_t index = 0;
  // offset never exceeds size, because a record is stepped over only once its size fits what is
  // left; the subtraction therefore cannot wrap. A tail shorter than 8 bytes is ignored.
  while (size - offset >= 8) {
    TEmfRecord R{Load32(base + offset), Load32(base + offset + 4), base + offset, index, offset};
    // Without a usable size the start of the next record is unknown, so the walk ends here and
    // says so in Stopped.
    if (R.Size < 8 || R.Size % 4 != 0 || R.Size > size - offset) {
      refuse(Describe(R, "size " + std::to_string(R.Size) + " does not frame a record"));
      result.Stopped = true;
      break;
    }
    // A record with bad contents still has a good size, so it is skipped and the walk goes on with
    // the next one.
    if (std::string bad = CheckEmfRecord(R); !bad.empty()) {
      refuse(Describe(R, bad));
    } else {
      ASink.Record(R);
      ++result.Records;
    }
    // Tested after the sink call, so a valid end record is delivered as well; bytes behind it are
    // not looked at.
    if (R.Type == EMR_EOF) break;
    offset += R.Size;
    // Refused records are numbered too, which keeps Index equal to the position in the file.
    ++index;
  }
  return result;
}

// ---- bitmaps ----

TMetafileBitmap DecodeDib(std::string_view ABmi, std::string_view ABits, int32_t xs, int32_t ys,
                          int32_t ws, int32_t hs, int32_t AWidth, int32_t AHeight,
                          bool AKeepAlpha) {
  // Resamples the source rectangle at xs, ys of size ws by hs into AWidth by AHeight pixels by
  // picking one source pixel for each target pixel. One-bit sources stay at one bit with two
  // colours, others become red, green, blue bytes, with a separate alpha plane when it is asked
  // for and the source has 32 bits.
  const auto* bmi = reinterpret_cast<const uint8_t*>(ABmi.data());
  const auto* bits = reinterpret_cast<const uint8_t*>(ABits.data());
  // The header must also be as long as it says it is, because the colour table is found by
  // stepping over biSize bytes.
  if (ABmi.size() < 40 || Load32(bmi) < 40 || Load32(bmi) > ABmi.size())
    throw EMetafileError("Bitmap header damaged");
  const uint32_t biSize = Load32(bmi);
  const int64_t width = static_cast<int32_t>(Load32(bmi + 4));
  const int64_t rawHeight = static_cast<int32_t>(Load32(bmi + 8));
  const int64_t height = std::abs(rawHeight);
  const uint32_t bitCount = Load16(bmi + 14);
  const uint32_t compression = Load32(bmi + 16);
  const uint32_t clrUsed = Load32(bmi + 32);
  if (width <= 0 || height <= 0 || width * height > kMaxMetafileBitmapPixels)
    throw EMetafileError("Bitmap size not supported");
  // The target size is limited as well as the source's, since it alone decides how much is
  // allocated for the result.
  if (AWidth <= 0 || AHeight <= 0 ||
      static_cast<int64_t>(AWidth) * AHeight > kMaxMetafileBitmapPixels)
    throw EMetafileError("Bitmap size not supported");
  // These bitmaps state their own dimensions, so the pixel limit is handed to the picture readers
  // too; the width and height in this header do not bound what they unpack.
  if (bitCount == 0 && (compression == kBiJpeg || compression == kBiPng)) {
    // The picture's reader makes the pixels; they are then read as a top-down 24-bit DIB.
    std::unique_ptr<TBitmap> picture;
    try {
      if (compression == kBiJpeg) {
        TJpegImage jpeg;
        jpeg.LoadFromBytes(std::string(ABits), static_cast<uint64_t>(kMaxMetafileBitmapPixels));
        picture = jpeg.Decode(static_cast<uint64_t>(kMaxMetafileBitmapPixels));
      } else {
        picture = LoadPng(ABits, static_cast<uint64_t>(kMaxMetafileBitmapPixels)).Bitmap;
        // The header built below declares 24 bits a pixel, so the rows must really have that
        // format.
        if (picture && picture->PixelFormat() != pf24bit) picture = picture->ConvertTo(pf24bit);
      }
    } catch (const EPictureError& e) {
      // Turned into EMetafileError so that a damaged picture reaches the caller as the same error
      // type as other bitmap faults.
      throw EMetafileError(std::string("Bitmap picture damaged: ") + e.what());
    }
    if (!picture || picture->Width() <= 0 || picture->Height() <= 0)
      throw EMetafileError("Bitmap picture damaged");
    // Starts as zeros, and fields not set below stay so: no compression, and no colour table.
    std::string header(40, '\0');
    auto put = [&header](size_t at, uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i)
        header[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    put(0, 40, 4);
    put(4, static_cast<uint32_t>(picture->Width()), 4);
    put(8, static_cast<uint32_t>(-picture->Height()), 4);  // rows top-down
    put(12, 1, 2);
    put(14, 24, 2);
    std::string rows;
    // The nested call steps through these rows with a stride rounded up to 4 bytes, so the scan
    // line size has to agree with that.
    rows.reserve(picture->ScanLineSize() * static_cast<size_t>(picture->Height()));
    for (int32_t y = 0; y < picture->Height(); ++y)
      rows.append(reinterpret_cast<const char*>(picture->ScanLine(y)), picture->ScanLineSize());
    // The nesting goes one level deep, because the new header has 24 bits and no longer takes this
    // branch. Alpha is not requested, and a 24-bit source has none to give.
    return DecodeDib(header, rows, xs, ys, ws, hs, AWidth, AHeight);
  }
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  // Tested before any pixel is addressed; with the coordinates clamped further down, it keeps each
  // row read inside ABits.
  if (bitCount == 0 || bitCount > 32 || stride * static_cast<uint64_t>(height) > ABits.size())
    throw EMetafileError("Bitmap bits shorter than its size");
  // The colour table (or the three masks of a bit-field bitmap) follows the header.
  const uint8_t* table = bmi + biSize;
  // Cannot wrap, as biSize was found to be no larger than ABmi.
  const size_t tableBytes = ABmi.size() - biSize;
  uint32_t entries = 0;
  if (bitCount <= 8) {
    // A clrUsed of 0 means a full table, so 8 bits give 256 entries. The next line cuts that to
    // what is stored: 64 bytes of table leave 16 entries.
    entries = clrUsed ? clrUsed : 1u << bitCount;
    entries = std::min<uint32_t>(entries, static_cast<uint32_t>(tableBytes / 4));
  }
  // The masks that apply when the bitmap brings none: 8 bits a colour for 32-bit pixels, and 5
  // bits a colour for 16-bit ones.
  uint32_t masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  if (bitCount == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  // Masks lie at 40 in either case, inside a header of 52 bytes or more and right after a 40-byte
  // one. Compression 3 with another bit count falls to the refusal below.
  if (compression == 3 && (bitCount == 16 || bitCount == 32)) {
    if (biSize >= 52)
      for (int i = 0; i < 3; ++i) masks[i] = Load32(bmi + 40 + 4 * i);
    else if (tableBytes >= 12)
      for (int i = 0; i < 3; ++i) masks[i] = Load32(table + 4 * i);
  } else if (compression != 0) {
    throw EMetafileError("Bitmap compression not supported");
  }
  // Moves a masked field down and stretches it to 0..255. With mask 0x7C00 and v 0x4000 the field
  // is 16 out of 31, giving 16 * 255 / 31 = 131. An empty mask returns early, or the division
  // would be by zero.
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((v & mask) >> shift) * 255 / max);
  };
  // Writes one source pixel as red, green, blue; x and y must already lie inside the bitmap, with
  // y counted from the top.
  auto pixel = [&](int64_t x, int64_t y, uint8_t out[3]) {
    // Rows are stored bottom-up unless the height is negative.
    const int64_t row = rawHeight > 0 ? height - 1 - y : y;
    const uint8_t* p = bits + static_cast<uint64_t>(row) * stride;
    uint32_t index = 0;
    switch (bitCount) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
      case 1: index = (p[x >> 3] >> (7 - (x & 7))) & 1; break;
      // Two pixels share a byte, the even one in the upper half.
      case 4: index = (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
      case 8: index = p[x]; break;
      case 16: {
        const uint32_t v = Load16(p + 2 * x);
        out[0] = channel(v, masks[0]), out[1] = channel(v, masks[1]), out[2] = channel(v, masks[2]);
        return;
      }
      // DIB pixels are stored blue, green, red, so the order is reversed on the way out.
      case 24: out[0] = p[3 * x + 2], out[1] = p[3 * x + 1], out[2] = p[3 * x]; return;
      case 32: {
        const uint32_t v = Load32(p + 4 * x);
        out[0] = channel(v, masks[0]), out[1] = channel(v, masks[1]), out[2] = channel(v, masks[2]);
        return;
      }
      default: out[0] = out[1] = out[2] = 0; return;
    }
    // An index beyond the stored table still gets a colour: black for 0 and white for the others.
    if (index < entries) {
      const uint8_t* q = table + 4 * index;  // blue, green, red, reserved
      out[0] = q[2], out[1] = q[1], out[2] = q[0];
    } else {
      out[0] = out[1] = out[2] = index ? 255 : 0;
    }
  };
  TMetafileBitmap result;
  result.Width = AWidth;
  result.Height = AHeight;
  result.Monochrome = bitCount == 1;
  if (result.Monochrome) {
    // Kept at one bit: the two colours, and each pixel's index into them.
    for (uint32_t i = 0; i < 2; ++i) {
      // The stored blue, green, red bytes become one number with red lowest, so FF 00 00 gives
      // 0xFF0000 for blue. A missing entry leaves the colour the result started with.
      if (i < entries) {
        const uint8_t* q = table + 4 * i;  // blue, green, red, reserved
        result.Palette[i] = q[0] << 16 | q[1] << 8 | q[2];
      }
    }
  }
  const size_t rowBytes = result.RowBytes();
  // The new bytes are zero, which the one-bit path needs because it only ever sets bits.
  result.Pixels.resize(rowBytes * static_cast<size_t>(AHeight));
  const bool alpha = AKeepAlpha && bitCount == 32;
  // Alpha is whatever bits the three colours leave over, 0xFF000000 with the default masks. If the
  // colours take up all 32 bits the mask is empty and alpha reads as 0.
  const uint32_t alphaMask = ~(masks[0] | masks[1] | masks[2]);
  if (alpha) result.Alpha.reserve(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight));
  auto* out = reinterpret_cast<uint8_t*>(result.Pixels.data());
  for (int64_t y = 0; y < AHeight; ++y) {
    // Samples at the centre of each target row. Shrinking 4 rows to 2 with ys 0 takes rows 1 and
    // 3; with ys 4 and hs -4 it takes 3 and 1, a vertical flip. Clamping repeats the edge row when
    // the rectangle reaches outside the bitmap.
    const int64_t sy = std::clamp<int64_t>(
        ys + ((2 * y + 1) * static_cast<int64_t>(hs)) / (2 * AHeight), 0, height - 1);
    // Rows are stored bottom-up unless the height is negative.
    const uint8_t* row =
        bits + static_cast<uint64_t>(rawHeight > 0 ? height - 1 - sy : sy) * stride;
    for (int64_t x = 0; x < AWidth; ++x) {
      // The same centre sampling across the row; a negative ws mirrors it.
      const int64_t sx = std::clamp<int64_t>(
          xs + ((2 * x + 1) * static_cast<int64_t>(ws)) / (2 * AWidth), 0, width - 1);
      if (result.Monochrome) {
        // out stays at the start of the target row here, and x picks the byte and bit within it.
        if ((row[sx >> 3] >> (7 - (sx & 7))) & 1)
          out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        continue;
      }
      // Three bytes are written a pixel with no padding at the row's end, so RowBytes() has to be
      // exactly 3 * AWidth for these bitmaps.
      pixel(sx, sy, out);
      out += 3;
      if (alpha)
        result.Alpha.push_back(static_cast<char>(channel(Load32(row + 4 * sx), alphaMask)));
    }
    // The one-bit path does not move out for each pixel, so it is advanced by a whole row here.
    if (result.Monochrome) out += rowBytes;
  }
  return result;
}

// ---- writing ----

TEmfWriter::TEmfWriter(int32_t AWidth, int32_t AHeight, int32_t ALogPixels)
    : fWidth(std::max(AWidth, 0)),
      fHeight(std::max(AHeight, 0)),
      fLogPixels(ALogPixels > 0 ? ALogPixels : 96) {
  // The header record opens first and lies at offset 0, which the absolute offsets in Finish
  // depend on.
  fBuf.reserve(4096);
  Begin(EMR_HEADER);
  fBuf.resize(fOpen + 108, '\0');  // filled in by Finish
}

// Starts a record and leaves its size as 0 for Close to patch. Closing the previous record here
// means that callers simply append fields and never end a record themselves.
TEmfWriter& TEmfWriter::Begin(uint32_t AType) {
  Close();
  fOpen = fBuf.size();
  U32(AType).U32(0);
  ++fRecords;
  return *this;
}

// Writes the bytes out one by one, low byte first, so the output does not depend on the host's
// byte order.
TEmfWriter& TEmfWriter::U32(uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  fBuf.append(b, 4);
  return *this;
}

TEmfWriter& TEmfWriter::U16(uint16_t v) {
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  fBuf.append(b, 2);
  return *this;
}

TEmfWriter& TEmfWriter::F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }

// Adds bytes without padding; Align or the next Close brings the buffer back to a multiple of 4.
TEmfWriter& TEmfWriter::Raw(std::string_view bytes) {
  fBuf.append(bytes);
  return *this;
}

TEmfWriter& TEmfWriter::Align() {
  while (fBuf.size() % 4) fBuf.push_back('\0');
  return *this;
}

// Pads the open record and writes its full length behind the type: EMR_MOVETOEX with two
// coordinates comes to 16. Clearing fOpen makes a second call harmless.
void TEmfWriter::Close() {
  if (fOpen == std::string::npos) return;
  Align();
  const uint32_t size = static_cast<uint32_t>(fBuf.size() - fOpen);
  for (int i = 0; i < 4; ++i) fBuf[fOpen + 4 + i] = static_cast<char>(size >> (8 * i));
  fOpen = std::string::npos;
}

// Reuses the most recently freed handle before taking a new number, which keeps the handle count
// in the header low while pens, brushes and fonts change.
uint32_t TEmfWriter::NewHandle() {
  if (!fFreeHandles.empty()) {
    const uint32_t h = fFreeHandles.back();
    fFreeHandles.pop_back();
    return h;
  }
  return fNextHandle++;
}

// The record that deletes the object should already be written, since NewHandle may give the
// number out again at once. 0 stands for no object and is ignored.
void TEmfWriter::FreeHandle(uint32_t AHandle) {
  if (AHandle) fFreeHandles.push_back(AHandle);
}

// Copies another metafile's records unchanged, leaving out its header and end record, because this
// writer supplies its own.
void TEmfWriter::Append(const TEnhMetaFile& AFrom) {
  const std::string& b = AFrom.Bytes();
  const auto* base = reinterpret_cast<const uint8_t*>(b.data());
  // An open record has to be finished first, or the copied bytes would be counted into its size.
  Close();
  // The size field of the header record is the offset of the record after it. Data under 8 bytes
  // has none, and the loop then does not run.
  size_t at = b.size() >= 8 ? Load32(base + 4) : b.size();
  while (b.size() - at >= 8 && at > 0) {
    const uint32_t type = Load32(base + at), size = Load32(base + at + 4);
    if (size < 8 || size % 4 || size > b.size() - at || type == EMR_EOF) break;
    fBuf.append(b, at, size);
    ++fRecords;
    at += size;
  }
  // The copied records refer to handles by number, so new ones must start above the range the
  // source header declares.
  fNextHandle = std::max<uint32_t>(fNextHandle, AFrom.Header().Handles);
}

// Ends the recording and fills in the header that the constructor reserved. The writer is spent
// afterwards: its buffer is moved out, and no new header is put in place.
std::string TEmfWriter::Finish() {
  Begin(EMR_EOF).U32(0).U32(16).U32(20);
  Close();
  auto put = [this](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) fBuf[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Converts pixels to a physical length at the writer's resolution, where per is the number of
  // units in an inch: 96 pixels at 96 per inch with 2540 give 2540.
  auto frame = [this](int32_t px, int32_t per) {
    return static_cast<uint32_t>(std::llround(static_cast<double>(px) * per / fLogPixels));
  };
  put(8, 0), put(12, 0);
  // The bounds include their last pixel, hence the minus one; a size of 0 stays 0.
  put(16, static_cast<uint32_t>(std::max(fWidth - 1, 0)));
  put(20, static_cast<uint32_t>(std::max(fHeight - 1, 0)));
  put(24, 0), put(28, 0);
  // The frame includes its edge too, so 96 pixels at 96 per inch are stored as 2539. LoadFromBytes
  // computes 2539 * 96 / 2540 and rounds it back to 96.
  put(32, frame(fWidth, 2540) - (fWidth ? 1 : 0));
  put(36, frame(fHeight, 2540) - (fHeight ? 1 : 0));
  put(40, kEmfSignature);
  put(44, 0x10000);
  // Needs the end record to be closed already, as this is the length of the whole file.
  put(48, static_cast<uint32_t>(fBuf.size()));
  // Begin and Append both count, so this includes the header and the end record.
  put(52, fRecords);
  // The header field has 16 bits, so a larger count is capped instead of wrapping to a small one.
  const uint32_t handles = std::min<uint32_t>(fNextHandle, 0xFFFF);
  fBuf[56] = static_cast<char>(handles), fBuf[57] = static_cast<char>(handles >> 8);
  put(72, static_cast<uint32_t>(fWidth)), put(76, static_cast<uint32_t>(fHeight));
  // Whole millimetres, cut down from tenths: 96 pixels at 96 per inch are 254 tenths and give 25.
  // The micrometre fields below carry the finer value, 25400.
  put(80, frame(fWidth, 254) / 10), put(84, frame(fHeight, 254) / 10);
  put(100, frame(fWidth, 25400)), put(104, frame(fHeight, 25400));
  std::string out = std::move(fBuf);
  fBuf.clear();
  fRecords = 0;
  return out;
}

// ---- the recording canvas ----

namespace {
// Right and bottom are the largest coordinates themselves, not one past them; no points give a
// zero rectangle.
TRect PointBounds(const std::vector<TPoint>& pts) {
  if (pts.empty()) return {};
  TRect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const TPoint& p : pts) {
    r.left = std::min(r.left, p.x), r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x), r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

bool Fits16(const std::vector<TPoint>& pts) {
  for (const TPoint& p : pts)
    if (p.x < INT16_MIN || p.x > INT16_MAX || p.y < INT16_MIN || p.y > INT16_MAX) return false;
  return true;
}
}  // namespace

// Without a target, the caller has to fetch the recording through Finish().
TMetafileCanvas::TMetafileCanvas(int32_t AWidth, int32_t AHeight, int32_t ALogPixels)
    : fWriter(AWidth, AHeight, ALogPixels) {}

// Records already in the target are copied in first, so new drawing is played after them. The
// target is held by pointer and must outlive the canvas.
TMetafileCanvas::TMetafileCanvas(TEnhMetaFile& ATarget, int32_t ALogPixels)
    : fWriter(ATarget.Width(), ATarget.Height(), ALogPixels), fTarget(&ATarget) {
  if (!ATarget.Empty()) fWriter.Append(ATarget);
}

// Stores the recording in the target unless Finish() has already handed it out.
TMetafileCanvas::~TMetafileCanvas() {
  if (fTarget && !fFinished) {
    // Loading works the size out at 96 pixels an inch, which differs at other resolutions: 96
    // pixels recorded at 192 would come back as 48. The size is therefore saved here and put back
    // below.
    const int32_t w = fTarget->Width(), h = fTarget->Height();
    try {
      fTarget->LoadFromBytes(Finish());
    } catch (...) {
      // Our own bytes always load; nothing may leave a destructor.
    }
    fTarget->SetWidth(w);
    fTarget->SetHeight(h);
  }
}

std::string TMetafileCanvas::Finish() {
  // Keeps the destructor from finishing the writer a second time.
  fFinished = true;
  return fWriter.Finish();
}

// Makes ANew current, then deletes the object it replaces. The order matters because GDI does not
// delete an object that is still selected; the old number is freed last, ready for the next
// object.
void TMetafileCanvas::Select(uint32_t& AHandle, uint32_t ANew) {
  fWriter.Begin(EMR_SELECTOBJECT).U32(ANew);
  if (AHandle) {
    fWriter.Begin(EMR_DELETEOBJECT).U32(AHandle);
    fWriter.FreeHandle(AHandle);
  }
  AHandle = ANew;
}

void TMetafileCanvas::SetPen(const TMetafilePen& APen) {
  // Skips the records when nothing changes. fPenSet is needed because before the first call fPen
  // holds a value that was never recorded.
  if (fPenSet && APen == fPen) return;
  fPen = APen;
  fPenSet = true;
  const uint32_t h = fWriter.NewHandle();
  // A style that uses just its low four bits fits the simple pen record; anything above them goes
  // into the extended one.
  if ((APen.Style & 0xFFFFFFF0u) == 0) {
    fWriter.Begin(EMR_CREATEPEN).U32(h).U32(APen.Style).I32(APen.Width).I32(0).U32(APen.Color);
  } else {
    // Caps and joins need a geometric pen.
    fWriter.Begin(EMR_EXTCREATEPEN).U32(h).U32(0).U32(0).U32(0).U32(0);
    // The four zeros before this say that there is no pattern bitmap. The last zero below is the
    // count of style entries, so the record ends at the 52 bytes CheckEmfRecord asks for.
    fWriter.U32(APen.Style | PS_GEOMETRIC).I32(std::max(APen.Width, 0)).U32(BS_SOLID);
    fWriter.U32(APen.Color).U32(0).U32(0);
  }
  Select(fPenHandle, h);
}

void TMetafileCanvas::SetBrush(const TMetafileBrush& ABrush) {
  // As with the pen, an unchanged brush writes nothing once one has been recorded.
  if (fBrushSet && ABrush == fBrush) return;
  fBrush = ABrush;
  fBrushSet = true;
  const uint32_t h = fWriter.NewHandle();
  fWriter.Begin(EMR_CREATEBRUSHINDIRECT)
      .U32(h)
      .U32(ABrush.Style)
      .U32(ABrush.Color)
      .U32(ABrush.Hatch);
  Select(fBrushHandle, h);
}

// Records a new font on each call, without comparing, and keeps a copy that TextOut measures with.
void TMetafileCanvas::SetFont(const LOGFONTW& AFont) {
  fFont = AFont;
  fFontSet = true;
  const uint32_t h = fWriter.NewHandle();
  TEmfWriter& w = fWriter.Begin(EMR_EXTCREATEFONTINDIRECTW).U32(h);
  w.I32(AFont.lfHeight).I32(AFont.lfWidth).I32(AFont.lfEscapement).I32(AFont.lfOrientation);
  w.I32(AFont.lfWeight);
  // These eight members take one byte each in the record, in this order.
  const char flags[8] = {
      static_cast<char>(AFont.lfItalic),       static_cast<char>(AFont.lfUnderline),
      static_cast<char>(AFont.lfStrikeOut),    static_cast<char>(AFont.lfCharSet),
      static_cast<char>(AFont.lfOutPrecision), static_cast<char>(AFont.lfClipPrecision),
      static_cast<char>(AFont.lfQuality),      static_cast<char>(AFont.lfPitchAndFamily)};
  w.Raw(std::string_view(flags, 8));
  // The face name fills exactly 32 units. Longer names are cut to 31, so that the last unit is
  // zero and ends the name.
  for (size_t i = 0; i < 32; ++i)
    w.U16(i < 31 && i < AFont.lfFaceName.size() ? AFont.lfFaceName[i] : 0);
  Select(fFontHandle, h);
}

void TMetafileCanvas::Simple(uint32_t AType, uint32_t AValue) { fWriter.Begin(AType).U32(AValue); }

void TMetafileCanvas::MoveTo(int32_t x, int32_t y) { fWriter.Begin(EMR_MOVETOEX).I32(x).I32(y); }
void TMetafileCanvas::LineTo(int32_t x, int32_t y) { fWriter.Begin(EMR_LINETO).I32(x).I32(y); }

// Writes the bounds, the point count and the points. AType must be the 32-bit form, as the 16-bit
// one is derived from it.
void TMetafileCanvas::Poly(uint32_t AType, const std::vector<TPoint>& APoints) {
  // The 16-bit form when every point fits, as GDI itself records.
  const bool small = Fits16(APoints);
  // The 16-bit types follow in the same order as the 32-bit ones, so one fixed distance converts
  // any of them.
  fWriter.Begin(small ? AType + (EMR_POLYBEZIER16 - EMR_POLYBEZIER) : AType);
  fWriter.Rect(PointBounds(APoints)).U32(static_cast<uint32_t>(APoints.size()));
  for (const TPoint& p : APoints) {
    // The cast keeps negative values intact in two's complement: -1 is stored as 0xFFFF.
    if (small)
      fWriter.U16(static_cast<uint16_t>(p.x)).U16(static_cast<uint16_t>(p.y));
    else
      fWriter.Point(p);
  }
}

// Joins the polygons first, because the bounds and the choice of coordinate size hold for the
// whole record. The output is both totals, one count for each polygon, then the points, the layout
// CheckEmfRecord verifies.
void TMetafileCanvas::PolyPoly(uint32_t AType, const std::vector<std::vector<TPoint>>& APolys) {
  std::vector<TPoint> all;
  for (const auto& poly : APolys) all.insert(all.end(), poly.begin(), poly.end());
  const bool small = Fits16(all);
  fWriter.Begin(small ? AType + (EMR_POLYPOLYLINE16 - EMR_POLYPOLYLINE) : AType);
  fWriter.Rect(PointBounds(all)).U32(static_cast<uint32_t>(APolys.size()));
  fWriter.U32(static_cast<uint32_t>(all.size()));
  for (const auto& poly : APolys) fWriter.U32(static_cast<uint32_t>(poly.size()));
  for (const TPoint& p : all) {
    if (small)
      fWriter.U16(static_cast<uint16_t>(p.x)).U16(static_cast<uint16_t>(p.y));
    else
      fWriter.Point(p);
  }
}

void TMetafileCanvas::Polyline(const std::vector<TPoint>& APoints) { Poly(EMR_POLYLINE, APoints); }
void TMetafileCanvas::Polygon(const std::vector<TPoint>& APoints) { Poly(EMR_POLYGON, APoints); }
void TMetafileCanvas::PolyBezier(const std::vector<TPoint>& APoints) {
  Poly(EMR_POLYBEZIER, APoints);
}
void TMetafileCanvas::PolyBezierTo(const std::vector<TPoint>& APoints) {
  Poly(EMR_POLYBEZIERTO, APoints);
}
void TMetafileCanvas::PolyPolygon(const std::vector<std::vector<TPoint>>& APolygons) {
  PolyPoly(EMR_POLYPOLYGON, APolygons);
}
void TMetafileCanvas::PolyPolyline(const std::vector<std::vector<TPoint>>& APolylines) {
  PolyPoly(EMR_POLYPOLYLINE, APolylines);
}

void TMetafileCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  fWriter.Begin(EMR_RECTANGLE).Rect({left, top, right, bottom});
}

void TMetafileCanvas::RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                int32_t cx, int32_t cy) {
  fWriter.Begin(EMR_ROUNDRECT).Rect({left, top, right, bottom}).I32(cx).I32(cy);
}

void TMetafileCanvas::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  fWriter.Begin(EMR_ELLIPSE).Rect({left, top, right, bottom});
}

// Arc, chord and pie share one layout, the box and then the two points, and differ in the type
// alone.
void TMetafileCanvas::BoxRecord(uint32_t AType, const TRect& ABox, TPoint AStart, TPoint AEnd) {
  fWriter.Begin(AType).Rect(ABox).Point(AStart).Point(AEnd);
}

void TMetafileCanvas::Arc(const TRect& ABox, TPoint AStart, TPoint AEnd) {
  BoxRecord(EMR_ARC, ABox, AStart, AEnd);
}
void TMetafileCanvas::Chord(const TRect& ABox, TPoint AStart, TPoint AEnd) {
  BoxRecord(EMR_CHORD, ABox, AStart, AEnd);
}
void TMetafileCanvas::Pie(const TRect& ABox, TPoint AStart, TPoint AEnd) {
  BoxRecord(EMR_PIE, ABox, AStart, AEnd);
}

void TMetafileCanvas::SetPixel(int32_t x, int32_t y, uint32_t AColor) {
  fWriter.Begin(EMR_SETPIXELV).I32(x).I32(y).U32(AColor);
}

// Writes the 76 fixed bytes, the UTF-16 text, padding, and one advance for each code unit.
// Advances from the caller are used only if there is exactly one for each unit.
void TMetafileCanvas::TextOut(int32_t x, int32_t y, std::u16string_view AText,
                              const std::vector<int32_t>& ADx) {
  std::vector<int32_t> dx = ADx;
  if (dx.size() != AText.size()) {
    // Readers place each character by its advance: measure them with the font selected.
    dx.assign(AText.size(), 0);
    // Without a recorded font there is nothing to measure with, and the advances stay 0.
    if (fFontSet) {
      // Declared before the device context so that it is destroyed after it, as the font is still
      // selected there.
      std::unique_ptr<TFontHandle> font = CreateFontIndirectW(fFont);
      TMeasureDC dc;
      dc.SelectObject(font.get());
      for (size_t i = 0; i < AText.size(); ++i) {
        TSize s;
        // Each unit is measured alone, so kerning between neighbours is not included. A failed
        // measurement leaves that advance at 0.
        if (dc.GetTextExtentPoint32W(&AText[i], 1, s)) dx[i] = s.cx;
      }
    }
  }
  const uint32_t n = static_cast<uint32_t>(AText.size());
  const uint32_t offString = 76;
  // The advances start on a 4-byte boundary: 3 characters take 6 bytes, rounded up to 8, so they
  // begin at 84.
  const uint32_t offDx = offString + ((2 * n + 3) & ~3u);
  TEmfWriter& w = fWriter.Begin(EMR_EXTTEXTOUTW);
  w.Rect({x, y, x, y}).U32(1).F32(0).F32(0);
  // An offset of 0 tells readers that there are no advances, which is the case for an empty text.
  w.I32(x).I32(y).U32(n).U32(offString).U32(0).Rect({}).U32(n ? offDx : 0);
  for (const char16_t c : AText) w.U16(static_cast<uint16_t>(c));
  // Must add the same padding that offDx was computed with, or readers would find the advances at
  // the wrong place.
  w.Align();
  for (const int32_t d : dx) w.I32(d);
}

void TMetafileCanvas::SetTextAlign(uint32_t AAlign) { Simple(EMR_SETTEXTALIGN, AAlign); }
void TMetafileCanvas::SetTextColor(uint32_t AColor) { Simple(EMR_SETTEXTCOLOR, AColor); }
void TMetafileCanvas::SetBkMode(uint32_t AMode) { Simple(EMR_SETBKMODE, AMode); }
void TMetafileCanvas::SetBkColor(uint32_t AColor) { Simple(EMR_SETBKCOLOR, AColor); }
void TMetafileCanvas::SetPolyFillMode(uint32_t AMode) { Simple(EMR_SETPOLYFILLMODE, AMode); }
void TMetafileCanvas::SetArcDirection(uint32_t ADirection) {
  Simple(EMR_SETARCDIRECTION, ADirection);
}
void TMetafileCanvas::SetMapMode(uint32_t AMode) { Simple(EMR_SETMAPMODE, AMode); }
void TMetafileCanvas::SetWindowExt(int32_t cx, int32_t cy) {
  fWriter.Begin(EMR_SETWINDOWEXTEX).I32(cx).I32(cy);
}
void TMetafileCanvas::SetWindowOrg(int32_t x, int32_t y) {
  fWriter.Begin(EMR_SETWINDOWORGEX).I32(x).I32(y);
}
void TMetafileCanvas::SetViewportExt(int32_t cx, int32_t cy) {
  fWriter.Begin(EMR_SETVIEWPORTEXTEX).I32(cx).I32(cy);
}
void TMetafileCanvas::SetViewportOrg(int32_t x, int32_t y) {
  fWriter.Begin(EMR_SETVIEWPORTORGEX).I32(x).I32(y);
}
void TMetafileCanvas::SaveDC() { fWriter.Begin(EMR_SAVEDC); }
// -1 returns to the most recently saved state, so it pairs with the last SaveDC still open.
void TMetafileCanvas::RestoreDC() { Simple(EMR_RESTOREDC, static_cast<uint32_t>(-1)); }
void TMetafileCanvas::IntersectClipRect(const TRect& ARect) {
  fWriter.Begin(EMR_INTERSECTCLIPRECT).Rect(ARect);
}

void TMetafileCanvas::SetWorldTransform(const TEmfXForm& X) {
  fWriter.Begin(EMR_SETWORLDTRANSFORM).F32(X.eM11).F32(X.eM12).F32(X.eM21).F32(X.eM22);
  fWriter.F32(X.eDx).F32(X.eDy);
}

void TMetafileCanvas::ModifyWorldTransform(const TEmfXForm& X, uint32_t AMode) {
  fWriter.Begin(EMR_MODIFYWORLDTRANSFORM).F32(X.eM11).F32(X.eM12).F32(X.eM21).F32(X.eM22);
  fWriter.F32(X.eDx).F32(X.eDy).U32(AMode);
}

void TMetafileCanvas::BeginPath() { fWriter.Begin(EMR_BEGINPATH); }
void TMetafileCanvas::EndPath() { fWriter.Begin(EMR_ENDPATH); }
void TMetafileCanvas::CloseFigure() { fWriter.Begin(EMR_CLOSEFIGURE); }
// The bounds are written as an empty rectangle here and in the two calls below; the path's extent
// is not worked out.
void TMetafileCanvas::FillPath() { fWriter.Begin(EMR_FILLPATH).Rect({}); }
void TMetafileCanvas::StrokePath() { fWriter.Begin(EMR_STROKEPATH).Rect({}); }
void TMetafileCanvas::StrokeAndFillPath() { fWriter.Begin(EMR_STROKEANDFILLPATH).Rect({}); }

// The stored length leaves out padding: 5 bytes make a record of 20, but the count still says 5.
void TMetafileCanvas::Comment(std::string_view ABytes) {
  fWriter.Begin(EMR_GDICOMMENT).U32(static_cast<uint32_t>(ABytes.size())).Raw(ABytes);
}

namespace {

// An EMR_STRETCHDIBITS record that draws a whole bottom-up bitmap of `bitCount` bits a
// pixel into ADest, written up to its BITMAPINFOHEADER; `colors` palette entries and then
// `cbBits` bytes of rows follow.
void BeginStretchDib(TEmfWriter& w, const TRect& ADest, int32_t AWidth, int32_t AHeight,
                     uint16_t bitCount, uint32_t colors, uint32_t cbBits) {
  // Header and palette together: two colours make 48 bytes, so the bits start at 80 + 48 = 128.
  const uint32_t cbBmi = 40 + 4 * colors;
  // The bounds include their last pixel while ADest ends one past it.
  w.Rect({ADest.left, ADest.top, ADest.right - 1, ADest.bottom - 1});
  w.I32(ADest.left).I32(ADest.top).I32(0).I32(0).I32(AWidth).I32(AHeight);
  // 80 is the length of the fixed part. The caller must append exactly the announced palette and
  // bits, since both offsets and lengths are settled here.
  w.U32(80).U32(cbBmi).U32(80 + cbBmi).U32(cbBits).U32(0).U32(SRCCOPY);
  w.I32(ADest.right - ADest.left).I32(ADest.bottom - ADest.top);
  // The height is positive, which declares the rows bottom-up; both callers write the last row
  // first to match.
  w.U32(40).I32(AWidth).I32(AHeight).U16(1).U16(bitCount).U32(0).U32(cbBits).I32(3780).I32(3780);
  w.U32(colors).U32(colors);
}

}  // namespace

// ARgb holds rows from the top down, three bytes a pixel in red, green, blue order and without
// padding; they are turned over and reordered for the DIB.
void TMetafileCanvas::StretchBitmap(const TRect& ADest, int32_t AWidth, int32_t AHeight,
                                    std::string_view ARgb) {
  if (AWidth <= 0 || AHeight <= 0 ||
      ARgb.size() < static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3)
    throw EMetafileError("StretchBitmap: pixels do not fit the size");
  // Rounded up to 4 bytes: a width of 5 has 15 bytes of pixels and a stride of 16.
  const uint32_t stride = (static_cast<uint32_t>(AWidth) * 3 + 3) & ~3u;
  const uint32_t cbBits = stride * static_cast<uint32_t>(AHeight);
  TEmfWriter& w = fWriter.Begin(EMR_STRETCHDIBITS);
  BeginStretchDib(w, ADest, AWidth, AHeight, 24, 0, cbBits);
  // Reused for each row; the padding at its end is never written and stays zero.
  std::string row(stride, '\0');
  for (int32_t y = AHeight - 1; y >= 0; --y) {
    const char* src = ARgb.data() + static_cast<size_t>(y) * AWidth * 3;
    for (int32_t x = 0; x < AWidth; ++x) {
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
    w.Raw(row);
  }
}

void TMetafileCanvas::StretchMonoBitmap(const TRect& ADest, int32_t AWidth, int32_t AHeight,
                                        std::string_view ABits, uint32_t AColor0,
                                        uint32_t AColor1) {
  // Source rows take whole bytes, so 10 pixels need 2, while the stored row is padded to 4. A
  // negative width counts as 0 here and is refused by the next test.
  const size_t rowBytes = (static_cast<size_t>(AWidth > 0 ? AWidth : 0) + 7) / 8;
  if (AWidth <= 0 || AHeight <= 0 || ABits.size() < rowBytes * static_cast<size_t>(AHeight))
    throw EMetafileError("StretchMonoBitmap: bits do not fit the size");
  const uint32_t stride = (static_cast<uint32_t>(rowBytes) + 3) & ~3u;
  const uint32_t cbBits = stride * static_cast<uint32_t>(AHeight);
  TEmfWriter& w = fWriter.Begin(EMR_STRETCHDIBITS);
  // Two colours are announced, so they must come right after this. Each has red and blue
  // exchanged: 0x0000FF, red, is written as 0xFF0000 and lands as the bytes 00 00 FF 00.
  BeginStretchDib(w, ADest, AWidth, AHeight, 1, 2, cbBits);
  // The two colours (blue, green, red).
  for (const uint32_t c : {AColor0, AColor1})
    w.U32((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
  std::string row(stride, '\0');
  for (int32_t y = AHeight - 1; y >= 0; --y) {
    // Replaces just the pixel bytes, equal in number to those removed, so the row keeps its length
    // and its zero padding.
    row.replace(0, rowBytes, ABits.substr(static_cast<size_t>(y) * rowBytes, rowBytes));
    w.Raw(row);
  }
}

}  // namespace quillet
