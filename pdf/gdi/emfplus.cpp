/*
 * Replays a block of EMF+ records onto a PDF page, using the drawing state and device of the
 * TPdfEnum that owns the player. Play cuts the block into records and Record acts on them: object
 * records fill numbered slots, drawing records look brushes, pens, paths, images and fonts up
 * there, and state records change the world transform, page unit or clip. Shapes become figures in
 * world coordinates, which Trace sends through ToDevice to the device before Fill or Stroke paints
 * them. Text takes another way, as a made-up text-out record given to the player's own TextOut.
 * What cannot be drawn is counted and reported as notes at the end.
 */
#include "pdf/gdi/emfplus_private.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "pdf/gdi/pdfgdiimage_private.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// The readers take little-endian bytes and check no bounds: the caller has to prove that the bytes
// are there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  // The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would
  // run into the sign of an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
float F32(const uint8_t* p) {
  const uint32_t bits = U32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  // NaN and infinities become 0 and the rest is held within ten million either way, so the
  // transforms, which multiply these values together, start from finite numbers of modest size.
  return std::isfinite(f) ? std::clamp(f, -1e7f, 1e7f) : 0.0f;
}

// The record types by their published names.
enum : uint16_t {
  kHeader = 0x4001,
  kEndOfFile = 0x4002,
  kGetDC = 0x4004,
  kObject = 0x4008,
  kClear = 0x4009,
  kFillRects = 0x400A,
  kDrawRects = 0x400B,
  kFillPolygon = 0x400C,
  kDrawLines = 0x400D,
  kFillEllipse = 0x400E,
  kDrawEllipse = 0x400F,
  kFillPath = 0x4014,
  kDrawPath = 0x4015,
  kDrawBeziers = 0x4019,
  kDrawImage = 0x401A,
  kDrawImagePoints = 0x401B,
  kDrawString = 0x401C,
  kSave = 0x4025,
  kRestore = 0x4026,
  kBeginContainer = 0x4027,
  kBeginContainerNoParams = 0x4028,
  kEndContainer = 0x4029,
  kSetWorldTransform = 0x402A,
  kResetWorldTransform = 0x402B,
  kMultiplyWorldTransform = 0x402C,
  kTranslateWorldTransform = 0x402D,
  kScaleWorldTransform = 0x402E,
  kRotateWorldTransform = 0x402F,
  kSetPageTransform = 0x4030,
  kResetClip = 0x4031,
  kSetClipRect = 0x4032,
  kSetClipPath = 0x4033,
  kSetClipRegion = 0x4034,
  kOffsetClip = 0x4035,
};

// Names of the records that draw but are not drawn here, for the notes.
const char* DrawingName(uint16_t type) {
  switch (type) {
    case 0x4010: return "FillPie";
    case 0x4011: return "DrawPie";
    case 0x4012: return "DrawArc";
    case 0x4013: return "FillRegion";
    case 0x4016: return "FillClosedCurve";
    case 0x4017: return "DrawClosedCurve";
    case 0x4018: return "DrawCurve";
    case 0x4036: return "DrawDriverString";
    default: return nullptr;
  }
}

// The mean of two ARGB colours, channel by channel.
uint32_t Mean(uint32_t a, uint32_t b) {
  // Alpha is averaged like the colours, and halves round down: 0xFF000000 and 0xFFFFFFFF give
  // 0xFF7F7F7F.
  uint32_t m = 0;
  for (int shift = 0; shift < 32; shift += 8)
    m |= (((a >> shift & 0xFF) + (b >> shift & 0xFF)) / 2) << shift;
  return m;
}

// The meaning of a flag bit depends on the record type. 0x8000 says that a fill carries its colour
// in place of a brush slot, but on an object record it marks a piece of a continued object.
// Compressed points are pairs of 16-bit integers instead of floats.
constexpr uint16_t kFlagSolid = 0x8000, kFlagCompressed = 0x4000, kFlagRelative = 0x0800;

}  // namespace

