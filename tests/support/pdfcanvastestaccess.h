// The one way tests look inside a TPdfCanvas: the device-to-PDF mapping state that the
// metafile player drives, and the page binding, which a test sets or pins directly.
#pragma once

#include <cstdint>

#include "pdf/canvas/pdfcanvas.h"

namespace quillet {

// Hands tests references to a canvas's own fields, so one accessor serves both to read and to set.
// An assignment through it changes that field alone: no setter runs and no other field is brought
// into line, so a test that pins a mapping must set every factor, offset, origin and size it
// counts on. The references are not copies and last only as long as the canvas. FPageFontList and
// FDoc yield the raw pointer itself, so assigning there points the canvas at another dictionary or
// document without freeing the one before; whatever is bound this way must outlive the canvas's
// use of it.
struct TPdfCanvasTestAccess {
  static bool& FNewPath(TPdfCanvas& c) { return c.FNewPath; }
  static float& FFactor(TPdfCanvas& c) { return c.FFactor; }
  static float& FFactorX(TPdfCanvas& c) { return c.FFactorX; }
  static float& FFactorY(TPdfCanvas& c) { return c.FFactorY; }
  static int32_t& FMappingMode(TPdfCanvas& c) { return c.FMappingMode; }
  static TPdfCanvasRenderMetaFileTextPositioning& fUseMetaFileTextPositioning(TPdfCanvas& c) {
    return c.fUseMetaFileTextPositioning;
  }
  static TPdfCanvasRenderMetaFileTextClipping& fUseMetaFileTextClipping(TPdfCanvas& c) {
    return c.fUseMetaFileTextClipping;
  }
  static float& fKerningHScaleBottom(TPdfCanvas& c) { return c.fKerningHScaleBottom; }
  static float& fKerningHScaleTop(TPdfCanvas& c) { return c.fKerningHScaleTop; }
  static TPdfDictionary*& FPageFontList(TPdfCanvas& c) { return c.FPageFontList; }
  static TPdfDocument*& FDoc(TPdfCanvas& c) { return c.FDoc; }
  static TSize& FWinSize(TPdfCanvas& c) { return c.FWinSize; }
  static TSize& FViewSize(TPdfCanvas& c) { return c.FViewSize; }
  static float& FWorldFactorX(TPdfCanvas& c) { return c.FWorldFactorX; }
  static float& FWorldFactorY(TPdfCanvas& c) { return c.FWorldFactorY; }
  static TPoint& FWinOrg(TPdfCanvas& c) { return c.FWinOrg; }
  static TPoint& FViewOrg(TPdfCanvas& c) { return c.FViewOrg; }
  static float& FWorldOffsetX(TPdfCanvas& c) { return c.FWorldOffsetX; }
  static float& FWorldOffsetY(TPdfCanvas& c) { return c.FWorldOffsetY; }
  static float& FDevScaleX(TPdfCanvas& c) { return c.FDevScaleX; }
  static float& FDevScaleY(TPdfCanvas& c) { return c.FDevScaleY; }
  static float& FOffsetXDef(TPdfCanvas& c) { return c.FOffsetXDef; }
  static float& FOffsetYDef(TPdfCanvas& c) { return c.FOffsetYDef; }
  static float& FOffsetX(TPdfCanvas& c) { return c.FOffsetX; }
  static float& FOffsetY(TPdfCanvas& c) { return c.FOffsetY; }
};

}  // namespace quillet
