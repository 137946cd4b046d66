/*
 * Turns the style elements of a parsed OpenDocument template into values a layout can use
 * directly: lengths in points, packed colours, complete paragraph styles. The constructor first
 * walks the styles tree and then the content tree, gathering definitions, font faces, page layouts
 * and master pages; only after both does it resolve paragraph and list styles, because these refer
 * to definitions from either tree. Resolving starts from the default style and applies a style's
 * ancestors, farthest first, so the nearest setting wins. Definitions keep pointers to their
 * nodes, so both trees must outlive the sheet. The lookups used afterwards are const and change
 * nothing.
 */
#include <cmath>
#include <cstdlib>

#include "platform/base/codepage.h"
#include "template/styled/styledstyles_private.h"

namespace quillet::styled {

double Length(std::string_view s, double fallback) {
  size_t end = 0;
  while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.' ||
                            s[end] == '-' || s[end] == '+'))
    ++end;
  // No number at the start, as with an absent attribute or a word like "auto": the caller's
  // fallback stands, so a missing property leaves a default or inherited value alone.
  if (end == 0) return fallback;
  const std::string number(s.substr(0, end));
  char* stop = nullptr;
  const double v = std::strtod(number.c_str(), &stop);
  // The scan above accepts signs and dots in any place, so a run like "1-2" gets this far; strtod
  // stops early on it and the whole value is refused.
  if (stop != number.c_str() + number.size() || !std::isfinite(v)) return fallback;
  const std::string_view unit = s.substr(end);
  double points = v;
  if (unit == "in")
    points = v * 72;
  else if (unit == "cm")
    points = v / 2.54 * 72;
  else if (unit == "mm")
    points = v / 25.4 * 72;
  else if (unit == "pc")
    points = v * 12;
  else if (unit == "px")
    points = v * 0.75;
  else if (unit == "twip")
    points = v / 20;
  // Beyond any page: not a length a letter can use.
  if (!(std::fabs(points) <= 14400)) return fallback;
  return points;
}

// Reads "#rrggbb" and gives -1 for anything else, "transparent" included; callers take a negative
// colour as none. "#FF8000" is read as 0xFF8000 and returned as 0x0080FF, with red and blue
// swapped.
TPdfColor Colour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return -1;
  uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return -1;
    // Each hex digit pushes the earlier ones up by four bits, so six digits fill the low 24 bits
    // and the result cannot be negative.
    v = v << 4 | d;
  }
  // The document's colours are stored with red in the lowest byte.
  return static_cast<TPdfColor>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
}

// An attribute keeps its prefix in `name` and its local name in `nametype`. A null node, an absent
// attribute and an empty one all give an empty view, so lookups can be chained on the result of
// Child without a test. The view points into the attribute's data and lasts no longer than the
// tree.
std::string_view Attr(const TKXNode* node, std::string_view prefix, std::string_view local) {
  if (!node) return {};
  for (const auto& entry : node->attributes) {
    const TKXAttrib* a = entry.object;
    if (a->nametype == local && a->name == prefix) return a->data.view();
  }
  return {};
}

// A node keeps its prefix in `nodetype` and its local name in `nodesubtype`; a null node matches
// nothing.
bool Is(const TKXNode* node, std::string_view prefix, std::string_view local) {
  return node && node->nodesubtype == local && node->nodetype == prefix;
}

namespace {

// Children of an element, elements only.
template <class F>
void ForChildren(const TKXNode* node, F&& f) {
  if (!node) return;
  for (size_t i = 0; i < node->subnodes.Count(); ++i) {
    const TKXNode* child = node->subnodes.Object(i);
    if (!child->IsText()) f(child);
  }
}

// The first direct child of that name, or null; deeper descendants are not searched.
const TKXNode* Child(const TKXNode* node, std::string_view prefix, std::string_view local) {
  const TKXNode* found = nullptr;
  ForChildren(node, [&](const TKXNode* c) {
    if (!found && Is(c, prefix, local)) found = c;
  });
  return found;
}

// Adds the attributes to `props` under "prefix:local" keys, such as "fo:margin-left". Keys already
// there are overwritten and the others stay.
void ReadProps(const TKXNode* node, TProps& props) {
  for (const auto& entry : node->attributes) {
    const TKXAttrib* a = entry.object;
    std::string key = a->name.str();
    key += ':';
    key += a->nametype.view();
    props[key] = a->data.str();
  }
  // A background picture is an element of its own: kept as the name of the picture.
  if (const TKXNode* image = Child(node, "style", "background-image"))
    if (const std::string_view href = Attr(image, "xlink", "href"); !href.empty()) {
      // These three keys are made up here from a child element, so that a picture travels with the
      // plain attributes through inheritance. The page layout reader fetches them again by the
      // same names.
      props["style:background-image"] = std::string(href);
      props["background-image:position"] = std::string(Attr(image, "style", "position"));
      props["background-image:repeat"] = std::string(Attr(image, "style", "repeat"));
    }
}

// Gives an empty view for an absent key, which Length turns into its fallback and Colour into -1.
// The view points into `p`, which must outlive it.
std::string_view Get(const TProps& p, std::string_view key) {
  const auto it = p.find(key);
  return it == p.end() ? std::string_view() : std::string_view(it->second);
}

// Takes the first family of a font list without its quotes: "'Liberation Sans', Arial" gives
// Liberation Sans.
std::string Unquote(std::string_view s) {
  std::string out(s);
  // References are decoded before anything is cut, because the quotes around a family may
  // themselves be written as &apos; or &quot; and would otherwise not be seen by the trimming
  // below.
  DecodeXMLReferences(out);
  if (const size_t comma = out.find(','); comma != std::string::npos) out.resize(comma);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\'' || out.back() == '"'))
    out.pop_back();
  size_t a = 0;
  while (a < out.size() && (out[a] == ' ' || out[a] == '\'' || out[a] == '"')) ++a;
  return out.substr(a);
}

