#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/letterdata.h"
#include "driver/records.h"
#include "template/data/formats.h"
#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

// The words a template body lays out for a JSON record, single-spaced.
// Two tables: T of two columns and N of one, for a table inside a cell.
const char* const kStyles =
    "<style:style style:name=\"T\" style:family=\"table\">"
    "<style:table-properties style:width=\"7in\"/></style:style>"
    "<style:style style:name=\"T.A\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>"
    "<style:style style:name=\"T.B\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>"
    "<style:style style:name=\"N\" style:family=\"table\">"
    "<style:table-properties style:width=\"3in\"/></style:style>"
    "<style:style style:name=\"N.A\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3in\"/></style:style>";

std::string Words(const std::string& body, const std::string& json,
                  const TDataSettings& settings = {}) {
  TKXTreePtr tree = ParseXMLText(test::Content(kStyles, body));
  TDataTemplate data(tree.get());
  TRecordSet set = ReadJsonRecords(json, "r.json");
  const TRecord record = set.Record(0);
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.font = "Arial";
  doc.fontsize = 9;
  doc.wordmeasure = test::PerByte(5);
  doc.sharedtop = tree.get();
  for (const auto& [k, v] : record.Values) doc.replacements.SetValue(k, v);
  FillLetterData(doc, data, settings, record);
  doc.GeneratePDF();
  std::string out;
  for (const test::Placed& w : test::Words(doc)) {
    std::string t = w.text;
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  for (const std::string& miss : doc.replacementserror) out += " [" + miss + "]";
  return out;
}

std::string P(const std::string& text) { return "<text:p>" + text + "</text:p>"; }
std::string Row(const std::vector<std::string>& cells) {
  std::string s = "<table:table-row>";
  for (const std::string& c : cells) s += "<table:table-cell>" + P(c) + "</table:table-cell>";
  return s + "</table:table-row>";
}
std::string Table(const std::string& rows) {
  return "<table:table table:name=\"T\" table:style-name=\"T\">"
         "<table:table-column table:style-name=\"T.A\"/>"
         "<table:table-column table:style-name=\"T.B\"/>" +
         rows + "</table:table>";
}

TEST(DataTemplate, NestedValues) {
  EXPECT_EQ(Words(P("%%customer.name%% %%lines.1.sku%%"),
                  R"({"customer":{"name":"Ada"},"lines":[{"sku":"A1"},{"sku":"B2"}]})"),
            "Ada B2");
}

// The text of the tree a letter lays out, its placeholders replaced by their values: for
// what the fixed layout cannot draw, such as a table inside a table.
std::string ExpandedText(const std::string& body, const std::string& json) {
  TKXTreePtr tree = ParseXMLText(test::Content(kStyles, body));
  TDataTemplate data(tree.get());
  TLetterData letter = data.Expand(RecordTree(ReadJsonRecords(json, "r.json").Record(0)), {});
  std::string text;
  auto walk = [&](const auto& self, const TKXNode& n) -> void {
    if (n.IsText()) text += n.data.view();
    for (const auto& e : n.subnodes) self(self, *e.object);
  };
  walk(walk, letter.Tree ? *letter.Tree : *tree);
  for (const auto& [key, value] : letter.Values) {
    const std::string marker = "%%" + key + "%%";
    for (size_t at; (at = text.find(marker)) != std::string::npos;)
      text.replace(at, marker.size(), value + " ");
  }
  return text;
}

TEST(DataTemplate, NestedArraysRepeatRowsOfANestedTable) {
  const std::string inner =
      "<table:table table:name=\"N\" table:style-name=\"N\">"
      "<table:table-column table:style-name=\"N.A\"/>" +
      Row({"%%orders.lines.sku%%"}) + "</table:table>";
  EXPECT_EQ(
      ExpandedText(
          Table(Row({"%%orders.id%%", inner})),
          R"({"orders":[{"id":"o1","lines":[{"sku":"x"},{"sku":"y"}]},{"id":"o2","lines":[{"sku":"z"}]}]})"),
      "o1 x y o2 z ");
}

// Each construct of the language: a template fragment, a record, the words it lays out
// (misses in brackets).
TEST(DataTemplate, Constructs) {
  struct Case {
    const char* name;
    std::string body;
    std::string json;
    const char* words;
  };
  const std::string items = R"("items":[{"sku":"A1","n":"2"},{"sku":"B2","n":"5"}])";
  const Case cases[] = {
      {"row repeats per element", Table(Row({"%%items.sku%%", "%%items.n%%"})), "{" + items + "}",
       "A1 2 B2 5"},
      {"zero elements remove the row",
       Table(Row({"head", "x"}) + Row({"%%items.sku%%", "%%items.n%%"}) + Row({"end", "y"})),
       R"({"items":[]})", "head x end y"},
      {"a row group repeats together",
       Table(Row({"%%items.sku%%", "a"}) + Row({"%%items.n%%", "b"}) + Row({"total", "t"})),
       "{" + items + "}", "A1 a 2 b B2 a 5 b total t"},
      {"nested arrays: a table of each element's lines",
       P("%%#orders%%") + P("%%id%%:") + Table(Row({"%%lines.sku%%", "%%lines.n%%"})) +
           P("%%/orders%%"),
       R"({"orders":[{"id":"o1","lines":[{"sku":"x","n":1},{"sku":"y","n":2}]},{"id":"o2","lines":[{"sku":"z","n":3}]}]})",
       "o1: x 1 y 2 o2: z 3"},
      {"a section repeats with the element's fields and outer values",
       P("%%#people%%") + P("%%name%% of %%town%%") + P("%%/people%%"),
       R"({"town":"Bern","people":[{"name":"Ada"},{"name":"Bo","town":"Chur"}]})",
       "Ada of Bern Bo of Chur"},
      {"a section of an object", P("%%#customer%%") + P("%%name%%") + P("%%/customer%%"),
       R"({"customer":{"name":"Ada"}})", "Ada"},
      {"a section in a list",
       "<text:list><text:list-item>" + P("%%#people%%") + "</text:list-item><text:list-item>" +
           P("- %%name%%") + "</text:list-item><text:list-item>" + P("%%/people%%") +
           "</text:list-item></text:list>",
       R"({"people":[{"name":"Ada"},{"name":"Bo"}]})", "- Ada - Bo"},
      {"a section in a table cell",
       Table("<table:table-row><table:table-cell>" + P("%%#people%%") + P("%%name%%") +
             P("%%/people%%") + "</table:table-cell><table:table-cell>" + P("r") +
             "</table:table-cell></table:table-row>"),
       R"({"people":[{"name":"Ada"},{"name":"Bo"}]})", "Ada Bo r"},
      {"a condition shows its content", P("%%?vip%%") + P("Dear friend") + P("%%/vip%%") + P("end"),
       R"({"vip":true})", "Dear friend end"},
      {"false, 0, empty and an empty array hide it",
       P("%%?a%%") + P("A") + P("%%/a%%") + P("%%?b%%") + P("B") + P("%%/b%%") + P("%%?c%%") +
           P("C") + P("%%/c%%") + P("%%?d%%") + P("D") + P("%%/d%%") + P("%%?e%%") + P("E") +
           P("%%/e%%") + P("end"),
       R"({"a":false,"b":0,"c":"","d":[]})", "end"},
      {"the inverse shows when the value is not there",
       P("%%^vip%%") + P("Dear customer") + P("%%/vip%%"), R"({"vip":false})", "Dear customer"},
      {"inline conditions", P("%%?vip%%Dear friend,%%/vip%%%%^vip%%Dear customer,%%/vip%% hello"),
       R"({"vip":"yes"})", "Dear friend, hello"},
      {"a condition across spans",
       P("<text:span>%%?vip%%Dear</text:span> friend<text:span>%%/vip%%</text:span> hi"),
       R"({"vip":0})", "hi"},
      {"a placeholder split by spans in a repeated row",
       Table(Row({"<text:span>%%items.</text:span>sku%%", "x"})), "{" + items + "}", "A1 x B2 x"},
      {"formats",
       P("%%n|number:2%% %%name|upper%% %%name|lower%% %%items|count%% %%note|default:none%%"),
       R"({"n":1234.5,"name":"Ada Lovelace","items":[1,2,3]})",
       "1234.50 ADA LOVELACE ada lovelace 3 none"},
      {"a missing nested value is reported by its path",
       Table(Row({"%%items.sku%%", "%%items.price%%"})), R"({"items":[{"sku":"A1"}]})",
       "A1 [items.0.price]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Words(c.body, c.json), c.words);
  }
}

}  // namespace
}  // namespace quillet
