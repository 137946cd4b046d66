// The state of one styled letter: where the flow stands, what each page will draw, and
// the lists, fields and misses met on the way.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf/objects/pdfwrite.h"
#include "template/kxnode_private.h"
#include "template/styled/styledfonts_private.h"
#include "template/styled/styledlayout.h"
#include "template/styled/styledstyles_private.h"

namespace quillet::styled {

// One thing to draw, in points from the top left corner of its page.
struct TOp {
  enum class Kind : uint8_t { text, line, rect, picture, link, outline, shape } kind = Kind::text;
  int32_t page = 0;
  double x = 0, y = 0;  // text: the baseline's start
  double w = 0, h = 0;  // line: the end is (x + w, y + h); text: its width
  TFace* face = nullptr;
  double size = 0;
  TPdfColor colour = 0;
  int32_t level = 0;  // outline level
  uint8_t field = 0;  // text: 1 page number, 2 page count, drawn once both are known
  uint8_t dash = 0;   // line or rect: 1 dotted, 2 dashed, stroked along its length
  // A shape: 0 a rectangle, 1 an ellipse, 2 a line from (x, y) to (x + w, y + h); filled
  // with `colour` (unless -1) and stroked with `stroke` (unless -1), `lineWidth` wide.
  uint8_t geometry = 0;
  TPdfColor stroke = -1;
  double lineWidth = 0;
  std::u16string text;  // text; picture or link: the name or address (UTF-16 of UTF-8)
};

// Where a flow draws: a column from `left`, `width` wide, from `y` down to `bottom`.
// Without pagination the column has no bottom (a cell, a header, a text box).
struct TFlow {
  std::vector<TOp>* ops = nullptr;
  double left = 0, width = 0;
  double y = 0, top = 0, bottom = 1e9;
  int32_t page = 0;
  bool paginate = false;
  bool atTop = true;  // nothing placed yet on this page of the flow
  // Columns of the page or section as (left, width); empty: the flow is one column.
  std::vector<std::pair<double, double>> columns;
  size_t column = 0;
  double columnsTop = 0, columnsBottom = 0;  // where each column begins; the lowest end yet
};

// An inline piece of a paragraph.
struct TRun {
  enum class Kind : uint8_t { text, tab, lineBreak, pageNumber, pageCount, box } kind = Kind::text;
  std::string utf8;
  const TTextStyle* style = nullptr;
  double w = 0, h = 0;             // a box
  double rise = 0;                 // a box: how far its bottom stands above the baseline
  std::string picture;             // a box's picture
  const TKXNode* frame = nullptr;  // a box's text frame, laid out where the box stands
  TScope scope = TScope::content;
  std::string link;  // the address of a text:a around the run
};

class TLetterLayout {
 public:
  TLetterLayout(const TStyledTemplate& tmpl, TPdfDocument& doc, const TStyledSettings& settings);
  TStyledResult Run();

 private:
  struct TPageOut {
    const TMasterPage* master = nullptr;
    std::vector<TOp> ops;
  };
  struct TListState {
    const TListStyle* style = nullptr;
    int level = 0;    // from 0; -1 - level: a paragraph of the item without its label
    std::string key;  // whose counters the list counts on
  };

  // Blocks and paragraphs.
  void Blocks(const TKXNode* parent, TScope scope, TFlow& flow);
  void Paragraph(const TKXNode* node, TScope scope, TFlow& flow, bool heading);
  void List(const TKXNode* node, TScope scope, TFlow& flow);
  // A section of more than one column: its text fills them in turn, and the flow goes on
  // below the longest.
  void Section(const TKXNode* node, TScope scope, TFlow& flow);
  void Table(const TKXNode* node, TScope scope, TFlow& flow);
  // A background picture at its own size, its top left corner at (x, y).
  void BackgroundPicture(const std::string& name, double x, double y, TFlow& flow);
  // The frame's first picture that can be drawn (the office suite writes a fallback
  // beside an SVG picture), else its first picture; none for a frame without one.
  const TKXNode* FrameImage(const TKXNode* frame) const;
  // How far the bottom of a frame standing as a character lies above the baseline.
  double AsCharRise(const TKXNode* frame, TScope scope, double height) const;
  // The anchor of a frame: its own, else its graphic style's.
  std::string_view AnchorType(const TKXNode* frame, TScope scope) const;
  // A frame's border, background, picture or text at (x, y), `w` by `h` at least.
  void FrameAt(const TKXNode* frame, TScope scope, TFlow& flow, double x, double y, double w,
               double h);
  struct TFrameBox {
    double x, y, w, h;
  };
  // Where a frame stands, from its anchor and its graphic style.
  TFrameBox FrameBox(const TKXNode* frame, TScope scope, const TFlow& flow, double anchorX,
                     double anchorY, bool pageAnchor) const;
  // Body text keeps off a frame of the body that asks for it (`style:wrap` other than
  // run-through): its box, with the frame's margins, on its page.
  struct TWrapZone {
    int32_t page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    char mode = 'p';  // 'n' none, 'p' the wider side, 'l' left of it, 'r' right of it
  };
  std::vector<TWrapZone> wrapZones_;
  void WrapZone(const TKXNode* frame, TScope scope, const TFlow& flow, double anchorX,
                double anchorY, bool pageAnchor, int32_t page);
  // Narrows a line from `y`, `h` tall, whose text starts `start` right of `left` and has
  // `avail` points, to the side of the frames beside it; returns how far it must go down
  // to pass below a frame that leaves it no room.
  double WrapAround(int32_t page, double y, double h, double left, double& start,
                    double& avail) const;
  void Frame(const TKXNode* frame, TScope scope, TFlow& flow, double anchorX, double anchorY,
             bool pageAnchor);
  // Gathers the inline content of a paragraph into runs.
  void Inline(const TKXNode* node, TScope scope, const TTextStyle* style, std::string link,
              std::vector<TRun>& runs, bool& space, TFlow& flow);
  void ReplacePlaceholders(std::vector<TRun>& runs);
  // Lays out runs as the lines of one paragraph.
  void Lines(const TParaStyle& para, std::vector<TRun>& runs, TFlow& flow, double labelWidth,
             const std::u16string& label, const TTextStyle* labelStyle, double labelTab,
             char labelFollow, int outlineLevel);
  const TTextStyle* Keep(TTextStyle style);
  std::string ListLabel(const TListStyle& list, int level);