// Weights are either words or numbers: 600 and up count as bold, while "normal" reads as 0 and so
// does not.
bool IsBold(std::string_view w) {
  if (w == "bold") return true;
  const double v = std::atof(std::string(w).c_str());
  return v >= 600;
}

// Takes the words of a border in any order: "0.5pt solid #000000" sets the width to 0.5 and the
// colour to 0. "solid" matches no branch and changes nothing.
TBorder ReadBorder(std::string_view s) {
  TBorder b;
  if (s.empty() || s == "none" || s == "hidden") return b;
  size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && s[p] == ' ') ++p;
    size_t q = s.find(' ', p);
    if (q == std::string_view::npos) q = s.size();
    const std::string_view word = s.substr(p, q - p);
    if (!word.empty() && word[0] == '#')
      b.colour = Colour(word);
    else if (word == "double")
      b.doubled = true;
    else if (word == "thin")
      b.width = 0.5;
    else if (word == "medium")
      b.width = 1;
    else if (word == "thick")
      b.width = 1.5;
    else if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.'))
      b.width = Length(word, 0);
    p = q;
  }
  // A border without a readable colour is drawn black; the -1 that means no colour elsewhere must
  // not reach a line.
  if (b.colour < 0) b.colour = 0;
  return b;
}

}  // namespace

// The order matters: both trees are read before anything is resolved, because a style may name a
// parent, a font face or a character style that stands later or in the other tree.
TStyleSheet::TStyleSheet(const TKXNode* content, const TKXNode* styles) {
  ReadTree(styles, TScope::styles);
  ReadTree(content, TScope::content);
  // The default paragraph style, and every named one resolved once.
  defaultPara_ = Resolve(TScope::content, {});
  for (const auto& [name, def] : common_)
    if (def.family == "paragraph") resolved_[0][name] = Resolve(TScope::content, name);
  for (const auto& [name, def] : autoContent_)
    if (def.family == "paragraph") resolved_[0][name] = Resolve(TScope::content, name);
  // The common styles are resolved a second time for the styles scope, since the scope decides
  // which automatic styles a name is looked up in first. Slot 0 serves the content, slot 1
  // headers, footers and whatever else lives in the styles tree.
  for (const auto& [name, def] : common_)
    if (def.family == "paragraph") resolved_[1][name] = Resolve(TScope::styles, name);
  for (const auto& [name, def] : autoStyles_)
    if (def.family == "paragraph") resolved_[1][name] = Resolve(TScope::styles, name);
  // List styles were only collected while reading. Their labels can refer to character styles
  // through Chain, which needs every definition in place.
  for (const TKXNode* node : listNodes_) {
    const std::string_view name = Attr(node, "style", "name");
    if (Is(node, "text", "outline-style"))
      ReadListStyle(node, outline_);
    else if (!name.empty() && !lists_.count(name))
      ReadListStyle(node, lists_[std::string(name)]);
  }
  // At least one master page must exist, since FirstMaster takes the front of the vector without a
  // test.
  if (masters_.empty()) masters_.push_back(TMasterPage{});
}

