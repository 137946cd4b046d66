// The metafile player's paths and shapes: the poly records, lines, boxes, arcs, pixels,
// region fills and the path bracket (begin, end, fill, stroke).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"

namespace quillet {

using emfplay::Normalized;
using emfplay::PolyCount;
using emfplay::PolyPoint;

namespace {

// An ellipse in its logical box as four curves, each point through the whole mapping.
void ShearedEllipse(TEmfDevice& D, const TRect& r) {
  // Right and bottom are exclusive, hence the - 1: a box from 0 to 101 has its centre at 50 and a
  // radius of 50. Converting to double first keeps the sums from overflowing.
  const double cx = (static_cast<double>(r.left) + r.right - 1) / 2;
  const double cy = (static_cast<double>(r.top) + r.bottom - 1) / 2;
  const double rx = (static_cast<double>(r.right) - 1 - r.left) / 2;
  const double ry = (static_cast<double>(r.bottom) - 1 - r.top) / 2;
  // The handle length, as a share of the radius, with which one Bézier curve follows a quarter
  // circle; EmrAngleArc's formula gives the same value for a 90-degree piece.
  const double k = 0.5522847498;
  // Starts at the box's right side and goes round in four quarters, ending where it began.
  D.MoveTo(cx + rx, cy);
  D.CurveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  D.CurveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  D.CurveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  D.CurveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  D.Closepath();
}

}  // namespace

// Ends a record that only draws lines. Inside a path bracket the segments stay in the path for a
// later fill or stroke record; outside it they are stroked at once, or dropped if the pen is null.
void TPdfEnum::StrokeUnlessInPath() {
  TEmfDevice& D = Device();
  if (D.InPath()) return;
  if (Current().PenNull)
    D.EndPath();
  else
    Device().Paint(TEmfPaint::Stroke);
}

void TPdfEnum::EndInLined() {
  // A line-to is stroked where it is drawn (or painted with its path bracket): a second
  // stroke here would paint no path.
  fInLined = false;
}

void TPdfEnum::EmrPolyBezier(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const uint32_t n = PolyCount(R);
  if (n == 0) return;
  if (!s->PenNull) NeedPen();
  TPoint p = PolyPoint(R, 0);
  D.MoveToMapped(p.x, p.y);
  // Each curve takes three points after the start, and an incomplete last group is ignored: 7
  // points give two curves, 6 give one.
  for (uint32_t i = 1; i + 2 < n; i += 3) {
    const TPoint a = PolyPoint(R, i), b = PolyPoint(R, i + 1);
    p = PolyPoint(R, i + 2);
    D.CurveToMapped(a.x, a.y, b.x, b.y, p.x, p.y);
  }
  // The end of the last curve drawn, from which the next line-to goes on.
  s->Position = p;
  s->Moved = false;
  StrokeUnlessInPath();
}

void TPdfEnum::EmrPoly(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const bool polygon = R.Type == EMR_POLYGON || R.Type == EMR_POLYGON16;
  const uint32_t n = PolyCount(R);
  // With neither pen nor brush the record is skipped whole, and the current position stays as it
  // was.
  if ((s->BrushNull && s->PenNull) || n == 0) return;
  if (polygon)
    NeedBrushAndPen();
  else
    NeedPen();
  TPoint p = PolyPoint(R, 0);
  D.MoveToMapped(p.x, p.y);
  for (uint32_t i = 1; i < n; ++i) {
    p = PolyPoint(R, i);
    D.LineToMapped(p.x, p.y);
  }
  s->Position = p;
  s->Moved = false;
  if (polygon) {
    D.Closepath();
    // The alternate fill mode (GDI's default) fills by the even-odd rule.
    FlushPenBrush(s->PolyFillMode == 1);
  } else if (s->PenNull) {
    // The path was built even though there is no pen, so it has to be discarded here.
    D.EndPath();
  } else {
    D.Paint(TEmfPaint::Stroke);
  }
}

// Unlike EmrPolyBezier, the first curve starts at the current position, so all the points form
// groups of three: 6 points give two curves.
void TPdfEnum::EmrPolyBezierTo(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const uint32_t n = PolyCount(R);
  if (!s->PenNull) NeedPen();
  // Outside a bracket the position is only remembered, so the move has to be written before the
  // first curve.
  if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
  for (uint32_t i = 0; i + 2 < n; i += 3) {
    const TPoint a = PolyPoint(R, i), b = PolyPoint(R, i + 1), p = PolyPoint(R, i + 2);
    D.CurveToMapped(a.x, a.y, b.x, b.y, p.x, p.y);
  }
  if (n) s->Position = PolyPoint(R, n - 1);
  s->Moved = false;
  StrokeUnlessInPath();
}

void TPdfEnum::EmrPolyLineTo(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const uint32_t n = PolyCount(R);
  if (!s->PenNull) NeedPen();
  if (!D.InPath()) {
    // Drops a path still open, such as one left by a clip, so that it is not stroked along with
    // these lines.
    D.EndPath();
    if (!s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const TPoint p = PolyPoint(R, i);
    D.LineToMapped(p.x, p.y);
  }
  if (n) s->Position = PolyPoint(R, n - 1);
  s->Moved = false;
  StrokeUnlessInPath();
}

void TPdfEnum::EmrPolyPoly(const TEmfRecord& R) { PolyPoly(R); }

// Draws many figures as one path and paints them together, so overlapping polygons interact under
// the fill rule. Pen and brush are written first, since no colour may be set once the path has
// begun.
void TPdfEnum::PolyPoly(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  NeedBrushAndPen();
  if (!D.InPath()) D.EndPath();
  TPdfEnumState& s = Current();
  const bool polygon = R.Type == EMR_POLYPOLYGON || R.Type == EMR_POLYPOLYGON16;
  const bool small = R.Type == EMR_POLYPOLYLINE16 || R.Type == EMR_POLYPOLYGON16;
  const uint32_t polys = R.U32(24);
  // The count of points for each figure starts at 32, and the points of all figures follow: with 3
  // figures they begin at 32 + 12 = 44.
  const size_t points = 32 + static_cast<size_t>(polys) * 4;
  auto point = [&](uint64_t i) {
    return small ? R.Point16(points + 4 * i) : R.Point(points + 8 * i);
  };
  // Index of the current figure's first point among all points; 64 bits wide, so that large counts
  // cannot wrap it.
  uint64_t at = 0;
  for (uint32_t k = 0; k < polys; ++k) {
    const uint32_t n = R.U32(32 + 4 * static_cast<size_t>(k));
    // An empty figure owns no points, so skipping it leaves the index right for the next one.
    if (n == 0) continue;
    const TPoint first = point(at);
    D.MoveToMapped(first.x, first.y);
    for (uint32_t i = 1; i < n; ++i) {
      s.Position = point(at + i);
      D.LineToMapped(s.Position.x, s.Position.y);
    }
    // The record does not repeat the first point, so the polygon's last side is drawn back to it.
    if (polygon) D.LineToMapped(first.x, first.y);
    s.Moved = false;
    at += n;
  }
  // Inside a path bracket the polygons only add to the path.
  if (D.InPath()) return;
  // Polylines have no inside to fill, so only the pen matters for them, whatever the brush.
  if (!polygon) {
    if (s.PenNull)
      D.EndPath();
    else
      D.Paint(TEmfPaint::Stroke);
  } else if (s.BrushNull && s.PenNull) {
    D.EndPath();
  } else if (s.BrushNull) {
    D.Paint(TEmfPaint::Stroke);
  } else if (s.PenNull) {
    if (s.PolyFillMode == 1)
      D.Paint(TEmfPaint::EoFill);
    else
      D.Paint(TEmfPaint::Fill);
  } else if (s.PolyFillMode == 1) {
    D.Paint(TEmfPaint::EoFillStroke);
  } else {
    D.Paint(TEmfPaint::FillStroke);
  }
}

void TPdfEnum::EmrPolyDraw(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const uint32_t n = PolyCount(R);
  if (n == 0) return;
  if (!s->PenNull) NeedPen();
  // One type byte per point, stored right after the last point.
  const size_t types =
      EmfRecordLayout(R.Type).ItemsAt + static_cast<size_t>(n) * EmfRecordLayout(R.Type).ItemSize;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t t = R.U8(types + i);
    const TPoint p = PolyPoint(R, i);
    bool drew = false;
    // The mask removes the close-figure bit, so types 2 and 3 are both lines.
    if ((t & 0xFE) == 2) {
      D.LineToMapped(p.x, p.y);
      drew = true;
    } else if ((t & 0xFE) == 4) {
      // A curve needs this point and the two after it; if they are not there, drawing stops here.
      if (i + 2 >= n) break;
      const TPoint b = PolyPoint(R, i + 1), e = PolyPoint(R, i + 2);
      D.CurveToMapped(p.x, p.y, b.x, b.y, e.x, e.y);
      // Steps to the curve's last point, so the close test below reads that point's flag and the
      // loop goes on after it.
      i += 2;
      drew = true;
    } else if ((t & 0xFE) == 6) {
      D.MoveToMapped(p.x, p.y);
      // During the loop the position holds the start of the figure, which closing lines return to;
      // it is set to the last point only after the loop.
      s->Position = p;
    } else {
      break;
    }
    // The close-figure bit of the point's own type: back to the figure's start.
    if (drew && (R.U8(types + i) & 1)) D.LineToMapped(s->Position.x, s->Position.y);
  }
  s->Position = PolyPoint(R, n - 1);
  s->Moved = false;
  StrokeUnlessInPath();
}

void TPdfEnum::EmrSetPixelV(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfCanvas& c = *Canvas;
  TPdfEnumState* s = &Current();
  const TPoint p = R.Point(8);
  const uint32_t color = R.U32(16);
  const bool widthChanged = s->PenWidth != 1;
  if (widthChanged) {
    fPenWidth = D.WorldFactorX() * D.DevScaleX();
    c.SetLineWidth(fPenWidth * D.FactorX());
  }
  const bool colorChanged = color != s->PenColor;
  if (colorChanged) c.SetRGBStrokeColor(static_cast<int32_t>(color));
  s->Position = p;
  // The box is all but a point, so the size of the visible dot comes from the line width, set to
  // one unit above.
  D.Rectangle(D.MapXF(static_cast<float>(p.x)), D.MapYF(static_cast<float>(p.y)), 0.01f, 0.01f);
  D.Paint(TEmfPaint::Stroke);
  s->Moved = false;
  if (widthChanged) c.SetLineWidth(s->PenWidth * D.WorldFactorX() * D.DevScaleX() * D.FactorX());
  if (colorChanged) c.SetRGBStrokeColor(static_cast<int32_t>(s->PenColor));
}

// Outside a bracket nothing is written; the next line or curve record writes the move itself.
// Inside, the move goes straight into the path and Moved records that.
void TPdfEnum::EmrMoveToEx(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  s->Position = R.Point(8);
  if (D.InPath()) {
    D.MoveToMapped(s->Position.x, s->Position.y);
    s->Moved = true;
  } else {
    s->Moved = false;
  }
}

// Outside a bracket each line is a path of its own, stroked at once, and the position carries over
// to the next record.
void TPdfEnum::EmrLineTo(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const TPoint p = R.Point(8);
  NeedPen();
  if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
  D.LineToMapped(p.x, p.y);
  s->Position = p;
  s->Moved = false;
  fInLined = true;
  if (!D.InPath() && !s->PenNull) D.Paint(TEmfPaint::Stroke);
}

void TPdfEnum::EmrBox(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  NeedBrushAndPen();
  // MapRect gives an upright box, which cannot express a turned shape, so the corners are mapped
  // one by one.
  if (D.Sheared()) {
    // Turned or sheared: the shape through its mapped points.
    const TRect r = R.Rect(8);
    if (R.Type == EMR_ELLIPSE)
      ShearedEllipse(D, r);
    else {
      D.MoveTo(r.left, r.top);
      // Right and bottom edges are exclusive: a box with right = 10 is drawn to 9.
      D.LineTo(static_cast<double>(r.right) - 1, r.top);
      D.LineTo(static_cast<double>(r.right) - 1, static_cast<double>(r.bottom) - 1);
      D.LineTo(r.left, static_cast<double>(r.bottom) - 1);
      D.Closepath();
    }
    FlushPenBrush();
    return;
  }
  const TPdfRect b = D.MapRect(R.Rect(8), true);
  if (R.Type == EMR_ELLIPSE)
    D.Ellipse(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
  else
    D.Rectangle(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
  FlushPenBrush();
}

void TPdfEnum::EmrRoundRect(const TEmfRecord& R) {
  const TRect r = Normalized(R.Rect(8));
  NeedBrushAndPen();
  Device().RoundRectMapped(r.left, r.top, r.right, r.bottom, R.I32(24), R.I32(28));
  FlushPenBrush();
}

void TPdfEnum::EmrArc(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const TRect r = Normalized(R.Rect(8));
  const TPoint a = R.Point(24), b = R.Point(32);
  // The sum is taken in 64 bits, as two large coordinates would overflow 32; the width and height
  // below are capped for the same reason.
  const int32_t cx = static_cast<int32_t>((static_cast<int64_t>(r.left) + r.right) / 2);
  const int32_t cy = static_cast<int32_t>((static_cast<int64_t>(r.top) + r.bottom) / 2);
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(int64_t{r.right} - r.left, INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(int64_t{r.bottom} - r.top, INT32_MAX));
  const bool clockwise = s->ArcDirection == 2;
  if (R.Type == EMR_ARC) {
    NeedPen();
    D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise, kArcKindArc, s->Position);
    D.Paint(TEmfPaint::Stroke);
  } else if (R.Type == EMR_ARCTO) {
    NeedPen();
    // This kind continues from the current position, so an unwritten move must come first; the
    // plain arc above stands alone and needs none.
    if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
    D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise, kArcKindArcTo, s->Position);
    s->Moved = false;
    fInLined = true;
    if (!D.InPath() && !s->PenNull) D.Paint(TEmfPaint::Stroke);
  } else {
    // Pies and chords are closed shapes, so the brush is prepared as well as the pen.
    NeedBrushAndPen();
    D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise,
                R.Type == EMR_PIE ? kArcKindPie : kArcKindChord, s->Position);
    if (s->PenNull)
      D.Paint(TEmfPaint::Fill);
    else
      D.Paint(TEmfPaint::FillStroke);
  }
}

