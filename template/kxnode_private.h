// The node tree of a template and the small XML reader that builds it.
//
// Text is held one character per byte: the bytes of the document as stored (UTF-8 for an
// OpenDocument package), so that the text flow gets them back unchanged.
//
// A tree costs a small constant per node: the nodes, their attributes and their strings
// live in storage that the root owns. Children and attributes are contiguous runs, names
// are held once per tree, and every string is a single pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "template/kxlists_private.h"
#include "template/kxtree.h"

namespace quillet {

class TKXTreeBuilder;

/// A string of a node tree: bytes that the tree keeps, their length stored just before
/// them. Copies are views of the same bytes, valid while the tree lives.
class TKXString {
 public:
  TKXString() = default;

  size_t size() const {
    if (!p_) return 0;
    uint32_t n;
    std::memcpy(&n, p_ - sizeof n, sizeof n);
    return n;
  }
  bool empty() const { return p_ == nullptr; }
  const char* data() const { return p_ ? p_ : ""; }
  std::string_view view() const { return std::string_view(data(), size()); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(TKXString a, TKXString b) { return a.view() == b.view(); }
  friend bool operator==(TKXString a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, TKXString s) { return os << s.view(); }

 private:
  friend class TKXTreeBuilder;
  explicit TKXString(const char* p) : p_(p) {}
  const char* p_ = nullptr;  // none for the empty string
};

/// A run of a node's children or attributes, in document order. An entry pairs the key of
/// the list it stands for ("1" for an element, empty for a run of text or an attribute)
/// with the object; entries are made on the fly, so iterate by value or const reference.
template <class T>
class TKXTreeList {
 public:
  struct Entry {
    TKXTreeKey key;
    T* object;
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;
    using pointer = void;
    using reference = Entry;
    iterator() = default;
    explicit iterator(T* p) : p_(p) {}
    Entry operator*() const { return Entry{KeyOf(*p_), p_}; }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++p_;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    T* p_ = nullptr;
  };

  size_t Count() const {
    return first_ ? static_cast<size_t>(reinterpret_cast<const uint64_t*>(first_)[-1]) : 0;
  }
  bool Empty() const { return first_ == nullptr; }
  T* Object(size_t i) const { return first_ + i; }
  Entry operator[](size_t i) const { return Entry{KeyOf(first_[i]), first_ + i}; }
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(first_ + Count()); }

 private:
  friend class TKXTreeBuilder;
  /// The first item of a run whose count is stored in the 8 bytes before it; none when
  /// the list is empty.
  T* first_ = nullptr;
};

/// One attribute of an element; text:style-name="P1" gives name "text", nametype
/// "style-name" and data "P1".
class TKXAttrib {
 public:
  TKXString name;      // the prefix, or the whole name when it has none
  TKXString nametype;  // the local name after ":" (empty without a prefix)
  TKXString data;      // the value without its quotes
};

inline TKXTreeKey KeyOf(const TKXAttrib&) { return TKXTreeKey(); }

/// One element, or one run of text (a node whose nodetype and nodesubtype are both empty).
/// Nodes belong to their tree: they are made by the reader and freed with the root.
class TKXNode {
 public:
  TKXNode& operator=(const TKXNode&) = delete;

  bool IsText() const { return nodetype.empty() && nodesubtype.empty(); }

  TKXNode* parent = nullptr;
  /// Set by the layout on style elements: one of the node's own attribute values.
  TKXString stylename;
  TKXString nodetype;
  TKXString nodesubtype;
  TKXTreeList<TKXAttrib> attributes;  // every key empty
  TKXString data;
  TKXTreeList<TKXNode> subnodes;  // elements under "1", text nodes under ""
  int32_t left = 0;
  int32_t width = 0;
  /// Where the node begins in the text, from 1: the "<" of an element's start tag, the
  /// first byte of a run of text. The column counts bytes. 0 for the root.
  uint32_t line = 0;
  uint32_t column : 30 = 0;
  bool parentopen : 1 = false;

 protected:
  explicit TKXNode(TKXNode* parentnode) : parent(parentnode) {}
  /// Only the reader copies nodes, when it moves a finished run of children into place.
  TKXNode(const TKXNode&) = default;

 private:
  friend class TKXTreeBuilder;
  friend TKXTreeKey KeyOf(const TKXNode& node) { return TKXTreeKey(node.element_ ? "1" : ""); }

  bool element_ : 1 = false;  // made by a "<" (filed under "1" among its siblings)
};

/// Replaces the predefined entities (`&amp;` `&lt;` `&gt;` `&quot;` `&apos;`) and numeric
/// character references (`&#233;` `&#x2014;`) in `s` by their UTF-8 bytes; anything else that
/// starts with "&" stays as written.
void DecodeXMLReferences(std::string& s);

/// `message` followed by where `node` begins, " at line N, column M" (without its first
/// space after a message that ends with one), then with `entry` " of ENTRY" (the package
/// entry or file the tree was read from), and for an element its name, " (table:table)";
/// unchanged for the root.
std::string AddNodePlace(std::string message, const TKXNode& node, std::string_view entry = {});

/// Raises the error being handled again as the same class (one of the system's own; any
/// other goes on as it is) with `message` and `context`. Only inside a handler.
[[noreturn]] void RaiseAgain(const Exception& e, const std::string& message, TErrorContext context);

}  // namespace quillet