  // Pages.
  void StartPage(const TMasterPage& master, TFlow& flow);
  void NextPage(TFlow& flow);
  // Where text that does not fit goes on: the next column, else the next page.
  void Overflow(TFlow& flow);
  bool NextColumn(TFlow& flow);
  void SetColumns(TFlow& flow, const std::vector<TColumn>& columns, double left, double width);
  void Restart(const TMasterPage& master, TFlow& flow);
  double HeaderHeight(const TMasterPage& master, bool header, bool first);
  void DrawPages(size_t firstPage);
  // The background pictures of page `p`, its header and its footer, behind all else.
  void DrawBackdrops(size_t p, bool first, bool left, double pageHeight);
  void DrawBackdrop(const TBackdrop& backdrop, double x, double y, double w, double h,
                    double pageHeight);
  const TKXPicture* FindPicture(const std::string& name) const;
  void DrawOp(const TOp& op, double pageHeight);
  // A dotted or dashed rule: stroked along the longer side of its box.
  void DrawDashed(const TOp& op, double pageHeight);
  void DrawShape(const TOp& op, double pageHeight);
  // A drawing's fill and stroke from its graphic properties (`fill` and `stroke` where they
  // say nothing): colour, stroke colour, width and dashes of `op`; a gradient over a box is
  // drawn as bands added to `ops`.
  void Paint(const TProps& gp, std::string_view fill, std::string_view stroke, TOp& op,
             std::vector<TOp>& ops) const;
  // A rectangle, ellipse, line or custom shape of plain geometry at (x, y), `w` by `h`, with
  // its text; false for a shape drawn otherwise (it is reported).
  bool ShapeAt(const TKXNode* shape, TScope scope, TFlow& flow, double x, double y, double w,
               double h);
  void MovePage(std::vector<TOp>& ops, size_t from, int32_t page, double dy);

  const TStyledTemplate& tmpl_;
  const TStyleSheet& sheet_;
  TPdfDocument& doc_;
  const TStyledSettings& settings_;
  TStyledResult result_;
  // The kinds of shape a letter holds and does not draw, each reported once.
  std::set<std::string, std::less<>> shapesReported_;
  void ReportShape(const TKXNode* shape);
  std::deque<TPageOut> pages_;
  std::vector<const TKXNode*> frames_;  // anchored frames of the paragraph being read
  double paraTop_ = 0;
  int32_t paraPage_ = 0;
  std::map<const TPdfFont*, int> unused_;
  std::map<const TFace*, TPdfFont*> pdfFonts_;
  const TMasterPage* master_ = nullptr;
  std::vector<std::unique_ptr<TTextStyle>> styles_;
  std::vector<TListState> lists_;
  std::map<std::string, std::vector<int>, std::less<>> counters_;
  std::map<std::string, std::string, std::less<>> userFields_;
  std::map<std::string, std::string, std::less<>> meta_;
  std::string lastParaStyle_;
  double pendingAfter_ = 0;
  bool headerPass_ = false;
  int inCell_ = 0;
  int depth_ = 0;  // nesting of the walk
  // The paragraph before, for joining boxes: its style and the inset below its text.
  bool lastBoxed_ = false;
  TParaStyle lastBox_;
  double lastInsetBottom_ = 0;  // depth of table cells being laid out
  int32_t headerPage_ = 0;
};

}  // namespace quillet::styled