// Gathers what one tree declares; a null root adds nothing, so a template may lack either tree.
void TStyleSheet::ReadTree(const TKXNode* root, TScope scope) {
  if (!root) return;
  // The document element (or the root's single child holding it).
  // The document element, under the root and the node that holds the prolog.
  std::vector<const TKXNode*> tops;
  std::vector<const TKXNode*> level{root};
  // Looks at the root, its children and its grandchildren, and stops at the first level that holds
  // an element with the office prefix. Elements deeper inside the document are therefore not
  // mistaken for its top.
  for (int depth = 0; depth < 3 && tops.empty(); ++depth) {
    std::vector<const TKXNode*> next;
    for (const TKXNode* n : level) {
      if (n->nodetype == "office") tops.push_back(n);
      for (size_t i = 0; i < n->subnodes.Count(); ++i) next.push_back(n->subnodes.Object(i));
    }
    level.swap(next);
  }
  for (const TKXNode* top : tops) {
    // The parts are handled in document order. Master pages copy their page layout as they are
    // read, so the automatic styles that hold the layouts have to come before them.
    ForChildren(top, [&](const TKXNode* part) {
      if (Is(part, "office", "font-face-decls")) {
        ForChildren(part, [&](const TKXNode* face) {
          const std::string_view name = Attr(face, "style", "name");
          std::string family = Unquote(Attr(face, "svg", "font-family"));
          if (!name.empty() && !family.empty()) faces_[std::string(name)] = family;
        });
      } else if (Is(part, "office", "styles")) {
        ReadStyles(part, common_, true);
      } else if (Is(part, "office", "automatic-styles")) {
        // Automatic styles stay apart by tree, because content and styles number theirs
        // independently and the same name can mean different things in each.
        ReadStyles(part, scope == TScope::content ? autoContent_ : autoStyles_, false);
        ReadPageLayouts(part);
      } else if (Is(part, "office", "master-styles")) {
        ReadMasters(part);
      }
    });
  }
}

// Files each style under its name, with its properties grouped by the local name of the element
// they came from, such as "paragraph-properties" or "text-properties". Nothing is inherited yet;
// the parent is only noted by name.
void TStyleSheet::ReadStyles(const TKXNode* parent, TDefs& into, bool common) {
  ForChildren(parent, [&](const TKXNode* node) {
    if (Is(node, "style", "style")) {
      const std::string_view name = Attr(node, "style", "name");
      TDef& def = into[std::string(name)];
      def.family = Attr(node, "style", "family");
      def.parent = Attr(node, "style", "parent-style-name");
      def.node = node;
      ForChildren(node, [&](const TKXNode* p) {
        if (p->nodetype == "style" || p->nodetype == "loext")
          ReadProps(p, def.props[p->nodesubtype.str()]);
      });
    } else if (Is(node, "style", "default-style") && common) {
      const std::string family(Attr(node, "style", "family"));
      ForChildren(node, [&](const TKXNode* p) {
        // The key joins family and kind, as in "paragraph:text-properties"; Resolve looks the
        // defaults up under exactly this form.
        ReadProps(p, defaults_[family + ":" + p->nodesubtype.str()]);
      });
    } else if (Is(node, "text", "list-style") || Is(node, "text", "outline-style")) {
      listNodes_.push_back(node);
    } else if (Is(node, "number", "date-style") || Is(node, "number", "time-style")) {
      dataStyles_.emplace(std::string(Attr(node, "style", "name")), node);
    }
  });
}

