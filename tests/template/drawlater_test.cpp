#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "template/kxdrawlater_private.h"
#include "tests/support/testsupport.h"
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
    EXPECT_EQ(doc.lastpage(), s.lastpage) << s.text;
    EXPECT_EQ(doc.lasty(), s.lasty) << s.text;
  }
  EXPECT_EQ(doc.drawlatertable().Count(), 6u);
  const TKXDrawLater& r = *doc.drawlatertable().Object(0);
  EXPECT_EQ(r.text, "a");
  EXPECT_EQ(r.x2, 0);
  EXPECT_EQ(r.col, 0);

  // Lines move to a later page only when their end x is above 0.
  doc.AddDeferredLine(3, -1, 500, -1, 400, 0xFF0000);
  EXPECT_EQ(doc.lastpage(), 2);
  doc.AddDeferredLine(1, 36, 10, 576, 10, 0);
  EXPECT_EQ(doc.lasty(), 100);
  doc.AddDeferredLine(4, 36, 500, 576, 500, 0);
  EXPECT_EQ(doc.lastpage(), 4);
  EXPECT_EQ(doc.lasty(), 500);
  EXPECT_EQ(doc.drawlatertable().Count(), 9u);
}

TEST(DeferredDrawing, PagesUpToTheLastRecord) {
  auto doc = test::LayOut(test::Content("", "<text:p>one</text:p>"));
  EXPECT_EQ(doc->RawPages().size(), 1u);
  EXPECT_EQ(doc->lineheight(), 12);
  EXPECT_EQ(doc->fontheight(), 9);

  // Text on page 2 with nothing on page 1: three pages. A line on page 4 adds two more;
  // a right-edge record (end x -1) on page 6 adds none.
  doc = test::LayOut(test::Content("", ""));
  doc->AddDeferredText(2, 36, 700, "late", false, 9);
  doc->AddDeferredLine(4, 36, 700, 576, 700, 0);
  doc->AddDeferredLine(6, -1, 700, -1, 600, 0);
  doc->DrawDeferred();
  EXPECT_EQ(doc->RawPages().size(), 5u);
}

// The content stream of every page, as written so far.
std::vector<std::string> PageContents(const TKXPDFDocument& doc) {
  std::vector<std::string> out;
  for (TPdfPage* page : doc.RawPages())
    out.push_back(dynamic_cast<TPdfStream*>(page->ValueByName("Contents"))->Writer().ToPDFString());
  return out;
}

const std::string kStyles =
    "<style:style style:name=\"Big\" style:family=\"paragraph\">"
    "<style:text-properties fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>";

TEST(DeferredDrawing, WordsAreDrawnOnTheirBaselines) {
  const std::string body =
      "<text:p>Hello world</text:p><text:p text:style-name=\"Big\">Big</text:p><text:p>x</text:p>";
  // The baseline is size - 3 below the recorded line: 744 - 6, 729 - 11, and the line
  // after the 14-point one advances by 20.
  auto doc = test::LayOut(test::Content(kStyles, body));
  std::vector<std::string> want = {
      "/F0 9 Tf\n0 0 0 RG\n"
      "BT\n36 738 Td\n(Hello ) Tj\nET\nBT\n66 738 Td\n(world) Tj\nET\n"
      "/F1 14 Tf\nBT\n36 718 Td\n(Big) Tj\nET\n"
      "/F0 9 Tf\nBT\n36 703 Td\n(x) Tj\nET\n"};
  EXPECT_EQ(PageContents(*doc), want);

  // With the fixed size every word is 9 points, 6 below its line; bold stays.
  doc = test::LayOut(test::Content(kStyles, body), test::PerByte(5), true);
  want = {
      "/F0 9 Tf\n0 0 0 RG\n"
      "BT\n36 738 Td\n(Hello ) Tj\nET\nBT\n66 738 Td\n(world) Tj\nET\n"
      "/F1 9 Tf\nBT\n36 723 Td\n(Big) Tj\nET\n"
      "/F0 9 Tf\nBT\n36 708 Td\n(x) Tj\nET\n"};
  EXPECT_EQ(PageContents(*doc), want);
}

TEST(DeferredDrawing, EveryPageStartsWithArialNineAndBlack) {
  auto doc = test::LayOut(test::Content("", ""));
  doc->AddDeferredText(0, 40, 500, "a\xE9", false, 9);
  doc->AddDeferredText(2, 50, 600, "(b)", true, 12);
  // A table's right-edge record: drawn as an empty text in the document's size.
  doc->AddDeferredLine(2, -1, 700, -1, 650, 0xFF0000);
  // A line: kept, not drawn.
  doc->AddDeferredLine(2, 36, 640, 576, 640, 0);
  doc->DrawDeferred();
  std::vector<std::string> want = {
      "/F0 9 Tf\n0 0 0 RG\nBT\n40 494 Td\n(a\xE9) Tj\nET\n",
      "/F0 9 Tf\n0 0 0 RG\n",
      "/F0 9 Tf\n0 0 0 RG\n/F1 12 Tf\nBT\n50 591 Td\n(\\(b\\)) Tj\nET\n"
      "/F0 9 Tf\nBT\n-1 694 Td\nET\n",
  };
  EXPECT_EQ(PageContents(*doc), want);
}

TEST(DeferredDrawing, SavedLetterReadsBack) {
  auto doc =
      test::LayOut(test::Content(kStyles,
                                 "<text:p text:style-name=\"Big\">Title</text:p>"
                                 "<text:p>Caf\xC3\xA9 %%firstname%%</text:p>"),
                   [](const std::string& w, int32_t size, bool) { return 0.5 * size * w.size(); });
  test::TempDir dir;
  ASSERT_TRUE(doc->SaveToFile(dir.File("a.pdf")));
  EXPECT_TRUE(test::QpdfCheck(dir.File("a.pdf")));
  std::string text = test::PdfToText(dir.File("a.pdf"));
  EXPECT_NE(text.find("Title"), std::string::npos) << text;
  EXPECT_NE(text.find("Caf\xC3\xA9 Arlen"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillet
