// Page flushes over many pages, and the face list that is made on first use.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "doctestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

std::vector<int> ObjectOrder(const std::string& file) {
  std::vector<int> order;
  const std::regex obj("\n(\\d+) 0 obj\n");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), obj); it != std::sregex_iterator();
       ++it)
    order.push_back(std::stoi((*it)[1]));
  return order;
}

// An object held back at one flush and released before the next is written by that one,
// in number order among the new objects; what a flush wrote is never written again.
TEST(PageFlush, HeldBackObjectsReleasedLaterGoAtTheNextFlush) {
  TPdfDocument doc;
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out, FixedDate());
  doc.AddPage();  // page 4, contents 5
  doc.SaveToStreamDirectPageFlush();
  doc.AddPage();                      // page 6, contents 7
  doc.RawPages()[0]->ForceSaveNow();  // page 4 no longer waits for the end
  doc.SaveToStreamDirectPageFlush();
  doc.SaveToStreamDirectPageFlush();  // nothing new
  doc.AddPage();                      // page 8, contents 9
  doc.RawPages()[1]->ForceSaveNow();
  doc.SaveToStreamDirectPageFlush(true);  // pages 6 and 8 with contents 9, by number
  doc.SaveToStreamDirectEnd();
  const std::string file = out.DataString();
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_EQ(ObjectOrder(file), (std::vector<int>{5, 4, 7, 6, 8, 9, 1, 2, 3}));
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(static_cast<size_t>(doc.Xref()->Items(n)->ByteOffset()), ObjectOffset(file, n)) << n;
}

TEST(PageFlush, ManyPagesEachWrittenOnce) {
  TPdfDocument doc;
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out, FixedDate());
  constexpr int kPages = 300;
  for (int p = 0; p < kPages; ++p) {
    doc.AddPage();
    doc.Canvas()->Contents()->Writer().Add("0 0 m " + std::to_string(p) + " 100 l S\n");
    doc.SaveToStreamDirectPageFlush(p % 3 == 0);
  }
  doc.SaveToStreamDirectEnd();
  const std::string file = out.DataString();
  EXPECT_TRUE(QpdfCheckBytes(file));
  std::vector<int> order = ObjectOrder(file);
  EXPECT_EQ(order.size(), static_cast<size_t>(3 + 2 * kPages));
  std::sort(order.begin(), order.end());
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  EXPECT_NE(file.find("/Count 300"), std::string::npos);
}

TEST(FaceList, MadeOnFirstUse) {
  TPdfDocument doc;
  EXPECT_FALSE(doc.FTrueTypeFonts.Collected());  // a document alone asks the system nothing
  doc.SetStandardFontsReplace(true);
  doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 9);
  doc.Canvas()->SetFont("Arial", 10, {pfsBold});  // replaced by Helvetica-Bold
  doc.Canvas()->TextOut(72, 700, "Standard fonts only");
  const std::string file = SaveToBytes(doc);
  EXPECT_FALSE(doc.FTrueTypeFonts.Collected());
  EXPECT_NE(file.find("/BaseFont/Helvetica-Bold"), std::string::npos);
  ASSERT_NE(doc.Canvas()->SetFont("DejaVu Sans", 9), nullptr);  // a TrueType face
  EXPECT_TRUE(doc.FTrueTypeFonts.Collected());
  EXPECT_GE(doc.TrueTypeFontIndexOf("Arial"), 0);

  TPdfDocument other;  // every way of reading makes the list
  EXPECT_FALSE(other.FTrueTypeFonts.empty());
  TPdfDocument third;
  EXPECT_EQ(third.FontFallBackName(),
            third.fFontFallBackIndex < 0
                ? std::u16string()
                : Utf8ToUtf16(third.FTrueTypeFonts[static_cast<size_t>(third.fFontFallBackIndex)]));
}

TEST(FaceList, ValuesSetBeforeTheListIsMadeStay) {
  TPdfDocument doc;
  doc.fFontFallBackIndex = 0;  // makes the list first, so that its own value does not win
  EXPECT_TRUE(doc.FTrueTypeFonts.Collected());
  EXPECT_EQ(doc.fFontFallBackIndex, 0);
  TPdfDocument replaced;
  replaced.FTrueTypeFonts = {"Alpha", "Beta"};
  EXPECT_EQ(replaced.TrueTypeFontIndexOf("beta"), 1);
  EXPECT_EQ(replaced.FTrueTypeFonts.size(), 2u);
}

}  // namespace
}  // namespace quillet::test