// Stops without an error at the first record whose sizes do not fit, leaving what was drawn before
// it. As a size is at least 12 and at most what remains, the loop moves on each time and ALength -
// at cannot wrap below zero. Pieces of an unfinished object stay in members, so they outlast the
// call.
void TEmfPlusPlayer::Play(const uint8_t* AData, size_t ALength) {
  size_t at = 0;
  // Each record: type, flags, size (with its 12-byte head) and data size.
  while (ALength - at >= 12) {
    const uint16_t type = U16(AData + at), flags = U16(AData + at + 2);
    const uint32_t size = U32(AData + at + 4), dataSize = U32(AData + at + 8);
    if (size < 12 || size > ALength - at) break;
    if (type == kObject && (flags & 0x8000)) {
      // A piece of a continued object: the total size, the data size, then the piece.
      if (size >= 16) Continue(flags, AData + at + 16, size - 16);
    } else if (dataSize <= size - 12) {
      // The last piece comes without the continuation bit, and is known by naming the slot being
      // assembled. An object record for another slot is made at once and leaves the pending pieces
      // alone.
      if (type == kObject && fPiecesOf == (flags & 0x3F)) {
        // The last piece.
        fPieces.append(reinterpret_cast<const char*>(AData + at + 12), dataSize);
        // The pieces are moved out and the assembly state reset before the object is made, so the
        // next object for this slot starts afresh.
        const std::string whole = std::move(fPieces);
        fPieces.clear();
        fPiecesOf = -1;
        MakeObject(flags, reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
      } else {
        Record(type, flags, AData + at + 12, dataSize);
      }
    } else {
      break;
    }
    at += size;
  }
}

// Gathers the pieces of one object at a time: a piece for another slot throws away what was
// gathered. fPiecesOf is the slot being filled, or -1 for none, which no slot number from 0 to 63
// can equal.
void TEmfPlusPlayer::Continue(uint16_t AFlags, const uint8_t* P, size_t N) {
  if (fPiecesOf != (AFlags & 0x3F)) fPieces.clear();
  fPiecesOf = AFlags & 0x3F;
  // Pictures as large as the bitmap records allow, no larger.
  if (fPieces.size() + N > static_cast<size_t>(4 * kMaxMetafileBitmapPixels)) {
    Skipped("objects larger than allowed");
    fPieces.clear();
    fPiecesOf = -1;
    return;
  }
  fPieces.append(reinterpret_cast<const char*>(P), N);
}

std::vector<std::string> TEmfPlusPlayer::Notes() const {
  std::vector<std::string> notes;
  for (const auto& [name, count] : fSkipped)
    notes.push_back("EMF+ records not drawn: " + name + " (" + std::to_string(count) + ")");
  if (fOneColour)
    notes.push_back("EMF+ hatch and gradient fills drawn in one colour (" +
                    std::to_string(fOneColour) + ")");
  return notes;
}

// Applies the world transform first, so its offsets count in page units, then the unit and the
// page scale. With inches at 96 dots per inch and a scale of 1, a world x of 2 under the identity
// lands on device x 192. Units outside 3 to 6 count as pixels.
TEmfPlusPlayer::TPoint2 TEmfPlusPlayer::ToDevice(TPoint2 p) const {
  const TMatrix& m = fWorld;
  const double x = m.M11 * p.X + m.M21 * p.Y + m.Dx, y = m.M12 * p.X + m.M22 * p.Y + m.Dy;
  // The page unit in device pixels: pixels, points, inches, documents (1/300 inch), mm.
  double perUnitX = 1, perUnitY = 1;
  switch (fPageUnit) {
    case 3: perUnitX = fDpiX / 72, perUnitY = fDpiY / 72; break;
    case 4: perUnitX = fDpiX, perUnitY = fDpiY; break;
    case 5: perUnitX = fDpiX / 300, perUnitY = fDpiY / 300; break;
    case 6: perUnitX = fDpiX / 25.4, perUnitY = fDpiY / 25.4; break;
    default: break;
  }
  return {x * perUnitX * fPageScale, y * perUnitY * fPageScale};
}

// All or nothing: a count that the data cannot hold gives an empty list, which callers tell by its
// size or draw as nothing. Dividing N, rather than multiplying the count, keeps a huge count from
// overflowing the test.
std::vector<TEmfPlusPlayer::TPoint2> TEmfPlusPlayer::Points(const uint8_t* P, size_t N,
                                                            uint32_t ACount, bool ACompressed) {
  std::vector<TPoint2> points;
  const size_t each = ACompressed ? 4 : 8;
  if (ACount > N / each) return points;
  for (uint32_t i = 0; i < ACount; ++i) {
    const uint8_t* q = P + each * i;
    if (ACompressed)
      points.push_back({static_cast<double>(static_cast<int16_t>(U16(q))),
                        static_cast<double>(static_cast<int16_t>(U16(q + 2)))});
    else
      points.push_back({F32(q), F32(q + 4)});
  }
  return points;
}

// A last corner without its size is dropped. Negative sizes are kept, and give the same outline
// traced the other way round.
std::vector<TEmfPlusPlayer::TFigure> TEmfPlusPlayer::Rectangles(
    const std::vector<TPoint2>& ACorners) {
  // Pairs of (x, y) and (width, height).
  std::vector<TFigure> figures;
  for (size_t i = 0; i + 1 < ACorners.size(); i += 2) {
    const TPoint2 a = ACorners[i], s = ACorners[i + 1];
    TFigure f;
    f.Points = {a, {a.X + s.X, a.Y}, {a.X + s.X, a.Y + s.Y}, {a.X, a.Y + s.Y}};
    f.Curve.assign(4, false);
    f.Closed = true;
    figures.push_back(std::move(f));
  }
  return figures;
}

// Four Bezier quarters: a start point and then three points for each quarter, 13 in all, with the
// last back on the first. k is the usual control distance for a quarter circle, as a share of the
// radius. For the box 0, 0, 2, 2 the path starts at (2, 1) and goes next to (1, 2).
TEmfPlusPlayer::TFigure TEmfPlusPlayer::Ellipse(double x, double y, double w, double h) {
  const double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2, k = 0.5522847498;
  TFigure f;
  f.Points = {{cx + rx, cy}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry},
              {cx, cy + ry}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry},
              {cx - rx, cy}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry},
              {cx, cy - ry}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry},
              {cx + rx, cy}};
  f.Curve.assign(f.Points.size(), true);
  f.Curve[0] = false;
  f.Closed = true;
  return f;
}

