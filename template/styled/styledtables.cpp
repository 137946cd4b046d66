// Tables: columns, rows, cells and their borders, laid out in the flow.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/pictures/pictures.h"
#include "template/styled/styledlayout_private.h"
#include "template/styled/styledtree_private.h"

namespace quillet::styled {

// ---- tables -----------------------------------------------------------------------

TCellBox ReadCell(const TProps& p) {
  TCellBox b;
  static constexpr std::string_view kSides[4] = {"-top", "-bottom", "-left", "-right"};
  // TProps is ordered by key, so the shorthand "fo:border" or "fo:padding" comes before its
  // per-side forms, and a side's own value overwrites what the shorthand set.
  for (const auto& [key, value] : p) {
    const bool border = key.starts_with("fo:border");
    const bool padding = key.starts_with("fo:padding");
    if (!border && !padding) continue;
    // What follows the prefix picks the side: for "fo:border-top" it is "-top". An empty rest
    // means all four sides, and a rest that names no side, such as "-spacing", matches none and is
    // dropped.
    const std::string_view rest = std::string_view(key).substr(border ? 9 : 10);
    for (int i = 0; i < 4; ++i) {
      if (!rest.empty() && rest != kSides[i]) continue;
      if (border) {
        // "0.5pt solid #000000"
        TBorder bd;
        // "none" and "hidden" leave the default border of width 0, which still replaces a side
        // that the shorthand had ruled.
        if (value != "none" && value != "hidden") {
          size_t s = 0;
          while (s < value.size()) {
            size_t e = value.find(' ', s);
            if (e == std::string::npos) e = value.size();
            const std::string_view w = std::string_view(value).substr(s, e - s);
            if (!w.empty() && w[0] == '#')
              bd.colour = Colour(w);
            else if (w == "double")
              bd.doubled = true;
            else if (w == "dotted")
              bd.dash = 1;
            else if (w == "dashed" || w == "dash-dot" || w == "dash-dot-dot")
              bd.dash = 2;
            else if (!w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '.'))
              bd.width = Length(w, 0);
            s = e + 1;
          }
          // Colour gives -1 for what it cannot read; a border that has a width must still be
          // drawn, so it falls back to black.
          if (bd.colour < 0) bd.colour = 0;
        }
        b.borders[i] = bd;
      } else {
        b.padding[i] = Length(value, 0);
      }
    }
  }
  // A double border's lines: "inner gap outer", for all sides or one.
  for (int i = 0; i < 4; ++i) {
    // A side's own line widths win over the general ones. They are read after the loop above
    // because they matter just for a side already known to be doubled.
    auto it = p.find(std::string("style:border-line-width") + std::string(kSides[i]));
    if (it == p.end()) it = p.find("style:border-line-width");
    if (it == p.end() || !b.borders[i].doubled) continue;
    double v[3] = {};
    size_t at = 0;
    for (double& part : v) {
      while (at < it->second.size() && it->second[at] == ' ') ++at;
      // The last part has no space after it, so find gives npos and min turns that into the end of
      // the string. With fewer than three parts, `at` stays at the end and the rest are read from
      // an empty view.
      const size_t end = std::min(it->second.find(' ', at), it->second.size());
      part = Length(std::string_view(it->second).substr(at, end - at), 0);
      at = end;
    }
    b.borders[i].inner = v[0];
    b.borders[i].gap = v[1];
    b.borders[i].outer = v[2];
  }
  if (const auto it = p.find("fo:background-color"); it != p.end())
    b.background = Colour(it->second);
  if (const auto it = p.find("style:background-image"); it != p.end()) b.picture = it->second;
  if (const auto it = p.find("style:vertical-align"); it != p.end())
    b.valign = it->second == "middle" ? 'm' : it->second == "bottom" ? 'b' : 't';
  return b;
}

