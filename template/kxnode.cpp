#include "template/kxnode_private.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

namespace {

enum class TState { text, name, subname, close, attribute, attributesub };

// "-", ".", digits and ASCII letters, looked up in a table of all 256 bytes.
constexpr auto kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return t;
}();

bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// Only these three count: a tab inside a tag is an illegal character.
bool IsWhite(char c) { return c == 10 || c == 13 || c == 32; }

// The characters an XML document may hold; a reference to any other is malformed.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes the reference whose body (between "&" and ";") is `body`; false when it is
// not a known entity or a well-formed character reference.
bool DecodeReference(std::string_view body, std::string& out) {
  if (body == "amp") {
    out += '&';
  } else if (body == "lt") {
    out += '<';
  } else if (body == "gt") {
    out += '>';
  } else if (body == "quot") {
    out += '"';
  } else if (body == "apos") {
    out += '\'';
  } else if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char d : digits) {
      uint32_t v;
      if (d >= '0' && d <= '9')
        v = static_cast<uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        v = static_cast<uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        v = static_cast<uint32_t>(d - 'A' + 10);
      else
        return false;
      cp = cp * (hex ? 16 : 10) + v;
      if (cp > 0x10FFFF) return false;
    }
    if (!IsXmlChar(cp)) return false;
    AppendUtf8(out, cp);
  } else {
    return false;
  }
  return true;
}

}  // namespace

namespace {

// `s` with its references decoded into `out` (emptied first); `amp` is where the first
// "&" is.
void DecodeReferencesInto(std::string_view s, size_t amp, std::string& out) {
  // A reference body longer than this is left as written; the bound keeps a text full of
  // stray "&" linear.
  constexpr size_t kMaxBody = 32;
  out.assign(s.substr(0, amp));
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      size_t next = s.find('&', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    size_t limit = std::min(s.size(), i + 2 + kMaxBody);
    size_t semi = s.find(';', i + 1);
    if (semi != std::string_view::npos && semi < limit &&
        DecodeReference(s.substr(i + 1, semi - i - 1), out)) {
      i = semi + 1;
    } else {
      out += '&';
      ++i;
    }
  }
}

}  // namespace

void DecodeXMLReferences(std::string& s) {
  size_t amp = s.find('&');
  if (amp == std::string::npos) return;
  std::string out;
  DecodeReferencesInto(s, amp, out);
  s = std::move(out);
}