// Adds the figures to the device's path without painting it, so the caller has to follow with
// Paint. All figures go into one path, which lets an inner figure take part in the fill of an
// outer one.
void TEmfPlusPlayer::Trace(const std::vector<TFigure>& AFigures) {
  TEmfDevice& D = fEnum->Device();
  for (const TFigure& f : AFigures) {
    if (f.Points.empty()) continue;
    TPoint2 p = ToDevice(f.Points[0]);
    D.MoveTo(p.X, p.Y);
    for (size_t i = 1; i < f.Points.size(); ++i) {
      // A curve takes three flagged points in a row, two controls and an end. Seven points with
      // all but the first flagged make two curves; a run cut short, say two flagged points at the
      // end, is joined by straight lines.
      if (f.Curve[i] && i + 2 < f.Points.size() && f.Curve[i + 1] && f.Curve[i + 2]) {
        const TPoint2 a = ToDevice(f.Points[i]), b = ToDevice(f.Points[i + 1]);
        p = ToDevice(f.Points[i + 2]);
        D.CurveTo(a.X, a.Y, b.X, b.Y, p.X, p.Y);
        i += 2;
      } else {
        p = ToDevice(f.Points[i]);
        D.LineTo(p.X, p.Y);
      }
    }
    if (f.Closed) D.Closepath();
  }
}

// The clip and colour are written before Trace, because graphics state may not be written while a
// path is open. Alpha decides only whether to paint at all and is then dropped: 0xFF112233 is
// passed on as 0x332211.
void TEmfPlusPlayer::Fill(const std::vector<TFigure>& AFigures, uint32_t AColor) {
  if ((AColor >> 24) == 0 || AFigures.empty()) return;  // fully transparent
  // Colours are ARGB: the player's are 00BBGGRR.
  fEnum->ApplyClip();
  fEnum->SetFillColor(
      static_cast<int32_t>((AColor & 0xFF) << 16 | (AColor & 0xFF00) | (AColor >> 16 & 0xFF)));
  Trace(AFigures);
  fEnum->Device().Paint(TEmfPaint::Fill);
  fDrew = true;
}

