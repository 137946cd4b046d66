// The metafile player's pictures: the block transfers and device-independent bitmaps
// of the records (through the picture drawer), and gradient fills.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "pdf/gdi/pdfgdiimage_private.h"
#include "platform/base/syscolors.h"

namespace quillet {

using emfplay::Normalized;

namespace {

// An alpha-blended bitmap's opacity: its own alpha (premultiplied into its colours, which
// are taken back out) times the record's constant alpha; fully opaque keeps no alpha.
void Blend(TMetafileBitmap& B, uint32_t AConstant) {
  if (B.Monochrome) return;
  const size_t pixels = static_cast<size_t>(B.Width) * static_cast<size_t>(B.Height);
  if (B.Alpha.empty()) {
    if (AConstant == 255) return;
    B.Alpha.assign(pixels, static_cast<char>(AConstant));
    return;
  }
  bool opaque = true;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t a = static_cast<uint8_t>(B.Alpha[i]);
    for (size_t k = 3 * i; k < 3 * i + 3; ++k) {
      const uint32_t c = static_cast<uint8_t>(B.Pixels[k]);
      B.Pixels[k] = static_cast<char>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    }
    const uint32_t blended = (a * AConstant + 127) / 255;
    B.Alpha[i] = static_cast<char>(blended);
    opaque = opaque && blended == 255;
  }
  if (opaque) B.Alpha.clear();
}

}  // namespace

namespace {

// The destination rectangle of a bitmap record, held in range.
TRect Destination(int32_t x, int32_t y, int32_t w, int32_t h) {
  return Normalized(
      {x, y, static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + w, INT32_MIN, INT32_MAX)),
       static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + h, INT32_MIN, INT32_MAX))});
}

}  // namespace

TPdfBox TPdfEnum::DestinationBox(const TRect& ADest) {
  // A bitmap covers its whole destination, right and bottom edges included.
  TEmfDevice& D = Device();
  const float left = D.MapX(ADest.left), right = D.MapX(ADest.right);
  const float top = D.MapY(ADest.top), bottom = D.MapY(ADest.bottom);
  return {std::min(left, right), std::min(top, bottom), std::fabs(right - left),
          std::fabs(bottom - top)};
}

void TPdfEnum::TellRop(uint32_t ARop) {
  if (std::find(fBitmapRopsTold.begin(), fBitmapRopsTold.end(), ARop) != fBitmapRopsTold.end())
    return;
  fBitmapRopsTold.push_back(ARop);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", ARop);
  Notes().push_back(std::string("raster operation ") + hex + " of a bitmap drawn as copy");
}

void TPdfEnum::EmrBitBlt(const TEmfRecord& R) {
  const int32_t xd = R.I32(24), yd = R.I32(28), wd = R.I32(32), hd = R.I32(36);
  const uint32_t rop = R.U32(40);
  if (R.U32(84) == 0 || R.U32(92) == 0) {
    // No bitmap: a pattern copy paints the destination with the brush, blackness and
    // whiteness with their colours.
    if (rop == PATCOPY)
      FillRectangle(Destination(xd, yd, wd, hd), true);
    else if (rop == BLACKNESS || rop == WHITENESS)
      FillBox(DestinationBox(Destination(xd, yd, wd, hd)), true,
              rop == BLACKNESS ? 0x000000 : 0xFFFFFF);
    return;
  }
  // The two halves of a masked copy: AND-ing leaves what is under the white pixels, OR-ing
  // what is under the black ones; drawn as a copy of the other pixels.
  int32_t transparent = -1;
  if (rop == SRCAND)
    transparent = 0xFFFFFF;
  else if (rop == SRCPAINT)
    transparent = 0x000000;
  else if (rop != SRCCOPY)
    TellRop(rop);
  const TEmfXForm x = R.XForm(52);
  const bool stretch = R.Type == EMR_STRETCHBLT;
  DrawBitmap(R, R.I32(44), R.I32(48), stretch ? R.I32(100) : wd, stretch ? R.I32(104) : hd, xd, yd,
             wd, hd, 84, &x, transparent);
}

