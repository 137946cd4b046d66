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
  doc.replacements().SetValue("old", "gone");
  FillDemoReplacements(doc);
  ASSERT_EQ(doc.replacements().Count(), 14u);
  EXPECT_EQ(doc.replacements()[0], "salutation=Dr");
  EXPECT_EQ(doc.replacements()[5], "street=41 Larchmont Road");
  EXPECT_EQ(doc.replacements()[12], "salary=$100,000");
  EXPECT_EQ(doc.replacements()[13], "dutiesdescription=Fun job");
  EXPECT_EQ(doc.replacements().Value("SurName"), "Vossberg");
  EXPECT_EQ(doc.replacements().Value("old"), "");
}

TEST(DemoDriver, ReportsMissesInOrderWithDuplicates) {
  TKXPDFDocument doc(false, 0, false);
  std::ostringstream none;
  ReportMissingReplacements(doc, none);
  EXPECT_EQ(none.str(), "No concerns\n");

  for (const char* word : {"%%Nickname%%", "%%middle%%", "%%Nickname%%", "%%%%"})
    doc.ReplacePlaceholders(word);
  std::ostringstream some;
  ReportMissingReplacements(doc, some);
  EXPECT_EQ(some.str(),
            "The following replacements were empty or missing:\n"
            "   Nickname\n   middle\n   Nickname\n   \n");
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
  constexpr TDateTime kFixedDate = 44075.375;  // 2020-09-01 09:00
  doc->Info()->SetCreationDate(kFixedDate);
  TMemoryStream stream;
  doc->SaveToStream(&stream, kFixedDate);
  const std::string pdf = stream.DataString();
  EXPECT_EQ(pdf.size(), 7771u);
  EXPECT_EQ(Crc32(0, pdf.data(), pdf.size()), 0xf2c67d95u);
}

}  // namespace quillet
