// Layout errors name the line and byte column where the node they arose at begins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "template/kxdocument.h"
#include "template/kxnode_private.h"

namespace quillet {
namespace {

// A content part of these lines: the declaration is line 1, the document and styles
// element line 2, then `styles` from line 3, one line that opens the body, then `body`.
std::string Template(const std::vector<std::string>& styles, const std::vector<std::string>& body) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content><office:automatic-styles>\n";
  for (const std::string& line : styles) s += line + "\n";
  s += "</office:automatic-styles><office:body><office:text>\n";
  for (const std::string& line : body) s += line + "\n";
  return s + "</office:text></office:body></office:document-content>";
}

struct PlaceCase {
  const char* name;
  std::vector<std::string> styles;
  std::vector<std::string> body;
  std::string message;
  uint32_t maxwords = 100;  // drawn records: words, and the lines of tables
};

// Lays `xml` out with 5 points a byte, except that the word "bad" cannot be measured,
// and at most `maxwords` records; the error's message.
std::string LayoutError(const std::string& xml, uint32_t maxwords) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.Settings().Limits.MaxWords = maxwords;
  doc.Settings().WordMeasure = [](const std::string& word, int32_t, bool) {
    if (word.starts_with("bad")) throw Exception("no such font");
    return 5.0 * static_cast<double>(word.size());
  };
  doc.SetTree(ParseXMLText(xml));
  try {
    doc.GeneratePDF();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(LayoutErrorPlace, BadTemplatesNameTheLineAndColumn) {
  const std::string table = "<table:table table:name=\"T\" table:style-name=\"T\">";
  const PlaceCase cases[] = {
      {"font size that is no number",
       {"<style:style style:name=\"P\" style:family=\"paragraph\">",
        "  <style:text-properties fo:font-size=\"big\"/>", "</style:style>"},
       {"<text:p text:style-name=\"P\">x</text:p>"},
       "'' is not a valid integer value in fo:font-size=\"big\" of style P at line 4, column 3 "
       "(style:text-properties)"},
      {"table without a style",
       {},
       {"<text:p>a</text:p>", "  <table:table table:name=\"x\">", "  </table:table>"},
       "Table missing style at line 5, column 3 (table:table)"},
      {"column without a style",
       {},
       {table, "  <table:table-column/>", "</table:table>"},
       "Table missing style at line 5, column 3 (table:table-column)"},
      {"more cells than columns",
       {},
       {table, "<table:table-column table:style-name=\"C\"/>", "<table:table-row>",
        "<table:table-cell><text:p>a</text:p></table:table-cell>",
        "    <table:table-cell><text:p>b</text:p></table:table-cell>", "</table:table-row>",
        "</table:table>"},
       "Invalid column index 1 >= 1 at line 8, column 5 (table:table-cell)"},
      {"span beyond the last column",
       {},
       {table, "<table:table-column table:style-name=\"C\"/>",
        "<table:table-column table:style-name=\"D\"/>", "<table:table-row>",
        "  <table:table-cell table:number-columns-spanned=\"3\"><text:p>a</text:p>"
        "</table:table-cell>",
        "</table:table-row>", "</table:table>"},
       "Invalid column-span at line 8, column 3 (table:table-cell)"},
      {"nested table",
       {},
       {table, "<table:table-column table:style-name=\"C\"/>",
        "<table:table-column table:style-name=\"D\"/>", "<table:table-row><table:table-cell>",
        "  <table:table table:name=\"U\" table:style-name=\"U\">",
        "  <table:table-column table:style-name=\"E\"/>",
        "  <table:table-row><table:table-cell><text:p>in</text:p></table:table-cell>",
        "    <table:table-cell><text:p>side</text:p></table:table-cell>",
        "  </table:table-row></table:table>", "</table:table-cell></table:table-row>",
        "</table:table>"},
       "nested tables are not supported at line 8, column 3 (table:table)"},
      // A run of text begins right after the ">" before it.
      {"word that cannot be measured",
       {},
       {"<text:p>good</text:p>", "<text:p>fine bad</text:p>"},
       "ERROR processing : bad (Arial at 9 points: no such font) at line 5, column 9"},
      {"more words than the limit",
       {},
       {"<text:p>one two</text:p>", "<text:p>", "<text:span>three four</text:span></text:p>"},
       "Error: more than 3 words to lay out at line 6, column 12",
       3},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LayoutError(Template(c.styles, c.body), c.maxwords), c.message);
  }
}

// A message that ends with a space (as some of the engine's own texts do) gets the place
// without a second one.
TEST(LayoutErrorPlace, AddedAfterATrailingSpace) {
  auto tree = ParseXMLText("<a>\n  <b/></a>");
  const TKXNode& b = *tree->subnodes.Object(0)->subnodes.Object(1);
  EXPECT_EQ(AddNodePlace("ERROR: doing sanity ", b), "ERROR: doing sanity at line 2, column 3 (b)");
  EXPECT_EQ(AddNodePlace("Bad", b), "Bad at line 2, column 3 (b)");
  EXPECT_EQ(AddNodePlace("Bad", *tree), "Bad");  // the root has no place
}

// The class of an error stays as it was raised.
TEST(LayoutErrorPlace, KeepsTheClassOfTheError) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.Settings().WordMeasure = [](const std::string&, int32_t, bool) { return 5.0; };
  doc.SetTree(ParseXMLText(Template({"<style:style style:name=\"P\" style:family=\"paragraph\">",
                                     "<style:text-properties fo:font-size=\"x\"/></style:style>"},
                                    {})));
  EXPECT_THROW(doc.GeneratePDF(), EConvertError);
}

}  // namespace
}  // namespace quillet