void TPdfEnum::EmrMaskBlt(const TEmfRecord& R) {
  if (R.U32(84) == 0 || R.U32(92) == 0) return;
  const int32_t wd = R.I32(32), hd = R.I32(36);
  if (wd <= 0 || hd <= 0) return;
  // The mask's 1 pixels take the source (the foreground operation, a copy as files write
  // it); its 0 pixels keep what is there.
  TMetafileBitmap mask;
  if (R.U32(112) != 0 && R.U32(120) != 0) {
    const std::string bmi = std::string(R.Bytes(R.U32(112), R.U32(116)));
    mask = DecodeDib(bmi, R.Bytes(R.U32(120), R.U32(124)), R.I32(100), R.I32(104), wd, hd, wd, hd);
  }
  const TEmfXForm x = R.XForm(52);
  DrawBitmap(R, R.I32(44), R.I32(48), wd, hd, R.I32(24), R.I32(28), wd, hd, 84, &x, -1, -1,
             mask.Monochrome ? &mask : nullptr);
}

void TPdfEnum::EmrStretchDIBits(const TEmfRecord& R) {
  if (R.U32(48) == 0 || R.U32(56) == 0) return;
  DrawBitmap(R, R.I32(32), R.I32(36), R.I32(40), R.I32(44), R.I32(24), R.I32(28), R.I32(72),
             R.I32(76), 48, nullptr, -1);
}

void TPdfEnum::EmrSetDIBitsToDevice(const TEmfRecord& R) {
  if (R.U32(48) == 0 || R.U32(56) == 0) return;
  // The source rectangle at its own size, at the destination point.
  const int32_t w = R.I32(40), h = R.I32(44);
  DrawBitmap(R, R.I32(32), R.I32(36), w, h, R.I32(24), R.I32(28), w, h, 48, nullptr, -1);
}

void TPdfEnum::EmrTransparentBlt(const TEmfRecord& R) {
  if (R.U32(84) == 0 || R.U32(92) == 0) return;
  const TEmfXForm x = R.XForm(52);
  DrawBitmap(R, R.I32(44), R.I32(48), R.I32(100), R.I32(104), R.I32(24), R.I32(28), R.I32(32),
             R.I32(36), 84, &x, R.I32(40));
}

void TPdfEnum::EmrGradientFill(const TEmfRecord& R) { GradientFill(R); }

void TPdfEnum::EmrAlphaBlend(const TEmfRecord& R) {
  if (R.U32(84) == 0 || R.U32(92) == 0) return;
  const TEmfXForm x = R.XForm(52);
  // The blend function: operation, flags, constant alpha, alpha format.
  DrawBitmap(R, R.I32(44), R.I32(48), R.I32(100), R.I32(104), R.I32(24), R.I32(28), R.I32(32),
             R.I32(36), 84, &x, -1, R.U32(40) & 0x01FF0000u);
}

void TPdfEnum::GradientFill(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  const uint32_t vertices = R.U32(24), shapes = R.U32(28), mode = R.U32(32);
  if (vertices == 0 || mode > 2) return;
  auto vertex = [&R](uint32_t i) { return R.Point(36 + 16 * static_cast<size_t>(i)); };
  const size_t list = 36 + static_cast<size_t>(vertices) * 16;
  D.EndPath();
  for (uint32_t k = 0; k < shapes; ++k) {
    if (mode == 2) {
      const size_t at = list + 12 * static_cast<size_t>(k);
      const uint32_t i0 = R.U32(at), i1 = R.U32(at + 4), i2 = R.U32(at + 8);
      // Flat, in the first vertex's colour (the high bytes of its 16-bit channels).
      const size_t v = 36 + 16 * static_cast<size_t>(i0);
      SetFillColor(static_cast<int32_t>((R.U16(v + 8) >> 8) | (R.U16(v + 10) >> 8) << 8 |
                                        (R.U16(v + 12) >> 8) << 16));
      const TPoint a = vertex(i0), b = vertex(i1), d = vertex(i2);
      D.MoveToMapped(a.x, a.y);
      D.LineToMapped(b.x, b.y);
      D.LineToMapped(d.x, d.y);
      D.LineToMapped(a.x, a.y);
    } else {
      const size_t at = list + 8 * static_cast<size_t>(k);
      const TPoint ul = vertex(R.U32(at)), lr = vertex(R.U32(at + 4));
      D.MoveToMapped(ul.x, ul.y);
      D.LineToMapped(ul.x, lr.y);
      D.LineToMapped(lr.x, lr.y);
      D.LineToMapped(lr.x, ul.y);
    }
    D.Closepath();
    D.Paint(TEmfPaint::Fill);
  }
}