namespace {

// Lines and byte columns from 1, saturated to what a node holds.
uint32_t LineValue(size_t line) {
  return static_cast<uint32_t>(std::min<size_t>(line, UINT32_MAX));
}
uint32_t ColumnValue(size_t column) {
  return static_cast<uint32_t>(std::min<size_t>(column, (size_t{1} << 30) - 1));
}

std::string PlaceText(uint32_t line, uint32_t column) {
  return Format("at line %u, column %u", line, column);
}

// Where position `pos` of `text` (whose first `first` bytes are a byte-order mark) lies;
// only errors ask, so counting from the start then is cheap enough.
TErrorContext PlaceContext(std::string_view text, size_t first, size_t pos) {
  pos = std::min(pos, text.size());
  size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
  size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  size_t lineStart = newline == std::string_view::npos ? first : newline + 1;
  TErrorContext context;
  context.Kind = "template";
  context.Line = LineValue(line);
  context.Column = ColumnValue(pos - std::min(pos, lineStart) + 1);
  context.Offset = static_cast<int64_t>(pos);
  return context;
}

// `message` and " at line N, column M" for position `pos` of `text`, with that place as
// the error's context.
[[noreturn]] void RaiseAt(const std::string& message, std::string_view text, size_t first,
                          size_t pos) {
  TErrorContext context = PlaceContext(text, first, pos);
  const std::string place =
      " " + PlaceText(static_cast<uint32_t>(context.Line), static_cast<uint32_t>(context.Column));
  throw Exception(message + place, std::move(context));
}

// "Illegal char" and the character: a whole UTF-8 character when one starts at `pos`;
// a control byte with its value; any other byte above ASCII by its value alone.
[[noreturn]] void IllegalChar(std::string_view text, size_t first, size_t pos) {
  const char c = text[pos];
  const auto b = static_cast<unsigned char>(c);
  std::string message = Format("Illegal char %c", c);
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
  bool whole = len > 1 && pos + len <= text.size();
  for (size_t k = 1; whole && k < len; ++k)
    whole = (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80;
  if (whole)
    message.append(text.substr(pos + 1, len - 1));
  else if (b >= 0x80)  // a piece of a character would only garble the message
    message = Format("Illegal char (byte 0x%x)", static_cast<unsigned>(b));
  else if (b < 0x20 || b == 0x7F)
    message += Format(" (byte 0x%x)", static_cast<unsigned>(b));
  RaiseAt(message, text, first, pos);
}

[[noreturn]] void BadXml(std::string_view text, size_t first, size_t pos, const std::string& what) {
  RaiseAt("Error: bad xml, " + what, text, first, pos);
}

// Memory handed out in runs that stay where they are until the whole arena goes.
class TKXArena {
 public:
  explicit TKXArena(size_t align) : align_(align) {}

  void* Allocate(size_t bytes) {
    bytes = (bytes + align_ - 1) / align_ * align_;
    // A large run gets a block of its own, so that the rest of the current one is kept.
    if (bytes > blockSize_ / 4) return NewBlock(bytes);
    if (bytes > left_) {
      next_ = static_cast<std::byte*>(NewBlock(blockSize_));
      left_ = blockSize_;
      // Blocks grow with the tree, so that what stays unused is at most a third of it.
      blockSize_ = std::clamp(total_ / 2, kMinBlock, kMaxBlock);
    }
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }

 private:
  static constexpr size_t kMinBlock = 4096;
  static constexpr size_t kMaxBlock = size_t{1} << 20;

  void* NewBlock(size_t bytes) {
    // Not value-initialised: every byte handed out is written before it is read.
    blocks_.emplace_back(new std::byte[bytes]);
    total_ += bytes;
    return blocks_.back().get();
  }

  size_t align_;
  size_t total_ = 0;
  size_t blockSize_ = kMinBlock;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

// Items of trivially copyable type T on a stack in blocks that never move, so that a long
// run of siblings is not copied as it grows.
template <class T>
class TKXStack {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return Block(i)[i & kMask]; }
  T& push(const T& item) {
    if ((size_ >> kShift) == blocks_.size())
      blocks_.emplace_back(new std::byte[kBlock * sizeof(T)]);
    T* p = Block(size_) + (size_ & kMask);
    std::memcpy(static_cast<void*>(p), &item, sizeof(T));
    ++size_;
    return *p;
  }
  // Copies the items from `from` on to `out`, then drops them.
  void PopInto(size_t from, T* out) {
    for (size_t i = from; i < size_;) {
      const size_t n = std::min(size_ - i, kBlock - (i & kMask));
      std::memcpy(static_cast<void*>(out), Block(i) + (i & kMask), n * sizeof(T));
      out += n;
      i += n;
    }
    size_ = from;
  }

 private:
  static constexpr size_t kShift = 8;
  static constexpr size_t kBlock = size_t{1} << kShift;
  static constexpr size_t kMask = kBlock - 1;
  T* Block(size_t i) { return reinterpret_cast<T*>(blocks_[i >> kShift].get()); }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t size_ = 0;
};

// The names of a tree, each held once: an open-addressed table of the held strings.
class TKXNameTable {
 public:
  // The held name equal to `name`; `hold` makes one when there is none yet.
  template <class F>
  TKXString Find(std::string_view name, F&& hold) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t h = Hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.name.empty()) {
        slot = Slot{h, hold(name)};
        ++count_;
        return slot.name;
      }
      if (slot.hash == h && slot.name.view() == name) return slot.name;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    TKXString name;  // empty: a free slot (the empty name is never held)
  };
  static uint64_t Hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.name.empty()) continue;
      size_t i = static_cast<size_t>(slot.hash) & mask;
      while (!slots_[i].name.empty()) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The root of a tree and the storage of all its nodes, attributes and strings.
