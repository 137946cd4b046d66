// Walking the template's tree and small drawing helpers shared by the styled layout's files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "template/kxnode_private.h"
#include "template/styled/styledlayout_private.h"
#include "template/styled/styledstyles_private.h"

namespace quillet::styled {

template <class F>
inline void ForChildren(const TKXNode* node, F&& f) {
  if (!node) return;
  for (size_t i = 0; i < node->subnodes.Count(); ++i) f(node->subnodes.Object(i));
}

inline const TKXNode* Child(const TKXNode* node, std::string_view prefix, std::string_view local) {
  if (!node) return nullptr;
  for (size_t i = 0; i < node->subnodes.Count(); ++i)
    if (const TKXNode* c = node->subnodes.Object(i); Is(c, prefix, local)) return c;
  return nullptr;
}

// The first element below `node` (itself included) of that name, depth first.
inline const TKXNode* Find(const TKXNode* node, std::string_view prefix, std::string_view local,
                           int depth = 0) {
  if (!node || depth > 8) return nullptr;
  if (Is(node, prefix, local)) return node;
  for (size_t i = 0; i < node->subnodes.Count(); ++i)
    if (const TKXNode* f = Find(node->subnodes.Object(i), prefix, local, depth + 1)) return f;
  return nullptr;
}

// The text under a node in document order (walked without recursion: trees may be deep).
inline std::string TextOf(const TKXNode* node) {
  std::string out;
  std::vector<const TKXNode*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    const TKXNode* n = pending.back();
    pending.pop_back();
    if (n->IsText()) {
      std::string s = n->data.str();
      DecodeXMLReferences(s);
      out += s;
      continue;
    }
    for (size_t i = n->subnodes.Count(); i-- > 0;) pending.push_back(n->subnodes.Object(i));
  }
  return out;
}

// Counts the nesting of the walk for as long as it lives; a template nested deeper than
// any letter is refused before the stack runs out.
class TDepth {
 public:
  explicit TDepth(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth)
      throw Exception(Format("Error: elements nested deeper than %d levels", kMaxDepth));
  }
  ~TDepth() { --depth_; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  static constexpr int kMaxDepth = 200;
  int& depth_;
};

// An op of that kind over the box at (x, y), `w` by `h`, on `page`.
inline TOp BoxOp(TOp::Kind kind, int32_t page, double x, double y, double w, double h) {
  TOp op;
  op.kind = kind;
  op.page = page;
  op.x = x;
  op.y = y;
  op.w = w;
  op.h = h;
  return op;
}

inline void AddRect(std::vector<TOp>& ops, int32_t page, double x, double y, double w, double h,
                    TPdfColor colour) {
  TOp op = BoxOp(TOp::Kind::rect, page, x, y, w, h);
  op.colour = colour;
  ops.push_back(std::move(op));
}

// A cell's or a text box's padding, borders, background and vertical alignment.
struct TCellBox {
  double padding[4] = {};  // top, bottom, left, right
  TBorder borders[4];
  TPdfColor background = -1;
  std::string picture;  // a background picture, drawn at the top left once
  char valign = 't';
};

// One side of a box's border as rules: a line, two for a double border, dotted or dashed.
// `side` is 0 top, 1 bottom, 2 left, 3 right; the rules lie inside the box's edge.
void AddBorder(std::vector<TOp>& ops, int32_t page, double x, double y, double w, double h,
               const TBorder& border, int side);

TCellBox ReadCell(const TProps& p);

// The shapes of plain geometry the layout places: rectangles, ellipses, circles, lines and
// custom shapes.
inline bool IsShape(const TKXNode* node) {
  return Is(node, "draw", "rect") || Is(node, "draw", "ellipse") || Is(node, "draw", "circle") ||
         Is(node, "draw", "line") || Is(node, "draw", "custom-shape");
}

// A picture's size in points at its own resolution (96 dots an inch where it names none,
// as the office suite takes it); false for a kind whose size is not read here.
bool NaturalSize(std::string_view bytes, double& w, double& h);

}  // namespace quillet::styled
