/*
 * Runs small template fragments and JSON records through parsing, expansion, formatting and layout
 * within the test process, and compares the resulting words or error messages. Words takes the
 * whole path, from the XML body through TDataTemplate and FillLetterData to the words placed in
 * the document, while ExpandedText stops at the expanded tree and fills in the values itself.
 * Formatted applies a chain of formats to a single value, and AnalysisError only builds the
 * template, since mistakes in markers must show before there is a record. Errors in a value come
 * out of Words as exceptions, which the tests catch and compare by message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/letterdata.h"
#include "service/records.h"
#include "template/data/formats.h"
#include "template/kxnode_private.h"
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

// The body is the XML inside the document's text, and it may use the table styles of kStyles. Keys
// that had no value follow the words in brackets, so one string shows both what was printed and
// what was missed. Exceptions pass through to the caller, which the tests of wrong values rely on.
std::string Words(const std::string& body, const std::string& json,
                  const TDataSettings& settings = {}) {
  // The template and the document below are both handed a bare pointer to this tree. Declared
  // first, it is destroyed last and outlives them.
  TKXTreePtr tree = ParseXMLText(test::Content(kStyles, body));
  TDataTemplate data(tree.get());
  TRecordSet set = ReadJsonRecords(json, "r.json");
  const TRecord record = set.Record(0);
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.Settings().fontsize = 9;
  // Widths come from a test measure and not from a font, so line breaks do not depend on what is
  // installed.
  doc.Settings().WordMeasure = test::PerByte(5);
  doc.UseTree(tree.get());
  // The order counts: the record's flat values are set first, FillLetterData then adds what the
  // template's expansion needs, and only after that can the layout run.
  for (const auto& [k, v] : record.Values) doc.replacements().SetValue(k, v);
  FillLetterData(doc, data, settings, record);
  doc.GeneratePDF();
  std::string out;
  for (const test::Placed& w : test::Words(doc)) {
    // A placed word may carry spaces at its ends. They are trimmed and blank words skipped, so the
    // single space added below is the only one between two words.
    std::string t = w.text;
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  for (const std::string& miss : doc.replacementserror()) out += " [" + miss + "]";
  return out;
}

std::string P(const std::string& text) { return "<text:p>" + text + "</text:p>"; }
// Each string becomes one paragraph in a cell of its own. Cells that need several paragraphs, such
// as one holding a section with its markers, are written out by hand in the cases.
std::string Row(const std::vector<std::string>& cells) {
  std::string s = "<table:table-row>";
  for (const std::string& c : cells) s += "<table:table-cell>" + P(c) + "</table:table-cell>";
  return s + "</table:table-row>";
}
// The table declares two columns, so the rows passed in should have two cells each.
std::string Table(const std::string& rows) {
  return "<table:table table:name=\"T\" table:style-name=\"T\">"
         "<table:table-column table:style-name=\"T.A\"/>"
         "<table:table-column table:style-name=\"T.B\"/>" +
         rows + "</table:table>";
}

TEST(DataTemplate, NestedValues) {
  // Array positions in a path count from 0, so lines.1.sku is the second element's B2.
  EXPECT_EQ(Words(P("%%customer.name%% %%lines.1.sku%%"),
                  R"({"customer":{"name":"Ada"},"lines":[{"sku":"A1"},{"sku":"B2"}]})"),
            "Ada B2");
}

// The text of the tree a letter lays out, its placeholders replaced by their values: for
// what the fixed layout cannot draw, such as a table inside a table.
std::string ExpandedText(const std::string& body, const std::string& json) {
  // Expansion yields two things that have to be joined again here: a tree whose placeholders name
  // the single elements, and the list of values for those names.
  TKXTreePtr tree = ParseXMLText(test::Content(kStyles, body));
  TDataTemplate data(tree.get());
  TLetterData letter = data.Expand(RecordTree(ReadJsonRecords(json, "r.json").Record(0)), {});
  std::string text;
  // The lambda receives itself as an argument because it cannot name itself. It visits a node
  // before its children, which gives the text in document order. It recurses once per level, so it
  // suits only shallow templates.
  auto walk = [&](const auto& self, const TKXNode& n) -> void {
    if (n.IsText()) text += n.data.view();
    for (const auto& e : n.subnodes) self(self, *e.object);
  };
  // The letter may come without a tree of its own, and then the template's tree is the one to
  // read.
  walk(walk, letter.Tree ? *letter.Tree : *tree);
  for (const auto& [key, value] : letter.Values) {
    const std::string marker = "%%" + key + "%%";
    // Every occurrence is replaced, searching from the start each time, so a value must not
    // contain its own marker or the loop would not end. The space added after each value keeps
    // neighbours apart and is why the expected text ends in one.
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
  // The outer row repeats for each order and the inner row for the lines of that order alone: o1
  // brings x and y, o2 only z.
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
  // This is a bare member without braces, so that a case can wrap it into an object of its own.
  const std::string items = R"("items":[{"sku":"A1","n":"2"},{"sku":"B2","n":"5"}])";
  // Adjacent rows that use the same array form one group: the sku and n rows give A1 a 2 b, then
  // B2 a 5 b, and the total row, which uses no element, stays outside. Inside a section a name is
  // looked up in the element first and then outwards, so Ada gets the outer Bern while Bo's own
  // Chur wins. Marker paragraphs leave nothing behind. In the case of hidden conditions the key e
  // is not in the record at all, which counts as false.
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

namespace quillet {
namespace {

// The value is always looked up under "v". A record that has only "w" therefore tests an absent
// value, and a chain that ends without a value is shown as "<missing>".
std::string Formatted(const char* json, const char* formats, const char* locale) {
  const TDataValue record = RecordTree(ReadJsonRecords(json, "r.json").Record(0));
  return ApplyFormats(record.Find("v"), formats, locale, "v").value_or("<missing>");
}

// The formats in the C locale (plain digits, English names) and as three locales write
// them.
TEST(DataFormats, ByLocale) {
  // One input with its formats, followed by the expected text for the C locale and for each of the
  // three others.
  struct Case {
    const char* json;
    const char* formats;
    const char* c;
    const char* deCH;
    const char* frFR;
    const char* enUS;
  };
  // Separators are spelled as escapes because they are easily taken for plain characters: U+202F
  // and U+00A0 are spaces that do not break. A tie rounds away from zero, -0.125 to -0.13. A date
  // with a time and an offset keeps the day as written. Formats apply from left to right, so
  // default turns the empty text into n/a and upper makes that N/A. For an absent value count
  // gives 0 and default its text, but number leaves it missing.
  const Case cases[] = {
      {R"({"v":1234.5})", "number:2", "1234.50", "1\u2019234.50", "1\u202F234,50", "1,234.50"},
      {R"({"v":"-0.125"})", "number:2", "-0.13", "-0.13", "-0,13", "-0.13"},
      {R"({"v":1234567})", "number", "1234567", "1\u2019234\u2019567", "1\u202F234\u202F567",
       "1,234,567"},
      {R"({"v":"1234.5"})", "currency:EUR", "EUR 1234.50", "EUR\u00A01\u2019234.50",
       "1\u202F234,50\u00A0\u20AC", "\u20AC1,234.50"},
      {R"({"v":"2027-01-04"})", "date:long", "4 January 2027", "4. Januar 2027", "4 janvier 2027",
       "January 4, 2027"},
      {R"({"v":"2027-01-04T10:30:00+01:00"})", "date:dd.MM.yyyy", "04.01.2027", "04.01.2027",
       "04.01.2027", "04.01.2027"},
      {R"({"v":"2027-03-09"})", "date:EEEE d MMMM", "Tuesday 9 March", "Dienstag 9 März",
       "mardi 9 mars", "Tuesday 9 March"},
      {R"({"v":"straße"})", "upper", "STRASSE", "STRASSE", "STRASSE", "STRASSE"},
      {R"({"v":"ADA"})", "lower", "ada", "ada", "ada", "ada"},
      {R"({"v":[1,2]})", "count", "2", "2", "2", "2"},
      {R"({"w":1})", "count", "0", "0", "0", "0"},
      {R"({"w":1})", "default:none", "none", "none", "none", "none"},
      {R"({"v":""})", "default:n/a|upper", "N/A", "N/A", "N/A", "N/A"},
      {R"({"w":1})", "number:2", "<missing>", "<missing>", "<missing>", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " | " + c.formats);
    EXPECT_EQ(Formatted(c.json, c.formats, "C"), c.c);
    EXPECT_EQ(Formatted(c.json, c.formats, "de-CH"), c.deCH);
    EXPECT_EQ(Formatted(c.json, c.formats, "fr-FR"), c.frFR);
    EXPECT_EQ(Formatted(c.json, c.formats, "en-US"), c.enUS);
  }
}

TEST(DataFormats, RoundingIsExactOnTheWrittenDigits) {
  // As a binary double 2.675 lies just below the tie and would round to 2.67; working on the
  // digits gives 2.68. The carry in 9.995 runs through to a new leading digit, exponents are
  // resolved before rounding, and -0.001 loses its sign because nothing but zeros is left.
  const std::pair<const char*, const char*> cases[] = {
      {"2.675", "2.68"},  {"0.005", "0.01"},   {"-2.5", "-2.50"},  {"9.995", "10.00"},
      {"1e3", "1000.00"}, {"12.5e-1", "1.25"}, {"-0.001", "0.00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundDecimal(in, 2).value_or("?"), out) << in;
  // No result comes back for text that is not a number, nor for an exponent so large that the
  // plain digits would run to thousands.
  EXPECT_FALSE(RoundDecimal("ten", 2));
  EXPECT_FALSE(RoundDecimal("1e5000", 2));
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Only the constructor of TDataTemplate is inside the try, as analysis happens there and needs no
// record. XML that does not parse throws outside it and fails the test instead of passing for a
// template error.
std::string AnalysisError(const std::string& body) {
  TKXTreePtr tree = ParseXMLText(test::Content("", body));
  try {
    TDataTemplate data(tree.get());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Mistakes in the markers and formats are the template's: found before any letter, each
// naming the markers with their places.
TEST(DataTemplate, TemplateErrors) {
  // The body starts at column 124 of line 2, after Content's prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"<text:p>%%#items%%</text:p><text:p>x</text:p>",
       "%%#items%% at line 2, column 132 is not closed: no %%/items%% follows it in the same "
       "office:text (begun at line 2, column 111)"},
      {"<text:p>%%#a%%</text:p><text:p>%%#b%%</text:p><text:p>%%/a%%</text:p><text:p>%%/b%%</"
       "text:p>",
       "%%#b%% at line 2, column 155 is crossed by %%/a%% at line 2, column 178: a section "
       "closes before those opened inside it"},
      {"<text:p>x</text:p><text:p>%%/a%%</text:p>",
       "%%/a%% at line 2, column 150 closes no section that is open there"},
      {"<text:p>%%?a%%x%%?b%%y%%/a%%%%/b%%</text:p>",
       "%%?b%% at line 2, column 139 is crossed by %%/a%% at line 2, column 146"},
      {"<text:p>%%?a%%x</text:p>",
       "%%?a%% at line 2, column 132 is not closed: no %%/a%% follows it in its paragraph"},
      {"<text:p>x %%#a%% y</text:p>",
       "%%#a%% at line 2, column 134: a section marker stands alone in its paragraph"},
      {"<text:p>%%amount|money%%</text:p>",
       "%%amount|money%%: unknown format \"money\"; the formats are number, currency, date, "
       "upper, lower, count, default"},
      {"<text:p>%%amount|number:x%%</text:p>",
       "%%amount|number:x%%: the format \"number\" takes a count of decimals from 0 to 12, not "
       "\"x\""},
      {"<text:p>%%d|date:qq%%</text:p>",
       "%%d|date:qq%%: the date pattern \"qq\" holds a letter that is not one of d, M, y, E, H, "
       "m, s"},
  };
  // Columns count from the body's start at 124: "<text:p>" takes 8, so a marker right after it
  // stands at 132. In the crossing case the second marker is 6 + 9 + 8 further on, at 155, and the
  // third at 178. A change to the text that Content puts before the body, or to the empty styles
  // passed to it, moves all of these numbers.
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(AnalysisError(body), message);
  }
}

// A value a format cannot take fails the letter, naming the key (the merge adds the record).
TEST(DataTemplate, WrongKindFailsTheLetter) {
  // Two ways to be wrong: text that is no number, and an object where text is needed. The path in
  // the message carries the element's index, here items.0.n.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items":[{"n":"ten"}]})",
       "the value of \"items.0.n\" (\"ten\") is not a number, which the format \"number:2\" needs"},
      {R"({"items":[{"n":{"x":1}}]})",
       "the value of \"items.0.n\" is an object or an array, not text; the format \"number:2\" "
       "takes text"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    try {
      // The words themselves are of no interest. The next line is reached only if nothing was
      // thrown, and an exception of another type is not caught here and fails the test.
      Words(Table(Row({"%%items.n|number:2%%", "x"})), json);
      ADD_FAILURE() << "no error";
    } catch (const EDataValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A date with slashes could mean 4 January or 1 April, so it is refused and not guessed at.
  try {
    Words(P("%%d|date:long%%"), R"({"d":"04/01/2027"})");
    ADD_FAILURE() << "no error";
  } catch (const EDataValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the value of \"d\" (\"04/01/2027\") is not an ISO 8601 date, which the format "
              "\"date:long\" needs");
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A template nested far deeper than any document is read and copied without exhausting
// the stack; its data-driven parts near the top still work.
TEST(DataTemplate, DeepTemplatesAreCopiedNotRecursed) {
  // Deep enough that a function calling itself once per level would be likely to run out of stack.
  const int depth = 100000;
  std::string deep;
  // The placeholder ends up inside the innermost span, so finding it means going all the way down.
  for (int i = 0; i < depth; ++i) deep += "<text:span>";
  deep += "%%deep%%";
  for (int i = 0; i < depth; ++i) deep += "</text:span>";
  // A second deep chain, without text, stands beside the paragraph, so depth is met in block
  // elements as well as in inline ones.
  std::string sections;
  for (int i = 0; i < depth; ++i) sections += "<text:section>";
  for (int i = 0; i < depth; ++i) sections += "</text:section>";
  // The two chains alone make 200,000 elements. The limit of 1,000,000 nodes leaves room for them,
  // so the parser's node count does not stop the test.
  TKXParseLimits limits;
  limits.MaxNodes = 10 * depth;
  TKXTreePtr tree = ParseXMLText(
      test::Content("", "<text:p>%%?a%%A%%/a%%" + deep + "</text:p>" + sections), limits);
  TDataTemplate data(tree.get());
  // The condition on a near the top is what makes the template expand. Without it there might be
  // no copied tree, and the copying would go untested.
  ASSERT_TRUE(data.Expands());
  TLetterData letter =
      data.Expand(RecordTree(ReadJsonRecords(R"({"a":1})", "r.json").Record(0)), {});
  // Both deep trees are also freed when the test ends, so their destruction has to cope with the
  // depth too.
  ASSERT_TRUE(letter.Tree);
}

}  // namespace
}  // namespace quillet