void TStyleSheet::ReadPageLayouts(const TKXNode* parent) {
  ForChildren(parent, [&](const TKXNode* node) {
    if (!Is(node, "style", "page-layout")) return;
    // Starts from the built-in layout, whose size and margins serve as fallbacks below, so a
    // layout that states only some of them is still complete.
    TPageLayout layout;
    TProps p;
    if (const TKXNode* props = Child(node, "style", "page-layout-properties")) ReadProps(props, p);
    layout.width = Length(Get(p, "fo:page-width"), layout.width);
    layout.height = Length(Get(p, "fo:page-height"), layout.height);
    // The margin of all sides first: a side of its own wins over it.
    if (const std::string_view m = Get(p, "fo:margin"); !m.empty())
      layout.top = layout.bottom = layout.left = layout.right = Length(m, 0);
    layout.top = Length(Get(p, "fo:margin-top"), layout.top);
    layout.bottom = Length(Get(p, "fo:margin-bottom"), layout.bottom);
    layout.left = Length(Get(p, "fo:margin-left"), layout.left);
    layout.right = Length(Get(p, "fo:margin-right"), layout.right);
    // A border at the margins, and the padding within it, move headers, body and footers in.
    {
      // The order top, bottom, left, right is shared by `kSides`, `margins`, `borders` and
      // `borderAt`; changing it in one place would mix up the sides.
      static constexpr std::string_view kSides[4] = {"-top", "-bottom", "-left", "-right"};
      double* margins[4] = {&layout.top, &layout.bottom, &layout.left, &layout.right};
      const std::string_view all = Get(p, "fo:border"), padding = Get(p, "fo:padding");
      for (int i = 0; i < 4; ++i) {
        const std::string_view side = Get(p, "fo:border" + std::string(kSides[i]));
        layout.borders[i] = ReadBorder(side.empty() ? all : side);
        const double width = layout.borders[i].width;
        // Remembers where the border line runs before the margin is moved past it. With a margin
        // of 50, a border of 1 and a padding of 5, the border stands at 50 and the text area
        // starts at 56.
        layout.borderAt[i] = *margins[i];
        // Padding counts only on a side with a border; without one the margin stays as declared.
        if (width <= 0) continue;
        const std::string_view pad = Get(p, "fo:padding" + std::string(kSides[i]));
        *margins[i] += width + Length(pad.empty() ? padding : pad, 0);
      }
    }
    layout.background = Colour(Get(p, "fo:background-color"));
    auto backdrop = [](const TProps& from, TBackdrop& to) {
      to.picture = Get(from, "style:background-image");
      to.position = Get(from, "background-image:position");
      to.repeat = Get(from, "background-image:repeat");
    };
    backdrop(p, layout.backdrop);
    // Reads the header's or the footer's properties; a layout that declares none keeps the
    // defaults of `hf`.
    auto part = [&](std::string_view kind, THeaderFooter& hf, bool header) {
      const TKXNode* style = Child(node, "style", kind);
      const TKXNode* props = style ? Child(style, "style", "header-footer-properties") : nullptr;
      if (!props) return;
      TProps q;
      ReadProps(props, q);
      hf.minHeight = Length(Get(q, "fo:min-height"), 0);
      hf.height = Length(Get(q, "svg:height"), 0);
      // The spacing is the gap on the side that faces the body: below a header, above a footer.
      hf.spacing = Length(Get(q, header ? "fo:margin-bottom" : "fo:margin-top"), 0);
      hf.marginLeft = Length(Get(q, "fo:margin-left"), 0);
      hf.marginRight = Length(Get(q, "fo:margin-right"), 0);
      backdrop(q, hf.backdrop);
    };
    part("header-style", layout.header, true);
    part("footer-style", layout.footer, false);
    layout.columns = ReadColumns(Child(node, "style", "page-layout-properties"));
    layouts_[std::string(Attr(node, "style", "name"))] = layout;
  });
}

void TStyleSheet::ReadMasters(const TKXNode* parent) {
  ForChildren(parent, [&](const TKXNode* node) {
    if (!Is(node, "style", "master-page")) return;
    TMasterPage master;
    master.name = Attr(node, "style", "name");
    master.next = Attr(node, "style", "next-style-name");
    // The layout is copied, not shared. A name that is not found leaves the default page layout in
    // place.
    if (const auto it = layouts_.find(Attr(node, "style", "page-layout-name"));
        it != layouts_.end())
      master.layout = it->second;
    auto shown = [](const TKXNode* n) { return n && Attr(n, "style", "display") != "false"; };
    ForChildren(node, [&](const TKXNode* c) {
      // A header or footer switched off with display="false" is passed over, so its pointer stays
      // null as if it had not been declared.
      if (!shown(c)) return;
      if (Is(c, "style", "header")) master.header = c;
      if (Is(c, "style", "header-left")) master.headerLeft = c;
      if (Is(c, "style", "header-first") || Is(c, "loext", "header-first")) master.headerFirst = c;
      if (Is(c, "style", "footer")) master.footer = c;
      if (Is(c, "style", "footer-left")) master.footerLeft = c;
      if (Is(c, "style", "footer-first") || Is(c, "loext", "footer-first")) master.footerFirst = c;
    });
    // Whether a header or footer is present belongs to the master page, not to the layout. Setting
    // it on the copy lets two masters use one layout while only one of them has a header.
    master.layout.header.present = master.header != nullptr;
    master.layout.footer.present = master.footer != nullptr;
    masters_.push_back(std::move(master));
  });
}

