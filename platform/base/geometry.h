// The integer geometry of the platform: rectangles, sizes and points in logical units,
// shaped like the records that font metrics and metafiles are read into.
#pragma once

#include <cstdint>

namespace quillet {

/// A rectangle by its edges; which of top and bottom is the larger depends on the
/// coordinate system it is given in.
struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

/// A width and a height.
struct TSize {
  int32_t cx = 0, cy = 0;
};

/// A position.
struct TPoint {
  int32_t x = 0, y = 0;
};

}  // namespace quillet
