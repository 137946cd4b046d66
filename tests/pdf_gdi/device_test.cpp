// The metafile device's mapping of logical coordinates onto the page and its mapped
// drawing calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pdf/canvas/pdfarc.h"
#include "pdf/gdi/emfdevice_private.h"
#include "tests/pdf_gdi/gditestutil.h"

namespace quillet::test {
namespace {

struct DeviceDoc {
  DeviceDoc() {
    doc.SetDefaultPaperSize(psLetter);
    doc.AddPage();
    PixelMapping(device, 1);
  }
  std::string Text() { return Content(doc); }
  TPdfDocument doc;
  TEmfDevice device{*doc.Canvas()};
};

TEST(EmfDevice, MapRectAndFunctions) {
  DeviceDoc d;
  TEmfDevice& c = d.device;
  const float h = static_cast<float>(d.doc.Canvas()->Page()->PageHeight());
  TPdfRect r = c.MapRect(TRect{0, 0, 100, 50}, false);
  EXPECT_FLOAT_EQ(r.Left, 0);
  EXPECT_FLOAT_EQ(r.Right, 99);
  EXPECT_FLOAT_EQ(r.Top, h);
  EXPECT_FLOAT_EQ(r.Bottom, h - 49);
  r = c.MapRect(TRect{100, 0, 0, 50}, true);  // normalized: left <= right, top <= bottom
  EXPECT_FLOAT_EQ(r.Left, -1);
  EXPECT_FLOAT_EQ(r.Right, 100);
  EXPECT_FLOAT_EQ(r.Top, h - 49);
  EXPECT_FLOAT_EQ(r.Bottom, h);
  TRect ir{5, 9, 1, 2};
  TPdfCanvas::NormalizeRect(ir);
  EXPECT_EQ(ir.left, 1);
  EXPECT_EQ(ir.right, 5);
  EXPECT_EQ(ir.top, 2);
  EXPECT_EQ(ir.bottom, 9);

  // Window 1000 wide shown in a viewport 500 wide from origin 100; world scale 2,
  // offset 3; device scale 0.5; PDF offset 10.
  c.SetWindow({100, 200}, {1000, 1000});
  c.SetViewport({7, 0}, {500, -500});
  c.SetWorld({2, 0, 0, 2, 3, 3});
  c.SetDeviceScale(0.5f, 0.5f, 10, 20);
  EXPECT_FLOAT_EQ(c.WinToViewX(300), 107);  // (300-100)*500/1000+7
  EXPECT_FLOAT_EQ(c.WinToViewY(400), -100);
  EXPECT_FLOAT_EQ(c.MapX(300), 10 + (3 + 107 * 2) * 0.5f);
  EXPECT_FLOAT_EQ(c.MapY(400), h - 20 - (3 + -100 * 2) * 0.5f);
  EXPECT_FLOAT_EQ(c.MapXF(300.5f), c.MapX(300) + 0.25f * 2 * 0.5f);

  c.MoveToMapped(300, 400);
  c.LineToMappedF(300, 400);
  EXPECT_EQ(d.Text(), "118.5 870.5 m\n118.5 870.5 l\n");
  DeviceDoc e;
  e.device.CurveToMapped(0, 0, 10, 10, 20, 0);
  // y flipped: corners given top-down come out bottom-up with a negated corner height.
  e.device.RoundRectMapped(0, 0, 100, 50, 20, 10);
  DeviceDoc f;
  f.doc.Canvas()->CurveToC(0, h, 10, h - 10, 20, h);
  f.doc.Canvas()->RoundRect(0, h, 100, h - 50, 20, -10);
  EXPECT_EQ(e.Text(), f.Text());
}

TEST(EmfDevice, ArcMappedWritesMappedSteps) {
  DeviceDoc d;
  TPoint pos{1, 2};
  d.device.ArcMapped(50, 50, 101, 101, 100, 50, 50, 100, true, kArcKindArcTo, pos);
  const std::string text = d.Text();
  const int h = d.doc.RawPages()[0]->PageHeight();
  // Arc-to: a line to the start, a move, four curves; the end becomes the position.
  EXPECT_EQ(text.substr(0, text.find('\n')), "100 " + std::to_string(h - 50) + " l");
  EXPECT_EQ(std::count(text.begin(), text.end(), 'c'), 4);
  EXPECT_EQ(pos.x, 50);
  EXPECT_EQ(pos.y, 100);
  DeviceDoc e;
  e.device.ArcMapped(0, 0, 1, 1, 5, 0, 0, 5, true, kArcKindArc, pos);
  EXPECT_EQ(e.Text(), "");
}

// Painting and ending operators are written only for a path that is open.
TEST(EmfDevice, NoPaintingWithoutAPath) {
  DeviceDoc d;
  d.device.NewPath();
  EXPECT_TRUE(d.device.InPath());
  d.device.Paint(TEmfPaint::Stroke);
  d.device.EndPath();
  d.device.Closepath();
  EXPECT_FALSE(d.device.InPath());
  EXPECT_EQ(d.Text(), "");
  d.device.MoveToMapped(0, 0);
  EXPECT_TRUE(d.device.PathOpen());
  d.device.Paint(TEmfPaint::Fill);
  d.device.Paint(TEmfPaint::Fill);
  d.device.Rectangle(1, 2, 3, 4);
  d.device.EndPath();
  d.device.EndPath();
  EXPECT_EQ(d.Text(), "0 792 m\nf\n1 2 3 4 re\nn\n");
}

}  // namespace
}  // namespace quillet::test