class TKXTree : public TKXNode {
 public:
  TKXTree() : TKXNode(nullptr) {}
  TKXArena items{alignof(TKXNode)};
  TKXArena chars{1};
};

static_assert(std::is_trivially_copyable_v<TKXNode> && std::is_trivially_destructible_v<TKXNode>);
static_assert(std::is_trivially_copyable_v<TKXAttrib>);
static_assert(alignof(TKXNode) == 8 && alignof(TKXAttrib) <= 8);
// What a node and an attribute cost (bench/xml measures the whole tree).
static_assert(sizeof(TKXNode) <= 72 && sizeof(TKXAttrib) <= 24);

}  // namespace

void TKXTreeDeleter::operator()(TKXNode* root) const {
  // Only the reader makes trees, and their roots are TKXTree.
  delete static_cast<TKXTree*>(root);
}

std::string AddNodePlace(std::string message, const TKXNode& node, std::string_view entry) {
  if (node.line == 0) return message;
  if (!message.ends_with(' ')) message += ' ';
  message += PlaceText(node.line, node.column);
  if (!entry.empty()) message.append(" of ").append(entry);
  if (!node.IsText()) {
    message.append(" (").append(node.nodetype.view());
    if (!node.nodesubtype.empty()) message.append(":").append(node.nodesubtype.view());
    message += ')';
  }
  return message;
}

namespace {

template <class E>
void RaiseAs(const Exception& e, const std::string& message, const TErrorContext& context) {
  if (typeid(e) == typeid(E)) throw E(message, context);
}

}  // namespace

void RaiseAgain(const Exception& e, const std::string& message, TErrorContext context) {
  RaiseAs<Exception>(e, message, context);
  RaiseAs<EConvertError>(e, message, context);
  RaiseAs<EPdfInvalidValue>(e, message, context);
  RaiseAs<EPdfInvalidOperation>(e, message, context);
  RaiseAs<EAssertionFailed>(e, message, context);
  RaiseAs<EZipReadError>(e, message, context);
  throw;
}

// Builds a tree while the text is read. Nodes and attributes are first gathered on two
// stacks; when an element ends, its children and attributes are moved into the tree as
// two contiguous runs, so that each list costs one pointer. A name or value that grows
// in pieces is gathered until the next node or attribute begins and held once then, so
// that no piece is copied again and again.
class TKXTreeBuilder {
 public:
  explicit TKXTreeBuilder(TKXTree& tree) : tree_(tree), current_(&tree) {
    open_.push_back(Open{kRoot, 0, 0});
  }

  // The element that is open (the root when none is).
  TKXNode& Current() { return *current_; }
  bool AtRoot() const { return open_.size() == 1; }

  // A new element under the current one, which it becomes; `parentopen` as given.
  size_t StartElement(bool parentopen, uint32_t line, uint32_t column) {
    Flush();
    size_t index = NewNode(line, column);
    TKXNode& node = nodes_[index];
    node.element_ = true;
    node.parentopen = parentopen;
    open_.push_back(Open{index, nodes_.size(), attributes_.size()});
    current_ = &node;
    return index;
  }
  // A new run of text under the current element.
  size_t AddText(uint32_t line, uint32_t column) {
    Flush();
    return NewNode(line, column);
  }
  size_t AddAttribute() {
    Flush();
    attributes_.push(TKXAttrib());
    return attributes_.size() - 1;
  }
  TKXNode& Node(size_t index) { return nodes_[index]; }
  TKXAttrib& Attribute(size_t index) { return attributes_[index]; }