// Does nothing when the slot holds no pen, so callers may pass whatever object a record names.
void TEmfPlusPlayer::Stroke(const std::vector<TFigure>& AFigures, const TObject& APen) {
  if (APen.Kind != 2 || (APen.Color >> 24) == 0 || AFigures.empty()) return;
  const uint32_t c = APen.Color;
  // The pen's width through the transforms (its length along x), one pixel at least.
  const TPoint2 o = ToDevice({0, 0}), e = ToDevice({APen.Width, 0});
  const double width = std::max(1.0, std::hypot(e.X - o.X, e.Y - o.Y));
  fEnum->ApplyClip();
  // The line styles' dashes in pen widths: dash, dot, dash-dot, dash-dot-dot.
  const float points = static_cast<float>(width * std::fabs(fEnum->Device().DevScaleX()));
  static const std::vector<int> kDashes[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  std::vector<int32_t> dash;
  // Lengths follow the final width: a dash style at 2 points gives 6 on and 2 off. They are whole
  // numbers of at least 1, so thin pens get no zero-length dashes, and the cap of 1e6 keeps the
  // rounding within 32 bits. Styles past the table draw solid.
  for (const int d : kDashes[APen.LineStyle < 5 ? APen.LineStyle : 0])
    dash.push_back(std::max(
        1, static_cast<int32_t>(std::lround(std::min(static_cast<float>(d) * points, 1e6f)))));
  // Flat ends unless round or square.
  const TLineCapStyle cap = APen.Cap == 2   ? lcRound_End
                            : APen.Cap == 1 ? lcProjectingSquareEnd
                                            : lcButt_End;
  fEnum->SetPlusPen(static_cast<int32_t>((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF)),
                    points, dash, cap);
  Trace(AFigures);
  fEnum->Device().Paint(TEmfPaint::Stroke);
  fDrew = true;
}

// Finds the one colour of a fill, either from the record itself or from a brush slot. False means
// that the slot is out of range or holds no usable brush, and nothing should be painted. Each call
// that meets a hatch or gradient adds to the count in the notes, so call it once for each drawing
// record.
bool TEmfPlusPlayer::FillColor(uint16_t AFlags, uint32_t ABrush, uint32_t& AColor) {
  if (AFlags & kFlagSolid) {
    AColor = ABrush;
    return true;
  }
  if (ABrush >= fObjects.size() || fObjects[ABrush].Kind != 1) return false;
  if (!fObjects[ABrush].Solid) ++fOneColour;
  AColor = fObjects[ABrush].Color;
  return true;
}

// The low six bits of the flags choose the slot and the next seven bits above the low byte choose
// the kind. The slot is emptied before parsing, so an object cut short does not leave the earlier
// one there to be drawn.
void TEmfPlusPlayer::MakeObject(uint16_t AFlags, const uint8_t* P, size_t N) {
  TObject& o = fObjects[AFlags & 0x3F];
  o = {};
  const int kind = AFlags >> 8 & 0x7F;
  switch (kind) {
    case 1: {  // brush: version, type, then its data
      if (N < 12) return;
      // Set ahead of the type test and taken back to 0 for a brush that yields no colour, which
      // makes FillColor refuse it.
      o.Kind = 1;
      const uint32_t type = U32(P + 4);
      o.Solid = type == 0;
      // A hatch (style, fore and back colours), a path gradient (flags, wrap, centre
      // colour) or a linear gradient (flags, wrap, rectangle, start and end colours)
      // fills in one colour of them, the mean of two; a texture cannot.
      if (type == 0)
        o.Color = U32(P + 8);
      else if (type == 1 && N >= 20)
        o.Color = Mean(U32(P + 12), U32(P + 16));
      else if (type == 3 && N >= 20)
        o.Color = U32(P + 16);
      else if (type == 4 && N >= 40)
        o.Color = Mean(U32(P + 32), U32(P + 36));
      else
        o.Kind = 0;
      break;
    }
    case 2: {  // pen: version, type, flags, unit, width, optional data, then its brush
      if (N < 20) return;
      const uint32_t flags = U32(P + 8);
      o.Kind = 2;
      o.Width = F32(P + 16);
      // The optional data in the order of their flags: transform, start and end caps,
      // join, miter limit, line style, dash cap and offset, ...
      size_t at = 20;
      // Only the cap and line style are used, but the sizes of the other fields are needed to find
      // the brush behind them. With bits 1 and 5 set, the cap is at 20, the line style at 24 and
      // the brush at 28.
      const size_t fixed[] = {24, 4, 4, 4, 4, 4, 4, 4};
      for (int bit = 0; bit < 8; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (at + 4 <= N && bit == 1) o.Cap = U32(P + at);
        if (at + 4 <= N && bit == 5) o.LineStyle = U32(P + at);
        at += fixed[bit];
      }
      // Steps over a field that starts with its own count: three dash lengths of 4 bytes take 4 +
      // 12 = 16 bytes.
      auto counted = [&](uint32_t bit, size_t each) {
        if ((flags & bit) && at + 4 <= N) at += 4 + each * U32(P + at);
      };
      counted(0x100, 4);  // dash lengths
      if (flags & 0x200) at += 4;
      counted(0x400, 4);  // compound line
      counted(0x800, 1);  // custom caps
      counted(0x1000, 1);
      // The pen's brush is laid out like a brush object: version, type, colour. A pen with any
      // other brush than a solid one, or with its brush beyond the data, draws in opaque black.
      if (at + 12 <= N) {
        o.Solid = U32(P + at + 4) == 0;
        o.Color = o.Solid ? U32(P + at + 8) : 0xFF000000u;
      } else {
        o.Color = 0xFF000000u;
      }
      break;
    }
    case 3: {  // path: version, count, flags, points, a type byte each
      if (N < 12) return;
      const uint32_t count = U32(P + 4), flags = U32(P + 8);
      if (flags & (0x1000 | kFlagRelative)) {
        Skipped("paths of run-length or relative points");
        return;
      }
      const bool compressed = (flags & kFlagCompressed) != 0;
      const std::vector<TPoint2> points = Points(P + 12, N - 12, count, compressed);
      // The type bytes follow the points directly, so their place depends on the point size.
      // Points has already shown that the points fit, hence N - types below cannot wrap.
      const size_t types = 12 + points.size() * (compressed ? 4 : 8);
      if (points.size() != count || N - types < count) return;
      o.Kind = 3;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t t = P[types + i];
        // The low four bits give the kind of point: 0 starts a figure, 3 belongs to a curve,
        // others end a line. The first point opens a figure whatever its type, so back() has
        // something to refer to. Types 0, 1, 1, 0x81 make one closed figure of four points.
        if ((t & 0x0F) == 0 || o.Path.empty()) o.Path.emplace_back();
        o.Path.back().Points.push_back(points[i]);
        o.Path.back().Curve.push_back((t & 0x0F) == 3);
        if (t & 0x80) o.Path.back().Closed = true;
      }
      break;
    }
    case 6: {  // font: version, size, unit, style, reserved, length, family
      if (N < 24) return;
      const uint32_t length = U32(P + 20);
      // Compared by halving the bytes left, as doubling the length could overflow.
      if (length > (N - 24) / 2) return;
      o.Kind = 6;
      o.EmSize = F32(P + 4);
      // A size in points or other units: as the page unit would scale it.
      const uint32_t unit = U32(P + 8);
      if (unit == 3) o.EmSize *= fDpiY / 72;
      if (unit == 4) o.EmSize *= fDpiY;
      if (unit == 5) o.EmSize *= fDpiY / 300;
      if (unit == 6) o.EmSize *= fDpiY / 25.4;
      o.Style = U32(P + 12);
      for (uint32_t i = 0; i < length; ++i)
        o.Family.push_back(static_cast<char16_t>(U16(P + 24 + 2 * i)));
      break;
    }
    case 5: MakeImage(o, P, N); break;
    case 7:  // string format: version, flags, language, alignment, line alignment, ...
      if (N < 20) return;
      o.Kind = 7;
      o.Align = U32(P + 12);
      o.LineAlign = U32(P + 16);
      break;
    default: break;  // regions and the rest: drawn by none of the records here
  }
}

