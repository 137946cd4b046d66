// Elliptic arcs as cubic Bézier curves: the drawing steps of an arc, arc-to, chord or
// pie of the ellipse inscribed in a box, with as many segments as keep the estimated
// error under half a device unit.
#pragma once

#include <cstdint>
#include <vector>

namespace quillet {

enum tcaRes { caMoveto, caLine, caCurve, caPosition };

struct TPdfArcPoint {
  float X = 0, Y = 0;
};

// One drawing step: a move or line to pts[0], a curve through pts[0..2], or the new
// current position pts[0].
struct teaDrawtype {
  tcaRes res = caMoveto;
  TPdfArcPoint pts[3];
};
using teaDrawArray = std::vector<teaDrawtype>;

// Arc kinds.
constexpr int32_t kArcKindArc = 0, kArcKindArcTo = 1, kArcKindPie = 3, kArcKindChord = 4;

// The steps (in device units) of the arc of the ellipse of size width by height centred
// on (centerX, centerY), between the radial points start and end; true when more than
// one step was produced.
bool ArcDrawSteps(int32_t centerX, int32_t centerY, int32_t width, int32_t height, int32_t startX,
                  int32_t startY, int32_t endX, int32_t endY, bool clockwise, int32_t kind,
                  teaDrawArray& steps);

}  // namespace quillet
