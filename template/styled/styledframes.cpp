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
  // The set lets each kind of shape into the report once, however many of them the letter holds.
  if (shapesReported_.insert(kind).second)
    result_.Pictures.push_back(kind + " (shapes are not drawn)");
}

// A picture given in the settings hides the template's one of the same name. The pointer leads
// into the map that holds the picture, and is null when neither has it.
const TKXPicture* TLetterLayout::FindPicture(const std::string& name) const {
  if (settings_.Pictures)
    if (const auto own = settings_.Pictures->find(name); own != settings_.Pictures->end())
      return &own->second;
  return tmpl_.Template().Picture(name);
}

// Paints the area inside the page margins first, then the header and the footer where they have a
// picture of their own.
void TLetterLayout::DrawBackdrops(size_t p, bool first, bool left, double pageHeight) {
  const TMasterPage& master = *pages_[p].master;
  const TPageLayout& l = master.layout;
  DrawBackdrop(l.backdrop, l.left, l.top, l.width - l.left - l.right, l.height - l.top - l.bottom,
               pageHeight);
  for (const bool header : {true, false}) {
    const THeaderFooter& hf = header ? l.header : l.footer;
    if (!hf.present || hf.backdrop.picture.empty()) continue;
    // The first page's variant goes before the left page's, and each falls back to the common one
    // when the master page lacks it. A left first page without a first-page header thus takes the
    // left header.
    const TKXNode* node = header ? (first && master.headerFirst ? master.headerFirst
                                    : left && master.headerLeft ? master.headerLeft
                                                                : master.header)
                                 : (first && master.footerFirst ? master.footerFirst
                                    : left && master.footerLeft ? master.footerLeft
                                                                : master.footer);
    if (!node) continue;
    // The spacing is taken off the height, so the picture does not reach into the gap between
    // header or footer and body.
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
  // A picture that is missing, has a recorded problem or yields no size is reported and skipped;
  // the letter goes on without it.
  if (!picture || !picture->problem.empty() || !NaturalSize(picture->bytes, pw, ph)) {
    result_.Pictures.push_back(backdrop.picture + " (a background picture not drawn)");
    return;
  }
  // Where the picture stands: "top left", "center center", "bottom right" and the like.
  double px = x, py = y;
  const std::string_view pos = backdrop.position;
  // "center" sets both axes and the tests after it override one of them, so the order matters:
  // "top center" is centred across, then moved back up to the top edge.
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
  // Layout measures down from the top of the page, the canvas up from the bottom. On a page 842
  // high, an area at y 100 with height 50 has its lower edge at 692.
  canvas->Rectangle(static_cast<float>(x), static_cast<float>(pageHeight - y - h),
                    static_cast<float>(w), static_cast<float>(h));
  // The clip keeps tiles and oversized pictures inside the area. NewPath then drops the rectangle,
  // so that it does not become part of what is drawn next.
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
      // With an area from 0 to 100, the picture's place at 40 and a width of 30, the grid starts
      // at -20 and needs ceil(120 / 30) = 4 tiles, the last ending at 100.
      const int across = static_cast<int>(std::ceil((x + w - x0) / pw));
      const int down = static_cast<int>(std::ceil((y + h - y0) / ph));
      // The product is taken in 64 bits, since two large int counts could overflow it.
      if (static_cast<int64_t>(across) * down > 20000)
        draw(x, y, w, h);  // a tiny picture over a large area: stretched, not tiled
      else
        for (int j = 0; j < down; ++j)
          for (int i = 0; i < across; ++i) draw(x0 + i * pw, y0 + j * ph, pw, ph);
    }
  } catch (const Exception& e) {
    result_.Pictures.push_back(backdrop.picture + " (" + e.what() + ")");
  }
  // Reached after a caught Exception as well, so the saved state and its clip do not outlast the
  // backdrop.
  canvas->GRestore();
}

// A frame may offer the same picture in several formats: the first whose bytes are of a known kind
// is taken. If none is, the first image still comes back, so the caller has a link to work with; a
// frame without images gives null.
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

