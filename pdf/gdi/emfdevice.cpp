/*
 * Turns drawing calls in logical units into path calls on the PDF canvas. A coordinate goes
 * through the window-to-viewport ratio, then the world transform, then the device scale and page
 * offset, with y measured down from the page's top. The setters only store these values, and each
 * point is mapped when it is drawn, so a later change leaves earlier segments where they are.
 * Drawing methods mark a path as open, and Paint or EndPath must follow to use it up or drop it.
 */
#include "pdf/gdi/emfdevice_private.h"

#include <algorithm>
#include <cmath>

#include "pdf/canvas/pdfarc_private.h"
#include "pdf/canvas/pdfpage.h"

namespace quillet {

// The scale turns device units into page units. The offsets are added after scaling, so they are
// in page units already, and a positive AOffsetY moves the output down the page.
void TEmfDevice::SetDeviceScale(float AScaleX, float AScaleY, float AOffsetX, float AOffsetY) {
  fDevScaleX = AScaleX;
  fDevScaleY = AScaleY;
  fOffsetX = AOffsetX;
  fOffsetY = AOffsetY;
}

// Both parts of the extent are divisors in WinToViewX and WinToViewY, so they must be nonzero
// before a point is mapped.
void TEmfDevice::SetWindow(TPoint AOrg, TSize AExt) {
  fWinOrg = AOrg;
  fWinSize = AExt;
}

void TEmfDevice::SetViewport(TPoint AOrg, TSize AExt) {
  fViewOrg = AOrg;
  fViewSize = AExt;
}

void TEmfDevice::SetFactors(float AFactorX, float AFactorY) {
  fFactorX = AFactorX;
  fFactorY = AFactorY;
}

void TEmfDevice::SetWorld(const TEmfXForm& AWorld) { fWorld = AWorld; }

// Ends the previous path first, so its unpainted segments cannot join the new one.
void TEmfDevice::NewPath() {
  EndPath();
  fInPath = true;
}

// Does nothing without an open path. Painting uses up the canvas path, so a second call in a row
// writes nothing; fInPath keeps its value until EndPath.
void TEmfDevice::Paint(TEmfPaint AHow) {
  if (!fPathOpen) return;
  switch (AHow) {
    case TEmfPaint::Stroke: fCanvas->Stroke(); break;
    case TEmfPaint::Fill: fCanvas->Fill(); break;
    case TEmfPaint::EoFill: fCanvas->EoFill(); break;
    case TEmfPaint::FillStroke: fCanvas->FillStroke(); break;
    case TEmfPaint::EoFillStroke: fCanvas->EofillStroke(); break;
  }
  fPathOpen = false;
}

void TEmfDevice::EndPath() {
  // Segments already sent have to be discarded on the canvas too, or the next painting call would
  // draw them.
  if (fPathOpen) fCanvas->NewPath();
  fPathOpen = false;
  fInPath = false;
}

// Takes page coordinates as they are; no mapping is applied here or in Ellipse.
void TEmfDevice::Rectangle(float x, float y, float width, float height) {
  fCanvas->Rectangle(x, y, width, height);
  fPathOpen = true;
}

void TEmfDevice::Ellipse(float x, float y, float width, float height) {
  fCanvas->Ellipse(x, y, width, height);
  fPathOpen = true;
}

void TEmfDevice::Closepath() {
  // The path stays open after closing, since it still has to be painted or dropped.
  if (fPathOpen) fCanvas->Closepath();
}

// With window origin 0 and extent 1000, viewport origin 10 and extent 500, x = 200 gives 200 * 500
// / 1000 + 10 = 110. The double argument keeps fractions and avoids integer overflow in the
// product.
float TEmfDevice::WinToViewX(double x) const {
  return static_cast<float>((x - fWinOrg.x) * fViewSize.cx / fWinSize.cx + fViewOrg.x);
}

float TEmfDevice::WinToViewY(double y) const {
  return static_cast<float>((y - fWinOrg.y) * fViewSize.cy / fWinSize.cy + fViewOrg.y);
}

// Uses x alone, leaving out eM21, so it is exact only for a world transform without shear or
// rotation; MapPoint handles the others.
float TEmfDevice::MapXD(double x) const {
  return Mirror(fOffsetX + (fWorld.eDx + WinToViewX(x) * fWorld.eM11) * fDevScaleX);
}

float TEmfDevice::MapYD(double y) const {
  // The device y axis runs downwards, PDF's upwards.
  return static_cast<float>(fCanvas->Page()->PageHeight()) - fOffsetY -
         (fWorld.eDy + WinToViewY(y) * fWorld.eM22) * fDevScaleY;
}

// Under shear or rotation each page coordinate depends on both inputs. With eM11 = eM22 = 0, eM12
// = 1 and eM21 = -1, viewport point (10, 20) becomes (-20, 10) before translation and device
// scaling.
TEmfPagePoint TEmfDevice::MapPoint(double x, double y) const {
  if (!Sheared()) return {MapXD(x), MapYD(y)};
  const double vx = WinToViewX(x), vy = WinToViewY(y);
  return {Mirror(static_cast<float>(fOffsetX + (fWorld.eDx + vx * fWorld.eM11 + vy * fWorld.eM21) *
                                                   fDevScaleX)),
          static_cast<float>(static_cast<float>(fCanvas->Page()->PageHeight()) - fOffsetY -
                             (fWorld.eDy + vx * fWorld.eM12 + vy * fWorld.eM22) * fDevScaleY)};
}

void TEmfDevice::MoveTo(double x, double y) {
  if (!Sheared()) {
    fCanvas->MoveTo(MapXD(x), MapYD(y));
  } else {
    const TEmfPagePoint p = MapPoint(x, y);
    fCanvas->MoveTo(p.X, p.Y);
  }
  fPathOpen = true;
}

void TEmfDevice::LineTo(double x, double y) {
  if (!Sheared()) {
    fCanvas->LineTo(MapXD(x), MapYD(y));
  } else {
    const TEmfPagePoint p = MapPoint(x, y);
    fCanvas->LineTo(p.X, p.Y);
  }
  fPathOpen = true;
}

// Mapping the three control points is enough, because an affine transform of a Bézier curve is the
// curve of its transformed points.
void TEmfDevice::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!Sheared()) {
    fCanvas->CurveToC(MapXD(x1), MapYD(y1), MapXD(x2), MapYD(y2), MapXD(x3), MapYD(y3));
  } else {
    const TEmfPagePoint a = MapPoint(x1, y1), b = MapPoint(x2, y2), c = MapPoint(x3, y3);
    fCanvas->CurveToC(a.X, a.Y, b.X, b.Y, c.X, c.Y);
  }
  fPathOpen = true;
}