// Adds the rules of one side as filled boxes lying inside the edge of the box x, y, w, h; side is
// 0 top, 1 bottom, 2 left, 3 right. Because the rules take room within the box, TGridCell::Insets
// counts the border widths too.
void AddBorder(std::vector<TOp>& ops, int32_t page, double x, double y, double w, double h,
               const TBorder& border, int side) {
  if (border.width <= 0) return;
  const bool horizontal = side < 2;
  // The rule of `width` at `from` inside the edge (from the outside in).
  auto rule = [&](double from, double width) {
    if (width <= 0) return;
    TOp op = BoxOp(TOp::Kind::rect, page, x, y, horizontal ? w : width, horizontal ? width : h);
    op.colour = border.colour;
    op.dash = border.dash;
    if (side == 0) op.y = y + from;
    // The bottom and right sides measure back from the far edge: a 1 pt bottom rule in a box at y
    // 100 and 20 high starts at 119.
    if (side == 1) op.y = y + h - from - width;
    if (side == 2) op.x = x + from;
    if (side == 3) op.x = x + w - from - width;
    ops.push_back(std::move(op));
  };
  if (!border.doubled) {
    rule(0, border.width);
    return;
  }
  double outer = border.outer, gap = border.gap, inner = border.inner;
  // Without widths of its own a double border is split in thirds: 3 pt gives a 1 pt line, a 1 pt
  // gap and a 1 pt line.
  if (outer + gap + inner <= 0) outer = gap = inner = border.width / 3;
  rule(0, outer);
  // The second line starts past the first and the gap: with 0.5, 1 and 0.5 it begins 1.5 pt inside
  // the edge.
  rule(outer + gap, inner);
}

// Strokes a rule that AddBorder stored as a thin box. The longer side gives its direction and the
// shorter one the line width.
void TLetterLayout::DrawDashed(const TOp& op, double pageHeight) {
  TPdfCanvas* canvas = doc_.Canvas();
  const bool horizontal = op.w >= op.h;
  const double width = horizontal ? op.h : op.w;
  // Dots as long as the rule is wide, dashes three times that, with gaps of the same.
  const int32_t unit = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width)));
  // A 2 pt rule is dotted 2 on and 2 off, or dashed 6 on and 4 off. The unit is at least 1, since
  // a hairline would round to 0 and a dash pattern of zeros is not valid in PDF.
  const int32_t on = op.dash == 1 ? unit : 3 * unit, off = op.dash == 1 ? unit : 2 * unit;
  // The saved state keeps the colour, width and dash pattern from reaching what is drawn next.
  canvas->GSave();
  canvas->SetRGBStrokeColor(op.colour);
  canvas->SetLineWidth(static_cast<float>(width));
  canvas->SetDash({on, off}, 0);
  // Ops measure y down from the page's top, PDF up from its bottom. A stroke is centred on its
  // path, so the path runs half a width inside the box: a horizontal box at y 100, 2 high, on a
  // page of 842 is stroked at 741.
  const double y = pageHeight - op.y - (horizontal ? width / 2 : 0);
  const double x = op.x + (horizontal ? 0 : width / 2);
  canvas->MoveTo(static_cast<float>(x), static_cast<float>(y));
  canvas->LineTo(static_cast<float>(horizontal ? x + op.w : x),
                 static_cast<float>(horizontal ? y : y - op.h));
  canvas->Stroke();
  canvas->GRestore();
}

// A picture's size in points at its own resolution (96 dots an inch where it names none,
// as the office suite takes it); false for a kind whose size is not read here.
bool NaturalSize(std::string_view bytes, double& w, double& h) {
  // Reads n bytes, most significant first. It does not check the length, so each caller has to
  // make sure beforehand that the bytes are there.
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  double dpiX = 96, dpiY = 96, px = 0, py = 0;
  switch (DetectPictureKind(bytes)) {
    case pkGif:
      if (bytes.size() < 10) return false;
      // GIF keeps its width and height as 16-bit numbers with the low byte first, unlike PNG, so
      // `be` does not serve here.
      px = static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8;
      py = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
      break;
    case pkPng: {
      if (bytes.size() < 24) return false;
      px = be(16, 4);
      py = be(20, 4);
      // A pHYs chunk in metres gives the resolution.
      if (const size_t at = bytes.find("pHYs");
          at != std::string_view::npos && at + 13 <= bytes.size() && bytes[at + 12] == 1) {
        // `at` is where the chunk's type stands; its data follows 4 bytes on: two 32-bit counts of
        // pixels per metre, then the unit byte tested above. 3780 per metre times 0.0254 is about
        // 96 per inch.
        dpiX = be(at + 4, 4) * 0.0254;
        dpiY = be(at + 8, 4) * 0.0254;
      }
      break;
    }
    case pkJpeg:
      // A JPEG whose header cannot be read counts as a picture of unknown size and does not stop
      // the layout.
      try {
        const TJpegInfo info = ReadJpegInfo(bytes);
        px = info.Width;
        py = info.Height;
      } catch (const std::exception&) {
        return false;
      }
      break;
    default: return false;
  }
  // Besides empty pictures this keeps out a resolution of zero, by which the lines below would
  // divide. w and h are set on success alone.
  if (px <= 0 || py <= 0 || dpiX < 1 || dpiY < 1) return false;
  // 192 pixels at 96 dots an inch are 144 pt.
  w = px * 72 / dpiX;
  h = py * 72 / dpiY;
  return true;
}

