// A template's node tree as the library hands it on: a handle that owns the tree, the
// bounds on what a text may make of one, and the reader that makes it. The nodes
// themselves are the template engine's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quillet {

class TKXNode;

/// Frees a tree that ParseXMLText made, given its root.
struct TKXTreeDeleter {
  void operator()(TKXNode* root) const;
};

/// The root of a tree, owning every node of it.
using TKXTreePtr = std::unique_ptr<TKXNode, TKXTreeDeleter>;

/// What one text may make of a tree: bounds that keep hostile input from growing it
/// without end. The defaults hold a letter of well over a thousand pages.
struct TKXParseLimits {
  uint32_t MaxNodes = 1000000;       ///< elements and runs of text
  uint32_t MaxAttributes = 1000000;  ///< attributes of all elements together
};

/// Reads `text` into a new tree whose root has no parent; the tree keeps copies of what it
/// needs of `text`. A UTF-8 byte-order mark at the start is skipped. Raises Exception on
/// text before the first tag, UTF-16 text, a second ":" in an element name, a character
/// that a tag may not hold, an end tag with no element open, a text that ends inside a tag
/// or with elements open, and a tree beyond `limits`; the "bad xml" and "Illegal char"
/// messages name the line and column.
TKXTreePtr ParseXMLText(std::string_view text, const TKXParseLimits& limits = {});

}  // namespace quillet