void TEmfDevice::MoveToMapped(int32_t x, int32_t y) { MoveTo(x, y); }

void TEmfDevice::LineToMapped(int32_t x, int32_t y) { LineTo(x, y); }

void TEmfDevice::MoveToMappedF(float x, float y) { MoveTo(x, y); }

void TEmfDevice::LineToMappedF(float x, float y) { LineTo(x, y); }

void TEmfDevice::CurveToMapped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                               int32_t y3) {
  CurveTo(x1, y1, x2, y2, x3, y3);
}

void TEmfDevice::RoundRectMapped(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 int32_t cx, int32_t cy) {
  // The corner height is negated: after the y flip top lies above bottom.
  fCanvas->RoundRect(MapX(left), MapY(top), MapX(right), MapY(bottom),
                     static_cast<float>(cx) * fDevScaleX * fWorld.eM11,
                     -static_cast<float>(cy) * fDevScaleY * fWorld.eM22);
  fPathOpen = true;
}

void TEmfDevice::ArcMapped(int32_t centerX, int32_t centerY, int32_t width, int32_t height,
                           int32_t startX, int32_t startY, int32_t endX, int32_t endY,
                           bool clockwise, int32_t kind, TPoint& position) {
  teaDrawArray steps;
  // When no steps can be made, nothing is drawn and position keeps the caller's value.
  if (!ArcDrawSteps(centerX, centerY, width, height, startX, startY, endX, endY, clockwise, kind,
                    steps))
    return;
  for (const teaDrawtype& s : steps) {
    switch (s.res) {
      case caMoveto: MoveTo(s.pts[0].X, s.pts[0].Y); break;
      case caLine: LineTo(s.pts[0].X, s.pts[0].Y); break;
      case caCurve:
        CurveTo(s.pts[0].X, s.pts[0].Y, s.pts[1].X, s.pts[1].Y, s.pts[2].X, s.pts[2].Y);
        break;
      case caPosition:
        // The new position stays in logical units, unlike the drawn points, and is rounded to the
        // nearest integer with halves away from zero: 2.5 gives 3.
        position = {static_cast<int32_t>(std::lround(s.pts[0].X)),
                    static_cast<int32_t>(std::lround(s.pts[0].Y))};
        break;
    }
  }
}

// With page height 842, unit scales and no offsets, top 0 and bottom 100 give Top 842 and Bottom
// 743. Top is thus the larger value unless normalize is set or an axis is flipped.
TPdfRect TEmfDevice::MapRect(const TRect& rect, bool normalize) const {
  TPdfRect r;
  // Device right and bottom edges are exclusive (computed wide: any int32 edge is valid).
  r.Left = MapXD(rect.left);
  r.Right = MapXD(static_cast<double>(rect.right) - 1);
  r.Top = MapYD(rect.top);
  r.Bottom = MapYD(static_cast<double>(rect.bottom) - 1);
  if (normalize) TPdfCanvas::NormalizeRect(r);
  return r;
}

// The rectangle is already in device units, so window, viewport and world are skipped. Unlike
// MapRect it keeps the full right and bottom edges, giving the whole width and height.
TPdfBox TEmfDevice::MapDeviceBox(const TRect& rect) const {
  const double h = fCanvas->Page()->PageHeight();
  const double x0 =
      Mirror(static_cast<float>(fOffsetX + static_cast<double>(rect.left) * fDevScaleX));
  const double x1 =
      Mirror(static_cast<float>(fOffsetX + static_cast<double>(rect.right) * fDevScaleX));
  const double y0 = h - fOffsetY - static_cast<double>(rect.top) * fDevScaleY;
  const double y1 = h - fOffsetY - static_cast<double>(rect.bottom) * fDevScaleY;
  // Mirroring or the y flip can swap the edges, so the smaller one becomes the origin. At height
  // 842, scale 0.75 and no offset, top 100 and bottom 200 give 767 and 692: origin 692, height 75.
  return {static_cast<float>(std::min(x0, x1)), static_cast<float>(std::min(y0, y1)),
          static_cast<float>(std::fabs(x1 - x0)), static_cast<float>(std::fabs(y1 - y0))};
}

}  // namespace quillet