void TPdfEnum::EmrFillRgn(const TEmfRecord& R) {
  // Filling takes a brush of its own, painting the selected one; the region is its
  // rectangles after its 32-byte header.
  const bool fill = R.Type == EMR_FILLRGN;
  // The fill record has a brush index at 28, which pushes its region to 32. Its rectangle count is
  // then at 40, the bounds at 48 and the first rectangle at 64.
  const size_t region = fill ? 32 : 28;
  if (fill) SelectObjectFromIndex(R.U32(28));
  NeedBrushAndPen();
  const uint32_t n = R.U32(region + 8);
  // A region that lists no rectangles is painted as its bounding box.
  if (n == 0) FillRectangle(R.Rect(region + 16), false);
  for (uint32_t i = 0; i < n; ++i)
    FillRectangle(R.Rect(region + 32 + 16 * static_cast<size_t>(i)), false);
}

void TPdfEnum::EmrAngleArc(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  const TPoint c = R.Point(8);
  const double r = R.U32(16), start = R.F32(20), sweep = R.F32(24);
  // Infinite or NaN angles would spoil every point computed from them, and a huge radius would
  // lead to useless coordinates, so such a record draws nothing.
  if (!std::isfinite(start) || !std::isfinite(sweep) || r > 1e9) return;
  NeedPen();
  // A line from the current position to the arc's start, then the arc counter-clockwise
  // as seen (y down) for a positive sweep, in Bézier pieces of at most 90 degrees.
  auto at = [&](double deg) {
    const double a = deg * std::numbers::pi / 180;
    return std::pair<double, double>{c.x + r * std::cos(a), c.y - r * std::sin(a)};
  };
  if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
  const auto [x0, y0] = at(start);
  D.LineTo(x0, y0);
  // At most ten full turns are followed, which limits the loop to 40 pieces.
  const double total = std::clamp(sweep, -3600.0, 3600.0);
  // A sweep of 270 gives 3 pieces and 100 gives 2 of 50 degrees each. A zero sweep still counts as
  // one, so the step is not divided by zero.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(total) / 90)));
  const double step = total / pieces;
  // Length of the Bézier handles as a share of the radius. It takes the sign of the step, which
  // turns the handles round for a negative sweep.
  const double k = 4.0 / 3 * std::tan(step * std::numbers::pi / 180 / 4);
  double x = x0, y = y0;
  for (int i = 1; i <= pieces; ++i) {
    // Both angles are worked out from the start each time, so rounding errors do not add up along
    // the arc.
    const double a0 = (start + step * (i - 1)) * std::numbers::pi / 180;
    const double a1 = (start + step * i) * std::numbers::pi / 180;
    const double x3 = c.x + r * std::cos(a1), y3 = c.y - r * std::sin(a1);
    // The handles lie along the tangents at both ends of the piece; the sine and cosine signs
    // follow from y growing downwards.
    D.CurveTo(x - k * r * std::sin(a0), y - k * r * std::cos(a0), x3 + k * r * std::sin(a1),
              y3 + k * r * std::cos(a1), x3, y3);
    x = x3, y = y3;
  }
  // Clamped before rounding so that the result fits 32 bits.
  s->Position = {static_cast<int32_t>(std::lround(std::clamp(x, -2e9, 2e9))),
                 static_cast<int32_t>(std::lround(std::clamp(y, -2e9, 2e9)))};
  s->Moved = false;
  fInLined = true;
  if (!D.InPath() && !s->PenNull) D.Paint(TEmfPaint::Stroke);
}

