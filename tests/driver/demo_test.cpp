/*
 * Exercises the letter code in process, without the executable: the demonstration values, the
 * wording of the report, and letters made from a hand-written tree and from the sample template.
 * One document object carries the state: paper, font and replacements go in first, GeneratePDF or
 * AppendLetter then lays out a letter and returns its report, and saving comes last. The last test
 * pins the saved bytes, so a wanted change of output needs new numbers there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "driver/demo.h"
#include "package/zlibhelpers.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

TEST(DemoDriver, FillsTheFourteenRowsInOrder) {
  TKXPDFDocument doc(false, 0, false);
  // An entry set beforehand shows that the fill empties the list first: if it were kept, the count
  // would be 15, not 14.
  doc.replacements().SetValue("old", "gone");
  FillDemoReplacements(doc);
  // Fatal, so that the reads below, up to index 13, are not made on a shorter list.
  ASSERT_EQ(doc.replacements().Count(), 14u);
  EXPECT_EQ(doc.replacements()[0], "salutation=Dr");
  EXPECT_EQ(doc.replacements()[5], "street=41 Larchmont Road");
  EXPECT_EQ(doc.replacements()[12], "salary=$100,000");
  EXPECT_EQ(doc.replacements()[13], "dutiesdescription=Fun job");
  EXPECT_EQ(doc.replacements().Value("SurName"), "Vossberg");
  EXPECT_EQ(doc.replacements().Value("old"), "");
}

TEST(DemoDriver, TheReportListsMissesInOrderThenPictures) {
  struct Case {
    TKXStringList misses, pictures;
    std::string report;
  };
  // Misses are neither sorted nor merged: Nickname appears twice, and an empty key still takes a
  // line of three spaces. "No concerns" speaks for the replacements only, so it can stand above a
  // list of pictures.
  const Case cases[] = {
      {{}, {}, "No concerns\n"},
      {{"Nickname", "middle", "Nickname", ""},
       {},
       "The following replacements were empty or missing:\n"
       "   Nickname\n   middle\n   Nickname\n   \n"},
      {{},
       {"a.png (not in the package)"},
       "No concerns\nThe following pictures could not be drawn:\n   a.png (not in the package)\n"},
      {{"city"},
       {"a.png (x)", "b.gif (y)"},
       "The following replacements were empty or missing:\n   city\n"
       "The following pictures could not be drawn:\n   a.png (x)\n   b.gif (y)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LetterReport(c.misses, c.pictures), c.report);
}

// Each letter reports what it lacked itself: the second one has its value.
TEST(DemoDriver, EachLetterReturnsItsOwnReport) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  // Five units a byte, so "Dear" measures 20 and the layout does not depend on real font metrics.
  doc.Settings().WordMeasure = [](const std::string& word, int32_t, bool) {
    return 5.0 * static_cast<double>(word.size());
  };
  doc.SetTree(
      ParseXMLText("<office:text><text:p>Dear %%nickname%%,</text:p><draw:frame svg:width=\"1in\" "
                   "svg:height=\"1in\"><draw:image xlink:href=\"Pictures/x.png\"/></draw:frame>"
                   "</office:text>"));
  EXPECT_EQ(doc.GeneratePDF(),
            "The following replacements were empty or missing:\n   nickname\n"
            "The following pictures could not be drawn:\n   Pictures/x.png (not in the package)\n");
  // Set between the two letters, so only the second can find it; the picture stays missing in
  // both.
  doc.replacements().SetValue("nickname", "Jo");
  EXPECT_EQ(doc.AppendLetter(),
            "No concerns\n"
            "The following pictures could not be drawn:\n   Pictures/x.png (not in the package)\n");
  test::TempDir dir;
  const std::string pdf = dir.File("letters.pdf");
  ASSERT_TRUE(doc.SaveToFile(pdf));
  EXPECT_TRUE(test::QpdfCheck(pdf));
  EXPECT_NE(test::PdfToText(pdf).find("Dear Jo,"), std::string::npos);
}

}  // namespace
// The demonstration letter's bytes, with the date fixed as the letter benchmark fixes it:
// mends of the layout leave letters whose values fit as they were.
TEST(DemoDriver, TheDemonstrationLetterKeepsItsBytes) {
  auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->SetPaperSize(psLetter);
  doc->Settings().font = "Arial";
  doc->LoadFromODT(test::SourcePath("examples/sample.odt"));
  doc->Settings().fontsize = 9;
  FillDemoReplacements(*doc);
  doc->GeneratePDF();
  // The whole part counts days from 1899-12-30 and the fraction is the time of day: 0.375 * 24 = 9
  // hours.
  constexpr TDateTime kFixedDate = 44075.375;  // 2020-09-01 09:00
  doc->Info()->SetCreationDate(kFixedDate);
  TMemoryStream stream;
  doc->SaveToStream(&stream, kFixedDate);
  const std::string pdf = stream.DataString();
  EXPECT_EQ(pdf.size(), 7771u);
  EXPECT_EQ(Crc32(0, pdf.data(), pdf.size()), 0xf2c67d95u);
}

}  // namespace quillet