  // The current element is complete: its children and attributes move into the tree, and
  // its parent is current again.
  void EndElement() {
    Flush();
    Open top = open_.back();
    open_.pop_back();
    Settle(NodeAt(top.node), top.firstChild, top.firstAttribute);
    current_ = &NodeAt(open_.back().node);
  }
  // Ends whatever is still open, the root last.
  TKXTreePtr Finish() {
    Flush();
    while (!AtRoot()) EndElement();
    Settle(tree_, 0, 0);
    for (size_t i = 0; i < tree_.subnodes.Count(); ++i) tree_.subnodes.Object(i)->parent = &tree_;
    return TKXTreePtr(&tree_);
  }

  // Appends `run` to a name of the current element or attribute (names are held once
  // per tree).
  void AppendName(TKXString& name, std::string_view run) {
    Append(pendingName_, name, run, true, true);
  }
  // Appends `raw` to the value of the current attribute, its references decoded.
  void AppendValue(TKXString& value, std::string_view raw) {
    size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return Append(pendingValue_, value, raw, false, true);
    DecodeReferencesInto(raw, amp, decoded_);
    Append(pendingValue_, value, decoded_, false, false);
  }
  // The text of a run, its references decoded: it comes whole, in one piece.
  TKXString Text(std::string_view raw) {
    size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return Hold(raw);
    DecodeReferencesInto(raw, amp, decoded_);
    return Hold(decoded_);
  }
  // Holds what is still gathered, so that every name and value can be read.
  void Flush() {
    Settle(pendingName_);
    Settle(pendingValue_);
  }

 private:
  static constexpr size_t kRoot = SIZE_MAX;
  struct Open {
    size_t node;  // in nodes_, or kRoot
    size_t firstChild;
    size_t firstAttribute;
  };

  // A name or value being gathered, and where it goes.
  // A name or value being gathered, and where it goes. While it is one piece of the text
  // being read it is only looked at; a second piece makes a copy.
  struct Pending {
    TKXString* field = nullptr;
    std::string_view piece;
    std::string text;
    bool copied = false;
    bool name = false;
  };

  // `inText`: `piece` lies in the text being read, which outlives the reading.
  void Append(Pending& pending, TKXString& field, std::string_view piece, bool name, bool inText) {
    if (pending.field != &field) {
      Settle(pending);
      pending.field = &field;
      pending.name = name;
      if (field.empty() && inText) {
        pending.piece = piece;
        pending.copied = false;
        return;
      }
      pending.text.assign(field.view());
      pending.copied = true;
    } else if (!pending.copied) {
      pending.text.assign(pending.piece);
      pending.copied = true;
    }
    pending.text.append(piece);
  }
  void Settle(Pending& pending) {
    if (!pending.field) return;
    const std::string_view s = pending.copied ? std::string_view(pending.text) : pending.piece;
    if (!pending.name)
      *pending.field = Hold(s);
    else if (!s.empty())
      *pending.field = names_.Find(s, [this](std::string_view n) { return Hold(n); });
    pending.field = nullptr;
  }

  TKXNode& NodeAt(size_t index) { return index == kRoot ? tree_ : nodes_[index]; }

  size_t NewNode(uint32_t line, uint32_t column) {
    // The parent is set once the parent itself has its place in the tree.
    TKXNode& node = nodes_.push(TKXNode(nullptr));
    node.line = line;
    node.column = column & ((1u << 30) - 1);  // ColumnValue keeps it within the field
    return nodes_.size() - 1;
  }

