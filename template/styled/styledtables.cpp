// Tables: columns, rows, cells and their borders, laid out in the flow.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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
  for (const auto& [key, value] : p) {
    const bool border = key.starts_with("fo:border");
    const bool padding = key.starts_with("fo:padding");
    if (!border && !padding) continue;
    const std::string_view rest = std::string_view(key).substr(border ? 9 : 10);
    for (int i = 0; i < 4; ++i) {
      if (!rest.empty() && rest != kSides[i]) continue;
      if (border) {
        // "0.5pt solid #000000"
        TBorder bd;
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
            else if (!w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '.'))
              bd.width = Length(w, 0);
            s = e + 1;
          }
          if (bd.colour < 0) bd.colour = 0;
        }
        b.borders[i] = bd;
      } else {
        b.padding[i] = Length(value, 0);
      }
    }
  }
  if (const auto it = p.find("fo:background-color"); it != p.end())
    b.background = Colour(it->second);
  if (const auto it = p.find("style:vertical-align"); it != p.end())
    b.valign = it->second == "middle" ? 'm' : it->second == "bottom" ? 'b' : 't';
  return b;
}

namespace {

void Columns(const TKXNode* node, const TStyleSheet& sheet, TScope scope,
             std::vector<std::pair<double, double>>& cols) {
  ForChildren(node, [&](const TKXNode* c) {
    if (Is(c, "table", "table-column")) {
      const TProps p =
          sheet.Props(scope, Attr(c, "table", "style-name"), "table-column-properties");
      const auto w = p.find("style:column-width");
      const auto r = p.find("style:rel-column-width");
      const double width = w == p.end() ? 0 : Length(w->second, 0);
      const double rel = r == p.end() ? 0 : std::atof(r->second.c_str());
      const int repeat = std::clamp(
          std::atoi(std::string(Attr(c, "table", "number-columns-repeated")).c_str()), 1, 1024);
      for (int k = 0; k < repeat && cols.size() < 1024; ++k) cols.emplace_back(width, rel);
    } else if (Is(c, "table", "table-columns") || Is(c, "table", "table-header-columns") ||
               Is(c, "table", "table-column-group")) {
      Columns(c, sheet, scope, cols);
    }
  });
}

void Rows(const TKXNode* node, bool header, std::vector<std::pair<const TKXNode*, bool>>& rows) {
  ForChildren(node, [&](const TKXNode* c) {
    if (Is(c, "table", "table-row")) {
      const int repeat = std::clamp(
          std::atoi(std::string(Attr(c, "table", "number-rows-repeated")).c_str()), 1, 64);
      for (int k = 0; k < repeat; ++k) rows.emplace_back(c, header);
    } else if (Is(c, "table", "table-header-rows")) {
      Rows(c, true, rows);
    } else if (Is(c, "table", "table-rows") || Is(c, "table", "table-row-group")) {
      Rows(c, header, rows);
    }
  });
}

}  // namespace

