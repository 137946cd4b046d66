// Real templates of other projects convert in the fixed layout: tables whose columns
// repeat, space elements, a WMF picture in a fax.
#include <gtest/gtest.h>

#include <string>

#include "template/kxdocument.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

// pdftotext's words of the page, one space between each.
std::string Words(const std::string& text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

TEST(RealTemplates, ConvertWithTheirTablesTextAndPictures) {
  if (TPdfDocument().TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  struct Case {
    const char* file;
    std::vector<std::string> words;  // as the office suite's own PDF has them
  };
  const Case cases[] = {
      {"office-templates-styles.odt",
       {"Table style 0 (rststyle-table-0)", "the default table style", "Name all table styles",
        "Do not change the name of this", "another sample table style."}},
      {"office-templates-agenda.odt", {"<mresponsible>", "<called-by>", "<facilitator>"}},
      {"office-templates-fax.odt", {"Important!"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TKXPDFDocument doc(false, 0, false);
    doc.SetPaperSize(psLetter);
    doc.Settings().font = "Arial";
    doc.Settings().fontsize = 9;
    doc.LoadFromODT(test::FixturePath(c.file));
    doc.GeneratePDF();
    EXPECT_TRUE(doc.picturesskipped().empty()) << doc.picturesskipped().front();
    const std::string path = dir.File("letter.pdf");
    ASSERT_TRUE(doc.SaveToFile(path));
    EXPECT_TRUE(test::QpdfCheck(path));
    const std::string text = Words(test::PdfToText(path));
    for (const std::string& w : c.words)
      EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  }
}

}  // namespace
}  // namespace quillet
