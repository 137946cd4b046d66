#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "template/kxnode_private.h"
#include "template/kxtable_private.h"
#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

using test::Content;
using test::LayOut;
using test::Placed;
using test::Words;

const std::string kStyles =
    "<style:style style:name=\"T\" style:family=\"table\">"
    "<style:table-properties style:width=\"7in\"/></style:style>"
    "<style:style style:name=\"T.A\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>"
    "<style:style style:name=\"T.B\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>"
    "<style:style style:name=\"T.C\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"1in\"/></style:style>"
    "<style:style style:name=\"T.W\" style:family=\"table-column\">"
    "<style:table-column-properties style:rel-column-width=\"1*\"/></style:style>"
    "<style:style style:name=\"T.1\" style:family=\"table-row\"/>";

std::string Cell(const std::string& text, const std::string& attrs = "") {
  return "<table:table-cell table:style-name=\"T.A1\"" + attrs + "><text:p>" + text +
         "</text:p></table:table-cell>";
}

std::string Table(const std::string& columns, const std::string& rows) {
  return "<table:table table:name=\"T\" table:style-name=\"T\">" + columns + rows +
         "</table:table>";
}

std::string Column(const std::string& style, const std::string& attrs = "") {
  return "<table:table-column table:style-name=\"" + style + "\"" + attrs + "/>";
}

std::string Row(const std::string& cells, bool styled = true) {
  return std::string("<table:table-row") + (styled ? " table:style-name=\"T.1\"" : "") + ">" +
         cells + "</table:table-row>";
}

// The styles laid out, then the flow at y 700 on page 0 with a 12-point line.
std::unique_ptr<TKXPDFDocument> At700() {
  auto doc = LayOut(Content(kStyles, ""));
  test::FlowAt(*doc, 700, true);
  return doc;
}

void Walk(TKXPDFDocument& doc, const std::string& xml) {
  auto tree = ParseXMLText(xml);
  doc.WalkNode(tree.get());
  // The column nodes hold their left edges while the tree lives.
  doc.SetTree(std::move(tree));
}

