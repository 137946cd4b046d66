/*
 * Checks the demo's two steps on a document built in memory: filling in the replacement rows, and
 * listing the names that found no value. No template is converted, so the second test sets the
 * list of misses by hand.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/demo.h"

namespace quillet {
namespace {

TEST(DemoDriver, FillsTheFourteenRowsInOrder) {
  TKXPDFDocument doc(false, 0, false);
  // This row must be gone after the fill; were it kept, the count would be 15.
  doc.replacements.SetValue("old", "gone");
  FillDemoReplacements(doc);
  ASSERT_EQ(doc.replacements.Count(), 14u);
  EXPECT_EQ(doc.replacements[0], "salutation=Dr");
  EXPECT_EQ(doc.replacements[5], "street=41 Larchmont Road");
  EXPECT_EQ(doc.replacements[12], "salary=$100,000");
  EXPECT_EQ(doc.replacements[13], "dutiesdescription=Fun job");
  EXPECT_EQ(doc.replacements.Value("SurName"), "Vossberg");
  EXPECT_EQ(doc.replacements.Value("old"), "");
}

TEST(DemoDriver, ReportsMissesInOrderWithDuplicates) {
  TKXPDFDocument doc(false, 0, false);
  std::ostringstream none;
  ReportMissingReplacements(doc, none);
  EXPECT_EQ(none.str(), "No concerns\n");

  // The empty name still gets a line, of three spaces alone.
  doc.replacementserror = {"Nickname", "middle", "Nickname", ""};
  std::ostringstream some;
  ReportMissingReplacements(doc, some);
  EXPECT_EQ(some.str(),
            "The following replacements were empty or missing:\n"
            "   Nickname\n   middle\n   Nickname\n   \n");
}

}  // namespace
}  // namespace quillet