// Leaves either Pixels, decoded here, or Picture, the raw bytes of a picture file, which are first
// read when DrawImage adds them to the document. The size, stride and format tests apply to raw
// pixels alone.
void TEmfPlusPlayer::MakeImage(TObject& o, const uint8_t* P, size_t N) {
  // Version, type (1 a bitmap), then width, height, stride, pixel format and kind (0
  // pixels, 1 a picture file).
  if (N < 28 || U32(P + 4) != 1) {
    Skipped("images other than bitmaps");
    return;
  }
  const int32_t w = static_cast<int32_t>(U32(P + 8)), h = static_cast<int32_t>(U32(P + 12));
  const int32_t stride = static_cast<int32_t>(U32(P + 16));
  const uint32_t format = U32(P + 20), kind = U32(P + 24);
  o.Kind = 5;
  if (kind == 1) {
    o.Picture.assign(reinterpret_cast<const char*>(P + 28), N - 28);
    return;
  }
  // 24-bit RGB, 32-bit RGB, ARGB and premultiplied ARGB: blue, green, red (alpha) bytes.
  const int bytes = format == 0x00021808                                                     ? 3
                    : (format == 0x00022009 || format == 0x0026200A || format == 0x000E200B) ? 4
                                                                                             : 0;
  // Every row has to lie within the data, since the loop below reads without further tests. A
  // negative stride fails the comparison with the row's width in bytes, before it is cast to
  // unsigned.
  if (bytes == 0 || w <= 0 || h <= 0 || int64_t{w} * h > kMaxMetafileBitmapPixels ||
      stride < w * bytes || static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) > N - 28) {
    o.Kind = 0;
    Skipped("bitmaps of other pixel formats");
    return;
  }
  auto b = std::make_shared<TMetafileBitmap>();
  b->Width = w;
  b->Height = h;
  const bool alpha = format == 0x0026200A || format == 0x000E200B;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = P + 28 + static_cast<size_t>(stride) * static_cast<size_t>(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* q = row + static_cast<size_t>(bytes) * static_cast<size_t>(x);
      const unsigned a = alpha ? q[3] : 255;
      // Counting down turns the stored blue, green, red into red, green, blue.
      for (int k = 2; k >= 0; --k) {
        // With alpha 128 a stored 64 becomes (64 * 255 + 64) / 128 = 128. The limit of 255 catches
        // a colour larger than its alpha, and a pixel of alpha 0 is left as it is, avoiding a
        // division by zero.
        unsigned c = q[k];
        // Premultiplied colours are taken back out.
        if (format == 0x000E200B && a) c = std::min(255u, (c * 255 + a / 2) / a);
        b->Pixels.push_back(static_cast<char>(c));
      }
      if (alpha) b->Alpha.push_back(static_cast<char>(a));
    }
  }
  // A channel that is opaque throughout is dropped, leaving the bitmap just as one of a format
  // without alpha.
  if (alpha && std::all_of(b->Alpha.begin(), b->Alpha.end(),
                           [](char c) { return static_cast<uint8_t>(c) == 255; }))
    b->Alpha.clear();
  o.Pixels = std::move(b);
}

// Pushes the world transform in step with the device context's state. SaveDC comes first: if it
// throws, nothing has been pushed and the two stacks still match. Nesting stops at 256 levels, and
// false tells the caller that no state was saved.
bool TEmfPlusPlayer::Save() {
  if (fSaved.size() >= 256) return false;
  // The clip with the device context's state, which holds it.
  try {
    fEnum->SaveDC();
  } catch (const Exception&) {
    return false;
  }
  fSaved.push_back(fWorld);
  return true;
}

// All four corners are needed because the world may turn. For the unit square turned by 45
// degrees, the corners (0, 0) and (1, 1) both land on x 0, while the other two give the true width
// of 1.41. The box's second field holds the smallest page y, although it is read elsewhere as Top.
TPdfBox TEmfPlusPlayer::PageBox(TPoint2 A, TPoint2 B) const {
  // The box on the page around the world rectangle's corners.
  TEmfDevice& D = fEnum->Device();
  float left = 1e30f, right = -1e30f, bottom = 1e30f, top = -1e30f;
  for (const TPoint2 corner : {A, B, TPoint2{A.X, B.Y}, TPoint2{B.X, A.Y}}) {
    const TPoint2 d = ToDevice(corner);
    const float x = D.MapXF(static_cast<float>(d.X)), y = D.MapYF(static_cast<float>(d.Y));
    left = std::min(left, x), right = std::max(right, x);
    bottom = std::min(bottom, y), top = std::max(top, y);
  }
  return {left, bottom, right - left, top - bottom};
}

void TEmfPlusPlayer::DrawImage(const TObject& AImage, TPoint2 A, TPoint2 B) {
  if (AImage.Kind != 5) return;
  TEmfDevice& D = fEnum->Device();
  const TPdfBox box = PageBox(A, B);
  if (box.Width <= 0 || box.Height <= 0) return;
  TPdfDocument& doc = *D.Canvas().Doc();
  // An image cannot be written inside a path under construction, nor can the clip, so an open path
  // is ended unpainted first.
  D.EndPath();
  fEnum->ApplyClip();
  if (AImage.Pixels) {
    DrawMetafileBitmap(doc, *AImage.Pixels, box, nullptr);
  } else {
    std::string name;
    try {
      name = AddPicture(doc, AImage.Picture);
    } catch (const EPdfInvalidValue&) {
      Skipped("images of unreadable pictures");
      return;
    }
    D.Canvas().DrawXObject(box.Left, box.Top, box.Width, box.Height, name);
  }
  fDrew = true;
}