// Fills ten levels, first with defaults and then with what the style declares, so a list that
// defines only some levels can still be indexed at any of the ten.
void TStyleSheet::ReadListStyle(const TKXNode* node, TListStyle& list) const {
  list.levels.assign(10, TListLevel{});
  for (size_t i = 0; i < list.levels.size(); ++i) {
    // By default each level steps in by 18 points with its label hanging 18 to the left: level 3
    // has its text at 54 and its label at 36.
    list.levels[i].marginLeft = 18 * static_cast<double>(i + 1);
    list.levels[i].indent = -18;
    list.levels[i].tabAt = list.levels[i].marginLeft;
  }
  ForChildren(node, [&](const TKXNode* lvl) {
    const int n = std::atoi(std::string(Attr(lvl, "text", "level")).c_str());
    // Levels are numbered from 1 in the template and from 0 here; one that is missing, unreadable
    // or beyond ten is ignored.
    if (n < 1 || n > 10) return;
    TListLevel& level = list.levels[static_cast<size_t>(n - 1)];
    level.bullet = Is(lvl, "text", "list-level-style-bullet");
    level.image = Is(lvl, "text", "list-level-style-image");
    if (level.bullet) {
      std::string ch(Attr(lvl, "text", "bullet-char"));
      DecodeXMLReferences(ch);
      level.bulletChar = Utf8ToUtf16(ch);
    } else {
      level.format = Attr(lvl, "style", "num-format");
      level.prefix = Utf8ToUtf16(std::string(Attr(lvl, "style", "num-prefix")));
      level.suffix = Utf8ToUtf16(std::string(Attr(lvl, "style", "num-suffix")));
      if (const std::string_view s = Attr(lvl, "text", "start-value"); !s.empty())
        level.start = std::atoi(std::string(s).c_str());
      if (const std::string_view d = Attr(lvl, "text", "display-levels"); !d.empty())
        level.display = std::max(1, std::atoi(std::string(d).c_str()));
    }
    if (const std::string_view sn = Attr(lvl, "text", "style-name"); !sn.empty()) {
      // The label's character style.
      for (const TDef* def : Chain(TScope::content, sn))
        if (const auto it = def->props.find("text-properties"); it != def->props.end())
          for (const auto& [k, v] : it->second) level.text.emplace(k, v);
    }
    ForChildren(lvl, [&](const TKXNode* c) {
      if (Is(c, "style", "text-properties")) {
        TProps t;
        ReadProps(c, t);
        // Text properties written on the level itself overwrite those of its character style.
        for (const auto& [k, v] : t) level.text[k] = v;
      }
      if (!Is(c, "style", "list-level-properties")) return;
      // There are two ways to state a label's position. The newer gives margin and indent
      // outright; the older gives the space before the label and its least width, converted below
      // to the same two fields.
      level.labelAlignment =
          Attr(c, "text", "list-level-position-and-space-mode") == "label-alignment";
      if (level.labelAlignment) {
        // May be null when the element is absent; Attr then returns nothing and the margins fall
        // back to 0.
        const TKXNode* a = Child(c, "style", "list-level-label-alignment");
        level.marginLeft = Length(Attr(a, "fo", "margin-left"), 0);
        level.indent = Length(Attr(a, "fo", "text-indent"), 0);
        const std::string_view follow = Attr(a, "text", "label-followed-by");
        level.follow = follow == "space" ? 's' : follow == "nothing" ? 'n' : 't';
        level.tabAt = Length(Attr(a, "text", "list-tab-stop-position"), level.marginLeft);
      } else {
        level.spaceBefore = Length(Attr(c, "text", "space-before"), 0);
        level.minLabelWidth = Length(Attr(c, "text", "min-label-width"), 0);
        level.minLabelDistance = Length(Attr(c, "text", "min-label-distance"), 0);
        // With 18 points before a label at least 18 wide, the text stands at 36 and the first line
        // hangs back by 18, which puts the label at 18.
        level.marginLeft = level.spaceBefore + level.minLabelWidth;
        level.indent = -level.minLabelWidth;
      }
    });
  });
}

// Automatic styles of the scope come before common ones. Null means the name is unknown there.
const TStyleSheet::TDef* TStyleSheet::Find(TScope scope, std::string_view name) const {
  const TDefs& autos = scope == TScope::content ? autoContent_ : autoStyles_;
  if (const auto it = autos.find(name); it != autos.end()) return &it->second;
  if (const auto it = common_.find(name); it != common_.end()) return &it->second;
  return nullptr;
}

// Lists a style and its ancestors, nearest first; an unknown name gives an empty chain. Callers
// that apply settings walk it backwards, callers that want the first hit walk it forwards.
std::vector<const TStyleSheet::TDef*> TStyleSheet::Chain(TScope scope,
                                                         std::string_view name) const {
  std::vector<const TDef*> chain;
  const TDef* def = Find(scope, name);
  // The limit ends the walk when styles name each other as parents in a circle.
  while (def && chain.size() < 64) {
    chain.push_back(def);
    if (def->parent.empty()) break;
    // A parent is always a common style.
    const auto it = common_.find(def->parent);
    def = it == common_.end() ? nullptr : &it->second;
  }
  return chain;
}

