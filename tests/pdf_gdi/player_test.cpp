/*
 * Records enhanced metafiles in memory, replays them onto a PDF page and compares the page's
 * operators with expected text. A test records calls through a TMetafileCanvas, or writes raw
 * records through its Writer where exact fields matter, then hands the bytes to a replay helper
 * that returns the page body or the enumeration's result. EMF+ drawings are assembled byte by byte
 * and wrapped in a comment record. Distances follow one rule: a device unit is 0.75 point and y
 * runs down from 792, the height of a letter page. The tables compare whole strings, so a change
 * in operator order, number format or repeated state breaks them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gditestutil.h"
#include "pdf/canvas/pdfarc_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/exceptions.h"
#include "platform/pictures/pictures.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// What a fresh letter page gets from drawing directly with the PDF canvas, mapped as the
// replay maps (a device unit is 0.75 point, y flipped).
std::string Ops(const std::function<void(TEmfDevice&)>& draw) {
  // The default paper size has to be set before AddPage, since the page is made from it; the y
  // flip then starts from 792.
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  TEmfDevice d(*doc.Canvas());
  // Cases built on Ops check which drawing call a record turns into, not the curve arithmetic,
  // because both sides go through the same device methods.
  PixelMapping(d, 0.75f);
  draw(d);
  return Content(doc);
}

// The first use of the default pen (black, solid, width 0: one device unit).
const std::string kBlackPen = "0 0 0 RG\n[] 0 d\n1 J\n0.75 w\n";

// One row of a replay table: the name appears in the failure trace, draw records the metafile, and
// expected is the whole page body, so an empty string demands that nothing at all is written.
struct RecordCase {
  const char* name;
  std::function<void(TMetafileCanvas&)> draw;
  std::string expected;
};

// Each case's records replay to its operators.
template <class Cases>
void ExpectReplays(const Cases& cases) {
  // Cases is a template parameter because one table is a vector and others are plain arrays.
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplayBody(c.draw), c.expected);
  }
}

// Writes the select record by hand, so a test can name a stock object or a handle that was never
// created.
void Select(TMetafileCanvas& c, uint32_t object) { c.Writer().Begin(EMR_SELECTOBJECT).U32(object); }

// Each row starts from a fresh replay, so a row that paints with a pen has to expect the full pen
// state in front of its first path.
TEST(MetafilePlayer, RecordsToOperators) {
  const TRect box{0, 0, 101, 101};
  const std::vector<RecordCase> cases = {
      {"empty metafile", [](TMetafileCanvas&) {}, ""},
      {"line-to outside a path strokes at once",
       [](TMetafileCanvas& c) {
         // Colours are 00BBGGRR, so 0x0000FF is red. Width 2 becomes 1.5 points, and (100, 100)
         // becomes 75 and 792 - 75 = 717.
         c.SetPen({PS_SOLID, 2, 0x0000FF});
         c.MoveTo(100, 100);
         c.LineTo(200, 100);
       },
       "1 0 0 RG\n[] 0 d\n1 J\n1.5 w\n75 717 m\n150 717 l\nS\n"},
      {"the same pen twice writes its state once",
       [](TMetafileCanvas& c) {
         c.SetPen({PS_SOLID, 2, 0x0000FF});
         c.MoveTo(100, 100);
         c.LineTo(200, 100);
         // The second line opens its own path at the position the first one left, (200, 100). No
         // pen operators come between them because the pen has not changed.
         c.LineTo(200, 200);
       },
       "1 0 0 RG\n[] 0 d\n1 J\n1.5 w\n75 717 m\n150 717 l\nS\n150 717 m\n150 642 l\nS\n"},
      {"inside a path bracket the stroke-path record paints",
       [](TMetafileCanvas& c) {
         // The start point is expected twice although MoveTo is recorded once, and the single S
         // comes from the StrokePath record rather than from LineTo.
         c.BeginPath();
         c.MoveTo(0, 0);
         c.LineTo(100, 0);
         c.EndPath();
         c.StrokePath();
       },
       kBlackPen + "0 792 m\n0 792 m\n75 792 l\nS\n"},
      {"fill path in the brush colour",
       [](TMetafileCanvas& c) {
         // Blue is 0xFF0000 here. Both the pen and the brush state precede the path, even though a
         // fill does not use the pen, because PDF allows no state operators between building a
         // path and painting it.
         c.SetBrush({BS_SOLID, 0xFF0000, 0});
         c.BeginPath();
         c.MoveTo(0, 0);
         c.LineTo(10, 0);
         c.LineTo(10, 10);
         c.CloseFigure();
         c.EndPath();
         c.FillPath();
       },
       kBlackPen + "0 0 1 rg\n0 792 m\n0 792 m\n7.5 792 l\n7.5 784.5 l\nh\nf\n"},
      {"polygon with the null brush strokes its path",
       [](TMetafileCanvas& c) {
         // No brush is set, so the lone S also pins the starting brush: a fresh replay fills
         // nothing.
         c.Polygon({{0, 0}, {100, 0}, {100, 100}});
       },
       kBlackPen + "0 792 m\n75 792 l\n75 717 l\nh\nS\n"},
      {"polygon with null brush and null pen writes nothing",
       [](TMetafileCanvas& c) {
         // With neither outline nor fill the path itself is left out as well, unlike the negative
         // pen width further down, whose points are still written.
         c.SetPen({PS_NULL, 1, 0});
         c.Polygon({{0, 0}, {100, 0}, {100, 100}});
       },
       ""},
      {"rectangle filled and stroked",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0x0000FF, 0});
         // GDI leaves out the right and bottom edges, so 100 by 50 units are drawn as 99 by 49:
         // 74.25 by 36.75 points. The lower edge is at 792 - 0.75 * 69 = 740.25.
         c.Rectangle(10, 20, 110, 70);
       },
       kBlackPen + "1 0 0 rg\n7.5 740.25 74.25 36.75 re\nB\n"},
      {"ellipse with the null pen fills",
       [](TMetafileCanvas& c) {
         c.SetPen({PS_NULL, 1, 0});
         c.SetBrush({BS_SOLID, 0x00FF00, 0});
         // 101 units lose one at the right and bottom, which leaves 100 units or 75 points, the
         // size the expected side passes.
         c.Ellipse(0, 0, 101, 101);
       },
       Ops([](TEmfDevice& c) {
         c.Canvas().SetRGBFillColor(0x00FF00);
         // Canvas() takes points measured from the bottom of the page, past the device's mapping:
         // 792 - 75 = 717.
         c.Canvas().Ellipse(0, 717, 75, 75);
         c.Canvas().Fill();
       })},
      {"stock black brush and null pen",
       [](TMetafileCanvas& c) {
         // Stock objects are chosen by a flagged handle and need no creation record. Both are
         // selected before anything is drawn, so the default pen never reaches the page.
         Select(c, ENHMETA_STOCK_OBJECT | BLACK_BRUSH);
         Select(c, ENHMETA_STOCK_OBJECT | NULL_PEN);
         c.Rectangle(0, 0, 11, 11);
       },
       "0 0 0 rg\n0 784.5 7.5 7.5 re\nf\n"},
      {"dashed pen with flat caps (extended pen)",
       [](TMetafileCanvas& c) {
         // The flat cap gives 0 J in place of the default pen's round 1 J, and width 4 becomes 3
         // points.
         c.SetPen({PS_DASH | PS_ENDCAP_FLAT, 4, 0});
         c.LineTo(10, 0);
       },
       "0 0 0 RG\n[4 4 ] 0 d\n0 J\n3 w\n0 792 m\n7.5 792 l\nS\n"},
      {"dotted, dash-dot and square caps",
       [](TMetafileCanvas& c) {
         c.SetPen({PS_DOT, 1, 0});
         c.LineTo(10, 0);
         // The second pen shares colour and width with the first, so just the dash array and the
         // cap are written again.
         c.SetPen({PS_DASHDOT | PS_ENDCAP_SQUARE, 1, 0});
         c.LineTo(20, 0);
       },
       "0 0 0 RG\n[1 1 ] 0 d\n1 J\n0.75 w\n0 792 m\n7.5 792 l\nS\n[4 1 1 1 ] 0 d\n2 J\n"
       "7.5 792 m\n15 792 l\nS\n"},
      {"a negative pen width draws nothing",
       [](TMetafileCanvas& c) {
         // The fields are handle, style, width as an x and y pair, and colour. The points still
         // reach the page, but with no pen state and no painting operator after them.
         c.Writer().Begin(EMR_CREATEPEN).U32(1).U32(PS_SOLID).I32(-1).I32(0).U32(0);
         Select(c, 1);
         c.LineTo(10, 0);
       },
       "0 792 m\n7.5 792 l\n"},
      {"world transform scales and moves",
       [](TMetafileCanvas& c) {
         // The scale applies before the offset: (0, 0) lands on (10, 20), and (100, 100) on (210,
         // 220), which is 157.5 and 792 - 165 = 627. The pen doubles too, to 1.5.
         c.SetWorldTransform({2, 0, 0, 2, 10, 20});
         c.LineTo(100, 100);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n1.5 w\n7.5 777 m\n157.5 627 l\nS\n"},
      {"modified world transform: left multiply",
       [](TMetafileCanvas& c) {
         c.SetWorldTransform({1, 0, 0, 1, 10, 0});
         // For x = 10 this gives 10 * 2 + 10 = 30 units, or 22.5 points; the start, 0, goes to 10
         // units, or 7.5 points.
         c.ModifyWorldTransform({2, 0, 0, 2, 0, 0}, 2);  // scale first, then move
         c.LineTo(10, 0);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n1.5 w\n7.5 792 m\n22.5 792 l\nS\n"},
      {"modified world transform: right multiply",
       [](TMetafileCanvas& c) {
         c.SetWorldTransform({1, 0, 0, 1, 10, 0});
         // For x = 10 this gives (10 + 10) * 2 = 40 units, or 30 points; the start goes to 20
         // units, or 15 points. The two orders differ in the offset alone, so the line is equally
         // long in both.
         c.ModifyWorldTransform({2, 0, 0, 2, 0, 0}, 3);  // move first, then scale
         c.LineTo(10, 0);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n1.5 w\n15 792 m\n30 792 l\nS\n"},
      {"polyline-to draws at once from the current position; a stroke-path without a path "
       "paints nothing",
       [](TMetafileCanvas& c) {
         // The count of 2 is followed by 16-bit pairs, (10, 0) and (10, 10). The record leaves the
         // current position at its last point, which is where the line-to must start.
         c.Writer().Begin(EMR_POLYLINETO16).Rect({}).U32(2).U16(10).U16(0).U16(10).U16(10);
         c.LineTo(20, 10);
         c.StrokePath();
       },
       kBlackPen + "0 792 m\n7.5 792 l\n7.5 784.5 l\nS\n7.5 784.5 m\n15 784.5 l\nS\n"},
      {"poly-draw: move, line, line closing the figure",
       [](TMetafileCanvas& c) {
         // Three points are followed by one type byte each. The closing figure is written as a
         // line back to the start, not as h.
         TEmfWriter& w = c.Writer().Begin(EMR_POLYDRAW).Rect({}).U32(3);
         w.I32(0).I32(0).I32(10).I32(0).I32(10).I32(10);
         w.Raw(std::string("\x06\x02\x03", 3));
       },
       kBlackPen + "0 792 m\n7.5 792 l\n7.5 784.5 l\n0 792 l\nS\n"},
      {"anisotropic mapping of 0.01 mm units",
       [](TMetafileCanvas& c) {
         // 2540 units span 96 pixels, or 72 points. The default pen follows the mapping, so its
         // width is 72 / 2540 = 0.028, written as 0.03.
         c.SetMapMode(8);
         c.SetWindowExt(2540, 2540);
         c.SetViewportExt(96, 96);
         c.LineTo(2540, 2540);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n0.03 w\n0 792 m\n72 720 l\nS\n"},
      {"low-metric mapping: 0.1 mm units, y upwards",
       [](TMetafileCanvas& c) {
         c.SetMapMode(2);
         // 254 units of 0.1 mm make one inch, 72 points. Since y grows upwards in this mode, -254
         // goes down the page to 720, and the pen is 72 / 254 = 0.28.
         c.LineTo(254, -254);  // one inch right and down
       },
       "0 0 0 RG\n[] 0 d\n1 J\n0.28 w\n0 792 m\n72 720 l\nS\n"},
      {"fixed modes ignore the extents a file sets",
       [](TMetafileCanvas& c) {
         // 1000 units are one inch, or 72 points across, and -2000 goes 144 points down to 648. If
         // the extents below counted, a unit would be 100 pixels instead.
         c.SetMapMode(5);  // 0.001 inch
         c.SetWindowExt(10, 10);
         c.SetViewportExt(1000, 1000);
         c.LineTo(1000, -2000);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n0.07 w\n0 792 m\n72 648 l\nS\n"},
      {"isotropic mapping keeps the window's aspect inside the viewport",
       [](TMetafileCanvas& c) {
         c.SetMapMode(7);
         c.SetWindowExt(100, 100);
         // The smaller of 400 / 100 and 200 / 100 serves both axes, so 100 units become 200 pixels
         // or 150 points each way.
         c.SetViewportExt(400, 200);  // 2 px a unit both ways, not 4 across
         c.LineTo(100, 100);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n1.5 w\n0 792 m\n150 642 l\nS\n"},
      {"isotropic window without a viewport starts from the reference device",
       [](TMetafileCanvas& c) {
         c.SetMapMode(7);
         c.SetWindowExt(254, 254);  // the viewport stays the device's 816 by -1056 pixels
         // The page's width sets the scale, as 816 is less than 1056: 612 / 254 = 2.41 points a
         // unit. Going up 612 from 792 ends at 1404, above the page, and is still written.
         c.LineTo(254, 254);        // so 254 units span the page's width, y upwards
       },
       "0 0 0 RG\n[] 0 d\n1 J\n2.41 w\n0 792 m\n612 1404 l\nS\n"},
      {"window origin in text mapping",
       [](TMetafileCanvas& c) {
         // The origin is subtracted before scaling, so the untouched current position (0, 0)
         // becomes (-100, -100): -75 and 792 + 75 = 867.
         c.SetWindowOrg(100, 100);
         c.LineTo(200, 100);
       },
       kBlackPen + "-75 867 m\n75 792 l\nS\n"},
      {"restore pops pen and position, caches stay",
       [](TMetafileCanvas& c) {
         c.SaveDC();
         c.SetPen({PS_SOLID, 1, 0x0000FF});
         c.LineTo(10, 0);
         // No clip is open, so no Q resets the PDF state. After the restore the written state is
         // still that of the red pen, and the colour is the one thing that differs from the black
         // one.
         c.RestoreDC();
         c.LineTo(20, 0);
       },
       "1 0 0 RG\n[] 0 d\n1 J\n0.75 w\n0 792 m\n7.5 792 l\nS\n0 0 0 RG\n0 792 m\n15 792 l\nS\n"},
      {"a turning world transform turns every point (a quarter turn as seen)",
       [](TMetafileCanvas& c) {
         // The matrix gives x' = y and y' = 100 - x, so (0, 0) goes to (0, 100) and (10, 0) to (0,
         // 90): a line to the right turns upwards, from 717 to 724.5.
         c.SetWorldTransform({0, -1, 1, 0, 0, 100});
         c.LineTo(10, 0);
       },
       kBlackPen + "0 717 m\n0 724.5 l\nS\n"},
      {"a sheared rectangle is drawn through its mapped corners",
       [](TMetafileCanvas& c) {
         // PDF's re describes upright rectangles, so the four corners are mapped one by one. The
         // drawn size is 10 units, and the bottom corners move right by their y of 10.
         c.SetWorldTransform({1, 0, 1, 1, 0, 0});  // x moves by y
         c.SetBrush({BS_NULL, 0, 0});
         c.Rectangle(0, 0, 11, 11);
       },
       kBlackPen + "0 792 m\n7.5 792 l\n15 784.5 l\n7.5 784.5 l\nh\nS\n"},
      {"poly-polygon, even-odd",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0xFF0000, 0});
         // Both polygons share one path and one B*, so the even-odd rule can work between them.
         // Each ends in a line back to its start, where Polygon writes h.
         c.PolyPolygon({{{0, 0}, {10, 0}, {10, 10}}, {{20, 0}, {30, 0}, {30, 10}}});
       },
       kBlackPen + "0 0 1 rg\n0 792 m\n7.5 792 l\n7.5 784.5 l\n0 792 l\n15 792 m\n22.5 792 l\n"
                   "22.5 784.5 l\n15 792 l\nB*\n"},
      {"poly-polygon, winding",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0xFF0000, 0});
         // Fill mode 2 is winding, which turns the painting operator from B* into B.
         c.SetPolyFillMode(2);
         c.PolyPolygon({{{0, 0}, {10, 0}, {10, 10}}});
       },
       kBlackPen + "0 0 1 rg\n0 792 m\n7.5 792 l\n7.5 784.5 l\n0 792 l\nB\n"},
      {"a filled polygon takes the fill mode too: alternate by default, then winding",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0xFF0000, 0});
         // The first polygon is drawn before a fill mode is set and gives B*, the second gives B.
         // Pen and brush are not written again in between.
         c.Polygon({{0, 0}, {10, 0}, {10, 10}});
         c.SetPolyFillMode(2);
         c.Polygon({{0, 0}, {10, 0}, {10, 10}});
       },
       kBlackPen + "0 0 1 rg\n0 792 m\n7.5 792 l\n7.5 784.5 l\nh\nB*\n"
                   "0 792 m\n7.5 792 l\n7.5 784.5 l\nh\nB\n"},
      {"a right-to-left layout mirrors about the middle of the bounds until restored (with the "
       "position)",
       [](TMetafileCanvas& c) {
         c.SaveDC();
         // Layout 1 makes x run from the right edge: 0 goes to 612 and 100 to 612 - 75 = 537.
         // After the restore the line starts from (0, 0), the position held when the state was
         // saved.
         c.Writer().Begin(EMR_SETLAYOUT).U32(1);
         c.MoveTo(0, 0);
         c.LineTo(100, 0);
         c.RestoreDC();
         c.LineTo(100, 100);
       },
       kBlackPen + "612 792 m\n537 792 l\nS\n0 792 m\n75 717 l\nS\n"},
      {"painting a region fills each of its rectangles with the brush",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0x0000FF, 0});
         // 64 is the size of the region data: a 32-byte header and two rectangles of 16 bytes.
         TEmfWriter& w = c.Writer().Begin(EMR_PAINTRGN).Rect({0, 0, 40, 40}).U32(64);
         w.U32(32).U32(1).U32(2).U32(32).Rect({0, 0, 40, 40});
         // Painted rectangles lose their last column and row, so 11 units give 10, or 7.5 points,
         // and 20 to 41 gives 20, or 15 points. Each gets its own re and f.
         w.Rect({0, 0, 11, 11}).Rect({20, 20, 41, 41});
       },
       kBlackPen + "1 0 0 rg\n0 784.5 7.5 7.5 re\nf\n15 762 15 15 re\nf\n"},
      {"scaling the viewport extent scales the drawing",
       [](TMetafileCanvas& c) {
         c.SetMapMode(MM_ANISOTROPIC);
         c.SetWindowExt(100, 100);
         c.SetViewportExt(100, 100);
         // The pairs are numerator and divisor for x, then for y. Half of 100 pixels is 50, so the
         // line ends at 37.5 and 754.5, and the pen halves to 0.375, written as 0.38.
         c.Writer().Begin(EMR_SCALEVIEWPORTEXTEX).I32(1).I32(2).I32(1).I32(2);
         c.LineTo(100, 100);
       },
       "0 0 0 RG\n[] 0 d\n1 J\n0.38 w\n0 792 m\n37.5 754.5 l\nS\n"},
      {"an angle arc: a line to its start, then the arc counter-clockwise as seen",
       [](TMetafileCanvas& c) {
         // Centre (100, 100), radius 40, from 0 over 90 degrees. The arc starts at (140, 100),
         // which is 105 and 717, and ends at (100, 60), which is 75 and 747. The control points
         // lie 0.5523 * 30 = 16.57 points along the tangents.
         c.Writer().Begin(EMR_ANGLEARC).I32(100).I32(100).U32(40).F32(0).F32(90);
       },
       kBlackPen + "0 792 m\n105 717 l\n105 733.57 91.57 747 75 747 c\nS\n"},
      {"poly-polyline with the null pen",
       [](TMetafileCanvas& c) {
         // The points are written and the path is then dropped with n, so nothing of it is left to
         // join the next path.
         c.SetPen({PS_NULL, 1, 0});
         c.PolyPolyline({{{0, 0}, {10, 0}}});
       },
       "0 792 m\n7.5 792 l\nn\n"},
      {"poly-Bézier",
       [](TMetafileCanvas& c) {
         c.PolyBezier({{0, 0}, {10, 0}, {20, 0}, {30, 10}});
       },
       kBlackPen + "0 792 m\n7.5 792 15 792 22.5 784.5 c\nS\n"},
      {"poly-Bézier-to from the current position",
       [](TMetafileCanvas& c) {
         c.MoveTo(40, 0);
         // Three points make one curve, since the current position, 40 units or 30 points across,
         // serves as its first point.
         c.PolyBezierTo({{10, 0}, {20, 0}, {30, 10}});
       },
       kBlackPen + "30 792 m\n7.5 792 15 792 22.5 784.5 c\nS\n"},
      {"round rectangle", [](TMetafileCanvas& c) { c.RoundRect(0, 0, 100, 50, 20, 10); },
       kBlackPen + Ops([](TEmfDevice& c) {
         c.RoundRectMapped(0, 0, 100, 50, 20, 10);
         c.Canvas().Stroke();
       })},
      {"arc",
       [box](TMetafileCanvas& c) {
         c.Arc(box, {100, 50}, {50, 0});
       },
       kBlackPen + Ops([](TEmfDevice& c) {
         TPoint p;
         // The device call takes the middle of the box, 50 and 50, and its size of 101, then the
         // two points that bound the arc. The false stands for the default, counter-clockwise
         // direction.
         c.ArcMapped(50, 50, 101, 101, 100, 50, 50, 0, false, kArcKindArc, p);
         c.Canvas().Stroke();
       })},
      {"clockwise pie",
       [box](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0x0000FF, 0});
         // Direction 2 is clockwise and turns up as the true in the expected call. Direction is
         // state, so it has to be set before the Pie record.
         c.SetArcDirection(2);
         c.Pie(box, {100, 50}, {50, 100});
       },
       kBlackPen + "1 0 0 rg\n" + Ops([](TEmfDevice& c) {
         TPoint p;
         c.ArcMapped(50, 50, 101, 101, 100, 50, 50, 100, true, kArcKindPie, p);
         c.Canvas().FillStroke();
       })},
      {"chord with the null pen fills",
       [box](TMetafileCanvas& c) {
         c.SetPen({PS_NULL, 1, 0});
         c.SetBrush({BS_SOLID, 0x0000FF, 0});
         c.Chord(box, {100, 50}, {50, 0});
       },
       "1 0 0 rg\n" + Ops([](TEmfDevice& c) {
         TPoint p;
         c.ArcMapped(50, 50, 101, 101, 100, 50, 50, 0, false, kArcKindChord, p);
         // With the null pen the chord is filled but not stroked, and no pen state precedes it.
         c.Canvas().Fill();
       })},
      {"a pattern copy without a bitmap fills with the brush",
       [](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0x00FF00, 0});
         // The destination is (10, 20), 30 by 40 units. One unit is left out each way, which gives
         // 21.75 by 29.25 points with the lower edge at 792 - 0.75 * 59 = 747.75.
         TEmfWriter& w = c.Writer().Begin(EMR_BITBLT).Rect({}).I32(10).I32(20).I32(30).I32(40);
         w.U32(PATCOPY).I32(0).I32(0).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
         // Zero offsets and sizes for header and bits say that the record carries no bitmap, which
         // leaves the brush as the source.
         w.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
       },
       "0 1 0 rg\n7.5 747.75 21.75 29.25 re\nf\n"},
      {"gradient triangles are filled flat in the first vertex's colour",
       [](TMetafileCanvas& c) {
         // After the bounds come three vertices, one triangle and mode 2, which is triangles. A
         // vertex is a position and four 16-bit channels, and 0xFF00 is full strength.
         TEmfWriter& w = c.Writer().Begin(EMR_GRADIENTFILL).Rect({}).U32(3).U32(1).U32(2);
         w.I32(0).I32(0).U16(0xFF00).U16(0).U16(0).U16(0);
         w.I32(100).I32(0).U16(0).U16(0xFF00).U16(0).U16(0);
         w.I32(0).I32(100).U16(0).U16(0).U16(0xFF00).U16(0);
         w.U32(0).U32(1).U32(2);
       },
       "1 0 0 rg\n0 792 m\n75 792 l\n0 717 l\n0 792 l\nh\nf\n"},
      {"set pixel: one device unit in its colour, then the pen back",
       [](TMetafileCanvas& c) { c.SetPixel(10, 10, 0x0000FF); },
       "0.75 w\n1 0 0 RG\n7.5 784.5 0.01 0.01 re\nS\n0 w\n0 0 0 RG\n"},
      {"miter limits: float and integer forms, tiny ones ignored",
       [](TMetafileCanvas& c) {
         c.Writer().Begin(EMR_SETMITERLIMIT).F32(4.0f);
         // The same four bytes may hold a float or an integer. An integer 10 read as a float is
         // almost zero, so the player has to tell the two forms apart instead of dropping it with
         // the tiny ones.
         c.Writer().Begin(EMR_SETMITERLIMIT).U32(10);
         c.Writer().Begin(EMR_SETMITERLIMIT).F32(0.05f);
       },
       "4 M\n10 M\n"},
      {"handles outside the table and free entries change nothing",
       [](TMetafileCanvas& c) {
         Select(c, 1000);
         // If this pen took effect the line would come out red and 3.75 points wide; the expected
         // black line shows that neither the creation nor the selections did anything.
         c.Writer().Begin(EMR_CREATEPEN).U32(1000).U32(PS_SOLID).I32(5).I32(0).U32(0xFF);
         Select(c, 1000);
         c.LineTo(10, 0);
       },
       kBlackPen + "0 792 m\n7.5 792 l\nS\n"},
  };
  ExpectReplays(cases);
}

TEST(MetafilePlayer, ScaleAndOffset) {
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  // ScaleY 0 takes ScaleX: a device unit is 2 x 0.75 points, from (10, 20) points.
  doc.Canvas()->RenderMetaFile(Loaded(Record([](TMetafileCanvas& c) {
                                 // x = 10 gives 10 * 1.5 + 10 = 25, and y = 0 gives 792 - 20 =
                                 // 772. The offset is in points and is not scaled.
                                 c.MoveTo(10, 0);
                                 c.LineTo(20, 10);
                               })),
                               2, 0, 10, 20);
  EXPECT_EQ(Body(Content(doc)), "0 0 0 RG\n[] 0 d\n1 J\n1.5 w\n25 772 m\n40 757 l\nS\n");
}

TEST(MetafilePlayer, SixteenAndThirtyTwoBitPointsDrawAlike) {
  // One point out of the 16-bit range makes the polygon record a 32-bit one.
  const std::string small = ReplayBody([](TMetafileCanvas& c) { c.Polyline({{0, 0}, {10, 5}}); });
  // The first polyline is the same in both recordings, so the small body has to be an exact prefix
  // of the wide one.
  const std::string wide = ReplayBody([](TMetafileCanvas& c) {
    c.Polyline({{0, 0}, {10, 5}});
    c.Polyline({{0, 0}, {100000, 0}});
  });
  EXPECT_EQ(wide.substr(0, small.size()), small);
  // 100000 units are 75000 points; a coordinate cut to 16 bits would give another number.
  EXPECT_NE(wide.find("75000 792 l\nS\n"), std::string::npos);
}

TEST(MetafilePlayer, SaveStatesNestThirtyOneDeep) {
  auto saves = [](int n) {
    // n is captured by value because the inner lambda outlives nothing but is called from inside
    // Record, and a copy keeps it independent of the caller's count.
    return Record([n](TMetafileCanvas& c) {
      for (int i = 0; i < n; ++i) c.SaveDC();
      c.LineTo(10, 0);
    });
  };
  TPdfDocument ok;
  // 31 is the last depth that is accepted, so this half pins the limit from below.
  ReplayInto(ok, saves(31));
  EXPECT_EQ(Body(Content(ok)), kBlackPen + "0 792 m\n7.5 792 l\nS\n");
  // A million nested saves: every one past the 31st is skipped and told, the line drawn.
  TPdfDocument deep;
  const TEmfEnumResult r = ReplayInto(deep, saves(1000000));
  // The count covers each refused record, while the list of messages stops at kMaxErrors, so a
  // hostile or broken file cannot grow it without bound.
  EXPECT_EQ(r.Refused, 1000000u - 31u);
  EXPECT_EQ(r.Errors.size(), TEmfEnumResult::kMaxErrors);
  EXPECT_NE(r.Errors[0].find("SaveDC: more than 31 nested saved states"), std::string::npos);
  EXPECT_EQ(Body(Content(deep)), kBlackPen + "0 792 m\n7.5 792 l\nS\n");
}

TEST(MetafilePlayer, ClipBoxes) {
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  // The enumerator is driven directly here, without a metafile, so the clip state can be read
  // between steps.
  TPdfEnum e(doc.Canvas());
  struct Case {
    TPdfBox clip, current, expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},         // an empty box leaves it
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},     // overlap
      {{0, 0, 10, 10}, {20, 0, 5, 5}, {20, 0, 0, 5}},     // disjoint: no width
      {{0, 0, 10, 10}, {0, 30, 10, 10}, {0, 30, 10, 0}},  // disjoint: no height
  };
  for (const Case& c : cases) {
    // The result starts from the current box. Where the two do not overlap, just the axis that
    // misses drops to zero: (20, 0, 5, 5) against (0, 0, 10, 10) keeps its left, top and height
    // and loses its width.
    const TPdfBox r = TPdfEnum::IntersectClipRect(c.clip, c.current);
    EXPECT_FLOAT_EQ(r.Left, c.expected.Left);
    EXPECT_FLOAT_EQ(r.Top, c.expected.Top);
    EXPECT_FLOAT_EQ(r.Width, c.expected.Width);
    EXPECT_FLOAT_EQ(r.Height, c.expected.Height);
  }
  // The meta region, then a clip box inside it; selecting a region copies the meta one.
  PixelMapping(e.Device(), 0.75f);
  e.InitMetaRgn({0, 0, 101, 101});
  // 101 device units lose one and give 100 * 0.75 = 75 points.
  EXPECT_FLOAT_EQ(e.GetClipRect().Width, 75);
  e.Current().ClipRgn = {10, 720, 30, 40};
  // ClipRgn, in points, counts only while this flag is false; otherwise GetClipRect falls back to
  // the meta region.
  e.Current().ClipRgnNull = false;
  EXPECT_FLOAT_EQ(e.GetClipRect().Left, 10);
  // The clip box is folded into the meta region and then dropped, so the width of 30 read below
  // comes from the meta region itself.
  e.SetMetaRgn();
  EXPECT_TRUE(e.Current().ClipRgnNull);
  EXPECT_FLOAT_EQ(e.GetClipRect().Width, 30);
  // Selecting no region with the copy mode is the default clip again: none.
  e.IntersectClip({10, 720, 30, 40});
  EXPECT_FALSE(e.Current().ClipRgnNull);
  // Mode 5 is copy. With no region given it clears the clip, but the narrowed meta region is a
  // separate piece of state.
  e.ExtSelectClipRgn(5);
  EXPECT_TRUE(e.Current().ClipRgnNull);
}

TEST(MetafilePlayer, BitmapsBecomeImagesClippedToTheClipBox) {
  std::string pixels;
  // Four pixels of three bytes, for a bitmap of 2 by 2. The explicit length is needed because the
  // literal holds zero bytes.
  for (int i = 0; i < 4; ++i) pixels += std::string("\xFF\x00\x00", 3);
  TempDir dir;
  TPdfDocument doc;
  ReplayInto(doc, Record([&](TMetafileCanvas& c) {
               c.StretchBitmap({0, 0, 100, 100}, 2, 2, pixels);
               // Clip boxes start from a selected region (here the meta region).
               c.Writer().Begin(EMR_EXTSELECTCLIPRGN).U32(0).U32(5);
               // 10 to 50 loses one unit, so the box is 39 units or 29.25 points square, with its
               // lower edge at 792 - 0.75 * 49 = 755.25.
               c.IntersectClipRect({10, 10, 50, 50});
               c.StretchBitmap({0, 0, 100, 100}, 2, 2, pixels);
             }));
  const std::string body = Body(Content(doc));
  // First clipped to the metafile's bounds (the meta region), then to the clip box.
  // A bitmap covers its whole destination (100 pixels, 75 points).
  EXPECT_NE(body.find("q\n0 1.5 610.5 790.5 re\nW\nn\n75.000000 0.000000 0.000000 75.000000 "
                      "0.000000 717.000000 cm\n/BrnImg0 Do\nQ\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("7.5 755.25 29.25 29.25 re\nW\nn\n"), std::string::npos) << body;
  // The same bitmap twice is one image, drawn twice.
  EXPECT_EQ(body.find("/BrnImg1"), std::string::npos);
  // The second search starts one character past the first hit, so it has to find another use of
  // the same image.
  EXPECT_NE(body.find("/BrnImg0 Do", body.find("/BrnImg0 Do") + 1), std::string::npos);
  const std::string path = dir.File("bitmap.pdf");
  {
    // The block ends the stream's life, and with it the writing, before qpdf opens the file.
    TFileStream out(path, TFileStream::Mode::fmCreate);
    doc.SaveToStream(&out);
  }
  EXPECT_TRUE(QpdfCheck(path));
}

TEST(MetafilePlayer, RefusedRecordsAreSkippedAndTold) {
  std::string bytes = Record([](TMetafileCanvas& c) {
    // This is the first record after the 108-byte header. Its point count follows 8 bytes of type
    // and size and 16 of bounds, hence offset 24 for the byte changed below.
    c.Polyline({{0, 0}, {10, 0}});
    c.LineTo(20, 0);
  });
  // The polyline's point count larger than its record.
  bytes[108 + 24] = '\x7F';
  TPdfDocument doc;
  const TEmfEnumResult r = ReplayInto(doc, bytes);
  // Exactly one refusal shows that the reader still found the next record by the size field, which
  // was left intact.
  EXPECT_EQ(r.Refused, 1u);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0],
            "EMF record 1 (type 87) at offset 108: point count 127 larger than the record");
  // The line-to after it is drawn.
  EXPECT_EQ(Body(Content(doc)), kBlackPen + "0 792 m\n15 792 l\nS\n");
}

// A record that raises while it is drawn is skipped and named; the drawing goes on.
TEST(MetafilePlayer, RaisingRecordsAreSkippedAndTold) {
  TPdfDocument doc;
  const TEmfEnumResult r = ReplayInto(doc, Record([](TMetafileCanvas& c) {
                                        c.RestoreDC();  // no state saved
                                        c.LineTo(20, 0);
                                      }));
  EXPECT_EQ(r.Refused, 1u);
  ASSERT_EQ(r.Errors.size(), 1u);
  // rfind from position 0 is a prefix test: record number, type and offset are fixed, while the
  // text of the raised message is left open.
  EXPECT_EQ(r.Errors[0].rfind("EMF record 1 (type 34) at offset 108: ", 0), 0u) << r.Errors[0];
  EXPECT_EQ(Body(Content(doc)), kBlackPen + "0 792 m\n15 792 l\nS\n");
}

// Writes a region selection in the given combine mode. The bounds in the region header are left
// empty, so the expected clips depend on the rectangles themselves. An empty list gives a region
// with no rectangles, which is not the same as giving no region.
void ClipRegion(TMetafileCanvas& c, uint32_t mode, const std::vector<TRect>& rects) {
  TEmfWriter& w = c.Writer().Begin(EMR_EXTSELECTCLIPRGN);
  // The size covers the 32-byte region header and 16 bytes for each rectangle, and has to agree
  // with what is written below.
  w.U32(static_cast<uint32_t>(32 + 16 * rects.size())).U32(mode);
  w.U32(32).U32(1).U32(static_cast<uint32_t>(rects.size())).U32(0).Rect({});
  for (const TRect& r : rects) w.Rect(r);
}

// The clip records clip what is drawn after them, in one "q" ... "Q" group a clip.
TEST(MetafilePlayer, ClipRecordsClipTheDrawingAfterThem) {
  // A clip rectangle also loses its last column and row: 99 by 49 units are 74.25 by 36.75 points,
  // and 792 - 36.75 = 755.25.
  const std::string box = "0 755.25 74.25 36.75 re\n";  // logical (0, 0, 100, 50)
  const std::string line = kBlackPen + "0 792 m\n15 792 l\nS\n";
  const RecordCase cases[] = {
      {"an intersected rectangle",
       [](TMetafileCanvas& c) {
         c.IntersectClipRect({0, 0, 100, 50});
         c.LineTo(20, 0);
       },
       "q\n" + box + "W\nn\n" + line + "Q\n"},
      {"rectangles intersected in turn stay one box",
       [](TMetafileCanvas& c) {
         c.IntersectClipRect({0, 0, 200, 50});
         // The overlap of (0, 0, 200, 50) and (0, 0, 100, 100) is (0, 0, 100, 50), so a single re
         // is enough.
         c.IntersectClipRect({0, 0, 100, 100});
         c.LineTo(20, 0);
       },
       "q\n" + box + "W\nn\n" + line + "Q\n"},
      {"an excluded rectangle: everything else, even-odd",
       [](TMetafileCanvas& c) {
         // The first re is far larger than the page. A point in the excluded box lies in both
         // rectangles, an even count, and W* therefore leaves it out.
         c.Writer().Begin(EMR_EXCLUDECLIPRECT).Rect({0, 0, 100, 50});
         c.LineTo(20, 0);
       },
       "q\n-100000 -100000 300000 300000 re\n" + box + "W*\nn\n" + line + "Q\n"},
      {"a selected region: the union of its rectangles, in device units",
       [](TMetafileCanvas& c) {
         // Region rectangles keep their full size, 10 units being 7.5 points, unlike the logical
         // clip rectangles above. Both go into one path, so W takes their union.
         ClipRegion(c, 5, {{0, 0, 10, 10}, {20, 0, 30, 10}});
         c.LineTo(20, 0);
       },
       "q\n0 784.5 7.5 7.5 re\n15 784.5 7.5 7.5 re\nW\nn\n" + line + "Q\n"},
      {"an offset clip moves with the logical offset",
       [](TMetafileCanvas& c) {
         c.IntersectClipRect({0, 0, 100, 50});
         // The box moves by 10 and 20 units: 7.5 points to the right, and 15 down from 755.25 to
         // 740.25.
         c.Writer().Begin(EMR_OFFSETCLIPRGN).I32(10).I32(20);
         c.LineTo(20, 0);
       },
       "q\n7.5 740.25 74.25 36.75 re\nW\nn\n" + line + "Q\n"},
      {"a restore ends the clip and takes the position back; the pen is written again",
       [](TMetafileCanvas& c) {
         c.SaveDC();
         c.IntersectClipRect({0, 0, 100, 50});
         c.LineTo(20, 0);
         // Q throws away the state set inside the group, so the pen has to be written in full, not
         // just its colour as after a restore without a clip.
         c.RestoreDC();
         c.LineTo(40, 0);
       },
       "q\n" + box + "W\nn\n" + line + "Q\n" + kBlackPen + "0 792 m\n30 792 l\nS\n"},
      {"the copy mode without a region drops the clip",
       [](TMetafileCanvas& c) {
         c.IntersectClipRect({0, 0, 100, 50});
         ClipRegion(c, 5, {});
         // Nothing was drawn under the earlier clips, and none of them left a group on the page:
         // one is opened when something is drawn, not when the clip is set.
         c.Writer().Begin(EMR_EXTSELECTCLIPRGN).U32(0).U32(5);
         c.LineTo(20, 0);
       },
       line},
  };
  ExpectReplays(cases);
}

TEST(MetafilePlayer, AClipPathClipsInsideItsGroup) {
  const std::string body = ReplayBody([](TMetafileCanvas& c) {
    c.SaveDC();
    c.BeginPath();
    c.MoveTo(0, 0);
    c.LineTo(100, 0);
    c.LineTo(100, 50);
    c.CloseFigure();
    c.EndPath();
    // Mode 5 replaces the clip with the path just closed. The default fill mode is alternate,
    // which is why the search below is for W* rather than W.
    c.Writer().Begin(EMR_SELECTCLIPPATH).U32(5);
    c.LineTo(20, 20);
    c.RestoreDC();
    c.LineTo(40, 0);
  });
  // The group opens before the path, the path clips, the line is drawn inside it.
  ASSERT_EQ(body.rfind("q\n" + kBlackPen, 0), 0u) << body;
  const size_t clip = body.find("h\nW*\nn\n");
  ASSERT_NE(clip, std::string::npos) << body;
  const size_t inside = body.find(" l\nS\n", clip);
  // This Q comes from RestoreDC. The first line must be stroked before it and the second after it.
  const size_t end = body.find("Q\n", clip);
  EXPECT_LT(inside, end) << body;
  EXPECT_NE(body.find(" l\nS\n", end), std::string::npos) << body;
}

// A drawing only in EMF+ records is told, not left a silent blank page; a dual file is not.
TEST(MetafilePlayer, OnlyEmfPlusRecordsAreTold) {
  // The signature is followed by a bare 12-byte header record with no data. The length of 16 is
  // given because the literal contains zero bytes.
  const std::string emfPlus("EMF+\x01\x40\x00\x00\x0C\x00\x00\x00\x00\x00\x00\x00", 16);
  TPdfDocument only, dual;
  EXPECT_TRUE(
      ReplayInto(only, Record([&](TMetafileCanvas& c) { c.Comment(emfPlus); })).OnlyEmfPlus);
  EXPECT_FALSE(ReplayInto(dual, Record([&](TMetafileCanvas& c) {
                            c.Comment(emfPlus);
                            // One ordinary EMF drawing record is enough to clear the flag.
                            c.LineTo(10, 0);
                          }))
                   .OnlyEmfPlus);
  // A comment without the EMF+ signature is no EMF+ drawing, so it must not raise the flag.
  TPdfDocument plain;
  EXPECT_FALSE(
      ReplayInto(plain, Record([](TMetafileCanvas& c) { c.Comment("a note"); })).OnlyEmfPlus);
}

// EMF+ records: type, flags, then the data with its size.
std::string PlusRecord(uint16_t type, uint16_t flags, const std::string& data) {
  // Builds one record: type, flags, whole size, data size, data. Nothing is padded here, so the
  // caller supplies any fill bytes the data needs.
  std::string r;
  auto u16 = [&r](uint32_t v) {
    r.push_back(static_cast<char>(v));
    r.push_back(static_cast<char>(v >> 8));
  };
  u16(type), u16(flags);
  const uint32_t size = 12 + static_cast<uint32_t>(data.size());
  // The 32-bit sizes go out as two halves, low one first. The upper half of the data size is fixed
  // at 0, so data must stay below 65536 bytes.
  u16(size), u16(size >> 16), u16(static_cast<uint32_t>(data.size())), u16(0);
  return r + data;
}

// Shifting instead of copying memory gives the low byte first on any machine.
std::string Le32(uint32_t v) {
  std::string r;
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
  return r;
}

std::string Float(float f) {
  uint32_t bits;
  // The bits are copied with memcpy because reading a float through an integer pointer is
  // undefined in C++.
  std::memcpy(&bits, &f, 4);
  return Le32(bits);
}

// A drawing in EMF+ records only is played: solid fills, lines of a pen object, ellipses,
// paths, strings and images through the transforms; a record it does not draw is told.
TEST(MetafilePlayer, EmfPlusRecordsOfAnEmfPlusOnlyFilePlay) {
  // Every EMF+ stream here opens with this header: version, flags, and 96 dots an inch both ways.
  // In the fill after it, flag 0x8000 says that the brush field is a colour and not an object
  // number.
  std::string plus = PlusRecord(0x4001, 0, Le32(0xDBC01002) + Le32(0) + Le32(96) + Le32(96));
  // Solid red rectangle (10, 20) 30 by 40.
  plus += PlusRecord(0x400A, 0x8000,
                     Le32(0xFFFF0000) + Le32(1) + Float(10) + Float(20) + Float(30) + Float(40));
  // Pen 1, blue, two pixels wide; a line with it, scaled twice by the world transform.
  plus += PlusRecord(0x4008, 0x0201,
                     Le32(0xDBC01002) + Le32(0) + Le32(0) + Le32(2) + Float(2) + Le32(0xDBC01002) +
                         Le32(0) + Le32(0xFF0000FF));
  // The scale of 2 reaches the pen as well: 2 pixels * 2 * 0.75 = 3 points, and the line's 50
  // pixels become 75 points.
  plus += PlusRecord(0x402E, 0, Float(2) + Float(2));
  plus += PlusRecord(0x400D, 0x0001, Le32(2) + Float(0) + Float(0) + Float(50) + Float(0));
  // Resets the world transform; without it the next line would be twice as long and thick as the
  // 37.5 and 1.5 expected.
  plus += PlusRecord(0x402B, 0, "");
  // Pen 9: a round start cap and the dash style, the same blue; a line at y 100.
  plus += PlusRecord(0x4008, 0x0209,
                     Le32(0xDBC01002) + Le32(0) + Le32(0x22) + Le32(2) + Float(2) + Le32(2) +
                         Le32(1) + Le32(0xDBC01002) + Le32(0) + Le32(0xFF0000FF));
  // The low byte of the flags picks object 9 from the table that the object record filled, so that
  // record has to come first.
  plus += PlusRecord(0x400D, 0x0009, Le32(2) + Float(0) + Float(100) + Float(50) + Float(100));
  // A path of a triangle (start, line, line closing), filled by brush 3 in green.
  plus += PlusRecord(0x4008, 0x0103, Le32(0xDBC01002) + Le32(0) + Le32(0xFF00FF00));
  // The high byte of an object record's flags is its kind and the low byte its number: a path as
  // number 4. 0x4000 marks 16-bit points, here (0, 0), (100, 0) and (0, 100), followed by one type
  // byte a point and a fill byte.
  plus += PlusRecord(0x4008, 0x0304,
                     Le32(0xDBC01002) + Le32(3) + Le32(0x4000) +
                         std::string("\0\0\0\0\x64\0\0\0\0\0\x64\0", 12) +
                         std::string("\x00\x01\x81\0", 4));
  // Without flag 0x8000 the data is a brush number, 3, and the flags name the path, 4.
  plus += PlusRecord(0x4014, 0x0004, Le32(3));
  // "Hi" in a 12-point font from (10, 100), black.
  std::string family;
  // The family name is stored in two-byte characters, low byte first, so each ASCII letter is
  // followed by a zero. Fifteen letters take 30 bytes, and two more fill up to a multiple of four.
  for (const char c : std::string("Liberation Sans")) family += std::string(1, c) + '\0';
  plus += PlusRecord(0x4008, 0x0605,
                     Le32(0xDBC01002) + Float(12) + Le32(3) + Le32(0) + Le32(0) + Le32(15) +
                         family + std::string(2, '\0'));
  plus += PlusRecord(0x401C, 0x8005,
                     Le32(0xFF000000) + Le32(0) + Le32(2) + Float(10) + Float(100) + Float(200) +
                         Float(40) + std::string("H\0i\0", 4));
  // A one-pixel red bitmap as image 6, drawn 10 pixels square at (200, 0).
  plus += PlusRecord(0x4008, 0x0506,
                     Le32(0xDBC01002) + Le32(1) + Le32(1) + Le32(1) + Le32(4) + Le32(0x00021808) +
                         Le32(0) + std::string("\0\0\xFF\0", 4));
  // The source rectangle is the whole one-pixel bitmap. The target (200, 0), 10 by 10, becomes 150
  // and 784.5 at 7.5 points square.
  plus += PlusRecord(0x401A, 0x0006,
                     Le32(0) + Le32(2) + Float(0) + Float(0) + Float(1) + Float(1) + Float(200) +
                         Float(0) + Float(10) + Float(10));
  // The same bitmap as image 7 in two pieces: a continued record (its total size before
  // its data size), then the last piece.
  const std::string image = Le32(0xDBC01002) + Le32(1) + Le32(1) + Le32(1) + Le32(4) +
                            Le32(0x00021808) + Le32(0) + std::string("\0\0\xFF\0", 4);
  // Written by hand because a continued record has one field more than PlusRecord writes. Its own
  // size is 16 + 16 = 32, and the total of both pieces happens to be 32 as well. The top flag bit
  // says that more follows.
  plus += std::string("\x08\x40\x07\x85", 4) + Le32(32) + Le32(32) + Le32(16) + image.substr(0, 16);
  // The last piece comes without the continuation bit, which completes the object. The pixels
  // match image 6, so the page is expected to use /BrnImg0 again.
  plus += PlusRecord(0x4008, 0x0507, image.substr(16));
  plus += PlusRecord(0x401A, 0x0007,
                     Le32(0) + Le32(2) + Float(0) + Float(0) + Float(1) + Float(1) + Float(300) +
                         Float(0) + Float(10) + Float(10));
  // A JPEG picture as image 8, drawn from three points (its corners) at (400, 0).
  TBitmap green(2, 2);
  // A row of two pixels takes 6 bytes at three bytes a pixel.
  for (int32_t y = 0; y < 2; ++y) std::memset(green.ScanLine(y), 0x80, 6);
  plus += PlusRecord(0x4008, 0x0508,
                     Le32(0xDBC01002) + Le32(1) + Le32(2) + Le32(2) + Le32(0) + Le32(0) + Le32(1) +
                         EncodeJpeg(green, 90));
  // The points are the top-left, top-right and bottom-left corners. They span 20 units each way,
  // so the image is 15 points square with its lower edge at 777.
  plus += PlusRecord(0x401B, 0x0008,
                     Le32(0) + Le32(2) + Float(0) + Float(0) + Float(2) + Float(2) + Le32(3) +
                         Float(400) + Float(0) + Float(420) + Float(0) + Float(400) + Float(20));
  plus += PlusRecord(0x4011, 0x0001, std::string(24, '\0'));  // a pie: not drawn
  plus += PlusRecord(0x4002, 0, "");
  TempDir dir;
  TPdfDocument doc;
  const TEmfEnumResult r =
      ReplayInto(doc, Record([&](TMetafileCanvas& c) { c.Comment("EMF+" + plus); }));
  // The flag reports a drawing that was left unplayed, so it must be off once the EMF+ records
  // have been drawn.
  EXPECT_FALSE(r.OnlyEmfPlus);
  const std::string body = Body(Content(doc));
  for (const char* expected : {
           "1 0 0 rg\n7.5 777 m\n30 777 l\n30 747 l\n7.5 747 l\nh\nf\n",
           "0 0 1 RG\n3 w\n[] 0 d\n0 J\n0 792 m\n75 792 l\nS\n",
           "1.5 w\n[5 2 ] 0 d\n1 J\n0 717 m\n37.5 717 l\nS\n",
           "0 1 0 rg\n0 792 m\n75 792 l\n0 717 l\nh\nf\n",
           "(Hi) Tj\n",
           "7.500000 0.000000 0.000000 7.500000 150.000000 784.500000 cm\n/BrnImg0 Do\n",
           "7.500000 0.000000 0.000000 7.500000 225.000000 784.500000 cm\n/BrnImg0 Do\n",
           "15.000000 0.000000 0.000000 15.000000 300.000000 777.000000 cm\n/BrnImg1 Do\n",
       })
    EXPECT_NE(body.find(expected), std::string::npos) << expected << "\nin\n" << body;
  // A single note also proves that none of the other records above was passed over as not drawn.
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_EQ(r.Notes[0], "EMF+ records not drawn: DrawPie (1)");
  const std::string path = dir.File("plus.pdf");
  {
    TFileStream out(path, TFileStream::Mode::fmCreate);
    doc.SaveToStream(&out);
  }
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfToText(path).find("Hi"), std::string::npos);
  // In a file its EMF+ header calls dual the EMF records draw and the EMF+ ones are not
  // played; in one it does not, both play (the EMF records stand for the EMF+ ones'
  // device-context drawing).
  std::string dualPlus = plus;
  // Byte 2 is the low byte of the flags in the header record, and its lowest bit marks a dual
  // file.
  dualPlus[2] = 1;
  for (const bool dual : {true, false}) {
    SCOPED_TRACE(dual ? "dual" : "EMF+ only");
    TPdfDocument both;
    ReplayInto(both, Record([&](TMetafileCanvas& c) {
                 c.Comment("EMF+" + (dual ? dualPlus : plus));
                 c.LineTo(10, 0);
               }));
    const std::string b = Body(Content(both));
    // The red fill exists in the EMF+ records alone, so finding it tells whether they were played;
    // the line tested below comes from the EMF record.
    EXPECT_EQ(b.find("1 0 0 rg\n") != std::string::npos, !dual) << b;
    EXPECT_NE(b.find("7.5 792 l\nS\n"), std::string::npos) << b;
  }
}

// EMF+ clip rectangles clip the EMF+ drawing after them, until reset or restored.
TEST(MetafilePlayer, EmfPlusClipRectangles) {
  // The same 100 by 100 red square is used twice, so any difference between the two fills comes
  // from the clip.
  const std::string fill = PlusRecord(
      0x400A, 0x8000, Le32(0xFFFF0000) + Le32(1) + Float(0) + Float(0) + Float(100) + Float(100));
  std::string plus = PlusRecord(0x4001, 0, Le32(0xDBC01002) + Le32(0) + Le32(96) + Le32(96));
  plus += PlusRecord(0x4025, 0, Le32(1));                                            // save
  plus += PlusRecord(0x4032, 0x0000, Float(0) + Float(0) + Float(40) + Float(40));   // replace
  // The combine mode sits in the high byte of the flags. 0 to 40 met with 20 to 60 leaves 20 to
  // 40, which is 15 points wide from x = 15, and 30 points high.
  plus += PlusRecord(0x4032, 0x0100, Float(20) + Float(0) + Float(40) + Float(40));  // intersect
  plus += fill;
  // The restore closes the group with Q, so the second fill has to write its colour again although
  // it is the same red.
  plus += PlusRecord(0x4026, 0, Le32(1));  // restore: no clip
  plus += fill;
  TPdfDocument doc;
  ReplayInto(doc, Record([&](TMetafileCanvas& c) { c.Comment("EMF+" + plus); }));
  const std::string square = "0 792 m\n75 792 l\n75 717 l\n0 717 l\nh\nf\n";
  EXPECT_EQ(Body(Content(doc)),
            "q\n15 762 15 30 re\nW\nn\n1 0 0 rg\n" + square + "Q\n1 0 0 rg\n" + square);
}

// EMF+ hatch and gradient brushes fill in one colour of theirs (a gradient its ends'
// mean), which is told; a texture brush does not fill.
TEST(MetafilePlayer, EmfPlusGradientsFillInOneColour) {
  std::string plus = PlusRecord(0x4001, 0, Le32(0xDBC01002) + Le32(0) + Le32(96) + Le32(96));
  // A linear gradient from red to green: flags, wrap, rectangle, start and end colours.
  plus += PlusRecord(0x4008, 0x0101,
                     Le32(0xDBC01002) + Le32(4) + Le32(0) + Le32(0) + std::string(16, '\0') +
                         Le32(0xFFFF0000) + Le32(0xFF00FF00) + std::string(8, '\0'));
  // Brush 2 is a texture. It is filled with the same rectangle as brush 1, so a second fill on the
  // page would give it away.
  plus += PlusRecord(0x4008, 0x0102, Le32(0xDBC01002) + Le32(2) + std::string(16, '\0'));
  for (const uint32_t brush : {1u, 2u})
    plus += PlusRecord(0x400A, 0x0000,
                       Le32(brush) + Le32(1) + Float(0) + Float(0) + Float(10) + Float(10));
  TPdfDocument doc;
  const TEmfEnumResult r =
      ReplayInto(doc, Record([&](TMetafileCanvas& c) { c.Comment("EMF+" + plus); }));
  // The mean of red (1, 0, 0) and green (0, 1, 0) is (0.5, 0.5, 0). One fill is expected for the
  // two rectangles.
  EXPECT_EQ(Body(Content(doc)), "0.5 0.5 0 rg\n0 792 m\n7.5 792 l\n7.5 784.5 l\n0 784.5 l\nh\nf\n");
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_EQ(r.Notes[0], "EMF+ hatch and gradient fills drawn in one colour (1)");
}

// An EMF+ string format's alignments place the text in its layout rectangle: centred, it
// starts half as far across as it does at the far edge; in the middle line, between the
// top and the bottom.
TEST(MetafilePlayer, EmfPlusStringsTakeTheirFormatsAlignment) {
  std::string family;
  for (const char c : std::string("Liberation Sans")) family += std::string(1, c) + '\0';
  // Draws "Hi" in a 400 by 200 layout rectangle with the given alignments, 0 near, 1 centre, 2
  // far, and returns where the text starts in points. A fresh document each time keeps one Td to
  // look for.
  auto start = [&](uint32_t align, uint32_t lineAlign) {
    std::string plus = PlusRecord(0x4001, 0, Le32(0xDBC01002) + Le32(0) + Le32(96) + Le32(96));
    plus += PlusRecord(0x4008, 0x0601,
                       Le32(0xDBC01002) + Float(12) + Le32(3) + Le32(0) + Le32(0) + Le32(15) +
                           family + std::string(2, '\0'));
    plus += PlusRecord(0x4008, 0x0702,
                       Le32(0xDBC01002) + Le32(0) + Le32(0) + Le32(align) + Le32(lineAlign) +
                           std::string(40, '\0'));
    plus += PlusRecord(0x401C, 0x8001,
                       Le32(0xFF000000) + Le32(2) + Le32(2) + Float(0) + Float(0) + Float(400) +
                           Float(200) + std::string("H\0i\0", 4));
    TPdfDocument doc;
    ReplayInto(doc, Record([&](TMetafileCanvas& c) { c.Comment("EMF+" + plus); }));
    const std::string body = Body(Content(doc));
    const size_t td = body.find(" Td\n");
    // Steps back from the operator to the start of its line, where the two coordinates stand.
    const size_t line = body.rfind('\n', td) + 1;
    float x = 0, y = 0;
    EXPECT_EQ(std::sscanf(body.c_str() + line, "%f %f", &x, &y), 2) << body;
    return std::pair<float, float>{x, y};
  };
  const auto [nearX, topY] = start(0, 0);
  const auto [centreX, middleY] = start(1, 1);
  const auto [farX, bottomY] = start(2, 2);
  EXPECT_NEAR(nearX, 0, 0.01);
  EXPECT_GT(centreX, 100);
  // With W the box width and w the text width, centred text starts at (W - w) / 2 and far text at
  // W - w, so the check needs no font metrics.
  EXPECT_NEAR(farX, 2 * centreX, 0.02);
  // PDF's y grows upwards, so text nearer the top has the larger value.
  EXPECT_GT(topY, middleY);
  EXPECT_GT(middleY, bottomY);
  EXPECT_NEAR(topY - middleY, 75, 10);  // the middle, 75 points down, less half a line
}

// The common raster operations paint pens and brushes in their own colours; the no-op one
// paints nothing; the others are drawn as copy and told once.
TEST(MetafilePlayer, RasterOperationsOfPensAndBrushes) {
  auto rop = [](TMetafileCanvas& c, uint32_t mode) { c.Writer().Begin(EMR_SETROP2).U32(mode); };
  const RecordCase cases[] = {
      {"not-copy inverts the pen",
       [&](TMetafileCanvas& c) {
         // Mode 4 paints the inverse of the pen, so black comes out as 1 1 1.
         rop(c, 4);
         c.LineTo(10, 0);
       },
       "1 1 1 RG\n[] 0 d\n1 J\n0.75 w\n0 792 m\n7.5 792 l\nS\n"},
      {"white and black",
       [&](TMetafileCanvas& c) {
         c.SetBrush({BS_SOLID, 0x0000FF, 0});
         c.SetPen({PS_NULL, 1, 0});
         // Modes 16 and 1 paint white and black whatever the brush, so the red set above must not
         // appear.
         rop(c, 16);
         c.Rectangle(0, 0, 11, 11);
         rop(c, 1);
         c.Rectangle(0, 0, 11, 11);
       },
       "1 1 1 rg\n0 784.5 7.5 7.5 re\nf\n0 0 0 rg\n0 784.5 7.5 7.5 re\nf\n"},
      {"no-op draws nothing, copy again draws",
       [&](TMetafileCanvas& c) {
         // Mode 11 suppresses the painting but not the move: the next line starts at 7.5, where
         // this one ended.
         rop(c, 11);
         c.LineTo(10, 0);
         rop(c, 13);
         c.LineTo(20, 0);
       },
       kBlackPen + "7.5 792 m\n15 792 l\nS\n"},
  };
  ExpectReplays(cases);
  TPdfDocument doc;
  const TEmfEnumResult r = ReplayInto(doc, Record([&](TMetafileCanvas& c) {
                                        rop(c, 7);  // exclusive or with the pen
                                        c.LineTo(10, 0);
                                        // The same mode is set a second time to show that the note
                                        // is not repeated.
                                        rop(c, 7);
                                      }));
  EXPECT_EQ(r.Notes, std::vector<std::string>{"raster operation 7 drawn as copy"});
  EXPECT_EQ(Body(Content(doc)), kBlackPen + "0 792 m\n7.5 792 l\nS\n");
}

// A bitmap record whose bits are a JPEG file (bit count 0) is drawn through the JPEG
// reader, as the same pixels in a plain bitmap are.
TEST(MetafilePlayer, JpegBitsInABitmapRecord) {
  TBitmap red(2, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      uint8_t* p = red.ScanLine(y) + 3 * x;
      // Pixels are stored blue, green, red, so the third byte makes them red.
      p[0] = 0, p[1] = 0, p[2] = 255;
    }
  const std::string jpeg = EncodeJpeg(red, 90);
  auto record = [&](TMetafileCanvas& c, const std::string& bits) {
    TEmfWriter& w = c.Writer().Begin(EMR_STRETCHDIBITS).Rect({0, 0, 99, 99});
    w.I32(0).I32(0).I32(0).I32(0).I32(2).I32(2);  // destination, source origin and size
    // The header ends at byte 80: 8 of type and size, 16 of bounds, 24 of positions and source
    // size, 16 of offsets and sizes, 8 of usage and operation, and 8 of target size. The 40-byte
    // bitmap header follows, so the bits start at 120.
    w.U32(80).U32(40).U32(120).U32(static_cast<uint32_t>(bits.size()));
    w.U32(0).U32(SRCCOPY).I32(100).I32(100);
    // Bit count 0 with compression 4 declares the bits to be a JPEG file, so the size field is
    // needed to know where they end.
    w.U32(40).I32(2).I32(2).U16(1).U16(0).U32(4).U32(static_cast<uint32_t>(bits.size()));
    w.U32(0).U32(0).U32(0).U32(0);
    // Picture data can have any length, while EMF records are multiples of four bytes, hence the
    // padding.
    w.Raw(bits).Align();
  };
  TPdfDocument doc;
  const TEmfEnumResult r = ReplayInto(doc, Record([&](TMetafileCanvas& c) { record(c, jpeg); }));
  EXPECT_EQ(r.Refused, 0u) << (r.Errors.empty() ? "" : r.Errors[0]);
  EXPECT_NE(Body(Content(doc)).find("/BrnImg0 Do"), std::string::npos) << Body(Content(doc));
  // Damaged picture bytes: the record is skipped and named, nothing raised.
  TPdfDocument bad;
  const TEmfEnumResult b =
      ReplayInto(bad, Record([&](TMetafileCanvas& c) { record(c, std::string(64, 'x')); }));
  // The record's layout is the same as the good one's, so the refusal comes from decoding the 64
  // bytes, not from the offsets.
  EXPECT_EQ(b.Refused, 1u);
  ASSERT_EQ(b.Errors.size(), 1u);
  EXPECT_NE(b.Errors[0].find("Bitmap picture damaged"), std::string::npos) << b.Errors[0];
}

// A hatched brush fills with a tiling pattern of its hatch, on the background colour when
// the background is opaque; the page holds the pattern and a reader draws it.
TEST(MetafilePlayer, HatchedBrushesFillWithAPattern) {
  TempDir dir;
  TPdfDocument doc;
  ReplayInto(doc, Record([](TMetafileCanvas& c) {
               // Without an outline the page holds the fills alone, and the ink counted below can
               // come from the hatch only.
               c.SetPen({PS_NULL, 1, 0});
               c.SetBrush({BS_HATCHED, 0x000000, 4});  // a black cross hatch
               c.Rectangle(0, 0, 200, 200);
               c.SetBkMode(2);
               // The hatch stays the same and the background turns to opaque yellow. That is a
               // different tile, so a second pattern, /EmfHatch1, is expected.
               c.SetBkColor(0x00FFFF);
               c.Rectangle(300, 0, 500, 200);
               // The pattern fill switched the colour space, so the solid colour must be written
               // anew. The rectangle starts at 450 and 792 - 0.75 * 99 = 717.75.
               c.SetBrush({BS_SOLID, 0x0000FF, 0});
               c.Rectangle(600, 0, 700, 100);
             }));
  const std::string body = Body(Content(doc));
  EXPECT_NE(body.find("/Pattern cs /EmfHatch0 scn\n0 642.75 149.25 149.25 re\nf\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("/Pattern cs /EmfHatch1 scn\n"), std::string::npos) << body;
  // A solid brush after a pattern writes its colour again.
  EXPECT_NE(body.find("1 0 0 rg\n450 717.75"), std::string::npos) << body;
  const std::string path = dir.File("hatch.pdf");
  {
    TFileStream out(path, TFileStream::Mode::fmCreate);
    doc.SaveToStream(&out);
  }
  ASSERT_TRUE(QpdfCheck(path));
  // Inside the first square some pixels are ink and some are not: a hatch, not a fill.
  std::string render;
  // At 72 dots an inch a pixel is one point, so the 150 by 150 crop at the top left matches the
  // first rectangle of 149.25 points.
  ASSERT_EQ(RunCommand("pdftoppm -r 72 -gray -x 0 -y 0 -W 150 -H 150 -singlefile " +
                           ShellQuote(path) + " " + ShellQuote(dir.File("h")),
                       &render),
            0);
  const std::string pgm = ReadFile(dir.File("h.pgm"));
  size_t dark = 0, light = 0;
  // Counting back 150 * 150 bytes from the end reaches the grey pixels without parsing the image's
  // header.
  for (size_t i = pgm.size() - 150 * 150; i < pgm.size(); ++i)
    (static_cast<uint8_t>(pgm[i]) < 128 ? dark : light)++;
  // Of 22500 pixels, a solid fill would leave hardly any light and a missing pattern no dark, so
  // the two limits together call for a hatch.
  EXPECT_GT(dark, 1000u);
  EXPECT_GT(light, 5000u);
}

}  // namespace
}  // namespace quillet::test