namespace {

// Collects the columns in document order, going down into column groups and header columns. Each
// entry is the absolute width in points and the relative weight, 0 where the style does not give
// one.
void Columns(const TKXNode* node, const TStyleSheet& sheet, TScope scope,
             std::vector<std::pair<double, double>>& cols) {
  ForChildren(node, [&](const TKXNode* c) {
    if (Is(c, "table", "table-column")) {
      const TProps p =
          sheet.Props(scope, Attr(c, "table", "style-name"), "table-column-properties");
      const auto w = p.find("style:column-width");
      const auto r = p.find("style:rel-column-width");
      const double width = w == p.end() ? 0 : Length(w->second, 0);
      // atof stops at the '*' that ends a relative width, so "3277*" reads as 3277.
      const double rel = r == p.end() ? 0 : std::atof(r->second.c_str());
      // A count that does not parse reads as 0 and is raised to 1. The upper limit, here and on
      // the whole list below, bounds the grid when a document repeats an empty column very many
      // times.
      const int repeat = std::clamp(
          std::atoi(std::string(Attr(c, "table", "number-columns-repeated")).c_str()), 1, 1024);
      for (int k = 0; k < repeat && cols.size() < 1024; ++k) cols.emplace_back(width, rel);
    } else if (Is(c, "table", "table-columns") || Is(c, "table", "table-header-columns") ||
               Is(c, "table", "table-column-group")) {
      Columns(c, sheet, scope, cols);
    }
  });
}

// Flattens the rows and their groups into one list, each with whether it is a header row.
// Everything below table-header-rows is marked as header; other groups pass on the mark they were
// given.
void Rows(const TKXNode* node, bool header, std::vector<std::pair<const TKXNode*, bool>>& rows) {
  ForChildren(node, [&](const TKXNode* c) {
    if (Is(c, "table", "table-row")) {
      const int repeat = std::clamp(
          std::atoi(std::string(Attr(c, "table", "number-rows-repeated")).c_str()), 1, 64);
      // A repeated row is entered as the same node several times, and Table lays each entry out
      // afresh.
      for (int k = 0; k < repeat; ++k) rows.emplace_back(c, header);
    } else if (Is(c, "table", "table-header-rows")) {
      Rows(c, true, rows);
    } else if (Is(c, "table", "table-rows") || Is(c, "table", "table-row-group")) {
      Rows(c, header, rows);
    }
  });
}

// A count attribute of the table namespace, kept within 1 and `most`; one that does not parse
// counts as 1.
int Count(const TKXNode* node, std::string_view attr, int most) {
  return std::clamp(std::atoi(std::string(Attr(node, "table", attr)).c_str()), 1, most);
}

// A cell laid out: where it stands in the grid and what it draws, from its content's top.
struct TGridCell {
  // Their y runs from the content's top, but their x is already the final one on the page, so
  // placing a cell moves its ops down and not sideways.
  std::vector<TOp> ops;
  size_t col = 0, span = 1, rows = 1;
  double x = 0, w = 0, content = 0;
  TCellBox box;
  // The height a cell needs beyond its content: top and bottom padding and border.
  double Insets() const {
    return box.padding[0] + box.padding[1] + box.borders[0].width + box.borders[1].width;
  }
};

struct TGridRow {
  std::vector<TGridCell> cells;
  bool header = false, keep = false;
  // h starts as the minimum height and grows with the cells; a `fixed` above 0 replaces it.
  double h = 0, fixed = 0;
  TPdfColor background = -1;
};

// The top and bottom of what an op draws, from its y.
std::pair<double, double> Extent(const TOp& op) {
  // The y of a text op is its baseline, so the text reaches above it by the ascent and below it by
  // the descent, both scaled by the size.
  if (op.kind == TOp::Kind::text && op.face)
    return {op.y - op.face->Ascent() * op.size, op.y + op.face->Descent() * op.size};
  if (op.kind == TOp::Kind::text || op.kind == TOp::Kind::outline) return {op.y, op.y};
  return {op.y, op.y + op.h};
}

// Where a cell's content can be cut at most `room` below its top without cutting a line:
// below the last line that fits whole (0 when none does).
double CutAt(const std::vector<TOp>& ops, double room) {
  // An op that straddles the limit pulls it up to that op's top, and the lower limit may then
  // cross another op, hence the repeated pass. With lines at 0 to 14, 14 to 28 and 28 to 42 and
  // room for 30, the third line moves the limit to 28. Rects and links are left out of the test.
  double limit = room;
  for (bool moved = true; moved;) {
    moved = false;
    for (const TOp& op : ops) {
      if (op.kind == TOp::Kind::rect || op.kind == TOp::Kind::link) continue;
      const auto [top, bottom] = Extent(op);
      if (top < limit - 0.01 && bottom > limit + 0.01) {
        limit = std::max(0.0, top);
        moved = true;
      }
    }
  }
  // The cut is the bottom of the lowest op above the limit and not the limit itself, so unused
  // room is not taken as content.
  double cut = 0;
  for (const TOp& op : ops)
    if (op.kind != TOp::Kind::rect && op.kind != TOp::Kind::link)
      if (const double bottom = Extent(op).second; bottom <= limit + 0.01)
        cut = std::max(cut, bottom);
  return cut;
}

}  // namespace

