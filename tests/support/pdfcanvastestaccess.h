// The one way tests look inside a TPdfCanvas: the path flag and the page binding, which a
// test sets or pins directly.
#pragma once

#include <cstdint>

#include "pdf/canvas/pdfcanvas.h"

namespace quillet {

struct TPdfCanvasTestAccess {
  static bool& FNewPath(TPdfCanvas& c) { return c.FNewPath; }
  static float& FFactor(TPdfCanvas& c) { return c.FFactor; }
  static TPdfDictionary*& FPageFontList(TPdfCanvas& c) { return c.FPageFontList; }
  static TPdfDocument*& FDoc(TPdfCanvas& c) { return c.FDoc; }
};

}  // namespace quillet
