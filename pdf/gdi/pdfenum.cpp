// The metafile player's dispatch: the table of handlers by record type, and the record
// callback that keeps the clip in force and skips a record that cannot be drawn.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/emfplus_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

using emfplay::PolyCount;
using emfplay::PolyPoint;

TPdfEnum::TPdfEnum(TPdfCanvas* ACanvas)
    : Canvas(ACanvas), fDevice(std::make_unique<TEmfDevice>(*ACanvas)) {}

TPdfEnum::~TPdfEnum() = default;

const TPdfEnum::THandler& TPdfEnum::HandlerOf(uint32_t AType) {
  // Record types run from 1 (the header) to 122; the ones missing here draw nothing.
  static const std::array<THandler, 123> kHandlers = [] {
    std::array<THandler, 123> t{};
    auto draws = [&t](std::initializer_list<uint32_t> types,
                      void (TPdfEnum::*play)(const TEmfRecord&)) {
      for (const uint32_t type : types) t[type] = {play, true};
    };
    auto sets = [&t](std::initializer_list<uint32_t> types,
                     void (TPdfEnum::*play)(const TEmfRecord&)) {
      for (const uint32_t type : types) t[type] = {play, false};
    };
    // Paths and shapes.
    draws({EMR_POLYBEZIER, EMR_POLYBEZIER16}, &TPdfEnum::EmrPolyBezier);
    draws({EMR_POLYGON, EMR_POLYGON16, EMR_POLYLINE, EMR_POLYLINE16}, &TPdfEnum::EmrPoly);
    draws({EMR_POLYBEZIERTO, EMR_POLYBEZIERTO16}, &TPdfEnum::EmrPolyBezierTo);
    draws({EMR_POLYLINETO, EMR_POLYLINETO16}, &TPdfEnum::EmrPolyLineTo);
    draws({EMR_POLYPOLYLINE, EMR_POLYPOLYGON, EMR_POLYPOLYLINE16, EMR_POLYPOLYGON16},
          &TPdfEnum::EmrPolyPoly);
    draws({EMR_POLYDRAW, EMR_POLYDRAW16}, &TPdfEnum::EmrPolyDraw);
    draws({EMR_SETPIXELV}, &TPdfEnum::EmrSetPixelV);
    draws({EMR_ANGLEARC}, &TPdfEnum::EmrAngleArc);
    draws({EMR_ELLIPSE, EMR_RECTANGLE}, &TPdfEnum::EmrBox);
    draws({EMR_ROUNDRECT}, &TPdfEnum::EmrRoundRect);
    draws({EMR_ARC, EMR_CHORD, EMR_PIE, EMR_ARCTO}, &TPdfEnum::EmrArc);
    draws({EMR_LINETO}, &TPdfEnum::EmrLineTo);
    draws({EMR_FILLRGN, EMR_PAINTRGN}, &TPdfEnum::EmrFillRgn);
    draws({EMR_BEGINPATH}, &TPdfEnum::EmrBeginPath);
    sets({EMR_MOVETOEX}, &TPdfEnum::EmrMoveToEx);
    sets({EMR_ENDPATH}, &TPdfEnum::EmrEndPath);
    sets({EMR_CLOSEFIGURE}, &TPdfEnum::EmrCloseFigure);
    sets({EMR_FILLPATH}, &TPdfEnum::EmrFillPath);
    sets({EMR_STROKEANDFILLPATH}, &TPdfEnum::EmrStrokeAndFillPath);
    sets({EMR_STROKEPATH}, &TPdfEnum::EmrStrokePath);
    sets({EMR_ABORTPATH}, &TPdfEnum::EmrAbortPath);
    // The state of the device context.
    sets({EMR_HEADER}, &TPdfEnum::EmrHeader);
    sets({EMR_SETWINDOWEXTEX}, &TPdfEnum::EmrSetWindowExtEx);
    sets({EMR_SETWINDOWORGEX}, &TPdfEnum::EmrSetWindowOrgEx);
    sets({EMR_SETVIEWPORTEXTEX}, &TPdfEnum::EmrSetViewportExtEx);
    sets({EMR_SETVIEWPORTORGEX}, &TPdfEnum::EmrSetViewportOrgEx);
    sets({EMR_SCALEVIEWPORTEXTEX, EMR_SCALEWINDOWEXTEX}, &TPdfEnum::EmrScaleExtEx);
    sets({EMR_SETMAPMODE}, &TPdfEnum::EmrSetMapMode);
    sets({EMR_SETBKMODE}, &TPdfEnum::EmrSetBkMode);
    sets({EMR_SETROP2}, &TPdfEnum::EmrSetRop2);
    sets({EMR_SETPOLYFILLMODE}, &TPdfEnum::EmrSetPolyFillMode);
    sets({EMR_SETSTRETCHBLTMODE}, &TPdfEnum::EmrSetStretchBltMode);
    sets({EMR_SETTEXTALIGN}, &TPdfEnum::EmrSetTextAlign);
    sets({EMR_SETTEXTCOLOR}, &TPdfEnum::EmrSetTextColor);
    sets({EMR_SETBKCOLOR}, &TPdfEnum::EmrSetBkColor);
    sets({EMR_SETARCDIRECTION}, &TPdfEnum::EmrSetArcDirection);
    sets({EMR_SETMITERLIMIT}, &TPdfEnum::EmrSetMiterLimit);
    sets({EMR_SAVEDC}, &TPdfEnum::EmrSaveDC);
    sets({EMR_RESTOREDC}, &TPdfEnum::EmrRestoreDC);
    sets({EMR_SETWORLDTRANSFORM}, &TPdfEnum::EmrSetWorldTransform);
    sets({EMR_MODIFYWORLDTRANSFORM}, &TPdfEnum::EmrModifyWorldTransform);
    sets({EMR_SETBRUSHORGEX}, &TPdfEnum::EmrSetBrushOrgEx);
    sets({EMR_SETLAYOUT}, &TPdfEnum::EmrSetLayout);
    // Objects.
    sets({EMR_SELECTOBJECT}, &TPdfEnum::EmrSelectObject);
    sets({EMR_CREATEPEN}, &TPdfEnum::EmrCreatePen);
    sets({EMR_EXTCREATEPEN}, &TPdfEnum::EmrExtCreatePen);
    sets({EMR_CREATEBRUSHINDIRECT}, &TPdfEnum::EmrCreateBrushIndirect);
    sets({EMR_DELETEOBJECT}, &TPdfEnum::EmrDeleteObject);
    sets({EMR_EXTCREATEFONTINDIRECTW}, &TPdfEnum::EmrExtCreateFontIndirectW);
    sets({EMR_CREATEMONOBRUSH, EMR_CREATEDIBPATTERNBRUSHPT}, &TPdfEnum::EmrCreatePatternBrush);
    sets({EMR_CREATEPALETTE}, &TPdfEnum::EmrCreatePalette);
    sets({EMR_SETPALETTEENTRIES}, &TPdfEnum::EmrSetPaletteEntries);
    sets({EMR_SELECTPALETTE}, &TPdfEnum::EmrSelectPalette);
    // Pictures.
    draws({EMR_BITBLT, EMR_STRETCHBLT}, &TPdfEnum::EmrBitBlt);
    draws({EMR_STRETCHDIBITS}, &TPdfEnum::EmrStretchDIBits);
    draws({EMR_SETDIBITSTODEVICE}, &TPdfEnum::EmrSetDIBitsToDevice);
    draws({EMR_TRANSPARENTBLT}, &TPdfEnum::EmrTransparentBlt);
    draws({EMR_GRADIENTFILL}, &TPdfEnum::EmrGradientFill);
    draws({EMR_ALPHABLEND}, &TPdfEnum::EmrAlphaBlend);
    draws({EMR_MASKBLT}, &TPdfEnum::EmrMaskBlt);
    // Clipping.
    sets({EMR_SETMETARGN}, &TPdfEnum::EmrSetMetaRgn);
    sets({EMR_INTERSECTCLIPRECT, EMR_EXCLUDECLIPRECT}, &TPdfEnum::EmrClipRect);
    sets({EMR_OFFSETCLIPRGN}, &TPdfEnum::EmrOffsetClipRgn);
    sets({EMR_SELECTCLIPPATH}, &TPdfEnum::EmrSelectClipPath);
    sets({EMR_EXTSELECTCLIPRGN}, &TPdfEnum::EmrExtSelectClipRgn);
    // Text and comments.
    draws({EMR_EXTTEXTOUTA, EMR_EXTTEXTOUTW}, &TPdfEnum::EmrExtTextOut);
    draws({EMR_SMALLTEXTOUT}, &TPdfEnum::EmrSmallTextOut);
    sets({EMR_GDICOMMENT}, &TPdfEnum::EmrGdiComment);
    return t;
  }();
  static const THandler kNone;
  return AType < kHandlers.size() ? kHandlers[AType] : kNone;
}