void TPdfEnum::FillRectangle(const TRect& Rect, bool ResetNewPath, int64_t AColor) {
  const TPdfRect b = Device().MapRect(Rect, true);
  FillBox({b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top}, ResetNewPath, AColor);
}

// Fills a box that is already mapped. A colour of 0 or more replaces the brush and works even when
// the brush is null; a negative one means the state's brush.
void TPdfEnum::FillBox(const TPdfBox& ABox, bool ResetNewPath, int64_t AColor) {
  TEmfDevice& D = Device();
  const TPdfEnumState& s = Current();
  if (s.BrushNull && AColor < 0) return;
  // A path left open (a clip's) is ended first: the colour may not stand inside it.
  if (!D.InPath()) D.EndPath();
  if (AColor >= 0)
    SetFillColor(static_cast<int32_t>(AColor & 0xFFFFFF));
  else
    SetBrushFill();
  D.Rectangle(ABox.Left, ABox.Top, ABox.Width, ABox.Height);
  D.Paint(TEmfPaint::Fill);
  if (ResetNewPath) D.SetInPath(false);
}

void TPdfEnum::EmrBeginPath(const TEmfRecord&) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  // The pen and brush go before the path: no state may be written inside it.
  D.EndPath();
  if (!s->PenNull) NeedPen();
  if (!s->BrushNull) SetBrushFill();
  D.SetInPath(true);
  // The path starts at the current position, so a line-to right after the bracket opens has a
  // start point. Setting Moved keeps the move from being written twice.
  if (!s->Moved) {
    D.MoveToMapped(s->Position.x, s->Position.y);
    s->Moved = true;
  }
}

