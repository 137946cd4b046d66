// Arithmetic on layout coordinates: template values (sizes, widths, spans) are outside
// input, so sums saturate at the ends of 32 bits instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace quillet {

inline int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline int32_t SatAdd(int32_t a, int64_t b) { return ClampToInt32(int64_t{a} + b); }

}  // namespace quillet
