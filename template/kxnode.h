// The node tree of a template and the small XML reader that builds it.
//
// Text is held one character per byte: the bytes of the document as stored (UTF-8 for an
// OpenDocument package), so that the text flow gets them back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "template/kxlists.h"

namespace quillet {

// One attribute of an element; text:style-name="P1" gives name "text", nametype
// "style-name" and data "P1".
class TKXAttrib {
 public:
  std::string name;      // the prefix, or the whole name when it has none
  std::string nametype;  // the local name after ":" (empty without a prefix)
  std::string data;      // the value without its quotes
};

// One element, or one run of text (a node whose nodetype and nodesubtype are both empty).
class TKXNode {
 public:
  explicit TKXNode(TKXNode* parentnode) : parent(parentnode) {}
  ~TKXNode();
  TKXNode(const TKXNode&) = delete;
  TKXNode& operator=(const TKXNode&) = delete;

  bool IsText() const { return nodetype.empty() && nodesubtype.empty(); }

  TKXNode* parent = nullptr;
  bool parentopen = false;
  std::string stylename;
  std::string nodetype;
  std::string nodesubtype;
  std::string name;
  TKXObjectList<TKXAttrib, TKXTreeKey> attributes;  // every key empty
  std::string data;
  TKXObjectList<TKXNode, TKXTreeKey> subnodes;  // elements under "1", text nodes under ""
  int32_t left = 0;
  int32_t width = 0;
};

// What one text may make of a tree: bounds that keep hostile input from growing it
// without end. The defaults hold a letter of well over a thousand pages.
struct TKXParseLimits {
  uint32_t MaxNodes = 1000000;       // elements and runs of text
  uint32_t MaxAttributes = 1000000;  // attributes of all elements together
};

// Reads `text` into a new tree whose root has no parent. A UTF-8 byte-order mark at the
// start is skipped. Raises Exception on text before the first tag, UTF-16 text, a second
// ":" in an element name, a character that a tag may not hold, an end tag with no element
// open, a text that ends inside a tag or with elements open, and a tree beyond `limits`;
// the "bad xml" and "Illegal char" messages name the line.
std::unique_ptr<TKXNode> ParseXMLText(std::string_view text, const TKXParseLimits& limits = {});

// Replaces the predefined entities (&amp; &lt; &gt; &quot; &apos;) and numeric character
// references (&#233; &#x2014;) in `s` by their UTF-8 bytes; anything else that starts
// with "&" stays as written.
void DecodeXMLReferences(std::string& s);

}  // namespace quillet
