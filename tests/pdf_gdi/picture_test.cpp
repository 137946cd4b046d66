// Pictures drawn into a box whatever their kind: metafiles through the player land in the
// box, scaled to it, as the bitmap kinds do.
#include "pdf/gdi/pdfpicture.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "platform/emf/metafile.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/wmfbuilder.h"

namespace quillet {
namespace {

// A picture of 1000 x 500 units whose right half is a blue rectangle without outline.
std::string HalfBlueWmf() {
  test::TWmfBuilder b(true, 0, 0, 1000, 500, 1000);
  b.Record(0x0103, {8})
      .Record(0x020B, {0, 0})
      .Record(0x020C, {500, 1000})
      .Record(0x02FC, {0, 0x0000, 0x00FF, 0})  // a blue brush (00BBGGRR)
      .Record(0x02FA, {5, 0, 0, 0, 0})         // a null pen
      .Record(0x012D, {0})
      .Record(0x012D, {1})
      .Record(0x041B, {500, 1000, 0, 500})
      .Record(0x0415, {1, 1, 0, 0});  // EXCLUDECLIPRECT, which is not played
  return b.Bytes();
}

std::string HalfBlueEmf() {
  TMetafileCanvas c(1000, 500);
  c.SetPen({PS_NULL, 0, 0});
  c.SetBrush({BS_SOLID, 0xFF0000, 0});
  c.Rectangle(500, 0, 1000, 500);
  return c.Finish();
}

TEST(PictureInBox, MetafilesAreScaledIntoTheirBox) {
  test::TempDir dir;
  for (const std::string& picture : {HalfBlueWmf(), HalfBlueEmf()}) {
    TPdfDocumentGDI doc;
    doc.SetDefaultPageWidth(595);
    doc.SetDefaultPageHeight(842);
    doc.AddPage();
    // 80 x 40 points, its top-left corner 100 points from the page's left and top.
    const std::vector<std::string> left = DrawPictureInBox(doc, picture, TPdfBox{100, 702, 80, 40});
    if (picture[0] == '\xD7')
      EXPECT_EQ(left, (std::vector<std::string>{"META_EXCLUDECLIPRECT"}));
    else
      EXPECT_TRUE(left.empty());
    const std::string path = dir.File("picture.pdf");
    ASSERT_TRUE(doc.SaveToFile(path));
    EXPECT_TRUE(test::QpdfCheck(path));
    EXPECT_LE(test::MaxDifference(path, 98, 98, 84, 44,
                                  [](int x, int y, uint8_t e[3]) {
                                    // Two points of white round the box.
                                    const bool blue = x >= 42 && x < 82 && y >= 2 && y < 42;
                                    e[0] = e[1] = blue ? 0 : 255;
                                    e[2] = 255;
                                  }),
              3)
        << (picture[0] == '\xD7' ? "wmf" : "emf");
  }
}

// Windows metafiles of real templates: every record is played, and the drawing stays in
// its box.
TEST(PictureInBox, RealWindowsMetafilesArePlayedWhole) {
  test::TempDir dir;
  for (const char* name : {"wmf/compass.wmf", "wmf/idxexample.wmf"}) {
    SCOPED_TRACE(name);
    TPdfDocumentGDI doc;
    doc.SetDefaultPageWidth(595);
    doc.SetDefaultPageHeight(842);
    doc.AddPage();
    const std::string bytes = test::ReadFile(test::FixturePath(name));
    EXPECT_TRUE(DrawPictureInBox(doc, bytes, TPdfBox{100, 642, 200, 100}).empty());
    const std::string path = dir.File("real.pdf");
    ASSERT_TRUE(doc.SaveToFile(path));
    EXPECT_TRUE(test::QpdfCheck(path));
    EXPECT_TRUE(test::MutoolClean(path));
    // Marks inside the box (100..300 by 100..200 from the top-left), none round it.
    const test::TRaster page = test::RenderBox(path, 80, 80, 240, 140);
    int inside = 0, outside = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const uint8_t* p = page.at(x, y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) continue;
        const int px = 80 + x / test::kRenderScale, py = 80 + y / test::kRenderScale;
        (px >= 99 && px <= 300 && py >= 99 && py <= 200 ? inside : outside)++;
      }
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(outside, 0);
  }
}

TEST(PictureInBox, BytesOfNoKnownKindRaise) {
  TPdfDocumentGDI doc;
  doc.AddPage();
  EXPECT_THROW(DrawPictureInBox(doc, "<svg/>", TPdfBox{0, 0, 10, 10}), EPdfInvalidValue);
  EXPECT_THROW(DrawPictureInBox(doc, std::string("\xD7\xCD\xC6\x9A", 4) + std::string(30, 'x'),
                                TPdfBox{0, 0, 10, 10}),
               EPdfInvalidValue);
}

}  // namespace
}  // namespace quillet