// Changes only what `p` mentions and leaves the rest of `t` as inherited, so it has to be called
// from the farthest ancestor to the nearest.
void TStyleSheet::ApplyText(const TProps& p, TTextStyle& t) const {
  for (const auto& [key, value] : p) {
    const std::string_view v = value;
    // Properties come in key order, so "style:font-name" is applied after "fo:font-family" and
    // wins when a style has both.
    if (key == "style:font-name") {
      t.family = FontFamily(v);
    } else if (key == "fo:font-family") {
      t.family = Unquote(v);
    } else if (key == "fo:font-size") {
      // A percentage is taken of the size inherited so far: 80% on 12 points gives 9.6.
      if (!v.empty() && v.back() == '%')
        t.size = t.size * std::atof(value.c_str()) / 100;
      else
        t.size = Length(v, t.size);
    } else if (key == "fo:font-weight") {
      t.bold = IsBold(v);
    } else if (key == "fo:font-style") {
      t.italic = v == "italic" || v == "oblique";
    } else if (key == "fo:color") {
      // An unreadable colour keeps the inherited one. The background below is different: there
      // "transparent" must clear what was inherited, so -1 is stored.
      if (const TPdfColor c = Colour(v); c >= 0) t.colour = c;
    } else if (key == "fo:background-color") {
      t.background = Colour(v);
    } else if (key == "style:text-underline-style") {
      t.underline = v != "none";
    } else if (key == "style:text-line-through-style") {
      t.strike = v != "none";
    } else if (key == "style:text-position") {
      // "super 58%", "sub", "33% 58%"
      double rise = 0, scale = 0.58;
      // The first word is the rise and the second the size, both as fractions: "33% 58%" gives
      // 0.33 and 0.58. "super" alone keeps the scale of 0.58, while "0%" alone goes back to full
      // size.
      const size_t sp = v.find(' ');
      const std::string_view first = v.substr(0, sp);
      if (first == "super")
        rise = 0.33;
      else if (first == "sub")
        rise = -0.33;
      else
        rise = std::atof(std::string(first).c_str()) / 100;
      if (sp != std::string_view::npos)
        scale = std::atof(std::string(v.substr(sp + 1)).c_str()) / 100;
      else if (rise == 0)
        scale = 1;
      t.rise = rise;
      t.scale = scale > 0 ? scale : 1;
    } else if (key == "fo:text-transform") {
      t.transform = v == "uppercase" ? 1 : v == "lowercase" ? 2 : 0;
    } else if (key == "text:display") {
      t.hidden = v == "none";
    }
  }
}

void TStyleSheet::ApplyParagraph(const TProps& p, TParaStyle& s) const {
  auto align = [](std::string_view v, bool rtl) {
    if (v == "center") return TAlign::center;
    if (v == "justify") return TAlign::justify;
    if (v == "end") return TAlign::end;
    if (v == "right") return rtl ? TAlign::start : TAlign::end;
    return TAlign::start;
  };
  // Read ahead of the loop because "right" is resolved by the writing direction, and this key
  // sorts after "fo:text-align".
  if (const std::string_view wm = Get(p, "style:writing-mode"); !wm.empty())
    s.rtl = wm.starts_with("rl");
  for (const auto& [key, value] : p) {
    const std::string_view v = value;
    if (key == "fo:margin-left" || key == "fo:margin-right" || key == "fo:margin-top" ||
        key == "fo:margin-bottom" || key == "fo:text-indent") {
      // One field serves as both the inherited value and the result: 50% on an inherited margin of
      // 20 gives 10, and an unreadable length leaves it at 20.
      double* field = key == "fo:margin-left"     ? &s.marginLeft
                      : key == "fo:margin-right"  ? &s.marginRight
                      : key == "fo:margin-top"    ? &s.before
                      : key == "fo:margin-bottom" ? &s.after
                                                  : &s.indent;
      // A percentage is of the parent's value.
      if (!v.empty() && v.back() == '%')
        *field = *field * std::atof(value.c_str()) / 100;
      else
        *field = Length(v, *field);
    } else if (key == "fo:margin") {
      // Read before the sides (the keys are in order), so that a side of its own wins; a
      // percentage is of the parent's values.
      for (double* side : {&s.marginLeft, &s.marginRight, &s.before, &s.after})
        *side =
            !v.empty() && v.back() == '%' ? *side * std::atof(value.c_str()) / 100 : Length(v, 0);
    } else if (key == "fo:text-align") {
      s.align = align(v, s.rtl);
    } else if (key == "fo:text-align-last") {
      s.lastLine = align(v, s.rtl);
    } else if (key == "fo:line-height") {
      // Line height, least height and leading share `lineKind` and `lineValue`, so only one holds
      // at a time; if a style states several, the last in key order counts. "150%" is kept as 1.5.
      if (v == "normal") {
        s.lineKind = TLineKind::normal;
      } else if (!v.empty() && v.back() == '%') {
        s.lineKind = TLineKind::percent;
        s.lineValue = std::atof(value.c_str()) / 100;
      } else {
        s.lineKind = TLineKind::fixed;
        s.lineValue = Length(v, 0);
      }
    } else if (key == "style:line-height-at-least") {
      s.lineKind = TLineKind::atLeast;
      s.lineValue = Length(v, 0);
    } else if (key == "style:line-spacing") {
      s.lineKind = TLineKind::leading;
      s.lineValue = Length(v, 0);
    } else if (key == "style:tab-stop-distance") {
      s.tabDistance = Length(v, s.tabDistance);
    } else if (key == "fo:break-before") {
      // Both flags are set together, so a nearer style that says "auto" also cancels a page or
      // column break it inherited.
      s.breakBefore = v == "page";
      s.columnBefore = v == "column";
    } else if (key == "fo:break-after") {
      s.breakAfter = v == "page";
      s.columnAfter = v == "column";
    } else if (key == "fo:keep-with-next") {
      s.keepWithNext = v == "always";
    } else if (key == "fo:widows") {
      s.widows = std::atoi(value.c_str());
    } else if (key == "fo:orphans") {
      s.orphans = std::atoi(value.c_str());
    } else if (key == "fo:background-color") {
      s.background = Colour(v);
    } else if (key == "style:contextual-spacing" || key == "fo:contextual-spacing") {
      s.contextualSpacing = v == "true";
    } else if (key == "style:auto-text-indent") {
      s.autoIndent = v == "true";
    } else if (key.starts_with("fo:border") || key.starts_with("fo:padding")) {
      static constexpr std::string_view kSides[4] = {"-top", "-bottom", "-left", "-right"};
      const bool border = key.starts_with("fo:border");
      // What follows the prefix is empty for all sides or names one, like "-left"; any other
      // ending matches no side and is ignored. The short form sorts first, so a side of its own
      // overrides it.
      const std::string_view rest = std::string_view(key).substr(border ? 9 : 10);
      for (int i = 0; i < 4; ++i) {
        if (!rest.empty() && rest != kSides[i]) continue;
        if (border)
          s.borders[i] = ReadBorder(v);
        else
          s.padding[i] = Length(v, 0);
      }
    }
  }
}