TEST(Tables, TwoColumnsOneRow) {
  auto doc = At700();
  Walk(*doc, Table(Column("T.A") + Column("T.B"), Row(Cell("A") + Cell("B"))));
  std::vector<Placed> want = {{"A", 36, 661, 0}, {"B", 308, 661, 0}};
  EXPECT_EQ(Words(*doc), want);
  // After the table: the default table again, and one line below the lowest text.
  EXPECT_EQ(doc->cury(), 646);
  EXPECT_EQ(doc->curtable()->columns.Count(), 1u);
  EXPECT_EQ(doc->curtable()->curcol->name, "default new table");
  EXPECT_EQ(doc->curtable()->width, 504);
  EXPECT_EQ(doc->curtable()->pxtop, 661);
  const TKXNode* table = doc->top()->subnodes.Object(0);
  EXPECT_EQ(table->subnodes.Object(1)->left, 36);
  EXPECT_EQ(table->subnodes.Object(3)->left, 288);

  // Column lines after each column, the black row line across the text width, then the
  // row's column lines (at the current column, the second).
  struct Line {
    int32_t page, x, y, x2, y2;
    TPdfColor col;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines;
  for (const TKXDrawLater* r : test::Lines(*doc))
    lines.push_back({r->page, r->x, r->y, r->x2, r->y2, r->col});
  std::vector<Line> wantlines = {
      {0, 36, 700, 36, 700, 0x008000},   {0, -1, 700, -1, 700, 0x0000FF},
      {0, 288, 700, 288, 700, 0x008000}, {0, -1, 700, -1, 700, 0x0000FF},
      {0, 36, 661, 576, 661, 0},         {0, 288, 700, 288, 661, 0x008000},
      {0, -1, 700, -1, 661, 0x0000FF},
  };
  EXPECT_EQ(lines.size(), wantlines.size());
  for (size_t i = 0; i < std::min(lines.size(), wantlines.size()); ++i)
    EXPECT_TRUE(lines[i] == wantlines[i]) << i;
}

TEST(Tables, CellsWrapAtTheirEdges) {
  // First cell: 36 to 288; second: 308, reaching the right margin as the last column.
  // At 5 points a byte, "x " and 50 letters end at 296, past 288.
  auto doc = At700();
  std::string a50(50, 'a');
  std::string b52(52, 'b');  // with its space 265 points: ends at 573, within 576
  std::string b53(53, 'b');  // 270 points: 578, so even the first word wraps
  Walk(*doc, Table(Column("T.A") + Column("T.B"),
                   Row(Cell("x " + a50) + Cell(b52 + " y")) + Row(Cell("z") + Cell(b53 + " q"))));
  std::vector<Placed> want = {
      {"x ", 36, 661, 0},
      {a50, 36, 646, 0},
      {b52 + " ", 308, 661, 0},
      {"y", 308, 646, 0},
      // The next row starts below the lowest text of the previous one.
      {"z", 36, 619, 0},
      {b53 + " ", 308, 604, 0},
      {"q", 308, 589, 0},
  };
  EXPECT_EQ(Words(*doc), want);
}

TEST(Tables, RowsWithoutStyleAndColumnsWithoutWidth) {
  auto doc = At700();
  // An office suite leaves rows unstyled; a column without a width reaches the margin.
  Walk(*doc, Table(Column("T.W"), Row(Cell(std::string(107, 'w') + " v"), false)));
  std::vector<Placed> want = {{std::string(107, 'w') + " ", 36, 661, 0}, {"v", 36, 646, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(Tables, Spans) {
  auto doc = At700();
  // Spanning both columns of three: the cell runs from 36 to the second column's right
  // edge (540); the last column's cell takes any span and reaches the margin.
  Walk(*doc, Table(Column("T.A") + Column("T.B") + Column("T.C"),
                   Row(Cell(std::string(99, 's') + " t", " table:number-columns-spanned=\"2\"") +
                       Cell("L", " table:number-columns-spanned=\"5\""))));
  std::vector<Placed> want = {
      {std::string(99, 's') + " ", 36, 661, 0}, {"t", 36, 646, 0}, {"L", 560, 661, 0}};
  EXPECT_EQ(Words(*doc), want);

  // A span of 0 keeps the cell's own edges and the next cell goes to the same column.
  doc = At700();
  Walk(*doc, Table(Column("T.A") + Column("T.B"),
                   Row(Cell(std::string(49, 'z') + " k", " table:number-columns-spanned=\"0\"") +
                       Cell("m"))));
  want = {{std::string(49, 'z') + " ", 36, 661, 0}, {"k", 36, 646, 0}, {"m", 36, 661, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(Tables, RepeatedColumnsAndColumnsSharingAStyle) {
  // Three 1-inch columns written three ways: one element repeated, one style named three
  // times, and a mix. Cells after the first start 20 points right of the column before.
  const std::string c3 = Column("T.C", " table:number-columns-repeated=\"3\"");
  const std::string shared = Column("T.C") + Column("T.C") + Column("T.C");
  const std::string mixed = Column("T.C") + Column("T.C", " table:number-columns-repeated=\"2\"");
  for (const std::string& columns : {c3, shared, mixed}) {
    SCOPED_TRACE(columns);
    auto doc = At700();
    Walk(*doc, Table(columns, Row(Cell("a") + Cell("b") + Cell("c"))));
    std::vector<Placed> want = {{"a", 36, 661, 0}, {"b", 128, 661, 0}, {"c", 200, 661, 0}};
    EXPECT_EQ(Words(*doc), want);
  }
}

TEST(Tables, Errors) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;
  };
  const std::string two = Column("T.A") + Column("T.B");
  const Case cases[] = {
      {"repeated past the limit",
       Table(Column("T.A", " table:number-columns-repeated=\"2000000000\""), Row(Cell("a"))),
       "table:number-columns-repeated=\"2000000000\": more than 16384 columns in a table at line "
       "1, column 50 (table:table-column)"},
      {"no columns", Table("", Row(Cell("a"))),
       "Invalid column index 0 >= 0 at line 1, column 90 (table:table-cell)"},
      {"span past the end", Table(two, Row(Cell("a", " table:number-columns-spanned=\"3\""))),
       "Invalid column-span at line 1, column 178 (table:table-cell)"},
      {"negative span", Table(two, Row(Cell("a", " table:number-columns-spanned=\"-1\""))),
       "Invalid column-span at line 1, column 178 (table:table-cell)"},
      {"table without style", "<table:table table:name=\"x\"></table:table>",
       "Table missing style at line 1, column 1 (table:table)"},
      {"column without style", Table("<table:table-column/>", ""),
       "Table missing style at line 1, column 50 (table:table-column)"},
      // A table in a cell is valid ODF that the layout does not take.
      {"nested table",
       Table(two, Row("<table:table-cell table:style-name=\"T.A1\">" +
                      Table(Column("T.A"), Row(Cell("in") + Cell("side"))) + "</table:table-cell>" +
                      Cell("b"))),
       "nested tables are not supported at line 1, column 220 (table:table)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = At700();
    try {
      Walk(*doc, c.xml);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Tables, NegativeSpanInTheLastColumnDoesNotLeaveTheTable) {
  auto doc = At700();
  try {
    Walk(*doc,
         Table(Column("T.A"), Row(Cell("a", " table:number-columns-spanned=\"-5\"") + Cell("b"))));
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid column index -5 >= 1 at line 1, column 247 (table:table-cell)");
  }
}

TEST(Tables, ConsecutiveTablesStartWithoutColumns) {
  auto doc = At700();
  const std::string table = Table(Column("T.A") + Column("T.B"), Row(Cell("a") + Cell("b")));
  Walk(*doc, "<x>" + table + table + "<text:p>" + std::string(107, 'c') + " d</text:p></x>");
  std::vector<Placed> want = {{"a", 36, 661, 0},
                              {"b", 308, 661, 0},
                              {"a", 36, 622, 0},
                              {"b", 308, 622, 0},
                              // Text after a table wraps at the right margin again.
                              {std::string(107, 'c') + " ", 36, 592, 0},
                              {"d", 36, 577, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(Tables, RowRunningOntoTheNextPage) {
  auto doc = LayOut(Content(kStyles, ""));
  test::FlowAt(*doc, 90, true);
  // Each word fills a line of the first cell.
  std::string w(49, 'w');
  Walk(*doc, Table(Column("T.A") + Column("T.B"),
                   Row(Cell(w + " " + w + " " + w + " " + w) + Cell("right")) +
                       Row(Cell("next") + Cell("row"))));
  std::vector<Placed> want = {
      {w + " ", 36, 51, 0},
      {w + " ", 36, 36, 0},
      {w + " ", 36, 756, 1},
      {w, 36, 741, 1},
      // The second cell is back on the row's first page.
      {"right", 308, 51, 0},
      // The next row starts below the lowest text recorded, which is the second cell's
      // on the earlier page, on the highest page: one line further it breaks to page 2.
      {"next", 36, 756, 2},
      {"row", 308, 756, 2},
  };
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->lastpage(), 2);
}

}  // namespace
}  // namespace quillet
