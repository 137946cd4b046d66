// Letters in many languages: words of the template and replacement values outside the
// code page are measured and drawn through the Unicode path, and every one of them comes
// back out of the PDF. multilingual-letter.odt is the office suite's fixture of the
// same name in the shared fixtures (Polish, Greek, Russian, Ukrainian, Czech, Turkish,
// Hebrew, Arabic, Devanagari, signs and arrows, with placeholders).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/kxdocument.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

// pdftotext's text without spaces, line ends, page feeds and the embedding marks it
// puts around right-to-left words: what is left must hold every word's letters in order.
std::string Letters(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
        static_cast<uint8_t>(text[i + 2]) >= 0xAA && static_cast<uint8_t>(text[i + 2]) <= 0xAE) {
      i += 2;
      continue;
    }
    if (text[i] != ' ' && text[i] != '\n' && text[i] != '\f') out += text[i];
  }
  return out;
}

TEST(UnicodeLetter, EveryWordOfTheTemplateAndTheValuesComesBack) {
  if (TPdfDocument().TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.LoadFromODT(test::FixturePath("multilingual-letter.odt"));
  doc.Settings().fontsize = 9;
  doc.replacements().SetValue("firstname", "\xC5\x81ukasz");  // Łukasz
  doc.replacements().SetValue(
      "surname",
      "W\xC3\xB3jcik-\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2");  // Wójcik-Петров
  doc.replacements().SetValue(
      "chairdirector",
      "\xD7\x93\xD7\x95\xD7\x93 \xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7\xCF\x82");  // דוד Αλέξης
  doc.GeneratePDF();
  EXPECT_TRUE(doc.UseUniscribe());  // right-to-left and complex words are shaped
  EXPECT_TRUE(doc.replacementserror().empty());
  test::TempDir dir;
  const std::string path = dir.File("letter.pdf");
  ASSERT_TRUE(doc.SaveToFile(path));
  EXPECT_TRUE(test::QpdfCheck(path));
  const std::string text = Letters(test::PdfToText(path));
  const char* words[] = {
      // the values
      "\xC5\x81ukasz", "W\xC3\xB3jcik-\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
      "\xD7\x93\xD7\x95\xD7\x93", "\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7\xCF\x82",
      // the template
      "Wroc\xC5\x82"
      "aw,",
      "Pozna\xC5\x84,",
      "\xC5\x81\xC4\x99"
      "czyca;",
      "\xCE\x97\xCF\x81\xCE\xAC\xCE\xBA\xCE\xBB\xCE\xB5\xCE\xB9\xCE\xBF,",
      "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD0\xB8\xD0\xB1\xD0\xB8\xD1\x80\xD1\x81\xD0\xBA,",
      "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2;",
      "(\xC5\x98"
      "e\xC4\x8Dkovice),",
      "\xC4\xB0zmir,", "A\xC4\x9Fr\xC4\xB1.", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.", "Dzie\xC5\x84", "\xD7\xAA\xD7\x9C",
      "\xD7\x90\xD7\x91\xD7\x99\xD7\x91",
      "\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9",
      "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
      "\xC2\xB1\xC3\x97\xC3\xB7\xE2\x89\x88\xE2\x88\x86\xE2\x86\x90\xE2\x86\x91\xE2\x98\x90\xE2\x98"
      "\x91",
      "\xE2\x80\x9Cquoted\xE2\x80\x9D"};
  for (const char* w : words) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
}

// One line laid out and drawn in Arial 9 (the real widths), saved and read back.
std::string DrawnLine(const std::string& line, const std::string& extraArgs) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.Settings().fontsize = 9;
  doc.SetTree(ParseXMLText("<office:text><text:p>" + line + "</text:p></office:text>"));
  doc.GeneratePDF();
  test::TempDir dir;
  const std::string path = dir.File("line.pdf");
  EXPECT_TRUE(doc.SaveToFile(path));
  EXPECT_TRUE(test::QpdfCheck(path));
  return test::PdfToText(path, extraArgs);
}

TEST(UnicodeLetter, RightToLeftPhrasesReadInTheirOrder) {
  if (TPdfDocument().TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  const std::string arabic =
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
      "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
  for (const std::string& phrase : {hebrew, arabic}) {
    const std::string text = DrawnLine(phrase, "");
    EXPECT_NE(text.find(phrase), std::string::npos) << text;
  }
}

TEST(UnicodeLetter, ShapedWordsAreMeasuredAsDrawn) {
  if (TPdfDocument().TrueTypeFontIndexOf("Arial") < 0) GTEST_FAIL() << "Arial is not installed";
  // An Arabic word, then a Latin one: the reader's box of the Arabic word, from the widths
  // of its drawn (joined) glyphs, ends a space before the next word begins.
  const std::string bbox =
      DrawnLine("\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 next", "-bbox");
  std::vector<std::pair<double, double>> boxes;  // xMin, xMax of each word
  for (size_t at = 0; (at = bbox.find("<word xMin=\"", at)) != std::string::npos; ++at) {
    const double xmin = std::stod(bbox.substr(at + 12));
    const size_t xmax = bbox.find("xMax=\"", at);
    boxes.emplace_back(xmin, std::stod(bbox.substr(xmax + 6)));
  }
  ASSERT_EQ(boxes.size(), 2u) << bbox;
  const double gap = boxes[1].first - boxes[0].second;
  // A space of Arial 9 is 2.5 points; the layout counts whole points.
  EXPECT_GT(gap, 1.5) << bbox;
  EXPECT_LT(gap, 3.6) << bbox;
}

}  // namespace
}  // namespace quillet
