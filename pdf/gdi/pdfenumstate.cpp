// The metafile player's device-context state: the header's reset, the mapping (modes,
// window and viewport, world transform), the drawing modes and colours, and the stack of
// saved states.
#include <algorithm>
#include <cmath>
#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// a * k, held in range: extents come from the file.
int32_t Times(int32_t a, int32_t k) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} * k, INT32_MIN, INT32_MAX));
}

TEmfXForm Multiply(const TEmfXForm& A, const TEmfXForm& B) {
  TEmfXForm r;
  r.eM11 = A.eM11 * B.eM11 + A.eM12 * B.eM21;
  r.eM12 = A.eM11 * B.eM12 + A.eM12 * B.eM22;
  r.eM21 = A.eM21 * B.eM11 + A.eM22 * B.eM21;
  r.eM22 = A.eM21 * B.eM12 + A.eM22 * B.eM22;
  r.eDx = A.eDx * B.eM11 + A.eDy * B.eM21 + B.eDx;
  r.eDy = A.eDx * B.eM12 + A.eDy * B.eM22 + B.eDy;
  return r;
}

// The colour rule of the text and background colour records.
uint32_t RecordColor(uint32_t c) { return c == 0x1FFFFFFF ? 0 : c; }

// The miter limit is a float in the files GDI writes and an integer in the published
// layout; a value that reads as a tiny float is taken as the integer.
float MiterLimit(const TEmfRecord& R) {
  const uint32_t bits = R.U32(8);
  if (bits != 0 && bits < 0x00800000u) return static_cast<float>(bits);
  return R.F32(8);
}

}  // namespace

void TPdfEnum::EmrHeader(const TEmfRecord& R) {
  TPdfEnumState* s = &Current();
  obj.assign(R.U16(56), TPdfEnumObject{});
  fBounds = R.Rect(8);
  SetReferenceDevice(ReadEmfHeader(R));
  s->WinOrg = s->ViewOrg = {};
  // A memory context's modes: text mapping, alternate fill, black-on-white stretching.
  s->MapMode = 1;
  s->PolyFillMode = 1;
  s->StretchBltMode = 1;
  s->ArcDirection = 1;
  fInitTransformMatrix = TEmfXForm{};
  const TEmfXForm identity;
  ScaleMatrix(&identity, 4);
  InitMetaRgn(R.Rect(8));
}

void TPdfEnum::EmrSetWindowExtEx(const TEmfRecord& R) { SetExtent(false, {R.I32(8), R.I32(12)}); }

void TPdfEnum::EmrSetWindowOrgEx(const TEmfRecord& R) {
  Current().WinOrg = R.Point(8);
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::EmrSetViewportExtEx(const TEmfRecord& R) { SetExtent(true, {R.I32(8), R.I32(12)}); }

void TPdfEnum::EmrSetViewportOrgEx(const TEmfRecord& R) {
  Current().ViewOrg = R.Point(8);
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::EmrScaleExtEx(const TEmfRecord& R) {
  // Each extent times its numerator over its denominator.
  const bool viewport = R.Type == EMR_SCALEVIEWPORTEXTEX;
  const TPdfEnumState& s = Current();
  const TSize e = viewport ? s.ViewSize : s.WinSize;
  const int32_t xd = R.I32(12), yd = R.I32(20);
  if (xd == 0 || yd == 0) return;
  SetExtent(viewport, {static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.cx} * R.I32(8) / xd,
                                                                INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.cy} * R.I32(16) / yd,
                                                                INT32_MIN, INT32_MAX))});
}