void TLetterLayout::BackgroundPicture(const std::string& name, double x, double y, TFlow& flow) {
  const TKXPicture* picture = FindPicture(name);
  TOp op = BoxOp(TOp::Kind::picture, flow.page, x, y, 0, 0);
  // The op keeps size 0 when the picture is not found or its size cannot be read; it is added all
  // the same, with the picture's name as its text.
  if (picture && !NaturalSize(picture->bytes, op.w, op.h)) op.w = op.h = 0;
  op.text = Utf8ToUtf16(name);
  flow.ops->push_back(std::move(op));
}

// Works in passes: fix the table's width and column edges, lay out each cell into its own op list,
// derive the row heights, then place the rows, breaking pages on the way. Cells are laid out
// before any row is placed because a row's height, and so its page, depends on all of its cells.
void TLetterLayout::Table(const TKXNode* node, TScope scope, TFlow& flow) {
  const TDepth depth(depth_);
  const std::string_view name = Attr(node, "table", "style-name");
  const TProps tp = sheet_.Props(scope, name, "table-properties");
  auto get = [&](std::string_view k) {
    const auto it = tp.find(k);
    return it == tp.end() ? std::string_view() : std::string_view(it->second);
  };
  // Breaks are made just where the flow has pages of its own. A named master page starts a new
  // page unless the table already stands at the top of a page of that master, and a plain break is
  // skipped at the top, so neither leaves an empty page behind.
  if (flow.paginate && !headerPass_) {
    const std::string_view masterName = sheet_.StyleAttr(scope, name, "master-page-name");
    if (const TMasterPage* m = masterName.empty() ? nullptr : sheet_.Master(masterName);
        m && !(flow.atTop && pages_.back().master == m)) {
      Restart(*m, flow);
    } else if (get("fo:break-before") == "page" && !flow.atTop) {
      NextPage(flow);
    }
  }
  const double ml = Length(get("fo:margin-left"), 0), mr = Length(get("fo:margin-right"), 0);
  const std::string_view align = get("table:align");
  double width = Length(get("style:width"), 0);
  // The relative width counts when there is no absolute one: "50%" in a flow of 400 pt gives 200.
  if (const std::string_view rel = get("style:rel-width"); width <= 0 && rel.ends_with('%'))
    width = flow.width * std::atof(std::string(rel).c_str()) / 100;
  // A table aligned to the margins, or with no alignment, ignores its stated width and fills the
  // flow between its own margins: 480 with margins of 10 each side gives 460.
  if (align == "margins" || align.empty() || width <= 0) width = flow.width - ml - mr;
  std::vector<std::pair<double, double>> cols;
  Columns(node, sheet_, scope, cols);
  std::vector<std::pair<const TKXNode*, bool>> rowNodes;
  Rows(node, false, rowNodes);
  // A table with more cells in a row than columns declared: as many columns, alike.
  size_t needed = 1;
  // Covered cells are counted as well, since they take up grid columns just as the cells that span
  // them do.
  for (const auto& [row, header] : rowNodes) {
    size_t n = 0;
    ForChildren(row, [&](const TKXNode* cell) {
      if (Is(cell, "table", "table-cell") || Is(cell, "table", "covered-table-cell"))
        n += static_cast<size_t>(Count(cell, "number-columns-repeated", 1024));
    });
    needed = std::max(needed, std::min<size_t>(n, 1024));
  }
  // (Not for long runs of repeated empty cells: those are left out as before.)
  if (cols.size() < needed && (cols.empty() || needed <= 64)) cols.assign(needed, {0.0, 0.0});
  if (cols.empty()) cols.emplace_back(width, 1);
  double sumAbs = 0, sumRel = 0;
  for (const auto& [a, r] : cols) {
    sumAbs += a;
    sumRel += r;
  }
  std::vector<double> colX(cols.size() + 1);
  double x0 = flow.left + ml;
  if (align == "center")
    x0 = flow.left + (flow.width - width) / 2;
  else if (align == "right")
    x0 = flow.left + flow.width - width - mr;
  colX[0] = x0;
  // Turns widths into edges, column i running from colX[i] to colX[i + 1]. Relative weights win if
  // any column has one; otherwise absolute widths are scaled to fill the table: 100 and 200 in a
  // width of 450 become 150 and 300.
  for (size_t i = 0; i < cols.size(); ++i)
    colX[i + 1] = colX[i] + (sumRel > 0   ? width * cols[i].second / sumRel
                             : sumAbs > 0 ? width * cols[i].first / sumAbs
                                          : width / static_cast<double>(cols.size()));
  flow.y += Length(get("fo:margin-top"), 0);
  // A table does not run under a frame the body keeps off: it starts below it.
  for (bool moved = flow.paginate && !headerPass_; moved;) {
    moved = false;
    for (const TWrapZone& z : wrapZones_)
      if (z.page == flow.page && z.y0 <= flow.y + 0.01 && z.y1 > flow.y + 0.01 &&
          z.x0 < colX.back() && z.x1 > colX.front()) {
        flow.y = z.y1;
        moved = true;
      }
  }
  const TPdfColor tableBackground = Colour(get("fo:background-color"));

  // The grid: each cell laid out in the width of the columns it spans.
  const std::vector<TListState> savedLists = lists_;
  // Cells must neither continue the list around the table nor change its state, so that state is
  // put aside and restored after the grid is laid out.
  lists_.clear();
  std::vector<TGridRow> rows(rowNodes.size());
  for (size_t r = 0; r < rowNodes.size(); ++r) {
    const TKXNode* row = rowNodes[r].first;
    TGridRow& out = rows[r];
    out.header = rowNodes[r].second;
    const TProps rp = sheet_.Props(scope, Attr(row, "table", "style-name"), "table-row-properties");
    if (const auto it = rp.find("style:min-row-height"); it != rp.end())
      out.h = Length(it->second, 0);
    if (const auto it = rp.find("style:row-height"); it != rp.end())
      out.fixed = Length(it->second, 0);
    if (const auto it = rp.find("fo:keep-together"); it != rp.end())
      out.keep = it->second == "always";
    if (const auto it = rp.find("fo:background-color"); it != rp.end())
      out.background = Colour(it->second);
    // `c` is the next free grid column. After a cell spanning 3 columns at column 0, c is 3 and
    // coveredLeft 2: the next two covered cells use up coveredLeft without moving c, and a third
    // one belongs to a span from a row above and moves c to 4.
    size_t c = 0, coveredLeft = 0;
    ForChildren(row, [&](const TKXNode* cell) {
      const bool covered = Is(cell, "table", "covered-table-cell");
      if (!covered && !Is(cell, "table", "table-cell")) return;
      const int repeat = Count(cell, "number-columns-repeated", 1024);
      for (int rep = 0; rep < repeat && c < cols.size(); ++rep) {
        if (covered) {
          // Covered by a span of this row (already counted), else by one from above.
          if (coveredLeft > 0)
            --coveredLeft;
          else
            ++c;
          continue;
        }
        TGridCell g;
        g.col = c;
        // Spans are cut to the grid, so colX[c + g.span] below and the row indexes later on stay
        // in range.
        g.span = std::min(static_cast<size_t>(Count(cell, "number-columns-spanned", 1024)),
                          cols.size() - c);
        g.rows = std::min(static_cast<size_t>(Count(cell, "number-rows-spanned", 1 << 16)),
                          rows.size() - r);
        g.x = colX[c];
        g.w = colX[c + g.span] - colX[c];
        g.box = ReadCell(
            sheet_.Props(scope, Attr(cell, "table", "style-name"), "table-cell-properties"));
        ++inCell_;
        TFlow f;
        // The flow writes straight into g.ops, so g may be moved into the row only once Blocks is
        // done.
        f.ops = &g.ops;
        f.left = g.x + g.box.padding[2] + g.box.borders[2].width;
        f.width = g.w - g.box.padding[2] - g.box.padding[3] - g.box.borders[2].width -
                  g.box.borders[3].width;
        f.page = flow.page;
        f.top = -g.box.padding[0] - g.box.borders[0].width;  // the cell's top edge
        // Read again after Blocks as the space below this cell's last paragraph, so nothing from
        // an earlier cell may be left in it.
        pendingAfter_ = 0;
        Blocks(cell, scope, f);
        --inCell_;
        // The space below a cell's last paragraph counts where the document says so.
        g.content = f.y - (tmpl_.SpacingInCells() ? 0 : pendingAfter_);
        coveredLeft = g.span - 1;
        c += g.span;
        out.cells.push_back(std::move(g));
      }
    });
  }
  lists_ = savedLists;

  // Row heights: the tallest cell of one row, then cells spanning rows stretch the last.
  for (TGridRow& row : rows) {
    for (const TGridCell& cell : row.cells)
      if (cell.rows == 1) row.h = std::max(row.h, cell.content + cell.Insets());
    // Applied after the cells have been measured, so a fixed height wins even over taller content.
    if (row.fixed > 0) row.h = row.fixed;
  }
  // The rows a row is tied to by cells spanning rows: they stay on one page.
  std::vector<size_t> tiedTo(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    tiedTo[r] = r;
    for (const TGridCell& cell : rows[r].cells) {
      if (cell.rows < 2) continue;
      const size_t last = r + cell.rows - 1;
      double have = 0;
      for (size_t k = r; k <= last; ++k) have += rows[k].h;
      // Rows of 20 and 20 under a cell that needs 55 make the last row 35. Going from the top
      // down, `have` already includes what earlier spans added. A fixed last row is not stretched.
      if (const double need = cell.content + cell.Insets(); need > have && rows[last].fixed <= 0)
        rows[last].h += need - have;
      tiedTo[r] = std::max(tiedTo[r], last);
    }
  }
  for (size_t r = 1; r < rows.size(); ++r)
    if (tiedTo[r - 1] >= r) tiedTo[r] = std::max(tiedTo[r], tiedTo[r - 1]);

  // A table that may not break between its rows starts on a new page when it does not fit
  // the rest of this one but fits a page.
  const bool whole = get("style:may-break-between-rows") == "false";
  if (flow.paginate && whole && !flow.atTop) {
    double total = 0;
    for (const TGridRow& row : rows) total += row.h;
    // Moving the table helps just when it fits a whole page; a longer one starts here, since it
    // has to break anyway.
    if (flow.y + total > flow.bottom + 0.01 && total <= flow.bottom - flow.top) NextPage(flow);
  }

  // Copies of the placed header rows, with y measured from the top of the first; newPage draws
  // them again on following pages. headerH is their height together.
  std::vector<TOp> headerOps;
  double headerH = 0;
  // True until some row has been placed, then false for the rest of the table; it is not set again
  // on later pages.
  bool firstRowOnPage = true;
  // Where the header rows begin on the page they were first placed on, and whether they
  // are all that is placed of the table yet.
  size_t headerAt = 0;
  int32_t headerPage = -1;
  bool headerOnly = false;
  // Whether a column's edge above the current row already has a rule on this page.
  std::vector<char> ruledAbove(cols.size(), 0), headerRuled(cols.size(), 0);
  // Draws rows from..to as one block starting at `top`, in the order backgrounds, picture,
  // content, borders. It leaves flow.y alone, so the caller has to advance it. Afterwards
  // ruledAbove describes the block's lower edge.
  auto placeRows = [&](size_t from, size_t to, double top) {
    std::vector<char> ruledBelow(cols.size(), 0);
    for (size_t r = from; r <= to; ++r) {
      TGridRow& row = rows[r];
      if (tableBackground >= 0)
        AddRect(*flow.ops, flow.page, colX.front(), top, colX.back() - colX.front(), row.h,
                tableBackground);
      if (row.background >= 0)
        AddRect(*flow.ops, flow.page, colX.front(), top, colX.back() - colX.front(), row.h,
                row.background);
      for (size_t k = 0; k < row.cells.size(); ++k) {
        TGridCell& cell = row.cells[k];
        double h = 0;
        // The background and borders of a cell spanning rows cover the height of all those rows.
        for (size_t s = r; s < r + cell.rows && s < rows.size(); ++s) h += rows[s].h;
        if (cell.box.background >= 0)
          AddRect(*flow.ops, flow.page, cell.x, top, cell.w, h, cell.box.background);
        if (!cell.box.picture.empty()) BackgroundPicture(cell.box.picture, cell.x, top, flow);
        const double inner = h - cell.Insets();
        double dy = top + cell.box.padding[0] + cell.box.borders[0].width;
        // Shares out the spare height: with 40 inside and content of 10, middle moves the content
        // down by 15 and bottom by 30.
        if (cell.box.valign == 'm') dy += (inner - cell.content) / 2;
        if (cell.box.valign == 'b') dy += inner - cell.content;
        for (TOp op : cell.ops) {
          // The ops carry the page the table began on, which may not be the page this row has come
          // to.
          op.page = flow.page;
          op.y += dy;
          flow.ops->push_back(std::move(op));
        }
        // Adjacent borders are drawn once: a left rule where the cell before has a right
        // one, a top rule where the row above ruled the edge on this page, are left out.
        const TBorder* b = cell.box.borders;
        bool ruledLeft = false, top0 = false;
        for (const TGridCell& o : row.cells)
          ruledLeft = ruledLeft || (o.col + o.span == cell.col && o.box.borders[3].width > 0);
        // One ruled column above is enough to leave out the top rule over the cell's whole span.
        for (size_t cc = cell.col; cc < cell.col + cell.span; ++cc) top0 = top0 || ruledAbove[cc];
        if (!top0) AddBorder(*flow.ops, flow.page, cell.x, top, cell.w, h, b[0], 0);
        AddBorder(*flow.ops, flow.page, cell.x, top, cell.w, h, b[1], 1);
        if (!ruledLeft) AddBorder(*flow.ops, flow.page, cell.x, top, cell.w, h, b[2], 2);
        AddBorder(*flow.ops, flow.page, cell.x, top, cell.w, h, b[3], 3);
        // Just the cells that end with the block's last row rule the edge that the next block
        // meets.
        if (b[1].width > 0 && r + cell.rows - 1 == to)
          for (size_t cc = cell.col; cc < cell.col + cell.span; ++cc) ruledBelow[cc] = 1;
      }
      top += row.h;
    }
    ruledAbove = ruledBelow;
  };
  auto newPage = [&](bool repeatHeader) {
    NextPage(flow);
    // Rules on the page before do not count on the new one. If the header is repeated, its lower
    // edge takes their place, so the first row under it does not draw that edge twice.
    std::fill(ruledAbove.begin(), ruledAbove.end(), 0);
    if (!repeatHeader || headerOps.empty()) return;
    ruledAbove = headerRuled;
    for (TOp op : headerOps) {
      op.page = flow.page;
      op.y += flow.y;
      flow.ops->push_back(std::move(op));
    }
    flow.y += headerH;
  };
  auto record = [&](size_t opsAt, double rowTop) {
    for (size_t o = opsAt; o < flow.ops->size(); ++o) {
      TOp op = (*flow.ops)[o];
      // Puts several header rows one below the other: a first row placed at 100 with height 20 is
      // stored from 0, and a second placed at 120, with headerH now 20, from 20.
      op.y -= rowTop - headerH;
      headerOps.push_back(std::move(op));
    }
  };
  // Goes on by blocks of tied rows. A split row leaves r as it is, so what remains of it is taken
  // up next and may be split again.
  for (size_t r = 0; r < rows.size();) {
    const size_t last = tiedTo[r];
    double h = 0;
    for (size_t k = r; k <= last; ++k) h += rows[k].h;
    if (flow.paginate && flow.y + h > flow.bottom + 0.01) {
      TGridRow& row = rows[r];
      // A row that may split gives this page the lines that fit; the rest goes on.
      bool split = last == r && !row.keep && !whole && !row.header && row.fixed <= 0;
      std::vector<double> cuts(row.cells.size(), 0);
      if (split) {
        bool any = false;
        for (size_t k = 0; k < row.cells.size(); ++k) {
          // Each cell has its own cut, as padding, borders and line heights differ. The row is
          // split if at least one cell can leave something on this page.
          cuts[k] = CutAt(row.cells[k].ops, flow.bottom - flow.y - row.cells[k].Insets());
          any = any || cuts[k] > 0.01;
        }
        split = any;
      }
      if (split) {
        TGridRow rest = row;
        // Both parts get their heights from their content alone; the minimum height is not applied
        // to either.
        row.h = 0;
        rest.h = 0;
        for (size_t k = 0; k < row.cells.size(); ++k) {
          TGridCell& cell = row.cells[k];
          TGridCell& next = rest.cells[k];
          next.ops.clear();
          std::vector<TOp> all = std::move(cell.ops);
          cell.ops.clear();
          for (TOp& op : all) {
            // An op goes by its top: above the cut it stays, otherwise it moves to the next part,
            // shifted up so that content cut at 28 goes on from 0.
            if (Extent(op).first < cuts[k] - 0.01) {
              cell.ops.push_back(std::move(op));
            } else {
              op.y -= cuts[k];
              next.ops.push_back(std::move(op));
            }
          }
          next.content = std::max(0.0, cell.content - cuts[k]);
          cell.content = cuts[k];
          // The cut was measured from the content's top, so both parts are aligned there; centring
          // would shift the lines within the shortened cells.
          cell.box.valign = next.box.valign = 't';
          row.h = std::max(row.h, cell.content + cell.Insets());
          rest.h = std::max(rest.h, next.content + next.Insets());
        }
        placeRows(r, r, flow.y);
        flow.y += row.h;
        // `row` refers to rows[r], so the remainder may replace it only after the first part has
        // been placed.
        rows[r] = std::move(rest);
        newPage(true);
        firstRowOnPage = false;
        continue;
      }
      if (!flow.atTop && headerOnly && headerPage == flow.page) {
        // Header rows do not stay behind alone: they go on with the first row.
        flow.ops->resize(headerAt);
        newPage(true);
      } else if (!flow.atTop) {
        // A header row moving to a new page does not have the recorded header put above it, and
        // neither does a table with nothing placed yet.
        newPage(!firstRowOnPage && !row.header);
      }
    }
    // Taken after any page change, so that the recorded range holds the ops of this block and
    // rowTop is where it really starts.
    const size_t opsAt = flow.ops->size();
    const double rowTop = flow.y;
    if (rows[r].header && headerOps.empty()) {
      headerAt = opsAt;
      headerPage = flow.page;
    }
    headerOnly = rows[r].header;
    placeRows(r, last, flow.y);
    if (rows[r].header && flow.paginate) {
      // Must come before headerH grows, as record uses the old height as this block's offset
      // within the header.
      record(opsAt, rowTop);
      headerH += h;
      headerRuled = ruledAbove;
    }
    firstRowOnPage = false;
    flow.y += h;
    flow.atTop = false;
    r = last + 1;
  }
  flow.y += Length(get("fo:margin-bottom"), 0);
  // The cells left their own value here; it must not count as space above whatever follows the
  // table.
  pendingAfter_ = 0;
  if (get("fo:break-after") == "page" && flow.paginate && !headerPass_) NextPage(flow);
}

}  // namespace quillet::styled
