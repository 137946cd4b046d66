// Tables: the default one-cell table of the text area, and the columns, rows and cells
// of the template's tables, whose edges the text flow wraps against.
#include <cstdint>
#include <memory>

#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "template/kxclamp_private.h"
#include "template/kxlayout_private.h"

namespace quillet {

// Resets the single table record to one cell filling the text area, creating the record on first
// use. TableNode calls it to begin a table, EndTable to return to plain text. cellindex and width
// keep their old values here; the start of a row resets the first, the start of a table the
// second.
void TKXLayout::NewTable() {
  if (!curtable) {
    curtable = std::make_unique<TKXTable>();
  } else {
    // curcol points into columns, so it is cleared before the list lets go of its records.
    curtable->curcol = nullptr;
    curtable->columns.Clear();
    curtable->currow.reset();
  }
  curtable->pxtop = cury;
  curtable->pagestart = curpage;
  NewRow("default row");
  NewCol("default new table");
  NewCell("default new cell");
}

void TKXLayout::NewRow(const std::string& namex) {
  QUILLET_ASSERT(curtable);
  auto row = std::make_unique<TKXTableRow>();
  row->pxleft = -1;
  row->pxright = -1;
  row->pxtop = topmargin;
  row->pxbottom = topmargin;
  row->name = namex;
  row->safetysig = kRowSafety;
  curtable->currow = std::move(row);
}

void TKXLayout::NewCol(const std::string& namex) {
  QUILLET_ASSERT(curtable);
  auto col = std::make_unique<TKXTableColumn>();
  col->safetysig = kColumnSafety;
  col->pxleft = leftmargin;
  col->pxright = rightmargin;
  col->pxtop = -1;
  col->pxbottom = -1;
  col->name = namex;
  // The list owns the column and curcol only borrows it. A column whose style gives no width keeps
  // the right margin set above as its edge.
  curtable->curcol = curtable->columns.Add(namex, std::move(col));
}

void TKXLayout::NewCell(const std::string& namex) {
  QUILLET_ASSERT(curtable);
  auto cell = std::make_unique<TKXTableElement>();
  cell->pxleft = leftmargin;
  cell->pxright = rightmargin;
  cell->pxtop = topmargin;
  cell->pxbottom = topmargin;
  cell->name = namex;
  curtable->curcell = std::move(cell);
}

// A missing row or column is accepted, a missing table is not. Code that creates rows or columns
// has to set their signature, as NewRow and NewCol do, or this throws.
void TKXLayout::CheckTable(const TKXTable* table, const char* where) {
  (void)where;
  if (!table || table->safety != kTableSafety ||
      (table->currow && table->currow->safetysig != kRowSafety) ||
      (table->curcol && table->curcol->safetysig != kColumnSafety))
    throw Exception("ERROR: doing sanity ");
}

// Widens the current cell over `span` columns, counted from cellindex, which must still be this
// cell's own index. With columns at 50 to 150, 150 to 250 and 250 to 350, a span of 2 in the first
// gives width 200 and right edge 250.
void TKXLayout::SpanCells(int32_t span) {
  QUILLET_ASSERT(curtable && curtable->curcell);
  TKXTable& t = *curtable;
  const int64_t n = static_cast<int64_t>(t.columns.Count());
  const int64_t i = t.cellindex;
  if (n == 0) return;
  TKXTableElement& cell = *t.curcell;
  if (i == n - 1) {
    // The last column always reaches the right margin, whatever its span.
    cell.pxright = rightmargin;
    return;
  }
  // Span 0 keeps the edges the cell already has. Otherwise the last column covered must exist:
  // with 4 columns, index 2 and span 3 reach index 4 and throw.
  if (span == 0) return;
  if (span < 1 || i + span - 1 >= n) throw Exception("Invalid column-span");
  QUILLET_ASSERT(i >= 0 && t.curcol);
  const TKXTableColumn& last = *t.columns.Object(static_cast<size_t>(i + span - 1));
  cell.width = ClampToInt32(int64_t{last.pxright} - t.curcol->pxleft);
  cell.pxright = last.pxright;
}

void TKXLayout::DrawColumnLines() {
  // A table without columns has no column lines.
  if (!curtable || !curtable->curcol || !curtable->currow) return;
  TKXTable& t = *curtable;
  const int32_t r = t.currow->pxright;
  const int32_t c = t.curcol->pxleft;
  // A table begun on an earlier page gets its lines in two pieces: from its top to the bottom
  // margin there, and from the top margin to cury here.
  if (t.pagestart == curpage) {
    AddDeferredLine(t.pagestart, c, t.pxtop, c, cury, 0x008000);
    AddDeferredLine(t.pagestart, r, t.pxtop, r, cury, 0x0000FF);
  } else {
    AddDeferredLine(t.pagestart, c, t.pxtop, c, bottommargin, 0x00FFFF);
    AddDeferredLine(t.pagestart, r, t.pxtop, r, bottommargin, 0xFF0000);
    AddDeferredLine(curpage, c, topmargin, c, cury, 0x0000FF);
    AddDeferredLine(curpage, r, topmargin, r, cury, 0xFF0000);
  }
}

void TKXLayout::TableNode(TKXNode* node) {
  const std::string_view sub = node->nodesubtype;
  if (SameTextAscii(sub, "TABLE")) {
    // The layout keeps the columns of one table at a time.
    for (const TKXNode* up = node->parent; up; up = up->parent)
      if (SameTextAscii(up->nodetype, "TABLE") && SameTextAscii(up->nodesubtype, "TABLE"))
        throw Exception("nested tables are not supported");
    curstyle = GetSubAttrSub(node, "TABLE", "STYLE-NAME");
    if (curstyle.empty()) throw Exception("Table missing style");
    NewTable();
    // The table's own columns replace the default one.
    curtable->curcol = nullptr;
    curtable->columns.Clear();
    lasty = SatAdd(lasty, -int64_t{lineheight});
    curtable->width = ExtractPixelString(GetSubAttr(curstyle, "STYLE", "WIDTH"));
  } else if (SameTextAscii(sub, "TABLE-COLUMN")) {
    curstyle = GetSubAttrSub(node, "TABLE", "STYLE-NAME");
    if (curstyle.empty()) throw Exception("Table missing style");
    if (!curtable) throw Exception("Curtable is missing");
    // One element stands for as many columns as it repeats, all of its style.
    int32_t repeated = 1;
    const std::string count = GetSubAttrSub(node, "TABLE", "NUMBER-COLUMNS-REPEATED");
    if (!TryStrToInt(count, repeated) || repeated < 1) repeated = 1;
    // Tested before the loop, so a huge count fails before a column is made. With a limit of 10
    // and 8 columns present, 3 more throw.
    if (curtable->columns.Count() + static_cast<uint64_t>(repeated) > settings_.Limits.MaxColumns)
      throw Exception(
          Format("table:number-columns-repeated=\"%s\": more than %u columns in a table", count,
                 settings_.Limits.MaxColumns));
    TKXStyle* style = GetStyle(curstyle);
    const int32_t width = ExtractPixelString(GetSubAttr(curstyle, "STYLE", "COLUMN-WIDTH"));
    for (int32_t k = 0; k < repeated; ++k) {
      // The element's own column lines come after its subnodes; those of the columns
      // it repeats before it come now.
      if (k > 0) DrawColumnLines();
      // Read before NewCol moves curcol. Each column starts where the previous one ends: from a
      // left margin of 50, three columns of width 100 start at 50, 150 and 250.
      TKXTableColumn* previous = curtable->curcol;
      int32_t left = previous ? previous->pxright : leftmargin;
      NewCol(curstyle);
      TKXTableColumn& col = *curtable->curcol;
      col.pxleft = left;
      // A column style that is not in the table spans one column.
      col.columnsspanned = style ? style->columnsspanned : 1;
      col.width = width;
      if (col.width > 0) col.pxright = ClampToInt32(int64_t{col.pxleft} + col.width);
      if (k == 0 && node->left != col.pxleft) node->left = col.pxleft;  // see StyleNode
    }
  } else if (SameTextAscii(sub, "TABLE-ROW")) {
    curtable->isequalized = true;
    // Office suites leave most rows without a style; the name is only a label.
    curstyle = GetSubAttrSub(node, "TABLE", "STYLE-NAME");
    curtable->cellindex = 0;
    lasty = SatAdd(lasty, -int64_t{lineheight});
    NewRow(curstyle);
    cury = lasty;
    curpage = lastpage;
    NewLine(0);
    // Replaces the top margin NewRow put here. Each cell of the row sets cury back to this height,
    // so the cells stand side by side.
    curtable->currow->pxtop = lasty;
    curtable->currow->toppage = lastpage;
    AddDeferredLine(curpage, leftmargin, cury, rightmargin, cury, 0);
    DrawColumnLines();
  } else if (SameTextAscii(sub, "TABLE-CELL")) {
    curstyle = GetSubAttrSub(node, "TABLE", "STYLE-NAME");
    int32_t span = 1;
    if (!TryStrToInt(GetSubAttrSub(node, "TABLE", "NUMBER-COLUMNS-SPANNED"), span)) span = 1;
    NewCell(curstyle);
    TKXTable& t = *curtable;
    const int32_t n = static_cast<int32_t>(t.columns.Count());
    const int32_t i = t.cellindex;
    if (i > n - 1 || i < 0) throw Exception(Format("Invalid column index %d >= %d", i, n));
    TKXTableColumn& col = *t.columns.Object(static_cast<size_t>(i));
    // SpanCells measures from curcol, so it must be this cell's column by then.
    t.curcol = &col;
    TKXTableElement& cell = *t.curcell;
    cell.pxleft = leftmargin;
    if (i > 0)
      cell.pxleft =
          ClampToInt32(int64_t{t.columns.Object(static_cast<size_t>(i) - 1)->pxright} + 20);
    cell.width = col.width;
    // Unless the span is 0, SpanCells replaces this edge with that of the last column covered, or
    // with the right margin. The 20 added above then insets only the left side.
    if (cell.width > 0) cell.pxright = ClampToInt32(int64_t{cell.pxleft} + cell.width);
    SpanCells(span);
    curx = col.pxleft;
    cury = t.currow->pxtop;
    tempcurpage = curpage;
    // Moves on to the first column this cell does not cover: index 0 with span 2 leads to 2.
    // SpanCells needs the old index, so this comes after it.
    t.cellindex = ClampToInt32(int64_t{t.cellindex} + span);
  }
}

void TKXLayout::EndTable() {
  // Brings back the default cell, so text after the table runs between the page margins again.
  NewTable();
  // A height means nothing without its page, so both are set together; a lasty of 0 leaves them as
  // they are.
  if (lasty != 0) {
    cury = lasty;
    curpage = lastpage;
  }
  NewLine(0);
}

}  // namespace quillet
