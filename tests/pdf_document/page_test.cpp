/*
 * Checks the default paper sizes a document gives its new pages, and a page's text state with the
 * widths measured from it. AddPage takes the defaults as they stand, so changing them later
 * affects new pages, while a page's own setters change that page alone. The width tests use a font
 * with fixed character widths, so the expected sums don't depend on real font files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctestutil.h"
#include "pdf/fonts/pdffont.h"
#include "platform/base/exceptions.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

TEST(PaperSizes, Table) {
  struct Case {
    TPDFPaperSize size;
    uint32_t w, h;
  };
  const std::vector<Case> cases = {{psA4, 595, 842},     {psA5, 419, 595},    {psA3, 842, 1190},
                                   {psA2, 1190, 1683},   {psA1, 1683, 2382},  {psA0, 2382, 3369},
                                   {psLetter, 612, 792}, {psLegal, 612, 1008}};
  for (const auto& c : cases) {
    TPdfDocument doc;
    doc.SetDefaultPaperSize(c.size);
    EXPECT_EQ(doc.DefaultPageWidth(), c.w) << c.size;
    EXPECT_EQ(doc.DefaultPageHeight(), c.h) << c.size;
    TPdfPage* page = doc.AddPage();
    EXPECT_EQ(page->PageWidth(), static_cast<int32_t>(c.w));
    EXPECT_EQ(page->PageHeight(), static_cast<int32_t>(c.h));
  }
}

TEST(PaperSizes, UserDefinedAndLandscape) {
  TPdfDocument doc;
  // Writing one side alone makes the size psUserDefined. Selecting psUserDefined itself changes
  // neither side, so the height is still the 842 a new document starts with.
  doc.SetDefaultPageWidth(500);
  EXPECT_EQ(doc.DefaultPaperSize(), psUserDefined);
  doc.SetDefaultPaperSize(psUserDefined);
  EXPECT_EQ(doc.DefaultPageWidth(), 500u);
  EXPECT_EQ(doc.DefaultPageHeight(), 842u);

  doc.SetDefaultPaperSize(psA4);
  // Landscape swaps the sides and the size still reads as psA4. Picking a paper size again, as
  // below, restores portrait.
  doc.SetDefaultPageLandscape(true);
  EXPECT_EQ(doc.DefaultPageWidth(), 842u);
  EXPECT_EQ(doc.DefaultPageHeight(), 595u);
  EXPECT_EQ(doc.DefaultPaperSize(), psA4);
  EXPECT_TRUE(doc.DefaultPageLandscape());
  doc.SetDefaultPageLandscape(true);  // already landscape: nothing changes
  EXPECT_EQ(doc.DefaultPageWidth(), 842u);
  doc.SetDefaultPaperSize(psA4);
  EXPECT_EQ(doc.DefaultPageWidth(), 595u);
  EXPECT_EQ(doc.DefaultPageHeight(), 842u);

  doc.SetDefaultPaperSize(psLetter);
  TPdfPage* portrait = doc.AddPage();
  doc.SetDefaultPageLandscape(true);
  TPdfPage* landscape = doc.AddPage();
  EXPECT_EQ(portrait->PageWidth(), 612);  // pages made earlier keep their box
  EXPECT_EQ(landscape->PageWidth(), 792);
  EXPECT_EQ(landscape->PageHeight(), 612);

  EXPECT_FALSE(portrait->PageLandscape());
  portrait->SetPageLandscape(true);
  EXPECT_TRUE(portrait->PageLandscape());
  portrait->SetPageLandscape(true);
  EXPECT_EQ(portrait->PageWidth(), 792);
  const std::string file = SaveToBytes(doc);
  // Object 4 is the first page, turned after it was made. The number matters because the second
  // page has the same box.
  EXPECT_NE(ObjectBody(file, 4).find("/MediaBox[0 0 792 612]"), std::string::npos);
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(PaperSizes, LetterMediaBox) {
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  EXPECT_EQ(ObjectBody(SaveToBytes(doc), 4).substr(0, 24), "<</MediaBox[0 0 612 792]");
}

TEST(Page, TextStateRanges) {
  TPdfDocument doc;
  TPdfPage* page = doc.AddPage();
  EXPECT_EQ(page->WordSpace(), 0);
  EXPECT_EQ(page->HorizontalScaling(), 0);
  EXPECT_EQ(page->Font(), nullptr);
  struct Case {
    void (TPdfPage::*set)(float);
    float (TPdfPage::*get)() const;
    float good, bad;
    const char* message;
  };
  // Each row pairs a setter and its getter with a limit value that is accepted and one just
  // outside that must be refused.
  const std::vector<Case> cases = {
      {&TPdfPage::SetWordSpace, &TPdfPage::WordSpace, 0, -0.5f, "SetWordSpace"},
      {&TPdfPage::SetCharSpace, &TPdfPage::CharSpace, -30, -30.5f, "SetCharSpace"},
      {&TPdfPage::SetCharSpace, &TPdfPage::CharSpace, 300, 300.5f, "SetCharSpace"},
      {&TPdfPage::SetFontSize, &TPdfPage::FontSize, 2000, 2000.5f, "SetFontSize"},
      {&TPdfPage::SetFontSize, &TPdfPage::FontSize, 0, -1, "SetFontSize"},
      {&TPdfPage::SetLeading, &TPdfPage::Leading, 300, 301, "SetLeading"},
      {&TPdfPage::SetLeading, &TPdfPage::Leading, 0, -1, "SetLeading"},
  };
  for (const auto& c : cases) {
    (page->*c.set)(c.good);
    try {
      (page->*c.set)(c.bad);
      ADD_FAILURE() << c.message;
    } catch (const EPdfInvalidValue& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ((page->*c.get)(), c.good) << c.message;  // unchanged by the failed call
  }
  // Unlike the setters above, this one clamps to 10..300 instead of throwing: 5 becomes 10 and 500
  // becomes 300.
  page->SetHorizontalScaling(5);
  EXPECT_EQ(page->HorizontalScaling(), 10);
  page->SetHorizontalScaling(500);
  EXPECT_EQ(page->HorizontalScaling(), 300);
  page->SetHorizontalScaling(80);
  EXPECT_EQ(page->HorizontalScaling(), 80);
}

// Every character 500/1000 wide, except those set to 0.
class TFixedWidthFont : public TPdfFont {
 public:
  explicit TFixedWidthFont(TPdfXref* xref) : TPdfFont(xref, "Fixed") {}
  // APos counts from 1. Widths are thousandths of the font size, so 500 at size 10 is 5 units.
  int32_t GetAnsiCharWidth(std::string_view AText, int32_t APos) const override {
    return AText[static_cast<size_t>(APos) - 1] == '~' ? 0 : 500;
  }
};

TEST(Page, TextWidthAndMeasure) {
  TPdfDocument doc;
  TPdfPage* page = doc.AddPage();
  TFixedWidthFont font(doc.Xref());
  page->SetFont(&font);
  page->SetFontSize(10);
  // Scaling is still at its initial 0 here, which measures like 100: four characters of 5 make 20,
  // as in the last check below.
  EXPECT_FLOAT_EQ(page->TextWidth("abcd"), 20);
  // Counts the whole characters that fit: 5 and 10 are within 12, 15 isn't, so the answer is 2.
  EXPECT_EQ(page->MeasureText("abcd", 12), 2);
  EXPECT_EQ(page->MeasureText("abcd", 4), 0);
  EXPECT_EQ(page->MeasureText("abcd", 25), 4);
  EXPECT_EQ(page->MeasureText("abcd", 20), 4);  // a sum equal to the width still fits

  page->SetCharSpace(1);
  EXPECT_FLOAT_EQ(page->TextWidth(""), -1);  // 0 minus one character spacing
  // Spacing is added for each character that has a width, and one is taken off at the end: 4 * (5
  // + 1) - 1 = 23, and for a~b 6 + 0 + 6 - 1 = 11.
  EXPECT_FLOAT_EQ(page->TextWidth("abcd"), 23);
  EXPECT_FLOAT_EQ(page->TextWidth("a~b"), 11);  // no spacing for a zero-width character
  page->SetCharSpace(0);

  page->SetWordSpace(3);
  EXPECT_FLOAT_EQ(page->TextWidth("a b"), 18);
  EXPECT_FLOAT_EQ(page->TextWidth("ab "), 15);  // a final space gets no word spacing
  page->SetWordSpace(0);

  page->SetHorizontalScaling(50);
  EXPECT_FLOAT_EQ(page->TextWidth("abcd"), 10);
  page->SetHorizontalScaling(100);
  EXPECT_FLOAT_EQ(page->TextWidth("abcd"), 20);
}

TEST(Page, Resources) {
  TPdfDocument doc;
  TPdfPage* page = doc.AddPage();
  EXPECT_NE(dynamic_cast<TPdfDictionary*>(page->GetResources("Font")), nullptr);
  EXPECT_NE(dynamic_cast<TPdfDictionary*>(page->GetResources("XObject")), nullptr);
  // A category the new page has no dictionary for gives null, so callers must check before using
  // the result.
  EXPECT_EQ(page->GetResources("Pattern"), nullptr);
  EXPECT_TRUE(page->SaveAtTheEnd());
}

}  // namespace
}  // namespace quillet::test