void TPdfEnum::EmrSetMapMode(const TEmfRecord& R) { SetMapMode(R.I32(8)); }
void TPdfEnum::EmrSetBkMode(const TEmfRecord& R) { Current().BkMode = R.U32(8); }
void TPdfEnum::EmrSetRop2(const TEmfRecord& R) { SetRop2(R.I32(8)); }
void TPdfEnum::EmrSetPolyFillMode(const TEmfRecord& R) { Current().PolyFillMode = R.I32(8); }
void TPdfEnum::EmrSetStretchBltMode(const TEmfRecord& R) { Current().StretchBltMode = R.I32(8); }
void TPdfEnum::EmrSetTextAlign(const TEmfRecord& R) { Current().TextAlign = R.U32(8); }
void TPdfEnum::EmrSetTextColor(const TEmfRecord& R) { Current().TextColor = RecordColor(R.U32(8)); }
void TPdfEnum::EmrSetBkColor(const TEmfRecord& R) { Current().BkColor = RecordColor(R.U32(8)); }
void TPdfEnum::EmrSetArcDirection(const TEmfRecord& R) { Current().ArcDirection = R.I32(8); }

void TPdfEnum::EmrSetMiterLimit(const TEmfRecord& R) {
  if (const float limit = MiterLimit(R); limit > 0.1f) Canvas->SetMiterLimit(limit);
}

void TPdfEnum::EmrSaveDC(const TEmfRecord&) { SaveDC(); }