void TPdfEnum::EnumEMFRecord(TPdfEnum& E, const TEmfRecord& R) {
  if (const auto play = HandlerOf(R.Type).Play) (E.*play)(R);
}

void TPdfEnum::Record(const TEmfRecord& R) {
  try {
    const bool draws = HandlerOf(R.Type).Draws;
    if (draws) ++fDrawingRecords;
    // An EMF+ record: a comment that begins with the signature "EMF+".
    if (R.Type == EMR_GDICOMMENT && R.U32(8) >= 4 && R.U32(12) == 0x2B464D45u) {
      ++fEmfPlusRecords;
      // A drawing in EMF+ records only: they are played, inside the clip of the state.
      if (fEmfPlus && !Device().InPath()) {
        const std::string_view plus = R.Bytes(16, R.U32(8) - 4);
        ApplyClip();
        fEmfPlus->Play(reinterpret_cast<const uint8_t*>(plus.data()), plus.size());
      }
      return;
    }
    // The no-op raster operation draws no line and no fill (text and pictures have their
    // own operations).
    if (Current().Rop2 == 11 && draws && R.Type != EMR_EXTTEXTOUTA && R.Type != EMR_EXTTEXTOUTW &&
        R.Type != EMR_SMALLTEXTOUT && R.Type != EMR_BITBLT && R.Type != EMR_STRETCHBLT &&
        R.Type != EMR_STRETCHDIBITS && R.Type != EMR_TRANSPARENTBLT && R.Type != EMR_BEGINPATH &&
        !Device().InPath()) {
      // The lines that move the current position still move it.
      TPdfEnumState& s = Current();
      if (R.Type == EMR_LINETO) s.Position = R.Point(8);
      const bool to = R.Type == EMR_POLYLINETO || R.Type == EMR_POLYLINETO16 ||
                      R.Type == EMR_POLYBEZIERTO || R.Type == EMR_POLYBEZIERTO16;
      if (to && PolyCount(R) > 0) s.Position = PolyPoint(R, PolyCount(R) - 1);
      s.Moved = false;
      return;
    }
    // Not inside a path: a clip group's "q" or "Q" may not stand there.
    if (draws && !Device().InPath()) ApplyClip(R.Type == EMR_BEGINPATH && fMakesClipPaths);
    EnumEMFRecord(*this, R);
  } catch (const Exception& e) {
    // A picture where no picture can go (a form's replay): its maker decides what to do.
    if (dynamic_cast<const EPdfInvalidValue*>(&e) &&
        std::string_view(e.what()).starts_with("DrawXObject"))
      throw;
    // A record that cannot be drawn (a bitmap too large to make, a font size out of
    // range, a restore without a save) is skipped; the rest of the drawing goes on.
    fRefusals.push_back("EMF record " + std::to_string(R.Index) + " (type " +
                        std::to_string(R.Type) + ") at offset " + std::to_string(R.Offset) + ": " +
                        e.what());
  }
}

}  // namespace quillet