// Builds a complete paragraph style: the defaults of the paragraph family, then each style of the
// chain from the farthest ancestor down to `name`. An unknown name yields just the defaults.
TParaStyle TStyleSheet::Resolve(TScope scope, std::string_view name) const {
  TParaStyle s;
  if (const auto it = defaults_.find("paragraph:paragraph-properties"); it != defaults_.end())
    ApplyParagraph(it->second, s);
  if (const auto it = defaults_.find("paragraph:text-properties"); it != defaults_.end())
    ApplyText(it->second, s.text);
  // Without any declared, paragraphs still have the default stops of the default style.
  const std::vector<const TDef*> chain = Chain(scope, name);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TDef& def = **it;
    if (const auto p = def.props.find("paragraph-properties"); p != def.props.end()) {
      ApplyParagraph(p->second, s);
    }
    if (const auto t = def.props.find("text-properties"); t != def.props.end())
      ApplyText(t->second, s.text);
    if (const std::string_view l = Attr(def.node, "style", "list-style-name"); !l.empty())
      s.listStyle = l;
    // The tab stops are the nearest style's own.
    if (const TKXNode* pp = Child(def.node, "style", "paragraph-properties"))
      if (const TKXNode* stops = Child(pp, "style", "tab-stops")) {
        // Tab stops are child elements that ReadProps does not keep, so they are read from the
        // node. A style that declares stops replaces the inherited set rather than adding to it.
        s.tabs.clear();
        ForChildren(stops, [&](const TKXNode* stop) {
          TTabStop t;
          t.position = Length(Attr(stop, "style", "position"), 0);
          const std::string_view type = Attr(stop, "style", "type");
          t.kind = type == "right"    ? TTabKind::right
                   : type == "center" ? TTabKind::center
                   : type == "char"   ? TTabKind::decimal
                                      : TTabKind::left;
          if (const std::u16string ch = Utf8ToUtf16(Attr(stop, "style", "char")); !ch.empty())
            t.decimal = ch[0];
          if (const std::string_view lt = Attr(stop, "style", "leader-text"); !lt.empty())
            t.leader = static_cast<char16_t>(static_cast<unsigned char>(lt[0]));
          else if (Attr(stop, "style", "leader-style") == "dotted")
            t.leader = u'.';
          s.tabs.push_back(t);
        });
      }
  }
  // The master page is the style's own, not inherited.
  if (!chain.empty()) s.masterPage = Attr(chain.front()->node, "style", "master-page-name");
  s.name = name;
  return s;
}