void TPdfEnum::EmrRestoreDC(const TEmfRecord&) {
  RestoreDC();
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::EmrSetWorldTransform(const TEmfRecord& R) {
  const TEmfXForm x = R.XForm(8);
  ScaleMatrix(&x, 4);
}

void TPdfEnum::EmrModifyWorldTransform(const TEmfRecord& R) {
  const TEmfXForm x = R.XForm(8);
  ScaleMatrix(&x, R.U32(32));
}

void TPdfEnum::EmrSetLayout(const TEmfRecord& R) {
  // LAYOUT_RTL: x runs from the right edge of the picture leftwards.
  Current().RightToLeft = (R.U32(8) & 1) != 0;
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::EmrSetBrushOrgEx(const TEmfRecord& R) { Current().BrushOrg = R.Point(8); }

void TPdfEnum::SetReferenceDevice(const TEmfHeaderInfo& AHeader) {
  fRefDevice = AHeader.Device;
  fRefMicrons = AHeader.Micrometers;
  if (fRefMicrons.cx <= 0 || fRefMicrons.cy <= 0)
    fRefMicrons = {Times(AHeader.Millimeters.cx, 1000), Times(AHeader.Millimeters.cy, 1000)};
}

void TPdfEnum::SetMapMode(int32_t AMode) {
  TPdfEnumState& s = Current();
  s.MapMode = AMode;
  if (AMode == MM_TEXT) {
    s.WinSize = s.ViewSize = {1, 1};
  } else if (AMode >= MM_LOMETRIC && AMode <= MM_ISOTROPIC && fRefDevice.cx > 0 &&
             fRefDevice.cy > 0 && fRefMicrons.cx > 0 && fRefMicrons.cy > 0) {
    // As the low metric mode: the device's size in 0.1 mm over its size in pixels.
    s.WinSize = {std::max(1, fRefMicrons.cx / 100), std::max(1, fRefMicrons.cy / 100)};
    s.ViewSize = {fRefDevice.cx, -fRefDevice.cy};
  }
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::SetExtent(bool AViewport, TSize AExtent) {
  TPdfEnumState& s = Current();
  if (s.MapMode != MM_ISOTROPIC && s.MapMode != MM_ANISOTROPIC) return;
  if (AExtent.cx == 0 || AExtent.cy == 0) return;
  (AViewport ? s.ViewSize : s.WinSize) = AExtent;
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::SetRop2(int32_t AMode) {
  // Copy, not-copy, no-op, black and white have their own colours (or none); the others
  // mix with what is below, which a PDF cannot: drawn as copy.
  constexpr int32_t kKnown[] = {1, 4, 11, 13, 16};
  const bool known = std::find(std::begin(kKnown), std::end(kKnown), AMode) != std::end(kKnown);
  Current().Rop2 = known ? AMode : 13;
  if (!known && AMode >= 1 && AMode <= 16 && !(fRopsTold & (1u << AMode))) {
    fRopsTold |= 1u << AMode;
    fNotes.push_back("raster operation " + std::to_string(AMode) + " drawn as copy");
  }
}

void TPdfEnum::SaveDC() {
  if (nDC >= kMaxStates - 1)
    throw EAssertionFailed("SaveDC: more than " + std::to_string(kMaxStates - 1) +
                           " nested saved states");
  DC[nDC + 1] = DC[nDC];
  ++nDC;
}

void TPdfEnum::RestoreDC() {
  if (nDC <= 0) throw EAssertionFailed("RestoreDC: no saved state to restore");
  --nDC;
}

void TPdfEnum::ScaleMatrix(const TEmfXForm* Custom, uint32_t iMode) {
  if (fInLined) EndInLined();
  TPdfEnumState& s = Current();
  TSize view = s.ViewSize, win = s.WinSize;
  // The reference device: its size in pixels and in micrometres.
  TSize dev = fRefDevice, um = fRefMicrons;
  if (dev.cx <= 0 || dev.cy <= 0 || um.cx <= 0 || um.cy <= 0) {
    const TPoint P = Canvas->Doc()->PrinterPxPerInch();
    dev = {std::max(P.x, 1), std::max(P.y, 1)};
    um = {25400, 25400};
  }
  // The fixed modes: logical units of a length, y upwards, whatever the extents say.
  auto fixed = [&](double perMicron) {
    view = {dev.cx, -dev.cy};
    win = {std::max(1, static_cast<int32_t>(std::lround(um.cx * perMicron))),
           std::max(1, static_cast<int32_t>(std::lround(um.cy * perMicron)))};
  };
  switch (s.MapMode) {
    case MM_TEXT:
      view = {1, 1};
      win = {1, 1};
      break;
    case MM_LOMETRIC: fixed(1 / 100.0); break;
    case MM_HIMETRIC: fixed(1 / 10.0); break;
    case MM_LOENGLISH: fixed(1 / 254.0); break;
    case MM_HIENGLISH: fixed(1 / 25.4); break;
    case MM_TWIPS: fixed(1440 / 25400.0); break;
    case MM_ISOTROPIC: {
      if (win.cx == 0 || win.cy == 0) break;
      // Equal units both ways: the viewport shrinks along the axis that would stretch more.
      const double rx =
          std::fabs(static_cast<double>(view.cx) * um.cx / (static_cast<double>(dev.cx) * win.cx));
      const double ry =
          std::fabs(static_cast<double>(view.cy) * um.cy / (static_cast<double>(dev.cy) * win.cy));
      auto shrink = [](int32_t& v, double f) {
        const int32_t old = v;
        const double t = std::round(static_cast<double>(v) * f);
        v = std::isfinite(t) ? static_cast<int32_t>(std::clamp(t, -2e9, 2e9)) : old;
        if (v == 0) v = old < 0 ? -1 : 1;
      };
      if (rx > ry)
        shrink(view.cx, ry / rx);
      else if (ry > rx)
        shrink(view.cy, rx / ry);
      break;
    }
    default: break;
  }
  fDevice->SetWindow(s.WinOrg, win);
  fDevice->SetViewport(s.ViewOrg, view);
  fDevice->SetFactors(
      win.cx ? std::fabs(static_cast<float>(view.cx) / static_cast<float>(win.cx)) : 1.0f,
      win.cy ? std::fabs(static_cast<float>(view.cy) / static_cast<float>(win.cy)) : 1.0f);
  if (Custom) {
    switch (iMode) {
      case 1: s.WorldTransform = TEmfXForm{}; break;
      case 2: s.WorldTransform = Multiply(*Custom, s.WorldTransform); break;
      case 3: s.WorldTransform = Multiply(s.WorldTransform, *Custom); break;
      case 4: s.WorldTransform = *Custom; break;
      default: break;
    }
  }
  fDevice->SetWorld(s.WorldTransform);
  // A right-to-left layout mirrors the picture about the middle of its bounds.
  fDevice->SetMirror(s.RightToLeft,
                     fDevice->DeviceX((static_cast<double>(fBounds.left) + fBounds.right + 1) / 2));
}

}  // namespace quillet
