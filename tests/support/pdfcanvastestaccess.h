// The one way tests look inside a TPdfCanvas: the path flag, the scale and the page
// binding, read only (a test sets state through the canvas's own calls).
#pragma once

#include <cstdint>

#include "pdf/canvas/pdfcanvas.h"

namespace quillet {

struct TPdfCanvasTestAccess {
  static bool FNewPath(const TPdfCanvas& c) { return c.FNewPath; }
  static float FFactor(const TPdfCanvas& c) { return c.FFactor; }
  static TPdfDictionary* FPageFontList(const TPdfCanvas& c) { return c.FPageFontList; }
  static TPdfDocument* FDoc(const TPdfCanvas& c) { return c.FDoc; }
};

}  // namespace quillet