// Returns a style resolved by the constructor, or the default paragraph style for an unknown name.
// The reference lives as long as the sheet.
const TParaStyle& TStyleSheet::Paragraph(TScope scope, std::string_view name) const {
  const auto& resolved = resolved_[scope == TScope::content ? 0 : 1];
  if (const auto it = resolved.find(name); it != resolved.end()) return it->second;
  return defaultPara_;
}

// Applies the named style and its ancestors over a copy of `base`, so whatever they do not mention
// comes from the surrounding text. An unknown name returns `base` as it was.
TTextStyle TStyleSheet::Text(TScope scope, std::string_view name, const TTextStyle& base) const {
  TTextStyle t = base;
  const std::vector<const TDef*> chain = Chain(scope, name);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (const auto p = (*it)->props.find("text-properties"); p != (*it)->props.end())
      ApplyText(p->second, t);
  return t;
}

// Merges the raw strings of one kind of properties, the nearest style winning. Percentages are not
// worked out here: a nearer "50%" simply replaces the parent's value.
TProps TStyleSheet::Props(TScope scope, std::string_view name, std::string_view kind) const {
  TProps out;
  const std::vector<const TDef*> chain = Chain(scope, name);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (const auto p = (*it)->props.find(kind); p != (*it)->props.end())
      for (const auto& [k, v] : p->second) out[k] = v;
  return out;
}

// The nearest non-empty value of a style: attribute, found on the style itself or on an ancestor.
std::string_view TStyleSheet::StyleAttr(TScope scope, std::string_view name,
                                        std::string_view attr) const {
  for (const TDef* def : Chain(scope, name))
    if (const std::string_view v = Attr(def->node, "style", attr); !v.empty()) return v;
  return {};
}

// An empty result stands for a single column, whether none are declared, the count is below 2 or
// it is above 64.
std::vector<TColumn> ReadColumns(const TKXNode* properties) {
  const TKXNode* node = properties ? Child(properties, "style", "columns") : nullptr;
  const int count = node ? std::atoi(std::string(Attr(node, "fo", "column-count")).c_str()) : 0;
  if (count < 2 || count > 64) return {};
  std::vector<TColumn> out;
  ForChildren(node, [&](const TKXNode* c) {
    if (!Is(c, "style", "column")) return;
    TColumn col;
    // "4342*": a share of the width.
    col.share = std::max(0.0, std::atof(std::string(Attr(c, "style", "rel-width")).c_str()));
    col.startIndent = Length(Attr(c, "fo", "start-indent"), 0);
    col.endIndent = Length(Attr(c, "fo", "end-indent"), 0);
    out.push_back(col);
  });
  double total = 0;
  for (const TColumn& col : out) total += col.share;
  // The listed columns are used only if their number matches the count and their shares add up to
  // something to divide by; otherwise they are dropped for equal ones.
  if (static_cast<int>(out.size()) != count || total <= 0) {
    // Equal columns with the gap between them.
    const double gap = Length(Attr(node, "fo", "column-gap"), 0);
    out.assign(static_cast<size_t>(count), TColumn{});
    for (size_t k = 0; k < out.size(); ++k) {
      // Each inner edge takes half the gap and the outer edges none: three columns with a gap of
      // 12 get indents of 0 and 6, 6 and 6, 6 and 0.
      out[k].startIndent = k ? gap / 2 : 0;
      out[k].endIndent = k + 1 < out.size() ? gap / 2 : 0;
    }
  }
  return out;
}

// Reads the section's own definition only; columns are not inherited from a parent style.
std::vector<TColumn> TStyleSheet::SectionColumns(TScope scope, std::string_view name) const {
  const TDef* def = Find(scope, name);
  return def ? ReadColumns(Child(def->node, "style", "section-properties"))
             : std::vector<TColumn>{};
}

// Null for an unknown name. The pointer stays valid because master pages are added only while the
// sheet is being built.
const TMasterPage* TStyleSheet::Master(std::string_view name) const {
  for (const TMasterPage& m : masters_)
    if (m.name == name) return &m;
  return nullptr;
}

// The master page named Standard if there is one, else the first declared or the default that the
// constructor put in.
const TMasterPage& TStyleSheet::FirstMaster() const {
  if (const TMasterPage* standard = Master("Standard")) return *standard;
  return masters_.front();
}

const TListStyle* TStyleSheet::List(std::string_view name) const {
  const auto it = lists_.find(name);
  return it == lists_.end() ? nullptr : &it->second;
}

const TKXNode* TStyleSheet::DataStyle(std::string_view name) const {
  const auto it = dataStyles_.find(name);
  return it == dataStyles_.end() ? nullptr : it->second;
}

// A face that was not declared is taken as a family name itself.
std::string TStyleSheet::FontFamily(std::string_view face) const {
  const auto it = faces_.find(face);
  return it == faces_.end() ? std::string(face) : it->second;
}

}  // namespace quillet::styled