void TLetterLayout::Table(const TKXNode* node, TScope scope, TFlow& flow) {
  const TDepth depth(depth_);
  const std::string_view name = Attr(node, "table", "style-name");
  const TProps tp = sheet_.Props(scope, name, "table-properties");
  auto get = [&](std::string_view k) {
    const auto it = tp.find(k);
    return it == tp.end() ? std::string_view() : std::string_view(it->second);
  };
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
  if (align == "margins" || align.empty() || width <= 0) width = flow.width - ml - mr;
  std::vector<std::pair<double, double>> cols;
  Columns(node, sheet_, scope, cols);
  if (cols.empty()) cols.emplace_back(width, 1);
  double sumAbs = 0, sumRel = 0;
  for (const auto& [a, r] : cols) {
    sumAbs += a;
    sumRel += r;
  }
  std::vector<double> w(cols.size());
  for (size_t i = 0; i < cols.size(); ++i)
    w[i] = sumRel > 0   ? width * cols[i].second / sumRel
           : sumAbs > 0 ? width * cols[i].first / sumAbs
                        : width / static_cast<double>(cols.size());
  double x0 = flow.left + ml;
  if (align == "center")
    x0 = flow.left + (flow.width - width) / 2;
  else if (align == "right")
    x0 = flow.left + flow.width - width - mr;
  flow.y += Length(get("fo:margin-top"), 0);

  std::vector<std::pair<const TKXNode*, bool>> rows;
  Rows(node, false, rows);
  std::vector<TOp> headerOps;
  double headerH = 0;
  bool firstRowOnPage = true;
  const std::vector<TListState> savedLists = lists_;
  lists_.clear();
  for (const auto& [row, isHeader] : rows) {
    const TProps rp = sheet_.Props(scope, Attr(row, "table", "style-name"), "table-row-properties");
    double minH = 0, fixedH = 0;
    if (const auto it = rp.find("style:min-row-height"); it != rp.end())
      minH = Length(it->second, 0);
    if (const auto it = rp.find("style:row-height"); it != rp.end()) fixedH = Length(it->second, 0);
    struct TCell {
      std::vector<TOp> ops;
      double x, w, content;
      TCellBox box;
    };
    std::vector<TCell> cells;
    size_t c = 0;
    ForChildren(row, [&](const TKXNode* cell) {
      const bool covered = Is(cell, "table", "covered-table-cell");
      if (!covered && !Is(cell, "table", "table-cell")) return;
      const int repeat = std::clamp(
          std::atoi(std::string(Attr(cell, "table", "number-columns-repeated")).c_str()), 1, 1024);
      for (int rep = 0; rep < repeat; ++rep) {
        if (c >= w.size()) return;
        if (covered) {
          ++c;
          continue;
        }
        const size_t span = static_cast<size_t>(std::clamp(
            std::atoi(std::string(Attr(cell, "table", "number-columns-spanned")).c_str()), 1,
            1024));
        TCell out;
        out.x = x0;
        for (size_t k = 0; k < c; ++k) out.x += w[k];
        out.w = 0;
        for (size_t k = c; k < std::min(w.size(), c + span); ++k) out.w += w[k];
        out.box = ReadCell(
            sheet_.Props(scope, Attr(cell, "table", "style-name"), "table-cell-properties"));
        ++inCell_;
        TFlow f;
        f.ops = &out.ops;
        f.left = out.x + out.box.padding[2] + out.box.borders[2].width;
        f.width = out.w - out.box.padding[2] - out.box.padding[3] - out.box.borders[2].width -
                  out.box.borders[3].width;
        f.y = 0;
        f.page = flow.page;
        pendingAfter_ = 0;
        Blocks(cell, scope, f);
        --inCell_;
        // The space below a cell's last paragraph counts where the document says so.
        out.content = f.y - (tmpl_.SpacingInCells() ? 0 : pendingAfter_);
        cells.push_back(std::move(out));
        c += span;
      }
    });
    double h = minH;
    for (const TCell& cell : cells)
      h = std::max(h, cell.content + cell.box.padding[0] + cell.box.padding[1] +
                          cell.box.borders[0].width + cell.box.borders[1].width);
    if (fixedH > 0) h = fixedH;
    if (flow.paginate && flow.y + h > flow.bottom + 0.01 && !flow.atTop && !firstRowOnPage) {
      NextPage(flow);
      if (!isHeader && !headerOps.empty()) {
        for (TOp op : headerOps) {
          op.page = flow.page;
          op.y += flow.y;
          flow.ops->push_back(std::move(op));
        }
        flow.y += headerH;
      }
    } else if (flow.paginate && flow.y + h > flow.bottom + 0.01 && !flow.atTop && firstRowOnPage) {
      NextPage(flow);
    }
    firstRowOnPage = false;
    const size_t rowStart = flow.ops->size();
    for (TCell& cell : cells) {
      const double top = flow.y;
      if (cell.box.background >= 0)
        AddRect(*flow.ops, flow.page, cell.x, top, cell.w, h, cell.box.background);
      const double inner = h - cell.box.padding[0] - cell.box.padding[1] -
                           cell.box.borders[0].width - cell.box.borders[1].width;
      double dy = top + cell.box.padding[0] + cell.box.borders[0].width;
      if (cell.box.valign == 'm') dy += (inner - cell.content) / 2;
      if (cell.box.valign == 'b') dy += inner - cell.content;
      for (TOp op : cell.ops) {
        op.page = flow.page;
        op.y += dy;
        flow.ops->push_back(std::move(op));
      }
      const TBorder* b = cell.box.borders;
      if (b[0].width > 0)
        AddRect(*flow.ops, flow.page, cell.x, top, cell.w, b[0].width, b[0].colour);
      if (b[1].width > 0)
        AddRect(*flow.ops, flow.page, cell.x, top + h - b[1].width, cell.w, b[1].width,
                b[1].colour);
      if (b[2].width > 0) AddRect(*flow.ops, flow.page, cell.x, top, b[2].width, h, b[2].colour);
      if (b[3].width > 0)
        AddRect(*flow.ops, flow.page, cell.x + cell.w - b[3].width, top, b[3].width, h,
                b[3].colour);
    }
    if (isHeader && flow.paginate) {
      for (size_t o = rowStart; o < flow.ops->size(); ++o) {
        TOp op = (*flow.ops)[o];
        op.y -= flow.y - headerH;
        headerOps.push_back(std::move(op));
      }
      headerH += h;
    }
    flow.y += h;
    flow.atTop = false;
  }
  lists_ = savedLists;
  flow.y += Length(get("fo:margin-bottom"), 0);
  pendingAfter_ = 0;
}

}  // namespace quillet::styled
