// The styles of a template as the styled layout reads them: common, default and automatic
// styles of both trees with their inheritance resolved, font faces, page layouts, master
// pages and list styles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objects/pdfwrite.h"
#include "template/kxnode_private.h"

namespace quillet::styled {

// Property values by their qualified name ("fo:font-size"), as written.
using TProps = std::map<std::string, std::string, std::less<>>;

// A length of the office format in points (negative allowed); `fallback` when unreadable.
double Length(std::string_view s, double fallback = 0);
// "#rrggbb" as a PDF colour; -1 for "transparent" or anything unreadable.
TPdfColor Colour(std::string_view s);
// The attribute prefix:local of an element (prefix and local name in lower case).
std::string_view Attr(const TKXNode* node, std::string_view prefix, std::string_view local);
bool Is(const TKXNode* node, std::string_view prefix, std::string_view local);

enum class TAlign : uint8_t { start, end, center, justify };
enum class TLineKind : uint8_t { normal, percent, fixed, atLeast, leading };
enum class TTabKind : uint8_t { left, right, center, decimal };

struct TTabStop {
  double position = 0;  // from the paragraph's left margin
  TTabKind kind = TTabKind::left;
  char16_t decimal = u'.';
  char16_t leader = 0;
};

struct TBorder {
  double width = 0;  // 0: none
  TPdfColor colour = 0;
  bool doubled = false;
  uint8_t dash = 0;  // 1 dotted, 2 dashed
  // A double border's lines and the gap between them, from the outside in (0: thirds).
  double outer = 0, gap = 0, inner = 0;
};

// What text looks like.
struct TTextStyle {
  std::string family = "Liberation Serif";
  double size = 12;
  bool bold = false;
  bool italic = false;
  TPdfColor colour = 0;
  TPdfColor background = -1;
  bool underline = false;
  bool strike = false;
  double rise = 0;        // of the size, +superscript -subscript
  double scale = 1;       // of the size, for super- and subscripts
  uint8_t transform = 0;  // 1 upper case, 2 lower case
  bool hidden = false;
  bool invisible = false;  // takes its room on the line, draws nothing
};

// What a paragraph looks like.
struct TParaStyle {
  TTextStyle text;
  double marginLeft = 0, marginRight = 0, indent = 0, before = 0, after = 0;
  bool autoIndent = false;
  TAlign align = TAlign::start;
  TAlign lastLine = TAlign::start;
  bool rtl = false;
  TLineKind lineKind = TLineKind::normal;
  double lineValue = 0;
  std::vector<TTabStop> tabs;
  double tabDistance = 35.45;  // 1.25 cm
  bool breakBefore = false, breakAfter = false;
  bool columnBefore = false, columnAfter = false;  // a column break (a page one in one column)
  bool keepWithNext = false;
  int widows = 2, orphans = 2;
  TBorder borders[4];  // top, bottom, left, right
  double padding[4] = {};
  TPdfColor background = -1;
  std::string masterPage;  // a page of this master begins with the paragraph
  std::string listStyle;
  bool contextualSpacing = false;
  std::string name;
};

// One column of a page or section: its share of the width and the room kept free on its
// sides (half the gap to its neighbours).
struct TColumn {
  double share = 1, startIndent = 0, endIndent = 0;
};

// The columns of a page layout's or section's properties element; none for one column.
std::vector<TColumn> ReadColumns(const TKXNode* properties);

// A background picture: its name in the package, where it stands in its area ("top
// left", "center center", ...) and whether it is tiled ("repeat"), once ("no-repeat") or
// stretched ("stretch").
struct TBackdrop {
  std::string picture, position, repeat;
};

struct THeaderFooter {
  TBackdrop backdrop;
  bool present = false;
  double minHeight = 0, height = 0, spacing = 0, marginLeft = 0, marginRight = 0;
};

struct TPageLayout {
  double width = 595.3, height = 841.9;
  double top = 56.7, bottom = 56.7, left = 56.7, right = 56.7;
  TPdfColor background = -1;
  TBackdrop backdrop;  // drawn within the margins
  // The border at the margins (top, bottom, left, right); the margins above already hold
  // its widths and the padding inside it, so that all text stands within.
  TBorder borders[4];
  double borderAt[4] = {};  // the outer edge of each side's border, as a margin
  THeaderFooter header, footer;
  std::vector<TColumn> columns;
};

struct TMasterPage {
  std::string name;
  TPageLayout layout;
  std::string next;
  // The header and footer elements: all pages, left pages, the first page (none: none).
  const TKXNode* header = nullptr;
  const TKXNode* headerLeft = nullptr;
  const TKXNode* headerFirst = nullptr;
  const TKXNode* footer = nullptr;
  const TKXNode* footerLeft = nullptr;
  const TKXNode* footerFirst = nullptr;
};

struct TListLevel {
  bool bullet = true;
  bool image = false;
  std::u16string bulletChar = u"\u2022";
  std::string format = "1";  // 1 a A i I, or empty: no number
  std::u16string prefix, suffix;
  int start = 1;
  int display = 1;
  double marginLeft = 0, indent = 0, tabAt = 0;
  bool labelAlignment = true;
  double spaceBefore = 0, minLabelWidth = 0, minLabelDistance = 0;
  char follow = 't';  // 't' tab, 's' space, 'n' nothing
  TProps text;        // the label's own text properties
};

struct TListStyle {
  std::vector<TListLevel> levels;  // 10 levels
};

// Which tree a style name is looked up in: automatic styles of content.xml, or those of
// styles.xml (for headers and footers); common styles serve both.
enum class TScope : uint8_t { content, styles };

class TStyleSheet {
 public:
  // Reads the styles of a content tree and a styles tree (none when flat).
  TStyleSheet(const TKXNode* content, const TKXNode* styles);

