// Real drawings (charts and diagrams of other programs) against the office suite's PDF of
// each: they convert, readers accept the files, every operator stands where it may, and
// the ink agrees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runquillet.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

#ifdef QUILLET_EXE

// A value "name=number" of the comparer's line, or -1.
double Field(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=");
  const size_t start = at == std::string::npos ? (line.rfind(name + "=", 0) == 0 ? 0 : at) : at + 1;
  if (start == std::string::npos) return -1;
  return std::atof(line.c_str() + start + name.size() + 1);
}

bool HaveNumpy() { return RunCommand("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0; }

TEST(EmfRealDrawings, ConvertAndAgreeWithTheOfficePdf) {
  struct Case {
    const char* name;
    bool sized;  // the office suite's page follows the frame: the inked box is compared
  };
  // Measured: ink agreement 0.996 to 1.000, colour agreement 0.949 to 0.987; before the
  // header, mapping and text placement mends 0.807, 0.824 and two blank pages.
  const Case cases[] = {
      {"test-012", true}, {"test-042", false}, {"test-084", true},
      {"test-126", true}, {"test-132", true},
  };
  TempDir dir;
  const bool compare = HaveNumpy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string emf = FixturePath(std::string("emf-real/") + c.name + ".emf");
    const std::string pdf = dir.File(std::string(c.name) + ".pdf");
    std::string out;
    ASSERT_EQ(RunCommand(std::string(QUILLET_EXE) + " " + ShellQuote(emf) + " -o " +
                             ShellQuote(pdf) + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(QpdfCheck(pdf));
    std::string ops;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " +
                             ShellQuote(SourcePath("tests/support/check_operators.py")) + " " +
                             ShellQuote(pdf),
                         &ops),
              0);
    EXPECT_NE(ops.find("problems 0"), std::string::npos) << ops;
    if (!compare) continue;
    std::string line;
    ASSERT_EQ(
        RunCommand("/usr/bin/python3 " + ShellQuote(SourcePath("tests/support/compare_ink.py")) +
                       " " + ShellQuote(pdf) + " " +
                       ShellQuote(FixturePath(std::string("emf-real/") + c.name + ".office.pdf")),
                   &line),
        0)
        << line;
    EXPECT_GE(Field(line, "tol"), 0.95) << line;
    EXPECT_GE(Field(line, "ctol"), 0.90) << line;
    if (c.sized) {
      // bbA=WxH bbB=WxH: within a tenth both ways.
      const size_t a = line.find("bbA="), b = line.find("bbB=");
      ASSERT_NE(a, std::string::npos);
      const double wa = std::atof(line.c_str() + a + 4),
                   ha = std::atof(line.c_str() + line.find('x', a) + 1);
      const double wb = std::atof(line.c_str() + b + 4),
                   hb = std::atof(line.c_str() + line.find('x', b) + 1);
      EXPECT_NEAR(wa, wb, 0.1 * wb) << line;
      EXPECT_NEAR(ha, hb, 0.1 * hb) << line;
    }
  }
  if (!compare) GTEST_SKIP() << "python3-numpy is not installed: the ink was not compared";
}

#endif

}  // namespace
}  // namespace quillet::test
