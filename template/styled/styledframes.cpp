// Frames: text boxes and pictures placed against the page or their paragraph.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/pictures/pictures.h"
#include "template/styled/styledlayout_private.h"
#include "template/styled/styledtree_private.h"

namespace quillet::styled {

// ---- frames -----------------------------------------------------------------------

void TLetterLayout::ReportShape(const TKXNode* shape) {
  const std::string kind = "draw:" + LowerCaseAscii(shape->nodesubtype.str());
  if (shapesReported_.insert(kind).second)
    result_.Pictures.push_back(kind + " (shapes are not drawn)");
}

const TKXPicture* TLetterLayout::FindPicture(const std::string& name) const {
  if (settings_.Pictures)
    if (const auto own = settings_.Pictures->find(name); own != settings_.Pictures->end())
      return &own->second;
  return tmpl_.Template().Picture(name);
}

void TLetterLayout::DrawBackdrops(size_t p, bool first, bool left, double pageHeight) {
  const TMasterPage& master = *pages_[p].master;
  const TPageLayout& l = master.layout;
  DrawBackdrop(l.backdrop, l.left, l.top, l.width - l.left - l.right, l.height - l.top - l.bottom,
               pageHeight);
  for (const bool header : {true, false}) {
    const THeaderFooter& hf = header ? l.header : l.footer;
    if (!hf.present || hf.backdrop.picture.empty()) continue;
    const TKXNode* node = header ? (first && master.headerFirst ? master.headerFirst
                                    : left && master.headerLeft ? master.headerLeft
                                                                : master.header)
                                 : (first && master.footerFirst ? master.footerFirst
                                    : left && master.footerLeft ? master.footerLeft
                                                                : master.footer);
    if (!node) continue;
    const double h = HeaderHeight(master, header, first) - hf.spacing;
    DrawBackdrop(hf.backdrop, l.left + hf.marginLeft, header ? l.top : l.height - l.bottom - h,
                 l.width - l.left - l.right - hf.marginLeft - hf.marginRight, h, pageHeight);
  }
}

void TLetterLayout::DrawBackdrop(const TBackdrop& backdrop, double x, double y, double w, double h,
                                 double pageHeight) {
  if (backdrop.picture.empty() || w <= 0 || h <= 0) return;
  const TKXPicture* picture = FindPicture(backdrop.picture);
  double pw = 0, ph = 0;
  if (!picture || !picture->problem.empty() || !NaturalSize(picture->bytes, pw, ph)) {
    result_.Pictures.push_back(backdrop.picture + " (a background picture not drawn)");
    return;
  }
  // Where the picture stands: "top left", "center center", "bottom right" and the like.
  double px = x, py = y;
  const std::string_view pos = backdrop.position;
  if (pos.find("center") != std::string_view::npos) {
    px = x + (w - pw) / 2;
    py = y + (h - ph) / 2;
  }
  if (pos.find("left") != std::string_view::npos) px = x;
  if (pos.find("right") != std::string_view::npos) px = x + w - pw;
  if (pos.find("top") != std::string_view::npos) py = y;
  if (pos.find("bottom") != std::string_view::npos) py = y + h - ph;
  TPdfCanvas* canvas = doc_.Canvas();
  canvas->GSave();
  canvas->Rectangle(static_cast<float>(x), static_cast<float>(pageHeight - y - h),
                    static_cast<float>(w), static_cast<float>(h));
  canvas->Clip();
  canvas->NewPath();
  auto draw = [&](double left, double top, double width, double height) {
    DrawPicture(doc_, picture->bytes,
                TPdfBox{static_cast<float>(left), static_cast<float>(pageHeight - top - height),
                        static_cast<float>(width), static_cast<float>(height)});
  };
  try {
    if (backdrop.repeat == "stretch") {
      draw(x, y, w, h);
    } else if (backdrop.repeat == "no-repeat") {
      draw(px, py, pw, ph);
    } else {
      // Tiles over the area, on the grid through the picture's own place.
      const double x0 = px - std::ceil((px - x) / pw) * pw, y0 = py - std::ceil((py - y) / ph) * ph;
      const int across = static_cast<int>(std::ceil((x + w - x0) / pw));
      const int down = static_cast<int>(std::ceil((y + h - y0) / ph));
      if (static_cast<int64_t>(across) * down > 20000)
        draw(x, y, w, h);  // a tiny picture over a large area: stretched, not tiled
      else
        for (int j = 0; j < down; ++j)
          for (int i = 0; i < across; ++i) draw(x0 + i * pw, y0 + j * ph, pw, ph);
    }
  } catch (const Exception& e) {
    result_.Pictures.push_back(backdrop.picture + " (" + e.what() + ")");
  }
  canvas->GRestore();
}

const TKXNode* TLetterLayout::FrameImage(const TKXNode* frame) const {
  const TKXNode* first = nullptr;
  for (const auto& entry : frame->subnodes) {
    const TKXNode* c = entry.object;
    if (!c || !Is(c, "draw", "image")) continue;
    if (!first) first = c;
    const TKXPicture* picture = FindPicture(std::string(Attr(c, "xlink", "href")));
    if (picture && picture->problem.empty() && DetectPictureKind(picture->bytes) != pkUnknown)
      return c;
  }
  return first;
}

double TLetterLayout::AsCharRise(const TKXNode* frame, TScope scope, double height) const {
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  const auto pos = gp.find("style:vertical-pos");
  const std::string_view v = pos == gp.end() ? std::string_view() : std::string_view(pos->second);
  const auto rel = gp.find("style:vertical-rel");
  // (Of the relations a character can have, the line is the one not measured from the
  // baseline; others, left from a frame style's other anchors, count as the baseline.)
  const bool baseline = rel == gp.end() || rel->second != "line";
  // From the baseline: "from-top" puts the frame's top svg:y below it (above when negative);
  // "bottom" hangs the frame below it, "middle" centres it; otherwise it stands on it, as
  // it does at the top of its line.
  if (!baseline) return 0;
  if (v == "from-top") return -(Length(Attr(frame, "svg", "y"), 0) + height);
  if (v == "bottom") return -height;
  if (v == "middle") return -height / 2;
  return 0;
}

void TLetterLayout::Frame(const TKXNode* frame, TScope scope, TFlow& flow, double anchorX,
                          double anchorY, bool pageAnchor) {
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  auto get = [&](std::string_view k) {
    const auto it = gp.find(k);
    return it == gp.end() ? std::string_view() : std::string_view(it->second);
  };
  const TKXNode* box = Child(frame, "draw", "text-box");
  double w = Length(Attr(frame, "svg", "width"), 0);
  double h = Length(Attr(frame, "svg", "height"), 0);
  if (box && w <= 0) w = Length(Attr(box, "fo", "min-width"), 0);
  if (box && h <= 0) h = Length(Attr(box, "fo", "min-height"), 0);
  const TPageLayout& l = master_->layout;
  const std::string_view hrel = get("style:horizontal-rel"), vrel = get("style:vertical-rel");
  const std::string_view hpos = get("style:horizontal-pos"), vpos = get("style:vertical-pos");
  double bx = anchorX, range = flow.width - (anchorX - flow.left);
  if (pageAnchor || hrel == "page" || hrel == "page-start-margin") {
    bx = 0;
    range = l.width;
  } else if (hrel == "page-content") {
    bx = l.left;
    range = l.width - l.left - l.right;
  } else if (hrel == "paragraph" || hrel == "paragraph-content" || hrel == "char" || hrel.empty()) {
    bx = hrel == "paragraph-content" ? anchorX : flow.left;
    range = flow.width;
  }
  double x = bx + Length(Attr(frame, "svg", "x"), 0);
  if (hpos == "left")
    x = bx;
  else if (hpos == "center")
    x = bx + (range - w) / 2;
  else if (hpos == "right")
    x = bx + range - w;
  double by = anchorY, vrange = 0;
  if (pageAnchor || vrel == "page") {
    by = 0;
    vrange = l.height;
  } else if (vrel == "page-content") {
    by = l.top;
    vrange = l.height - l.top - l.bottom;
  }
  double y = by + Length(Attr(frame, "svg", "y"), 0);
  if (vpos == "top")
    y = by;
  else if (vpos == "middle" && vrange > 0)
    y = by + (vrange - h) / 2;
  else if (vpos == "bottom" && vrange > 0)
    y = by + vrange - h;
  FrameAt(frame, scope, flow, x, y, w, h);
}

std::string_view TLetterLayout::AnchorType(const TKXNode* frame, TScope scope) const {
  if (const std::string_view own = Attr(frame, "text", "anchor-type"); !own.empty()) return own;
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  const auto it = gp.find("text:anchor-type");
  if (it == gp.end()) return {};
  // The view must outlive the props: the few anchor names are returned as literals.
  for (const std::string_view known : {"as-char", "char", "paragraph", "page", "frame"})
    if (it->second == known) return known;
  return {};
}

void TLetterLayout::FrameAt(const TKXNode* frame, TScope scope, TFlow& flow, double x, double y,
                            double w, double h) {
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  auto get = [&](std::string_view k) {
    const auto it = gp.find(k);
    return it == gp.end() ? std::string_view() : std::string_view(it->second);
  };
  const TKXNode* box = Child(frame, "draw", "text-box");
  if (const TPdfColor bg = Colour(get("fo:background-color")); bg >= 0 && box)
    AddRect(*flow.ops, flow.page, x, y, w, h, bg);
  if (const TKXNode* image = FrameImage(frame); image && !box) {
    TOp op;
    op.kind = TOp::Kind::picture;
    op.page = flow.page;
    op.x = x;
    op.y = y;
    op.w = w;
    op.h = h;
    op.text = Utf8ToUtf16(std::string(Attr(image, "xlink", "href")));
    flow.ops->push_back(std::move(op));
  } else if (box) {
    TCellBox b = ReadCell(gp);
    TFlow f;
    f.ops = flow.ops;
    f.page = flow.page;
    f.left = x + b.padding[2] + b.borders[2].width;
    f.width = w - b.padding[2] - b.padding[3] - b.borders[2].width - b.borders[3].width;
    f.y = y + b.padding[0] + b.borders[0].width;
    const std::vector<TListState> savedLists = lists_;
    lists_.clear();
    Blocks(box, scope, f);
    lists_ = savedLists;
    const double bh = std::max(h, f.y - y + b.padding[1]);
    const TBorder* bd = b.borders;
    if (bd[0].width > 0) AddRect(*flow.ops, flow.page, x, y, w, bd[0].width, bd[0].colour);
    if (bd[1].width > 0)
      AddRect(*flow.ops, flow.page, x, y + bh - bd[1].width, w, bd[1].width, bd[1].colour);
    if (bd[2].width > 0) AddRect(*flow.ops, flow.page, x, y, bd[2].width, bh, bd[2].colour);
    if (bd[3].width > 0)
      AddRect(*flow.ops, flow.page, x + w - bd[3].width, y, bd[3].width, bh, bd[3].colour);
  }
}

}  // namespace quillet::styled
