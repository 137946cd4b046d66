// TEmfDevice: how one replay of an enhanced metafile maps its logical coordinates onto
// the PDF page (window and viewport, world transform, device scale and offset) and the
// drawing calls in those coordinates, written through the canvas's own operators.
#pragma once

#include <cmath>
#include <cstdint>

#include "pdf/canvas/pdfcanvas.h"
#include "platform/base/geometry.h"
#include "platform/emf/metafile.h"

namespace quillet {

// The text settings a replay is made with.
struct TEmfTextSettings {
  TPdfCanvasRenderMetaFileTextPositioning Positioning = tpSetTextJustification;
  TPdfCanvasRenderMetaFileTextClipping Clipping = tcClipReference;
  float KerningHScaleBottom = 99.0f;
  float KerningHScaleTop = 101.0f;
};

// A point on the page, in points.
struct TEmfPagePoint {
  float X = 0, Y = 0;
};

// The painting operators of a path.
enum class TEmfPaint { Stroke, Fill, EoFill, FillStroke, EoFillStroke };

class TEmfDevice {
 public:
  explicit TEmfDevice(TPdfCanvas& ACanvas) : fCanvas(&ACanvas) {}

  TPdfCanvas& Canvas() const { return *fCanvas; }

  // Points per device unit and the PDF offset of the device origin.
  void SetDeviceScale(float AScaleX, float AScaleY, float AOffsetX, float AOffsetY);
  // The window and viewport after the mapping mode has fixed them.
  void SetWindow(TPoint AOrg, TSize AExt);
  void SetViewport(TPoint AOrg, TSize AExt);
  // Viewport units per window unit, for sizes (pens, fonts).
  void SetFactors(float AFactorX, float AFactorY);
  // The world transform, applied to viewport coordinates.
  void SetWorld(const TEmfXForm& AWorld);
  void SetTextSettings(const TEmfTextSettings& ASettings) { fText = ASettings; }
  // A right-to-left layout: x mirrored about AAxis (a page x, in points).
  void SetMirror(bool AOn, float AAxis) {
    fMirrored = AOn;
    fMirrorAxis = AAxis;
  }
  bool Mirrored() const { return fMirrored; }
  // The x of a device point on the page as seen through the mirror, if any.
  float Mirror(float x) const { return fMirrored ? 2 * fMirrorAxis - x : x; }
  // The page x of a device x (device units, before mapping), unmirrored.
  float DeviceX(double x) const { return static_cast<float>(fOffsetX + x * fDevScaleX); }

  float FactorX() const { return fFactorX; }
  float FactorY() const { return fFactorY; }
  const TEmfXForm& World() const { return fWorld; }
  // The world's scale along each axis, with its sign when it neither turns nor shears (a
  // turned axis has the length of its image).
  float WorldFactorX() const {
    return Sheared() ? std::hypot(fWorld.eM11, fWorld.eM12) : fWorld.eM11;
  }
  float WorldFactorY() const {
    return Sheared() ? std::copysign(std::hypot(fWorld.eM21, fWorld.eM22),
                                     fWorld.eM11 * fWorld.eM22 - fWorld.eM12 * fWorld.eM21)
                     : fWorld.eM22;
  }
  float DevScaleX() const { return fDevScaleX; }
  float DevScaleY() const { return fDevScaleY; }
  TSize WinSize() const { return fWinSize; }
  TSize ViewSize() const { return fViewSize; }
  const TEmfTextSettings& Text() const { return fText; }

  // Inside a path bracket (begun, not yet painted or ended): the drawing records add to
  // the path and paint nothing.
  bool InPath() const { return fInPath; }
  void SetInPath(bool AValue) { fInPath = AValue; }
  // "n", and a new path bracket.
  void NewPath();
  // A path under construction in the content (a move, a segment or a shape written, not
  // yet painted): graphics state may not be written then, nor a painting operator without
  // it.
  bool PathOpen() const { return fPathOpen; }
  // Paints the open path; nothing when no path is open.
  void Paint(TEmfPaint AHow);
  // Ends the open path unpainted ("n"), if one is open, and any path bracket.
  void EndPath();
  // The path's shapes, written through the canvas.
  void Rectangle(float x, float y, float width, float height);
  void Ellipse(float x, float y, float width, float height);
  void Closepath();

  float WinToViewX(double x) const;
  float WinToViewY(double y) const;
  // A logical point on the page, with the whole world transform (rotation and shear
  // included); MapX and MapY alone take only its scale and offset.
  TEmfPagePoint MapPoint(double x, double y) const;
  // The world transform turns or shears.
  bool Sheared() const { return fWorld.eM12 != 0 || fWorld.eM21 != 0; }
  float MapX(int32_t x) const { return MapXD(x); }
  float MapY(int32_t y) const { return MapYD(y); }  // needs a bound page (its height)
  float MapXF(float x) const { return MapXD(x); }
  float MapYF(float y) const { return MapYD(y); }
  // Path segments at logical points.
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void MoveToMapped(int32_t x, int32_t y);
  void LineToMapped(int32_t x, int32_t y);
  void MoveToMappedF(float x, float y);
  void LineToMappedF(float x, float y);
  void CurveToMapped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
  void RoundRectMapped(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t cx,
                       int32_t cy);
  // An elliptic arc, chord or pie of the box centred on (centerX, centerY) between two
  // radial points; kind 0 arc, 1 arc-to, 3 pie, 4 chord. An arc-to sets position to the
  // arc's end (device units); a box without inside draws nothing.
  void ArcMapped(int32_t centerX, int32_t centerY, int32_t width, int32_t height, int32_t startX,
                 int32_t startY, int32_t endX, int32_t endY, bool clockwise, int32_t kind,
                 TPoint& position);
  // A logical rectangle (right and bottom exclusive) in PDF coordinates.
  TPdfRect MapRect(const TRect& rect, bool normalize) const;
  // A rectangle in units of the device itself (a region's), edges as they are, as a box.
  TPdfBox MapDeviceBox(const TRect& rect) const;

 private:
  float MapXD(double x) const;
  float MapYD(double y) const;

  TPdfCanvas* fCanvas;
  float fFactorX = 1, fFactorY = 1;
  float fOffsetX = 0, fOffsetY = 0;
  float fDevScaleX = 1, fDevScaleY = 1;
  TEmfXForm fWorld;
  TSize fWinSize{1, 1}, fViewSize{1, 1};
  TPoint fWinOrg, fViewOrg;
  TEmfTextSettings fText;
  bool fInPath = false;
  bool fPathOpen = false;
  bool fMirrored = false;
  float fMirrorAxis = 0;
};

}  // namespace quillet