// The flags name the font's slot, and the data starts with brush, format, length and layout
// rectangle. FillColor is tested last, so a record refused for its font or length adds nothing to
// the count of one-colour fills.
void TEmfPlusPlayer::DrawString(uint16_t AFlags, const uint8_t* P, size_t N) {
  if (N < 28) return;
  const TObject& font = fObjects[AFlags & 0x3F];
  const uint32_t brush = U32(P), format = U32(P + 4), length = U32(P + 8);
  uint32_t color = 0;
  if (font.Kind != 6 || length == 0 || length > (N - 28) / 2 || !FillColor(AFlags, brush, color))
    return;
  if ((color >> 24) == 0) return;
  std::u16string text;
  for (uint32_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(U16(P + 28 + 2 * i)));
  // The string format's alignments (near, centre, far) place the text in the layout
  // rectangle, across and down; the font's em size in device pixels.
  const TObject* f =
      format < fObjects.size() && fObjects[format].Kind == 7 ? &fObjects[format] : nullptr;
  const uint32_t align = f ? std::min(f->Align, 2u) : 0,
                 lineAlign = f ? std::min(f->LineAlign, 2u) : 0;
  const double left = F32(P + 12), top = F32(P + 16), w = F32(P + 20), h = F32(P + 24);
  // Half the alignment is the share of the rectangle to move by: with left 10, width 100 and
  // centre (1), the point is x 60. A rectangle of no size aligns the text about its corner.
  const TPoint2 at = ToDevice({left + w * align / 2, top + h * lineAlign / 2});
  const TPoint2 o = ToDevice({0, 0}), e = ToDevice({0, font.EmSize});
  // The em is measured along the world's y axis, without offsets, so turning the world does not
  // change it. Text under half a device unit is left out.
  const double em = std::hypot(e.X - o.X, e.Y - o.Y);
  if (em < 0.5) return;
  LOGFONTW lf;
  // A negative height asks for the em size rather than the height of the character cell. The limit
  // comes before the rounding so that the result fits 32 bits.
  lf.lfHeight = -static_cast<int32_t>(std::lround(std::min(em, 1e5)));
  lf.lfWeight = (font.Style & 1) ? 700 : 400;
  lf.lfItalic = (font.Style & 2) ? 1 : 0;
  lf.lfUnderline = (font.Style & 4) ? 1 : 0;
  lf.lfStrikeOut = (font.Style & 8) ? 1 : 0;
  lf.lfFaceName = font.Family;
  fEnum->ApplyClip();
  fEnum->DrawPlusText(lf, static_cast<int32_t>(std::lround(std::clamp(at.X, -1e9, 1e9))),
                      static_cast<int32_t>(std::lround(std::clamp(at.Y, -1e9, 1e9))), text,
                      (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF), align,
                      lineAlign);
  fDrew = true;
}