void TPdfEnum::DrawBitmap(const TEmfRecord& R, int32_t xs, int32_t ys, int32_t ws, int32_t hs,
                          int32_t xd, int32_t yd, int32_t wd, int32_t hd, size_t offBmiAt,
                          const TEmfXForm* xSrcTransform, int32_t transparent, int64_t ABlend,
                          const TMetafileBitmap* AMask) {
  const TEmfXForm t = xSrcTransform ? *xSrcTransform : TEmfXForm{};
  const std::string_view bits = R.Bytes(R.U32(offBmiAt + 8), R.U32(offBmiAt + 12));
  // The colour table's usage follows the bits' fields in the device-independent record and
  // precedes the header's offset in the block transfers.
  const bool dibits = R.Type == EMR_STRETCHDIBITS || R.Type == EMR_SETDIBITSTODEVICE;
  const uint32_t usage = R.U32(dibits ? offBmiAt + 16 : offBmiAt - 4);
  std::string bmi = PaletteColors(R.Bytes(R.U32(offBmiAt), R.U32(offBmiAt + 4)), usage);
  // Stretch DIB bits under a flipping world transform draws the bitmap upside down.
  if (R.Type == EMR_STRETCHDIBITS && Current().WorldTransform.eM22 < 0 && bmi.size() >= 12) {
    const uint32_t h = static_cast<uint32_t>(-static_cast<int64_t>(R.I32(R.U32(offBmiAt) + 8)));
    for (int i = 0; i < 4; ++i) bmi[8 + i] = static_cast<char>(h >> (8 * i));
  }
  auto trunc = [](double v) {
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
  };
  const double sx = std::isfinite(t.eM11) ? t.eM11 : 1, sy = std::isfinite(t.eM22) ? t.eM22 : 1;
  const double ox = std::isfinite(t.eDx) ? t.eDx : 0, oy = std::isfinite(t.eDy) ? t.eDy : 0;
  const bool perPixel = ABlend >= 0 && (ABlend & 0x01000000) != 0;
  TMetafileBitmap bitmap = DecodeDib(bmi, bits, trunc(xs + ox), trunc(ys + oy), trunc(ws * sx),
                                     trunc(hs * sy), ws, hs, perPixel);
  if (ABlend >= 0) Blend(bitmap, static_cast<uint32_t>(ABlend >> 16 & 0xFF));
  if (AMask && !bitmap.Monochrome && AMask->Width == bitmap.Width &&
      AMask->Height == bitmap.Height) {
    bitmap.Alpha.resize(static_cast<size_t>(bitmap.Width) * static_cast<size_t>(bitmap.Height));
    for (int32_t y = 0, i = 0; y < bitmap.Height; ++y)
      for (int32_t xm = 0; xm < bitmap.Width; ++xm, ++i) {
        const auto byte = static_cast<uint8_t>(
            AMask
                ->Pixels[AMask->RowBytes() * static_cast<size_t>(y) + static_cast<size_t>(xm) / 8]);
        bitmap.Alpha[static_cast<size_t>(i)] = ((byte >> (7 - xm % 8)) & 1) ? '\xFF' : '\0';
      }
  }
  if (transparent != -1) {
    bitmap.TransparentColor =
        transparent < 0 ? static_cast<int32_t>(GetSysColor(transparent & 0xFF)) : transparent;
  }
  const TPdfBox box = DestinationBox(Destination(xd, yd, wd, hd));
  const TPdfBox clip = GetClipRect();
  TPdfDocument& doc = *Canvas->Doc();
  if (clip.Width > 0 && clip.Height > 0)
    DrawMetafileBitmap(doc, bitmap, box, &clip);
  else
    DrawMetafileBitmap(doc, bitmap, box, nullptr);
}

}  // namespace quillet
