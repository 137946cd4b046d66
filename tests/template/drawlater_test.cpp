#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

TEST(DeferredDrawing, LowestYOnTheLastPage) {
  TKXPDFDocument doc(false, 0, false);
  struct Step {
    int32_t page, y;
    const char* text;
    int32_t lastpage, lasty;
  };
  const Step steps[] = {
      {0, 700, "", 0, 0},  // an empty text records nothing
      {0, 700, "a", 0, 700}, {0, 720, "b", 0, 700},
      {0, 650, "c", 0, 650}, {2, 740, "d", 2, 740},  // a later page starts over
      {1, 100, "e", 2, 100},                         // an earlier page still lowers it
      {2, 300, "f", 2, 100},
  };
  for (const Step& s : steps) {
    doc.AddDeferredText(s.page, 36, s.y, s.text, false, 9);
    EXPECT_EQ(doc.lastpage, s.lastpage) << s.text;
    EXPECT_EQ(doc.lasty, s.lasty) << s.text;
  }
  EXPECT_EQ(doc.drawlatertable.Count(), 6u);
  const TKXDrawLater& r = *doc.drawlatertable.Object(0);
  EXPECT_EQ(r.text, "a");
  EXPECT_EQ(r.x2, 0);
  EXPECT_EQ(r.col, 0);

  // Lines move to a later page only when their end x is above 0.
  doc.AddDeferredLine(3, -1, 500, -1, 400, 0xFF0000);
  EXPECT_EQ(doc.lastpage, 2);
  doc.AddDeferredLine(1, 36, 10, 576, 10, 0);
  EXPECT_EQ(doc.lasty, 100);
  doc.AddDeferredLine(4, 36, 500, 576, 500, 0);
  EXPECT_EQ(doc.lastpage, 4);
  EXPECT_EQ(doc.lasty, 500);
  EXPECT_EQ(doc.drawlatertable.Count(), 9u);
}

TEST(DeferredDrawing, PagesUpToTheLastRecord) {
  auto doc = test::LayOut(test::Content("", "<text:p>one</text:p>"));
  EXPECT_EQ(doc->RawPages().size(), 1u);
  EXPECT_EQ(doc->lineheight, 12);
  EXPECT_EQ(doc->fontheight, 9);

  // Text on page 2 with nothing on page 1: three pages. A line on page 4 adds two more;
  // a right-edge record (end x -1) on page 6 adds none.
  doc = test::LayOut(test::Content("", ""));
  doc->AddDeferredText(2, 36, 700, "late", false, 9);
  doc->AddDeferredLine(4, 36, 700, 576, 700, 0);
  doc->AddDeferredLine(6, -1, 700, -1, 600, 0);
  doc->DrawDeferred();
  EXPECT_EQ(doc->RawPages().size(), 5u);
}

}  // namespace
}  // namespace quillet