// Acts on one record, given its data without the 12-byte head. Data too short for its type is
// passed over, and the drawing records check the kind of the objects they name, so an empty slot
// draws nothing.
void TEmfPlusPlayer::Record(uint16_t AType, uint16_t AFlags, const uint8_t* P, size_t N) {
  // Leaves m untouched when the data is too short, so a truncated record keeps the transform in
  // force.
  auto matrix = [P, N](size_t at, TMatrix& m) {
    if (N < at + 24) return false;
    m = {F32(P + at),      F32(P + at + 4),  F32(P + at + 8),
         F32(P + at + 12), F32(P + at + 16), F32(P + at + 20)};
    return true;
  };
  // A ∘ B: first A, then B.
  auto then = [](const TMatrix& a, const TMatrix& b) {
    return TMatrix{a.M11 * b.M11 + a.M12 * b.M21,      a.M11 * b.M12 + a.M12 * b.M22,
                   a.M21 * b.M11 + a.M22 * b.M21,      a.M21 * b.M12 + a.M22 * b.M22,
                   a.Dx * b.M11 + a.Dy * b.M21 + b.Dx, a.Dx * b.M12 + a.Dy * b.M22 + b.Dy};
  };
  // The world transform changed by M: applied after it (flag A) or before it.
  auto modify = [&](const TMatrix& m) {
    // The order matters: with a world that scales by 2, moving by 10 after it maps x to 2x + 10,
    // and before it to 2x + 20.
    fWorld = (AFlags & 0x2000) ? then(fWorld, m) : then(m, fWorld);
  };
  const bool compressed = (AFlags & kFlagCompressed) != 0;
  switch (AType) {
    case kHeader:
      if (N >= 16) {
        // A resolution of 0 would collapse all coordinates in physical units onto one point, so 1
        // is the least.
        fDpiX = std::max(1u, U32(P + 8));
        fDpiY = std::max(1u, U32(P + 12));
      }
      break;
    case kEndOfFile:
    case kGetDC: break;
    case kObject: MakeObject(AFlags, P, N); break;
    case kFillRects: {
      uint32_t color = 0;
      if (N < 8 || !FillColor(AFlags, U32(P), color)) break;
      // The count is limited before it is doubled, so the product cannot overflow.
      Fill(Rectangles(Points(P + 8, N - 8, 2 * std::min(U32(P + 4), 1u << 20), compressed)), color);
      break;
    }
    case kDrawRects:
      if (N < 4) break;
      Stroke(Rectangles(Points(P + 4, N - 4, 2 * std::min(U32(P), 1u << 20), compressed)),
             fObjects[AFlags & 0x3F]);
      break;
    case kFillPolygon:
    case kDrawLines:
    case kDrawBeziers: {
      const bool fill = AType == kFillPolygon;
      // A fill has its brush before the count, a drawing only the count; either way the count is
      // the last word before the points.
      const size_t head = fill ? 8 : 4;
      if (N < head || (AFlags & kFlagRelative)) {
        if (AFlags & kFlagRelative) Skipped("relative points");
        break;
      }
      TFigure f;
      f.Points = Points(P + head, N - head, U32(P + head - 4), compressed);
      f.Curve.assign(f.Points.size(), AType == kDrawBeziers);
      if (!f.Curve.empty()) f.Curve[0] = false;
      // Polygons are closed in any case, lines when the flag asks for it, Beziers never.
      f.Closed = fill || (AType == kDrawLines && (AFlags & 0x2000));
      uint32_t color = 0;
      if (fill && FillColor(AFlags, U32(P), color))
        Fill({f}, color);
      else if (!fill)
        Stroke({f}, fObjects[AFlags & 0x3F]);
      break;
    }
    case kFillEllipse:
    case kDrawEllipse: {
      const bool fill = AType == kFillEllipse;
      const size_t head = fill ? 4 : 0;
      // N - min(N, head) gives 0 rather than wrapping when the data is shorter than the head.
      // Points then returns nothing and the case ends before the brush is read from P.
      const std::vector<TPoint2> box = Points(P + head, N - std::min(N, head), 2, compressed);
      if (box.size() != 2) break;
      const std::vector<TFigure> e = {Ellipse(box[0].X, box[0].Y, box[1].X, box[1].Y)};
      uint32_t color = 0;
      if (fill && FillColor(AFlags, U32(P), color))
        Fill(e, color);
      else if (!fill)
        Stroke(e, fObjects[AFlags & 0x3F]);
      break;
    }
    case kFillPath:
    case kDrawPath: {
      // The flags name the path and the data's first word names the brush or pen, the reverse of
      // the other drawing records, whose flags name the pen.
      const TObject& path = fObjects[AFlags & 0x3F];
      if (N < 4 || path.Kind != 3) break;
      uint32_t color = 0;
      if (AType == kFillPath && FillColor(AFlags, U32(P), color))
        Fill(path.Path, color);
      else if (AType == kDrawPath && U32(P) < fObjects.size())
        Stroke(path.Path, fObjects[U32(P)]);
      break;
    }
    case kDrawString: DrawString(AFlags, P, N); break;
    case kDrawImage:
    case kDrawImagePoints: {
      // Attributes, source unit and rectangle; then the destination: a rectangle, or three
      // points of which the first and the third span it here.
      const size_t head = AType == kDrawImage ? 24 : 28;
      if (N < head) break;
      const std::vector<TPoint2> dest =
          Points(P + head, N - head, AType == kDrawImage ? 2 : 3, compressed);
      const TObject& image = fObjects[AFlags & 0x3F];
      // Two points are a corner and a size. Of three, the second gives the x of the far corner and
      // the third its y.
      if (dest.size() == 2)
        DrawImage(image, dest[0], {dest[0].X + dest[1].X, dest[0].Y + dest[1].Y});
      else if (dest.size() == 3)
        DrawImage(image, dest[0], {dest[1].X, dest[2].Y});
      break;
    }
    case kSave:
    case kBeginContainerNoParams: Save(); break;
    case kBeginContainer: {
      // The new container's transform maps its source rectangle onto its destination.
      if (N < 32 || !Save()) break;
      const double sw = F32(P + 24), sh = F32(P + 28);
      if (sw == 0 || sh == 0) break;
      const double kx = F32(P + 8) / sw, ky = F32(P + 12) / sh;
      // A source from x 10, 25 wide, on a destination from x 100, 50 wide, gives kx = 2 and an
      // offset of 100 - 10 * 2 = 80, so 10 maps to 100 and 35 to 150.
      modify({kx, 0, 0, ky, F32(P) - F32(P + 16) * kx, F32(P + 4) - F32(P + 20) * ky});
      break;
    }
    case kRestore:
    case kEndContainer:
      // A restore with nothing saved here is ignored, which keeps it from taking back a state that
      // the surrounding metafile saved.
      if (!fSaved.empty()) {
        fWorld = fSaved.back();
        fSaved.pop_back();
        fEnum->RestoreDC();
        fEnum->ScaleMatrix(nullptr, 0);
      }
      break;
    case kResetClip: fEnum->SelectClipBoxes(5, {}); break;
    case kSetClipRect: {
      // Replace, intersect, union, exclusive or, exclude: as the region modes copy, and,
      // or, (exclusive or: kept) and difference; an intersection stays one box.
      const std::vector<TPoint2> r = Points(P, N, 2, false);
      // The mode sits in bits 8 to 11 of the flags; values past the table leave the clip as it is.
      const uint32_t mode = AFlags >> 8 & 0xF;
      static constexpr uint32_t kModes[] = {5, 1, 2, 3, 4};
      if (r.size() != 2 || mode >= 5) break;
      const TPdfBox box = PageBox(r[0], {r[0].X + r[1].X, r[0].Y + r[1].Y});
      if (mode == 1)
        fEnum->IntersectClip(box);
      else
        fEnum->SelectClipBoxes(kModes[mode], {box});
      break;
    }
    case kOffsetClip:
      if (N >= 8) {
        // Maps the origin and the offset as boxes of no size. Their difference drops the
        // translations and leaves the move in page coordinates, with the world's scale and turn in
        // it.
        const TPdfBox a = PageBox({0, 0}, {0, 0});
        const TPdfBox b = PageBox({F32(P), F32(P + 4)}, {F32(P), F32(P + 4)});
        fEnum->OffsetClip(b.Left - a.Left, b.Top - a.Top);
      }
      break;
    case kSetClipPath: Skipped("SetClipPath"); break;
    case kSetClipRegion: Skipped("SetClipRegion"); break;
    case kSetWorldTransform: matrix(0, fWorld); break;
    case kResetWorldTransform: fWorld = {}; break;
    case kMultiplyWorldTransform: {
      TMatrix m;
      if (matrix(0, m)) modify(m);
      break;
    }
    case kTranslateWorldTransform:
      if (N >= 8) modify({1, 0, 0, 1, F32(P), F32(P + 4)});
      break;
    case kScaleWorldTransform:
      if (N >= 8) modify({F32(P), 0, 0, F32(P + 4), 0, 0});
      break;
    case kRotateWorldTransform:
      if (N >= 4) {
        const double a = F32(P) * 3.14159265358979323846 / 180;
        // Angles are in degrees, and 90 takes the x axis onto the positive y axis.
        modify({std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0});
      }
      break;
    case kSetPageTransform:
      if (N >= 4) {
        fPageUnit = AFlags & 0xFF;
        fPageScale = F32(P);
      }
      break;
    default:
      // Record types without a name here pass without a note.
      if (const char* name = DrawingName(AType)) Skipped(name);
      break;
  }
}