  // A paragraph style resolved (the family's default, its parents, its own); the default
  // paragraph style for an unknown name.
  const TParaStyle& Paragraph(TScope scope, std::string_view name) const;
  // `base` with the text properties of a text style (and its parents) over it.
  TTextStyle Text(TScope scope, std::string_view name, const TTextStyle& base) const;
  // Text properties over a text style.
  void ApplyText(const TProps& props, TTextStyle& text) const;
  // A style's properties of one kind ("table-cell-properties", ...), its parents' below.
  TProps Props(TScope scope, std::string_view name, std::string_view kind) const;
  // The default style's properties of one kind: `family` + ":" + `kind` ("graphic:
  // graphic-properties"); none when the document has no such default.
  const TProps* Defaults(std::string_view familyKind) const {
    const auto it = defaults_.find(familyKind);
    return it == defaults_.end() ? nullptr : &it->second;
  }
  // A style's own attribute (style:list-style-name, ...) along its parents.
  std::string_view StyleAttr(TScope scope, std::string_view name, std::string_view attr) const;

  const TMasterPage* Master(std::string_view name) const;
  const TMasterPage& FirstMaster() const;
  const TListStyle* List(std::string_view name) const;
  const TListStyle* Outline() const { return outline_.levels.empty() ? nullptr : &outline_; }
  // The columns of a section style; none for one column.
  std::vector<TColumn> SectionColumns(TScope scope, std::string_view name) const;
  // A number:date-style or number:time-style by name, or none.
  const TKXNode* DataStyle(std::string_view name) const;
  // The family behind a font face declaration's name (the name itself when undeclared).
  std::string FontFamily(std::string_view face) const;

 private:
  struct TDef {
    std::string family, parent;
    const TKXNode* node = nullptr;
    std::map<std::string, TProps, std::less<>> props;  // by properties element
  };
  using TDefs = std::map<std::string, TDef, std::less<>>;

  void ReadTree(const TKXNode* root, TScope scope);
  void ReadStyles(const TKXNode* parent, TDefs& into, bool common);
  void ReadPageLayouts(const TKXNode* parent);
  void ReadMasters(const TKXNode* parent);
  void ReadListStyle(const TKXNode* node, TListStyle& list) const;
  const TDef* Find(TScope scope, std::string_view name) const;
  // The chain of a style, itself first.
  std::vector<const TDef*> Chain(TScope scope, std::string_view name) const;
  TParaStyle Resolve(TScope scope, std::string_view name) const;
  void ApplyParagraph(const TProps& props, TParaStyle& para) const;

  std::map<std::string, std::string, std::less<>> faces_;
  TDefs common_, autoContent_, autoStyles_;
  std::map<std::string, TProps, std::less<>> defaults_;  // family + ":" + kind
  std::map<std::string, TPageLayout, std::less<>> layouts_;
  std::vector<TMasterPage> masters_;
  std::map<std::string, TListStyle, std::less<>> lists_;
  TListStyle outline_;
  TParaStyle defaultPara_;
  // Resolved paragraph styles: the automatic ones of each tree, then the common ones.
  std::map<std::string, TParaStyle, std::less<>> resolved_[2];
  std::vector<const TKXNode*> listNodes_;
  std::map<std::string, const TKXNode*, std::less<>> dataStyles_;
};

}  // namespace quillet::styled