// The result is how far the frame's lower edge stands above the baseline, negative when it hangs
// below.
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
  // An svg:y of -12 with a height of 10 gives 2: the top is 12 above the baseline, the lower edge
  // 2 above it.
  if (v == "from-top") return -(Length(Attr(frame, "svg", "y"), 0) + height);
  if (v == "bottom") return -height;
  if (v == "middle") return -height / 2;
  return 0;
}

// Works out the frame's box in page coordinates, y downwards. Horizontally and vertically alike,
// the relation chooses a base and a range, svg:x or svg:y offsets from that base, and a named
// position such as "center" replaces the offset.
TLetterLayout::TFrameBox TLetterLayout::FrameBox(const TKXNode* frame, TScope scope,
                                                 const TFlow& flow, double anchorX, double anchorY,
                                                 bool pageAnchor) const {
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  auto get = [&](std::string_view k) {
    const auto it = gp.find(k);
    return it == gp.end() ? std::string_view() : std::string_view(it->second);
  };
  const TKXNode* box = Child(frame, "draw", "text-box");
  double w = Length(Attr(frame, "svg", "width"), 0);
  double h = Length(Attr(frame, "svg", "height"), 0);
  // A text box may state just a minimum size; that then stands in for the missing width or height.
  if (box && w <= 0) w = Length(Attr(box, "fo", "min-width"), 0);
  if (box && h <= 0) h = Length(Attr(box, "fo", "min-height"), 0);
  const TPageLayout& l = master_->layout;
  const std::string_view hrel = get("style:horizontal-rel"), vrel = get("style:vertical-rel");
  const std::string_view hpos = get("style:horizontal-pos"), vpos = get("style:vertical-pos");
  // For a relation not handled below, the base is the anchor and the range is what remains of the
  // flow to its right.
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
  // This offset holds unless one of the named positions below applies. Centring a width of 100 in
  // a range of 400 puts x at 150 from the base.
  double x = bx + Length(Attr(frame, "svg", "x"), 0);
  if (hpos == "left")
    x = bx;
  else if (hpos == "center")
    x = bx + (range - w) / 2;
  else if (hpos == "right")
    x = bx + range - w;
  // A vrange of 0 means that there is no known height to align in: "middle" and "bottom" are then
  // passed over and the svg:y offset stays.
  double by = anchorY, vrange = 0;
  // A header or footer is no box of its own: its frames stand against the page.
  if (!flow.paginate && !headerPass_ && !pageAnchor && (vrel == "page" || vrel == "page-content")) {
    // Anchored inside a text box or a cell, a frame keeps to it (it flows with the text):
    // "page" is the box's top.
    by = flow.top;
  } else if (pageAnchor || vrel == "page") {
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
  return {x, y, w, h};
}

void TLetterLayout::Frame(const TKXNode* frame, TScope scope, TFlow& flow, double anchorX,
                          double anchorY, bool pageAnchor) {
  const TFrameBox b = FrameBox(frame, scope, flow, anchorX, anchorY, pageAnchor);
  FrameAt(frame, scope, flow, b.x, b.y, b.w, b.h);
}

void TLetterLayout::WrapZone(const TKXNode* frame, TScope scope, const TFlow& flow, double anchorX,
                             double anchorY, bool pageAnchor, int32_t page) {
  // Zones are recorded for the paginated body alone; text in headers, footers, cells and text
  // boxes does not add to them.
  if (!flow.paginate || headerPass_) return;
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  const auto it = gp.find("style:wrap");
  const std::string_view wrap = it == gp.end() ? std::string_view() : std::string_view(it->second);
  // Any other value, or none, leaves no zone, and lines run on as if the frame were not there.
  if (wrap != "none" && wrap != "parallel" && wrap != "dynamic" && wrap != "left" &&
      wrap != "right" && wrap != "biggest")
    return;
  // Computed by the same function as in Frame, so with the same arguments the text keeps clear of
  // exactly where the frame is drawn.
  const TFrameBox b = FrameBox(frame, scope, flow, anchorX, anchorY, pageAnchor);
  if (b.w <= 0 || b.h <= 0) return;
  auto margin = [&](std::string_view k) {
    const auto m = gp.find(k);
    return m == gp.end() ? 0.0 : Length(m->second, 0);
  };
  TWrapZone z;
  z.page = page;
  // The frame's margins widen the zone: a frame at 100, 50 wide, with margins of 5 keeps text out
  // from 95 to 155.
  z.x0 = b.x - margin("fo:margin-left");
  z.x1 = b.x + b.w + margin("fo:margin-right");
  z.y0 = b.y - margin("fo:margin-top");
  z.y1 = b.y + b.h + margin("fo:margin-bottom");
  // "parallel", "dynamic" and "biggest" share one mode, in which WrapAround picks the side with
  // more room.
  z.mode = wrap == "none" ? 'n' : wrap == "left" ? 'l' : wrap == "right" ? 'r' : 'p';
  wrapZones_.push_back(z);
}

// Fits a line of height h at y between the frames of its page. On entry, start (an offset from
// left) and avail describe the full line; they are narrowed in place by the zones it meets. The
// result is how far the line must move down, 0 if it can stay.
double TLetterLayout::WrapAround(int32_t page, double y, double h, double left, double& start,
                                 double& avail) const {
  // A line beside no room narrower than this goes below the frame instead.
  constexpr double kNarrowest = 36;
  double push = 0;
  for (const TWrapZone& z : wrapZones_) {
    const double top = y + push;
    // Edges that merely touch do not overlap, so a line pushed to the bottom of a zone is free of
    // that zone.
    if (z.page != page || z.y0 >= top + h || z.y1 <= top) continue;
    const double from = left + start, to = left + start + avail;
    if (z.x1 <= from || z.x0 >= to) continue;
    const double before = z.x0 - from, after = to - z.x1;
    // Text on the side the frame leaves it: the wider one unless the frame says which.
    const bool useLeft = z.mode == 'l' || (z.mode == 'p' && before >= after);
    // For a line from 0 to 400 and a zone from 100 to 200, before is 100 and after 200, so in mode
    // 'p' the text goes right, with start 200 and avail 200.
    const double room = z.mode == 'n' ? 0 : useLeft ? before : after;
    if (room < kNarrowest) {
      // Measured from the original y rather than added up, so the line's top lands on the zone's
      // lower edge.
      push = z.y1 - y;
      continue;
    }
    if (useLeft) {
      avail = before;
    } else {
      // avail - after equals the distance from the line's start to the zone's right edge. It has
      // to be used before avail is overwritten.
      start += avail - after;
      avail = after;
    }
  }
  return push;
}

// The frame's own attribute goes before its style. A style naming an anchor outside the known list
// counts as having none.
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
  if (!Is(frame, "draw", "frame")) {
    // ShapeAt answers false for what it cannot draw, and the shape is then listed in the report
    // instead.
    if (!ShapeAt(frame, scope, flow, x, y, w, h)) ReportShape(frame);
    return;
  }
  const TProps gp = sheet_.Props(scope, Attr(frame, "draw", "style-name"), "graphic-properties");
  auto get = [&](std::string_view k) {
    const auto it = gp.find(k);
    return it == gp.end() ? std::string_view() : std::string_view(it->second);
  };
  const TKXNode* box = Child(frame, "draw", "text-box");
  // Added ahead of the contents, so that the text comes later in the list than the colour behind
  // it.
  if (const TPdfColor bg = Colour(get("fo:background-color")); bg >= 0 && box)
    AddRect(*flow.ops, flow.page, x, y, w, h, bg);
  // A text box may be painted as a drawing is: its fill and its stroke.
  if (box && (gp.count("draw:fill") || gp.count("draw:stroke"))) {
    // With "none" as both fallbacks, a text box gets a fill or stroke only if its style asks for
    // one. Gradient bands go into the list directly, so the box itself is added just when it has a
    // colour or stroke left to paint.
    TOp op = BoxOp(TOp::Kind::shape, flow.page, x, y, w, h);
    Paint(gp, "none", "none", op, *flow.ops);
    if (op.colour >= 0 || op.stroke >= 0) flow.ops->push_back(std::move(op));
  }
  // A frame holding both a picture and a text box is laid out as a text box.
  if (const TKXNode* image = FrameImage(frame); image && !box) {
    TOp op = BoxOp(TOp::Kind::picture, flow.page, x, y, w, h);
    op.text = Utf8ToUtf16(std::string(Attr(image, "xlink", "href")));
    flow.ops->push_back(std::move(op));
  } else if (box) {
    // Sides are numbered top, bottom, left, right, for the padding and the borders alike.
    TCellBox b = ReadCell(gp);
    TFlow f;
    f.ops = flow.ops;
    f.page = flow.page;
    f.left = x + b.padding[2] + b.borders[2].width;
    f.width = w - b.padding[2] - b.padding[3] - b.borders[2].width - b.borders[3].width;
    f.y = y + b.padding[0] + b.borders[0].width;
    // FrameBox takes this as the base for frames inside the box that are placed against the page.
    f.top = y;
    // The box starts with no open lists, and the surrounding ones are put back afterwards, so that
    // lists inside it do not disturb the numbering around it.
    const std::vector<TListState> savedLists = lists_;
    lists_.clear();
    Blocks(box, scope, f);
    lists_ = savedLists;
    // The borders follow the text when it outgrows the frame: with h 50, text ending 60 below y
    // and a bottom padding of 5, they enclose a height of 65.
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

// Turns the style's fill and stroke into the colours of `op`, where -1 means no fill; `fill` and
// `stroke` apply when the style is silent. A banded gradient is appended to `ops` at once, so the
// caller must add `op` after this call for its outline to follow the bands.
void TLetterLayout::Paint(const TProps& gp, std::string_view fill, std::string_view stroke, TOp& op,
                          std::vector<TOp>& ops) const {
  auto get = [&](std::string_view k, std::string_view fallback) {
    const auto it = gp.find(k);
    return it == gp.end() ? fallback : std::string_view(it->second);
  };
  op.colour = -1;
  fill = get("draw:fill", fill);
  if (fill == "solid") op.colour = Colour(get("draw:fill-color", "#729fcf"));
  if (fill == "gradient") {
    // A gradient: in bands over a box, else as the colour halfway between its ends.
    const std::string_view name = get("draw:fill-gradient-name", "");
    const TKXNode* found = nullptr;
    // Both trees are searched because a flat document keeps its styles in the content tree. The
    // first gradient of that name wins, styles before content.
    const TKXNode* roots[] = {tmpl_.Template().Styles(), tmpl_.Template().Content()};
    for (const TKXNode* root : roots) {
      const TKXNode* styles = Find(root, "office", "styles", 0);
      ForChildren(styles, [&](const TKXNode* g) {
        if (!found && Is(g, "draw", "gradient") && Attr(g, "draw", "name") == name) found = g;
      });
    }
    const TPdfColor a = Colour(Attr(found, "draw", "start-color")),
                    b = Colour(Attr(found, "draw", "end-color"));
    // The colour `t` of the way from the start to the end.
    auto mix = [&](double t) {
      TPdfColor c = 0;
      // Each of the three colour bytes is mixed on its own: halfway between 0x00 and 0xFF is
      // 127.5, rounded to 0x80.
      for (int shift = 0; shift <= 16; shift += 8) {
        const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
        c |= static_cast<TPdfColor>(std::lround(from + (to - from) * t)) << shift;
      }
      return c;
    };
    const std::string_view style = Attr(found, "draw", "style");
    // Bands are rectangles and would stick out of an ellipse, so other geometries, like other
    // gradient styles, take the halfway colour.
    if (a >= 0 && b >= 0 && op.geometry == 0 && (style == "linear" || style == "axial")) {
      // A box: bands across the nearest of the four directions (the angle in tenths of a
      // degree, or with its unit), from the start colour to the end (axial: to the middle).
      const std::string angleText(Attr(found, "draw", "angle"));
      double angle = std::atof(angleText.c_str());
      if (angleText.find("deg") == std::string::npos) angle /= 10;
      // "900" without a unit is 90 degrees and gives 1. The mask folds a full turn back to 0 and
      // turns -90 degrees into 3.
      const int quarter = static_cast<int>(std::lround(angle / 90)) & 3;
      constexpr int kBands = 32;
      const bool across = quarter % 2 == 1;  // bands side by side (start left or right)
      const double length = across ? op.w : op.h;
      for (int i = 0; i < kBands; ++i) {
        double t = (i + 0.5) / kBands;
        if (quarter == 1 || quarter == 2) t = 1 - t;  // the start at the right or the bottom
        // The first of the 32 bands has t near 0.016, which becomes about 0.03; a t of 0.5 becomes
        // 1. The end colour thus lies in the middle and the start colour at both edges.
        if (style == "axial") t = 1 - std::abs(2 * t - 1);
        // The extra 0.05 makes neighbouring bands overlap slightly, so that no hairline shows
        // between them.
        const double from = length * i / kBands, size = length / kBands + 0.05;
        if (across)
          AddRect(ops, op.page, op.x + from, op.y, size, op.h, mix(t));
        else
          AddRect(ops, op.page, op.x, op.y + from, op.w, size, mix(t));
      }
      // The bands are the fill already; a colour left here would be painted over them.
      op.colour = -1;
    } else if (a >= 0 && b >= 0) {
      op.colour = mix(0.5);
    } else {
      op.colour = Colour(get("draw:fill-color", "#729fcf"));
    }
  }
  stroke = get("draw:stroke", stroke);
  if (stroke == "solid" || stroke == "dash") {
    op.stroke = Colour(get("svg:stroke-color", "#3465a4"));
    // A width that is absent or 0 still gives a visible line of 0.5.
    op.lineWidth = std::max(0.5, Length(get("svg:stroke-width", "0"), 0));
    op.dash = stroke == "dash" ? 2 : 0;
  }
}

// Lays out a drawing shape and the text inside it. Each refusal comes before anything is added to
// the flow, so after false the caller can report the shape without a half-drawn one left behind.
bool TLetterLayout::ShapeAt(const TKXNode* shape, TScope scope, TFlow& flow, double x, double y,
                            double w, double h) {
  // Turned, skewed or of a geometry other than a box, an ellipse or a line: not drawn.
  if (!Attr(shape, "draw", "transform").empty()) return false;
  TOp op = BoxOp(TOp::Kind::shape, flow.page, x, y, w, h);
  if (Is(shape, "draw", "ellipse") || Is(shape, "draw", "circle")) op.geometry = 1;
  if (Is(shape, "draw", "line")) {
    op.geometry = 2;
    // For a line, x and y are its start and w and h the signed way to its end: from x1 50 to x2
    // 10, w is -40. DrawShape relies on this.
    op.x = x + Length(Attr(shape, "svg", "x1"), 0);
    op.y = y + Length(Attr(shape, "svg", "y1"), 0);
    op.w = x + Length(Attr(shape, "svg", "x2"), 0) - op.x;
    op.h = y + Length(Attr(shape, "svg", "y2"), 0) - op.y;
  }
  if (Is(shape, "draw", "custom-shape")) {
    const std::string_view type = Attr(Child(shape, "draw", "enhanced-geometry"), "draw", "type");
    if (type == "ellipse")
      op.geometry = 1;
    else if (type != "rectangle" && type != "round-rectangle" && type != "flowchart-process")
      return false;
  }
  // A line is exempt because a level or upright one has no height or no width.
  if (op.geometry != 2 && (w <= 0 || h <= 0)) return false;
  // The style over the document's default for shapes.
  TProps gp;
  // The defaults go in first, so that a property of the shape's own style overwrites them and the
  // others remain.
  if (const TProps* d = sheet_.Defaults("graphic:graphic-properties")) gp = *d;
  for (auto& [k, v] : sheet_.Props(scope, Attr(shape, "draw", "style-name"), "graphic-properties"))
    gp[k] = v;
  auto get = [&](std::string_view k, std::string_view fallback) {
    const auto it = gp.find(k);
    return it == gp.end() ? fallback : std::string_view(it->second);
  };
  // A line has no inside; without this, the "solid" fallback or an inherited gradient would fill
  // its box.
  if (op.geometry == 2) gp["draw:fill"] = "none";
  Paint(gp, "solid", "solid", op, *flow.ops);
  // Stands after any gradient bands and before the text in the list.
  flow.ops->push_back(op);
  // Its text, in the box less the padding, top, middle or bottom.
  if (op.geometry == 2 || !Find(shape, "text", "p", 6)) return true;
  const double pl = Length(get("fo:padding-left", "0.125cm"), 0),
               pr = Length(get("fo:padding-right", "0.125cm"), 0),
               pt = Length(get("fo:padding-top", "0.125cm"), 0),
               pb = Length(get("fo:padding-bottom", "0.125cm"), 0);
  // The text goes to a list of its own, because its height and width are known only once it is
  // laid out; the finished pieces are then shifted into place.
  std::vector<TOp> ops;
  TFlow f;
  f.ops = &ops;
  f.page = flow.page;
  f.left = x + pl;
  f.width = std::max(1.0, w - pl - pr);
  f.top = y;
  const std::vector<TListState> savedLists = lists_;
  lists_.clear();
  Blocks(shape, scope, f);
  lists_ = savedLists;
  const std::string_view align = get("draw:textarea-vertical-align", "middle");
  double dy = y + pt;
  // Here f.y is the height the text took. With h 100, paddings of 5 and a text height of 30, the
  // middle adds 30, so the text starts 35 below y.
  if (align == "middle") dy += (h - pt - pb - f.y) / 2;
  if (align == "bottom") dy += h - pt - pb - f.y;
  // The block of text in the middle of the box's width, as the office suite sets it.
  double minX = 1e9, maxX = -1e9;
  for (const TOp& o : ops)
    if (o.kind == TOp::Kind::text) {
      minX = std::min(minX, o.x);
      maxX = std::max(maxX, o.x + o.w);
    }
  // The block moves as a whole, so its lines keep their places relative to one another. Text from
  // 0 to 80 in a width of 200 moves by 60; without any text, maxX stays below minX and nothing
  // moves sideways.
  const double dx = get("draw:textarea-horizontal-align", "center") == "center" && maxX > minX
                        ? f.left + (f.width - (maxX - minX)) / 2 - minX
                        : 0;
  for (TOp& o : ops) {
    o.x += dx;
    o.y += dy;
    flow.ops->push_back(std::move(o));
  }
  return true;
}

// Draws one shape operation from FrameAt or ShapeAt. The saved state keeps its colours, line width
// and dash from reaching later drawing.
void TLetterLayout::DrawShape(const TOp& op, double pageHeight) {
  TPdfCanvas* canvas = doc_.Canvas();
  const float x = static_cast<float>(op.x), w = static_cast<float>(op.w),
              h = static_cast<float>(op.h);
  // The canvas counts upwards, so a height in layout terms is subtracted from this edge; a line
  // with negative h therefore rises.
  const float top = static_cast<float>(pageHeight - op.y);
  canvas->GSave();
  if (op.stroke >= 0) {
    canvas->SetRGBStrokeColor(op.stroke);
    canvas->SetLineWidth(static_cast<float>(op.lineWidth));
    if (op.dash) {
      // The dashes grow with the line: a width of 2 gives 6 on and 4 off. The unit is at least 1,
      // as a pattern of zeros would draw no dashes.
      const int32_t unit = std::max<int32_t>(1, static_cast<int32_t>(std::lround(op.lineWidth)));
      canvas->SetDash({3 * unit, 2 * unit}, 0);
    }
  }
  if (op.colour >= 0) canvas->SetRGBFillColor(op.colour);
  if (op.geometry == 2) {
    canvas->MoveTo(x, top);
    canvas->LineTo(x + w, top - h);
  } else if (op.geometry == 1) {
    canvas->Ellipse(x, top - h, w, h);
  } else {
    canvas->Rectangle(x, top - h, w, h);
  }
  // A line is stroked but not filled. With neither colour set, the path is dropped, so that it
  // does not join the next one.
  if (op.colour >= 0 && op.stroke >= 0 && op.geometry != 2)
    canvas->FillStroke();
  else if (op.colour >= 0 && op.geometry != 2)
    canvas->Fill();
  else if (op.stroke >= 0)
    canvas->Stroke();
  else
    canvas->NewPath();
  canvas->GRestore();
}

}  // namespace quillet::styled