// ---- the player's side ----

void TPdfEnum::SetPlaysEmfPlus(bool AValue) {
  // Turning it on starts a new player with no objects, saved states or counts. Turning it off
  // discards the counts, so FinishEmfPlus has to come before that.
  if (AValue)
    fEmfPlus = std::make_unique<TEmfPlusPlayer>(*this);
  else
    fEmfPlus.reset();
}

bool TPdfEnum::EmfPlusDrew() const { return fEmfPlus && fEmfPlus->Drew(); }

// Adds the counts gathered so far to the replay's notes. A second call would add them again, as
// nothing is cleared.
void TPdfEnum::FinishEmfPlus() {
  if (!fEmfPlus) return;
  for (std::string& note : fEmfPlus->Notes()) fNotes.push_back(std::move(note));
}

// Writes what differs from the pen state in the content. The width is shared with the metafile's
// own pens through fPenWidth, while the dash and cap have their own record. Call it before the
// path is begun, as it writes graphics state.
void TPdfEnum::SetPlusPen(int32_t AColor, float AWidth, const std::vector<int32_t>& ADash,
                          TLineCapStyle ACap) {
  SetStrokeColor(AColor);
  if (AWidth != fPenWidth) {
    Canvas->SetLineWidth(AWidth);
    fPenWidth = AWidth;
  }
  // The dash and cap when they are not those written last; a metafile pen after it
  // writes its whole state again.
  if (fPenStyle != -2 || ADash != fPlusDash || ACap != fPlusCap) {
    Canvas->SetDash(ADash, 0);
    Canvas->SetLineCap(ACap);
    fPlusDash = ADash;
    fPlusCap = ACap;
  }
  // Marks the dash and cap in the content as written here. Only under this mark are fPlusDash and
  // fPlusCap compared, so a pen set by other means in between makes the next call write both.
  fPenStyle = -2;
}

// Draws by lending the current state the font, colour and alignment and passing TextOut a record
// built in memory. The state is copied first and put back on both ways out, so the metafile's next
// text record finds its own settings.
void TPdfEnum::DrawPlusText(const LOGFONTW& lf, int32_t x, int32_t y, const std::u16string& AText,
                            uint32_t AColor, uint32_t AAlign, uint32_t ALineAlign) {
  TPdfEnumState& s = Current();
  const TPdfEnumState saved = s;
  const TPdfEnumObject font = FontObject(lf);
  s.FontSpec = font.FontSpec;
  s.LogFont = font.LogFont;
  s.TextColor = AColor;
  // Left, centre or right of x; the top, middle or bottom of the line at y.
  static constexpr uint32_t kAcross[] = {0, 6, 2};
  s.TextAlign = kAcross[std::min(AAlign, 2u)] | (ALineAlign >= 2 ? 8u : 0u);
  // The middle is reached by keeping the top alignment and moving y up by half the line: ascent 20
  // and descent 6 move it by 13. The sum is made in 64 bits and limited, as y may be near the end
  // of its range.
  if (ALineAlign == 1)
    y = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{y} -
            (std::abs(int64_t{font.FontSpec.ascent}) + std::abs(int64_t{font.FontSpec.descent})) /
                2,
        INT32_MIN, INT32_MAX));
  s.BkMode = 1;  // transparent
  // An extended text-out record of the text, drawn as the records' own.
  std::string bytes(76, '\0');
  auto put = [&bytes](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The head is 76 bytes: the reference point at 36 and 40, the number of characters at 44 and the
  // offset of the text at 48, which follows the head directly. Fields not set stay 0.
  put(0, EMR_EXTTEXTOUTW);
  put(24, 1);  // the compatible graphics mode
  put(36, static_cast<uint32_t>(x));
  put(40, static_cast<uint32_t>(y));
  put(44, static_cast<uint32_t>(AText.size()));
  put(48, 76);
  for (const char16_t c : AText) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Pads to a multiple of four before the size is written, so that the size counts the padding:
  // three characters make 76 + 6 = 82 bytes, padded to 84.
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  put(4, static_cast<uint32_t>(bytes.size()));
  // The record points into bytes, which therefore must not grow or go away until TextOut returns.
  const TEmfRecord record{EMR_EXTTEXTOUTW, static_cast<uint32_t>(bytes.size()),
                          reinterpret_cast<const uint8_t*>(bytes.data()), 0, 0};
  try {
    TextOut(record);
  } catch (...) {
    s = saved;
    throw;
  }
  s = saved;
}

}  // namespace quillet