  TKXString Hold(std::string_view s) {
    if (s.empty()) return TKXString();
    if (s.size() > UINT32_MAX) throw Exception("Error: bad xml, a text or value beyond 4 GiB");
    const auto n = static_cast<uint32_t>(s.size());
    auto* p = static_cast<char*>(tree_.chars.Allocate(sizeof n + s.size()));
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, s.data(), s.size());
    return TKXString(p + sizeof n);
  }

  // Copies the items of `stack` from `from` on into one run of the tree (its count in the
  // 8 bytes before it), removing them from the stack; none when there are none.
  template <class T>
  T* Move(TKXStack<T>& stack, size_t from) {
    const size_t n = stack.size() - from;
    if (n == 0) return nullptr;
    void* block = tree_.items.Allocate(sizeof(uint64_t) + n * sizeof(T));
    new (block) uint64_t(n);
    T* first = reinterpret_cast<T*>(static_cast<std::byte*>(block) + sizeof(uint64_t));
    stack.PopInto(from, first);
    return first;
  }

  void Settle(TKXNode& element, size_t firstChild, size_t firstAttribute) {
    element.attributes.first_ = Move(attributes_, firstAttribute);
    element.subnodes.first_ = Move(nodes_, firstChild);
    // The children have their places now: their own children can point back at them.
    for (size_t i = 0; i < element.subnodes.Count(); ++i) {
      TKXNode* child = element.subnodes.Object(i);
      for (size_t k = 0; k < child->subnodes.Count(); ++k)
        child->subnodes.Object(k)->parent = child;
    }
  }

  TKXTree& tree_;
  TKXNode* current_;
  TKXStack<TKXNode> nodes_;         // children of the open elements, innermost last
  TKXStack<TKXAttrib> attributes_;  // attributes of the open elements, innermost last
  std::vector<Open> open_;          // the root first
  TKXNameTable names_;
  Pending pendingName_, pendingValue_;
  std::string decoded_;
};

namespace {

// Counts lines and byte columns forwards through the text.
class TPlaceCounter {
 public:
  TPlaceCounter(std::string_view text, size_t first)
      : text_(text), pos_(first), lineStart_(first) {}
  // Moves to `pos` (never backwards); the line and column there.
  void MoveTo(size_t pos) {
    while (pos_ < pos) {
      const void* nl = std::memchr(text_.data() + pos_, '\n', pos - pos_);
      if (!nl) break;
      ++line_;
      pos_ = lineStart_ = static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
    }
    pos_ = std::max(pos_, pos);
    at_ = pos;
  }
  uint32_t Line() const { return LineValue(line_); }
  uint32_t Column() const { return ColumnValue(at_ - lineStart_ + 1); }

 private:
  std::string_view text_;
  size_t pos_;
  size_t lineStart_;
  size_t line_ = 1;
  size_t at_ = 0;
};

}  // namespace

