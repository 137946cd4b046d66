#include "template/data/expand.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "template/data/formats.h"
#include "template/kxnode_private.h"

namespace quillet {

struct TDataTemplate::TKeyNode {
  std::string label;
  bool rows = false;  // its fields repeat table rows
  std::vector<std::unique_ptr<TKeyNode>> children;

  TKeyNode* Child(const std::string& name) {
    for (auto& c : children)
      if (SameTextAscii(c->label, name)) return c.get();
    children.push_back(std::make_unique<TKeyNode>());
    children.back()->label = name;
    return children.back().get();
  }
};

namespace {

constexpr std::string_view kMarker = "%%";

bool Is(const TKXNode& n, std::string_view type, std::string_view sub) {
  return !n.IsText() && SameTextAscii(n.nodetype, type) && SameTextAscii(n.nodesubtype, sub);
}
bool IsParagraph(const TKXNode& n) { return Is(n, "text", "p") || Is(n, "text", "h"); }
bool IsRow(const TKXNode& n) { return Is(n, "table", "table-row"); }
bool IsFrame(const TKXNode& n) { return Is(n, "draw", "frame"); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string AttributeValue(const TKXNode& n, std::string_view name, std::string_view type) {
  for (const auto& entry : n.attributes)
    if (SameTextAscii(entry.object->name, name) && SameTextAscii(entry.object->nametype, type))
      return entry.object->data.str();
  return std::string();
}

// A run of text of a paragraph and where it begins in the paragraph's joined text.
struct TPiece {
  const TKXNode* node;
  size_t begin;
};

// One %%...%% of a paragraph: a placeholder (kind 0) or a marker ('#', '/', '?', '^').
struct TToken {
  size_t begin = 0, end = 0;  // in the joined text, the markers included
  char kind = 0;
  std::string key;      // without the kind and the formats
  std::string formats;  // after the first bar
};

// Spans inside spans deeper than this are text the language does not read (and the
// walks, which recurse, do not enter).
constexpr int kMaxSpanDepth = 100;

struct TParagraph {
  std::vector<TPiece> pieces;
  std::string joined;
  std::vector<TToken> tokens;

  // The runs of text of `n` in order, leaving out nested paragraphs and frames, which
  // are read on their own.
  void Collect(const TKXNode& n, int depth = 0) {
    if (depth >= kMaxSpanDepth) return;
    for (const auto& entry : n.subnodes) {
      const TKXNode& c = *entry.object;
      if (c.IsText()) {
        pieces.push_back(TPiece{&c, joined.size()});
        joined += c.data.view();
      } else if (!IsParagraph(c) && !IsFrame(c)) {
        Collect(c, depth + 1);
      }
    }
  }

  explicit TParagraph(const TKXNode& p) {
    Collect(p);
    for (size_t from = 0;;) {
      const size_t a = joined.find(kMarker, from);
      if (a == std::string::npos) break;
      const size_t b = joined.find(kMarker, a + kMarker.size());
      if (b == std::string::npos) break;
      TToken t;
      t.begin = a;
      t.end = b + kMarker.size();
      std::string_view inner = Trim(std::string_view(joined).substr(a + 2, b - a - 2));
      if (!inner.empty() &&
          std::string_view("#/?^").find(inner.front()) != std::string_view::npos) {
        t.kind = inner.front();
        t.key = std::string(Trim(inner.substr(1)));
      } else {
        const size_t bar = inner.find('|');
        t.key = std::string(Trim(inner.substr(0, bar)));
        if (bar != std::string_view::npos) t.formats = std::string(Trim(inner.substr(bar + 1)));
      }
      tokens.push_back(std::move(t));
      from = b + kMarker.size();
    }
  }

  // True when the paragraph holds one marker and nothing else but blanks.
  bool OnlyMarker() const {
    if (tokens.size() != 1 || tokens[0].kind == 0) return false;
    return Trim(std::string_view(joined).substr(0, tokens[0].begin)).empty() &&
           Trim(std::string_view(joined).substr(tokens[0].end)).empty();
  }

  // Where joined position `pos` lies in the template: "line L, column C".
  std::string Place(size_t pos, const TKXNode& paragraph) const {
    const TPiece* piece = nullptr;
    for (const TPiece& p : pieces)
      if (p.begin <= pos) piece = &p;
    if (!piece) return Format("line %u, column %u", paragraph.line, paragraph.column);
    uint32_t line = piece->node->line;
    uint64_t column = piece->node->column;
    for (size_t i = piece->begin; i < pos; ++i) {
      if (joined[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Format("line %u, column %u", line, column);
  }

  std::string Written(const TToken& t) const { return joined.substr(t.begin, t.end - t.begin); }
};

// A paragraph (or a list item holding only one) that is a section marker.
struct TBlockMarker {
  char kind = 0;
  std::string key;
  std::string written;
  std::string place;
};

std::optional<TBlockMarker> BlockMarkerOf(const TKXNode& n) {
  const TKXNode* p = &n;
  // A marker in a list is an item of its own: the item stands for the paragraph.
  for (int depth = 0; depth < 2 && (Is(*p, "text", "list") || Is(*p, "text", "list-item"));
       ++depth) {
    const TKXNode* only = nullptr;
    for (const auto& entry : p->subnodes) {
      if (entry.object->IsText()) continue;
      if (only) return std::nullopt;
      only = entry.object;
    }
    if (!only) return std::nullopt;
    p = only;
  }
  if (!IsParagraph(*p)) return std::nullopt;
  // Cheap test first: most paragraphs hold no marker.
  bool any = false;
  for (const auto& entry : p->subnodes)
    if (entry.object->data.view().find('%') != std::string_view::npos || !entry.object->IsText())
      any = true;
  if (!any) return std::nullopt;
  TParagraph para(*p);
  if (!para.OnlyMarker()) return std::nullopt;
  const TToken& t = para.tokens[0];
  return TBlockMarker{t.kind, t.key, para.Written(t), para.Place(t.begin, *p)};
}

std::string Segment(std::string_view key, size_t& from) {
  const size_t dot = key.find('.', from);
  std::string s(
      key.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
  from = dot == std::string_view::npos ? key.size() : dot + 1;
  return s;
}

}  // namespace

// What the analysis found of each node, so that letters look it up instead of reading
// the text again: the block markers and the paragraphs that hold a %%.
struct TDataTemplate::TStatic {
  std::unordered_map<const TKXNode*, TBlockMarker> markers;
  std::unordered_map<const TKXNode*, std::unique_ptr<const TParagraph>> paragraphs;
};

// Walks the shared tree once per letter (or once for the analysis, without data),
// writing the letter's tree as XML text and the values its placeholders take.
class TExpander {
 public:
  TExpander(TDataTemplate& analysis) : analysis_(&analysis), owner_(analysis) {}
  TExpander(const TDataTemplate& owner, const TDataValue& record, const TDataSettings& settings,
            TLetterData& letter)
      : owner_(owner), data_(&record), settings_(&settings), letter_(&letter) {}

  void Run(const TKXNode& root) {
    keyNodes_.push_back(analysis_ ? analysis_->tree_.get() : nullptr);
    Children(root);
  }

  std::string& Out() { return out_; }

 private:
  struct TBinding {
    std::string array;  // absolute path of the array repeated; empty for an object section
    size_t index = 0;
    bool section = false;  // the element's fields are in scope without a prefix
    std::string element;   // absolute path of the element (or object) in scope
  };

  // ---- keys ---------------------------------------------------------------------------

  // The absolute path of a key as written where the walk is.
  std::string Resolve(const std::string& written) const {
    std::string abs = written;
    if (data_) {
      size_t from = 0;
      const std::string first = Segment(written, from);
      for (size_t b = bindings_.size(); b-- > 0;) {
        if (!bindings_[b].section) continue;
        const TDataValue* e = data_->Find(bindings_[b].element);
        if (e && e->Member(first)) {
          abs = bindings_[b].element + "." + written;
          break;
        }
      }
    }
    // Inside the repeats of an array its fields are those of the element.
    for (const TBinding& b : bindings_) {
      if (b.array.empty()) continue;
      if (abs.size() > b.array.size() + 1 && abs[b.array.size()] == '.' &&
          SameTextAscii(std::string_view(abs).substr(0, b.array.size()), b.array)) {
        size_t from = b.array.size() + 1;
        if (IndexStep(Segment(abs, from)) >= 0) continue;
        abs.insert(b.array.size() + 1, std::to_string(b.index) + ".");
      }
    }
    return abs;
  }

  // The array a table row repeats over: the first array one of its keys steps into by a
  // field name; empty when none does.
  std::string RowArray(const TKXNode& row) const {
    std::string found;
    EachParagraph(row, [&](const TParagraph& para) {
      for (const TToken& t : para.tokens) {
        if (!found.empty() || t.kind != 0 || t.key.find('.') == std::string::npos) continue;
        const std::string abs = Resolve(t.key);
        const TDataValue* v = data_;
        for (size_t from = 0; v && from < abs.size();) {
          const size_t at = from;
          const std::string step = Segment(abs, from);
          if (v->Kind() == TDataValue::TKind::Array && IndexStep(step) < 0) {
            found = abs.substr(0, at - 1);
            break;
          }
          v = v->Kind() == TDataValue::TKind::Array
                  ? v->Element(static_cast<size_t>(IndexStep(step)))
                  : v->Member(step);
        }
      }
    });
    return found;
  }

  template <class TEach>
  void EachParagraph(const TKXNode& n, const TEach& each, int depth = 0) const {
    if (depth >= kMaxSpanDepth) return;
    for (const auto& entry : n.subnodes) {
      const TKXNode& c = *entry.object;
      if (c.IsText() || Is(c, "table", "table")) continue;
      if (IsParagraph(c)) {
        if (const TParagraph* para = ParagraphOf(c)) each(*para);
      } else {
        EachParagraph(c, each, depth + 1);
      }
    }
  }

  // The paragraph's runs and tokens; none when it holds no %%...%%.
  const TParagraph* ParagraphOf(const TKXNode& p) const {
    const auto found = owner_.static_->paragraphs.find(&p);
    if (found != owner_.static_->paragraphs.end() || !analysis_)
      return found == owner_.static_->paragraphs.end() ? nullptr : found->second.get();
    bool any = false;
    for (const auto& entry : p.subnodes)
      if (!entry.object->IsText() || entry.object->data.view().find('%') != std::string_view::npos)
        any = true;
    if (!any) return nullptr;
    auto para = std::make_unique<const TParagraph>(p);
    if (para->tokens.empty()) return nullptr;
    return analysis_->static_->paragraphs.emplace(&p, std::move(para)).first->second.get();
  }

  std::optional<TBlockMarker> MarkerOf(const TKXNode& c) const {
    const auto found = owner_.static_->markers.find(&c);
    if (found != owner_.static_->markers.end()) return found->second;
    if (!analysis_) return std::nullopt;
    std::optional<TBlockMarker> m = BlockMarkerOf(c);
    if (m) analysis_->static_->markers.emplace(&c, *m);
    return m;
  }

  void NoteKey(const std::string& key, const std::string& formats, bool inRow) {
    if (!analysis_) return;
    if (key.find('.') != std::string::npos || !formats.empty()) analysis_->usesData_ = true;
    if (!formats.empty()) {
      const std::string problem = CheckFormats(formats);
      if (!problem.empty()) throw Exception("%%" + key + "|" + formats + "%%: " + problem);
    }
    if (inRow && key.find('.') != std::string::npos) analysis_->expands_ = true;
    TDataTemplate::TKeyNode* node = keyNodes_.back();
    size_t from = 0;
    bool first = true;
    // The listing goes as deep as data can (a longer path is listed to there).
    for (int steps = 0; from < key.size() && steps < 64; ++steps) {
      node = node->Child(Segment(key, from));
      if (first && inRow && from < key.size()) node->rows = true;
      first = false;
    }
  }

  // The value of a placeholder written `key|formats`, under the name the tree gives it.
  void AddValue(const std::string& name, const std::string& abs, const std::string& formats) {
    if (!seen_.insert(LowerCaseAscii(name)).second) return;
    const TDataValue* v = data_->Find(abs);
    std::optional<std::string> text =
        formats.empty() ? PlainText(v) : ApplyFormats(v, formats, settings_->Locale, abs);
    if (formats.empty() && v && !v->IsScalar())
      throw EDataValueError("the value of \"" + abs +
                            "\" is an object or an array; a placeholder takes text, a number or "
                            "a boolean (or the format \"count\")");
    if (text) letter_->Values.emplace_back(name, std::move(*text));
  }

  // ---- the walk -----------------------------------------------------------------------

  void Children(const TKXNode& parent) {
    const size_t n = parent.subnodes.Count();
    std::vector<std::optional<TBlockMarker>> markers(n);
    std::vector<size_t> match(n, 0);
    std::vector<size_t> open;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      const TKXNode& c = *parent.subnodes.Object(i);
      if (c.IsText()) continue;
      markers[i] = MarkerOf(c);
      if (!markers[i]) continue;
      any = true;
      const TBlockMarker& m = *markers[i];
      if (m.kind != '/') {
        open.push_back(i);
        continue;
      }
      if (open.empty())
        throw Exception(m.written + " at " + m.place + " closes no section that is open there");
      const TBlockMarker& o = *markers[open.back()];
      if (!SameTextAscii(o.key, m.key))
        throw Exception(o.written + " at " + o.place + " is crossed by " + m.written + " at " +
                        m.place + ": a section closes before those opened inside it");
      match[open.back()] = i;
      open.pop_back();
    }
    if (!open.empty()) {
      const TBlockMarker& o = *markers[open.back()];
      throw Exception(o.written + " at " + o.place + " is not closed: no %%/" + o.key +
                      "%% follows it in the same " + Describe(parent) + " (begun at " +
                      Format("line %u, column %u", parent.line, parent.column) + ")");
    }
    if (any && analysis_) analysis_->expands_ = analysis_->usesData_ = true;
    Range(parent, markers, match, 0, n);
  }

  static std::string Describe(const TKXNode& n) {
    if (n.nodetype.empty()) return "document";
    std::string out = n.nodetype.str();
    if (!n.nodesubtype.empty()) out.append(1, ':').append(n.nodesubtype.str());
    return out;
  }

  void Range(const TKXNode& parent, const std::vector<std::optional<TBlockMarker>>& markers,
             const std::vector<size_t>& match, size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      const TKXNode& c = *parent.subnodes.Object(i);
      if (markers[i]) {
        const TBlockMarker& m = *markers[i];
        if (m.kind == '/') continue;
        Section(m, [&] { Range(parent, markers, match, i + 1, match[i]); });
        i = match[i];
        continue;
      }
      if (data_ && IsRow(c)) {
        const std::string array = RowArray(c);
        if (!array.empty()) {
          // The following rows of the same array repeat with it, as a group.
          size_t j = i + 1;
          for (size_t k = i + 1; k < b; ++k) {
            const TKXNode& next = *parent.subnodes.Object(k);
            if (next.IsText() && next.subnodes.Empty() && Trim(next.data.view()).empty()) continue;
            if (!IsRow(next) || markers[k] || RowArray(next) != array) break;
            j = k + 1;
          }
          const TDataValue* items = data_->Find(array);
          const size_t count = items ? items->Count() : 0;
          for (size_t e = 0; e < count; ++e) {
            bindings_.push_back(TBinding{array, e, false, std::string()});
            for (size_t k = i; k < j; ++k) Node(*parent.subnodes.Object(k));
            bindings_.pop_back();
          }
          i = j - 1;
          continue;
        }
      }
      Node(c);
    }
  }

  template <class TBody>
  void Section(const TBlockMarker& m, const TBody& body) {
    if (analysis_) {
      const char* what = m.kind == '#' ? " (section)" : " (condition)";
      keyNodes_.push_back(keyNodes_.back()->Child(std::string(1, m.kind) + m.key + what));
      body();
      keyNodes_.pop_back();
      return;
    }
    const std::string abs = Resolve(m.key);
    const TDataValue* v = data_->Find(abs);
    const bool truthy = v && v->Truthy();
    if (m.kind == '?' || m.kind == '^') {
      if (truthy == (m.kind == '?')) body();
      return;
    }
    if (!truthy) return;
    if (v->Kind() == TDataValue::TKind::Array) {
      for (size_t e = 0; e < v->Count(); ++e) {
        bindings_.push_back(TBinding{abs, e, true, abs + "." + std::to_string(e)});
        body();
        bindings_.pop_back();
      }
    } else if (v->Kind() == TDataValue::TKind::Object) {
      // An object's members are in scope once.
      bindings_.push_back(TBinding{std::string(), 0, true, abs});
      body();
      bindings_.pop_back();
    } else {
      body();
    }
  }

  void Node(const TKXNode& n) {
    // The walk recurses: below this depth a subtree is copied as it is, by a loop, and the
    // analysis does not look into it. Documents are nowhere near as deep.
    if (depth_ >= kMaxDepth) {
      if (!analysis_) Copy(n);
      return;
    }
    ++depth_;
    Visit(n);
    --depth_;
  }

  // The subtree of `n` as written, without recursion.
  void Copy(const TKXNode& n) {
    struct TOpen {
      const TKXNode* node;
      size_t next;
    };
    std::vector<TOpen> open;
    auto start = [&](const TKXNode& c) {
      if (c.IsText() && c.subnodes.Empty()) {
        out_ += c.data.view();
        return;
      }
      if (!c.IsText()) {
        StartTag(c);
        if (c.subnodes.Empty()) {
          out_ += "/>";
          return;
        }
        out_ += '>';
      }
      open.push_back(TOpen{&c, 0});
    };
    start(n);
    while (!open.empty()) {
      TOpen& top = open.back();
      if (top.next < top.node->subnodes.Count()) {
        start(*top.node->subnodes.Object(top.next++));
        continue;
      }
      if (!top.node->IsText()) EndTag(*top.node);
      open.pop_back();
    }
  }

  void Visit(const TKXNode& n) {
    if (n.IsText()) {
      // A node without a name but with children (the XML declaration's) only holds them.
      if (n.subnodes.Empty())
        Text(n, n.data.view());
      else
        Children(n);
      return;
    }
    if (IsParagraph(n)) {
      Paragraph(n);
      return;
    }
    if (IsFrame(n)) {
      Frame(n);
      return;
    }
    const bool row = IsRow(n);
    if (row) ++rowDepth_;
    Element(n, [&] { Children(n); });
    if (row) --rowDepth_;
  }

  void Text(const TKXNode& n, std::string_view text) {
    (void)n;
    if (!analysis_) out_ += text;
  }

  template <class TBody>
  void Element(const TKXNode& n, const TBody& body) {
    if (analysis_) {
      body();
      return;
    }
    StartTag(n);
    if (n.subnodes.Empty()) {
      out_ += "/>";
      return;
    }
    out_ += '>';
    body();
    EndTag(n);
  }

  void EndTag(const TKXNode& n) {
    out_ += "</";
    AppendName(n);
    out_ += '>';
  }

  void AppendName(const TKXNode& n) {
    out_ += n.nodetype.view();
    if (!n.nodesubtype.empty()) {
      out_ += ':';
      out_ += n.nodesubtype.view();
    }
  }

  // "<name attributes", the end of the tag left to the caller.
  void StartTag(const TKXNode& n) {
    out_ += '<';
    AppendName(n);
    for (const auto& entry : n.attributes) {
      const TKXAttrib& a = *entry.object;
      out_ += ' ';
      out_ += a.name.view();
      if (!a.nametype.empty()) {
        out_ += ':';
        out_ += a.nametype.view();
      }
      std::string_view value = a.data.view();
      if (&n == image_ && SameTextAscii(a.name, "xlink") && SameTextAscii(a.nametype, "href"))
        value = imageLink_;
      const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
      out_ += '=';
      out_ += quote;
      out_ += value;
      out_ += quote;
    }
  }

  // A paragraph with its placeholders renamed to the absolute keys of this letter and the
  // text of its inline conditions kept or left out.
  void Paragraph(const TKXNode& p) {
    const TParagraph* found = ParagraphOf(p);
    if (!found) {
      Element(p, [&] { Children(p); });
      return;
    }
    const TParagraph& para = *found;
    // The new text of each run: the text between tokens goes to the run it lies in, a
    // placeholder to the run where it starts.
    std::vector<std::string> texts(para.pieces.size());
    size_t piece = 0;
    auto copy = [&](size_t from, size_t to) {
      while (from < to) {
        while (piece + 1 < para.pieces.size() && para.pieces[piece + 1].begin <= from) ++piece;
        const size_t pieceEnd =
            piece + 1 < para.pieces.size() ? para.pieces[piece + 1].begin : para.joined.size();
        const size_t upto = std::min(to, pieceEnd);
        texts[piece].append(para.joined, from, upto - from);
        from = upto;
      }
    };
    auto pieceAt = [&](size_t pos) {
      size_t k = 0;
      while (k + 1 < para.pieces.size() && para.pieces[k + 1].begin <= pos) ++k;
      return k;
    };
    struct TInline {
      const TToken* token;
      bool shown;
    };
    std::vector<TInline> open;
    size_t hidden = 0;  // open conditions that leave their text out
    size_t from = 0;
    const bool inRow = rowDepth_ > 0;
    for (const TToken& t : para.tokens) {
      if (hidden == 0) copy(from, t.begin);
      from = t.end;
      if (t.kind == 0) {
        if (hidden > 0) continue;
        NoteKey(t.key, t.formats, inRow);
        if (analysis_) {
          analysis_->keys_.push_back(t.formats.empty() ? t.key : t.key + "|" + t.formats);
          continue;
        }
        const std::string abs = Resolve(t.key);
        const std::string name = t.formats.empty() ? abs : abs + "|" + t.formats;
        texts[pieceAt(t.begin)] += "%%" + name + "%%";
        AddValue(name, abs, t.formats);
        continue;
      }
      if (t.kind == '#')
        throw Exception(para.Written(t) + " at " + para.Place(t.begin, p) +
                        ": a section marker stands alone in its paragraph");
      if (t.kind == '?' || t.kind == '^') {
        bool shown = true;
        if (analysis_) {
          analysis_->expands_ = analysis_->usesData_ = true;
          keyNodes_.back()->Child(std::string(1, t.kind) + t.key + " (condition)");
        } else {
          const TDataValue* v = data_->Find(Resolve(t.key));
          shown = (v && v->Truthy()) == (t.kind == '?');
        }
        open.push_back(TInline{&t, shown});
        if (!shown) ++hidden;
        continue;
      }
      // A close.
      if (open.empty())
        throw Exception(para.Written(t) + " at " + para.Place(t.begin, p) +
                        " closes no condition that is open in its paragraph");
      const TToken& o = *open.back().token;
      if (!SameTextAscii(o.key, t.key))
        throw Exception(para.Written(o) + " at " + para.Place(o.begin, p) + " is crossed by " +
                        para.Written(t) + " at " + para.Place(t.begin, p));
      if (!open.back().shown) --hidden;
      open.pop_back();
    }
    if (!open.empty()) {
      const TToken& o = *open.back().token;
      throw Exception(para.Written(o) + " at " + para.Place(o.begin, p) + " is not closed: no %%/" +
                      o.key + "%% follows it in its paragraph");
    }
    if (hidden == 0) copy(from, para.joined.size());
    if (analysis_) {
      Children(p);  // frames and nested paragraphs
      return;
    }
    for (size_t k = 0; k < para.pieces.size(); ++k) pieceTexts_[para.pieces[k].node] = &texts[k];
    Element(p, [&] { ParagraphChildren(p); });
  }

  void ParagraphChildren(const TKXNode& n, int depth = 0) {
    if (depth >= kMaxSpanDepth) {
      for (const auto& entry : n.subnodes) Copy(*entry.object);
      return;
    }
    for (const auto& entry : n.subnodes) {
      const TKXNode& c = *entry.object;
      if (c.IsText()) {
        auto found = pieceTexts_.find(&c);
        Text(c, found == pieceTexts_.end() ? c.data.view() : std::string_view(*found->second));
      } else if (IsParagraph(c) || IsFrame(c)) {
        Node(c);
      } else {
        Element(c, [&] { ParagraphChildren(c, depth + 1); });
      }
    }
  }

  // A frame whose name or title is a placeholder draws the picture of the record.
  void Frame(const TKXNode& f) {
    std::string key;
    // Kept: a view of the attribute's value must not outlive it.
    const std::string nameValue = AttributeValue(f, "draw", "name");
    const std::string_view name = Trim(nameValue);
    auto keyOf = [](std::string_view s) -> std::string {
      s = Trim(s);
      if (s.size() > 4 && s.starts_with(kMarker) && s.ends_with(kMarker))
        return std::string(Trim(s.substr(2, s.size() - 4)));
      return std::string();
    };
    std::string nameText(name);
    key = keyOf(nameText);
    const TKXNode* image = nullptr;
    for (const auto& entry : f.subnodes) {
      const TKXNode& c = *entry.object;
      if (Is(c, "draw", "image")) image = &c;
      if (key.empty() && (Is(c, "svg", "title") || Is(c, "svg", "desc"))) {
        std::string text;
        for (const auto& t : c.subnodes)
          if (t.object->IsText()) text += t.object->data.view();
        key = keyOf(text);
      }
    }
    if (key.empty() || !image) {
      Element(f, [&] { Children(f); });
      return;
    }
    if (analysis_) {
      // Each letter links the frame to a picture of its own, named after the key.
      analysis_->usesData_ = analysis_->expands_ = true;
      keyNodes_.back()->Child(key + " (picture)");
      return;
    }
    const std::string abs = Resolve(key);
    const std::string link = "%%" + abs + "%%";
    AddPicture(link, abs);
    image_ = image;
    imageLink_ = link;
    Element(f, [&] { Children(f); });
    image_ = nullptr;
  }

  void AddPicture(const std::string& link, const std::string& abs) {
    if (!seen_.insert("\1" + link).second) return;
    const std::optional<std::string> ref = PlainText(data_->Find(abs));
    TKXPicture picture;
    if (!ref || ref->empty())
      picture.problem = "the record gives no picture for \"" + abs + "\"";
    else
      picture = LoadDataPicture(*ref, *settings_);
    letter_->Pictures.emplace_back(link, std::move(picture));
  }

  TDataTemplate* analysis_ = nullptr;
  const TDataTemplate& owner_;
  const TDataValue* data_ = nullptr;
  const TDataSettings* settings_ = nullptr;
  TLetterData* letter_ = nullptr;
  std::vector<TBinding> bindings_;
  std::vector<TDataTemplate::TKeyNode*> keyNodes_;
  std::unordered_map<const TKXNode*, const std::string*> pieceTexts_;
  std::unordered_set<std::string> seen_;
  int rowDepth_ = 0;
  static constexpr int kMaxDepth = 500;
  int depth_ = 0;
  const TKXNode* image_ = nullptr;  // the image of a frame drawing a record's picture
  std::string imageLink_;           // and the link it takes
  std::string out_;

 public:
  // For the letters of a template that does not expand: the values of its keys.
  void Values(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      const size_t bar = key.find('|');
      const std::string k = key.substr(0, bar);
      AddValue(key, k, bar == std::string::npos ? std::string() : key.substr(bar + 1));
    }
  }
};

TDataTemplate::TDataTemplate(const TKXNode* content, const TKXNode* styles)
    : content_(content), tree_(std::make_unique<TKeyNode>()), static_(std::make_unique<TStatic>()) {
  TExpander analysis(*this);
  analysis.Run(*content);
  if (styles) {
    TDataTemplate headers(styles);
    styleKeys_ = std::move(headers.keys_);
    usesData_ = usesData_ || headers.usesData_;
  }
  // Each key once.
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (std::string& k : keys_)
    if (seen.insert(LowerCaseAscii(k)).second) distinct.push_back(std::move(k));
  keys_ = std::move(distinct);
}

TDataTemplate::~TDataTemplate() = default;

std::string TDataTemplate::KeyTree() const {
  std::string out;
  auto walk = [&](const auto& self, const TKeyNode& node, int depth) -> void {
    for (const auto& c : node.children) {
      out.append(static_cast<size_t>(depth) * 2, ' ');
      out += c->label;
      if (c->rows) out += "[]";
      out += '\n';
      self(self, *c, depth + 1);
    }
  };
  walk(walk, *tree_, 0);
  return out;
}

TLetterData TDataTemplate::Expand(const TDataValue& record, const TDataSettings& settings) const {
  TLetterData letter;
  TExpander e(*this, record, settings, letter);
  e.Values(styleKeys_);
  if (!expands_) {
    e.Values(keys_);
    return letter;
  }
  e.Run(*content_);
  letter.Tree = ParseXMLText(e.Out());
  return letter;
}

}  // namespace quillet
