/*
 * Turns an arc given by a box and two radial points into a list of move, line and curve steps.
 * ArcDrawSteps converts the radial directions to ellipse parameters, searches for a segment count
 * with ArcError, then emits one cubic curve per segment between the opening and closing steps of
 * the chosen kind. The curves run from eta1 to eta2 in increasing parameter whatever the direction
 * asked for, so direction matters only in choosing the ends and in the arc-to steps.
 */
#include "pdf/canvas/pdfarc_private.h"

#include <cmath>
#include <numbers>

namespace quillet {

namespace {

using Quad = double[4];

// Coefficients of the error estimate of a cubic Bézier approximation of an elliptic arc,
// for flat (ry/rx below 0.25) and rounder ellipses.
constexpr double kCoeffsLow[2][4][4] = {{{3.85268, -21.229, -0.330434, 0.0127842},
                                         {-1.61486, 0.706564, 0.225945, 0.263682},
                                         {-0.910164, 0.388383, 0.00551445, 0.00671814},
                                         {-0.630184, 0.192402, 0.0098871, 0.0102527}},
                                        {{-0.162211, 9.94329, 0.13723, 0.0124084},
                                         {-0.253135, 0.00187735, 0.0230286, 0.01264},
                                         {-0.0695069, -0.0437594, 0.0120636, 0.0163087},
                                         {-0.0328856, -0.00926032, -0.00173573, 0.00527385}}};
// Four of the last terms sit near or below zero (down to -0.228157), so Rational's divisor x +
// c[3] stays positive only because this table is used from x = 0.25 up.
constexpr double kCoeffsHigh[2][4][4] = {{{0.0899116, -19.2349, -4.11711, 0.183362},
                                          {0.138148, -1.45804, 1.32044, 1.38474},
                                          {0.230903, -0.450262, 0.219963, 0.414038},
                                          {0.0590565, -0.101062, 0.0430592, 0.0204699}},
                                         {{0.0164649, 9.89394, 0.0919496, 0.00760802},
                                          {0.0191603, -0.0322058, 0.0134667, -0.0825018},
                                          {0.0156192, -0.017535, 0.00326508, -0.228157},
                                          {-0.0236752, 0.0405821, -0.0173086, 0.176187}}};
constexpr double kSafety[4] = {0.001, 4.98, 0.207, 0.0067};

// A quadratic over a linear term: kSafety at x = 1 gives (0.001 + 4.98 + 0.207) / 1.0067, about
// 5.15.
double Rational(double x, const double c[4]) { return (x * (x * c[0] + c[1]) + c[2]) / (x + c[3]); }

// Row 0 of the table is the constant part of the exponent and row 1 its slope over the segment's
// width, both taken at the middle parameter. The result scales with rx, so it is in the same units
// as the box.
double ArcError(double rx, double ry, double etaA, double etaB) {
  const double x = ry / rx;
  const double eta = (etaA + etaB) / 2;
  const auto& C = x < 0.25 ? kCoeffsLow : kCoeffsHigh;
  const double cos2 = std::cos(2 * eta), cos4 = std::cos(4 * eta), cos6 = std::cos(6 * eta);
  auto row = [&](int r) {
    return Rational(x, C[r][0]) + cos2 * Rational(x, C[r][1]) + cos4 * Rational(x, C[r][2]) +
           cos6 * Rational(x, C[r][3]);
  };
  return Rational(x, kSafety) * rx * std::exp(row(0) + row(1) * (etaB - etaA));
}

}  // namespace

bool ArcDrawSteps(int32_t centerX, int32_t centerY, int32_t width, int32_t height, int32_t startX,
                  int32_t startY, int32_t endX, int32_t endY, bool clockwise, int32_t kind,
                  teaDrawArray& steps) {
  constexpr double kPi = std::numbers::pi;
  steps.clear();
  const double cx = centerX, cy = centerY;
  // A box 101 wide has a radius of 50; one 1 wide has radius 0 and is turned away below, with
  // steps already emptied.
  const double rx = (static_cast<double>(width) - 1) / 2;
  const double ry = (static_cast<double>(height) - 1) / 2;
  // A box without inside has no arc to draw.
  if (!(rx > 0) || !(ry > 0)) return false;
  const double ls = std::atan2(static_cast<double>(startY) - cy, static_cast<double>(startX) - cx);
  const double le = std::atan2(static_cast<double>(endY) - cy, static_cast<double>(endX) - cx);
  // Built in increasing angle: a counter-clockwise arc from its end to its start.
  const double l1 = clockwise ? ls : le;
  const double l2 = clockwise ? le : ls;
  // The direction of a radial point is not the ellipse's parameter unless rx equals ry. With rx
  // 100 and ry 50, a direction of 45 degrees becomes atan2(2, 1), about 63.4 degrees, which at()
  // maps to (44.7, 44.7) from the centre, on the same ray.
  const double eta1 = std::atan2(std::sin(l1) / ry, std::cos(l1) / rx);
  double eta2 = std::atan2(std::sin(l2) / ry, std::cos(l2) / rx);
  // Brings eta2 to less than one turn above eta1: 170 and -170 degrees give a floor of -1, so eta2
  // becomes 190 and the arc spans 20 degrees.
  eta2 -= 2 * kPi * std::floor((eta2 - eta1) / (2 * kPi));
  if (std::fabs(eta1 - eta2) <= 1e-12) eta2 += 2 * kPi;  // the full ellipse
  auto at = [&](double eta) {
    return TPdfArcPoint{static_cast<float>(cx + rx * std::cos(eta)),
                        static_cast<float>(cy + ry * std::sin(eta))};
  };
  const TPdfArcPoint p1 = at(eta1), p2 = at(eta2);
  // The segment count: doubled after every pass, the successful one included.
  int n = 1;
  bool found = false;
  // Segments wider than a quarter turn are refused without an estimate, and one segment over 0.5
  // fails the whole pass. An arc of 120 degrees is refused at n = 1 and tried at n = 2; if that
  // passes, n leaves the loop as 4. Without a passing estimate n stops at 1024.
  while (!found && n < 1024) {
    const double d = (eta2 - eta1) / n;
    if (d <= kPi / 2) {
      found = true;
      for (int i = 0; found && i < n; ++i) {
        const double a = eta1 + i * d;
        found = ArcError(rx, ry, a, a + d) <= 0.5;
      }
    }
    n *= 2;
  }
  auto add = [&steps](tcaRes res, TPdfArcPoint a, TPdfArcPoint b = {}, TPdfArcPoint c = {}) {
    steps.push_back(teaDrawtype{res, {a, b, c}});
  };
  const TPdfArcPoint centre{static_cast<float>(cx), static_cast<float>(cy)};
  switch (kind) {
    case kArcKindArcTo:
      // The joining line goes to the arc's real start, which is p2 when counter-clockwise; the
      // move then returns to p1, where the curves begin.
      add(caLine, clockwise ? p1 : p2);
      add(caMoveto, p1);
      break;
    case kArcKindPie:
      add(caMoveto, centre);
      add(caLine, p1);
      break;
    default: add(caMoveto, p1); break;
  }
  const double d = (eta2 - eta1) / n;
  const double t = std::tan(d / 2);
  // The length of the control arms as a fraction of the tangent (-rx sin, ry cos): for a segment
  // of 45 degrees it is about 0.265.
  const double alpha = std::sin(d) * (std::sqrt(4 + 3 * t * t) - 1) / 3;
  for (int i = 0; i < n; ++i) {
    const double a = eta1 + i * d, b = a + d;
    const TPdfArcPoint pa = at(a), pb = at(b);
    const TPdfArcPoint c1{static_cast<float>(pa.X - alpha * rx * std::sin(a)),
                          static_cast<float>(pa.Y + alpha * ry * std::cos(a))};
    const TPdfArcPoint c2{static_cast<float>(pb.X + alpha * rx * std::sin(b)),
                          static_cast<float>(pb.Y - alpha * ry * std::cos(b))};
    add(caCurve, c1, c2, pb);
  }
  switch (kind) {
    // Counter-clockwise curves finish at p2, the arc's start, so the current position has to be
    // set to its real end, p1.
    case kArcKindArcTo: add(caPosition, clockwise ? p2 : p1); break;
    case kArcKindPie: add(caLine, centre); break;
    case kArcKindChord: add(caLine, p1); break;
    default: break;
  }
  return steps.size() > 1;
}

}  // namespace quillet