TKXTreePtr ParseXMLText(std::string_view text, const TKXParseLimits& limits) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    throw Exception("UTF-16 XML is not supported");
  const size_t first = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 byte-order mark
  auto tree = std::make_unique<TKXTree>();
  TKXTreeBuilder build(*tree);
  TPlaceCounter place(text, first);
  constexpr size_t kNone = SIZE_MAX;
  size_t textnode = kNone;
  size_t attr = kNone;
  bool opening = false;
  TState state = TState::text;
  const size_t len = text.size();
  size_t tagStart = 0;  // where the tag being read began
  // Start tags (processing instructions aside) less end tags: below zero an end tag has
  // nothing to close; above zero at the end elements are left open. The positions of
  // the start tags still open name the innermost one.
  int64_t balance = 0;
  std::vector<size_t> openTags;
  uint32_t nodes = 0, attributes = 0;
  auto countNode = [&](size_t pos) {
    if (++nodes > limits.MaxNodes)
      BadXml(text, first, pos, Format("more than %u elements and runs of text", limits.MaxNodes));
  };

  bool instructionEnded = false;  // the last thing read was a whole processing instruction
  for (size_t i = first; i < len; ++i) {
    char c = text[i];
    instructionEnded = false;
    char n = i + 1 < len ? text[i + 1] : ' ';
    if (state == TState::text && c != '<') {
      if (textnode == kNone) throw Exception("Starts with text");
      // The whole run up to the next tag at once: it is all of this node's text.
      size_t end = text.find('<', i);
      if (end == std::string_view::npos) end = len;
      TKXNode& node = build.Node(textnode);
      node.data = build.Text(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (IsWhite(c)) {
      state = TState::attribute;
      if (++attributes > limits.MaxAttributes)
        BadXml(text, first, i, Format("more than %u attributes", limits.MaxAttributes));
      attr = build.AddAttribute();
    } else if (IsNameChar(c)) {
      // The whole run of name characters at once.
      size_t end = i + 1;
      while (end < len && IsNameChar(text[end])) ++end;
      std::string_view run = text.substr(i, end - i);
      i = end - 1;
      switch (state) {
        case TState::name: build.AppendName(build.Current().nodetype, run); break;
        case TState::subname: build.AppendName(build.Current().nodesubtype, run); break;
        case TState::attribute: build.AppendName(build.Attribute(attr).name, run); break;
        case TState::attributesub: build.AppendName(build.Attribute(attr).nametype, run); break;
        default: break;
      }
    } else if (c == '/') {
      state = TState::close;
      opening = false;
    } else if (c == ':') {
      if (state == TState::name) {
        state = TState::subname;
      } else if (state == TState::attribute) {
        state = TState::attributesub;
      } else if (state == TState::subname) {
        build.Flush();
        const TKXNode& cur = build.Current();
        BadXml(text, first, i,
               "too many sub types " + cur.nodetype.str() + ":" + cur.nodesubtype.str());
      }
    } else if (c == '<') {
      tagStart = i;
      if (n == '/') {
        state = TState::close;
      } else {
        countNode(i);
        place.MoveTo(i);
        build.StartElement(opening, place.Line(), place.Column());
        opening = true;
        state = TState::name;
        if (n != '?') {
          ++balance;
          openTags.push_back(i);
        }
      }
    } else if (c == '>') {
      if (state == TState::close) {
        if (--balance < 0) BadXml(text, first, i, "end tag with no element open");
        openTags.pop_back();
        // An end tag at the root: only processing instructions were open.
        if (build.AtRoot()) BadXml(text, first, i, "end tag with no element open");
        build.EndElement();
      }
      state = TState::text;
      countNode(i);
      place.MoveTo(i + 1);
      textnode = build.AddText(place.Line(), place.Column());
    } else if (c == '=') {
      if (state == TState::attribute || state == TState::attributesub) {
        const size_t equals = i;
        ++i;
        bool quoted = i < len && text[i] == '"';
        if (quoted) ++i;
        size_t start = i;
        // The last character of the text never joins a value.
        while (i + 1 < len && text[i] != '"' && (quoted || text[i] != '<')) ++i;
        if (quoted && (i >= len || text[i] != '"'))
          BadXml(text, first, equals, "the text ends inside the attribute value begun");
        build.AppendValue(build.Attribute(attr).data,
                          text.substr(start, i > start ? i - start : 0));
        // The loop's step moves past the closing quote (or the "<" that ended the value).
      }
    } else if (c == '?') {
      // A processing instruction is skipped up to and including its ">", and the white
      // space right after it.
      while (i + 1 < len && text[i] != '>') ++i;
      if (text[i] != '>') BadXml(text, first, tagStart, "the text ends inside the tag begun");
      if (i + 1 < len && IsWhite(text[i + 1])) ++i;
      instructionEnded = true;
    } else {
      IllegalChar(text, first, i);
    }
  }
  if (state != TState::text && !instructionEnded)
    BadXml(text, first, tagStart, "the text ends inside the tag begun");
  if (balance > 0) {
    const size_t innermost = openTags.back();
    size_t nameEnd = innermost + 1;
    while (nameEnd < len && (IsNameChar(text[nameEnd]) || text[nameEnd] == ':')) ++nameEnd;
    BadXml(text, first, innermost,
           Format("the text ends with %d elements open, the innermost %s begun", balance,
                  text.substr(innermost + 1, nameEnd - innermost - 1)));
  }
  TKXTreePtr root = build.Finish();
  tree.release();  // now owned by `root`
  return root;
}

}  // namespace quillet