// Only the bracket closes. The path itself is kept for the fill, stroke or clip record that
// follows.
void TPdfEnum::EmrEndPath(const TEmfRecord&) { Device().SetInPath(false); }

void TPdfEnum::EmrCloseFigure(const TEmfRecord&) { Device().Closepath(); }

void TPdfEnum::EmrFillPath(const TEmfRecord&) {
  TEmfDevice& D = Device();
  if (!Current().BrushNull) {
    SetBrushFill();
    D.Paint(TEmfPaint::Fill);
  }
  // Reached with a null brush too: the record uses up the path even when nothing is painted.
  D.EndPath();
}

// Pen and brush go into one paint operator, because painting uses up the path and a second
// operator would find none. With a null brush this is a plain stroke, and with neither the path is
// just dropped.
void TPdfEnum::EmrStrokeAndFillPath(const TEmfRecord&) {
  TEmfDevice& D = Device();
  TPdfEnumState* s = &Current();
  if (!s->BrushNull) {
    NeedPen();
    SetBrushFill();
    if (s->PenNull && s->PolyFillMode == 1)
      D.Paint(TEmfPaint::EoFill);
    else if (s->PenNull)
      D.Paint(TEmfPaint::Fill);
    else if (s->PolyFillMode == 1)
      D.Paint(TEmfPaint::EoFillStroke);
    else
      D.Paint(TEmfPaint::FillStroke);
  } else if (!s->PenNull) {
    NeedPen();
    D.Paint(TEmfPaint::Stroke);
  }
  D.EndPath();
}

void TPdfEnum::EmrStrokePath(const TEmfRecord&) {
  TEmfDevice& D = Device();
  if (!Current().PenNull) {
    NeedPen();
    D.Paint(TEmfPaint::Stroke);
  }
  D.EndPath();
}

// Throws the path away unpainted.
void TPdfEnum::EmrAbortPath(const TEmfRecord&) { Device().EndPath(); }

}  // namespace quillet
