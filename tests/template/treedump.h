// A compact, readable form of a node tree for comparisons in tests:
//   text node (key "")     'data'
//   element (key "1")      prefix[:local][(attr;attr...)]{child,child...}
//   attribute              name[:nametype]=data
// The root is written as an element with empty names: {...}.
#pragma once

#include <string>

#include "template/kxnode_private.h"

namespace quillet::test {

inline std::string Describe(const TKXNode& node, bool element = true) {
  if (!element) return "'" + node.data.str() + "'";
  std::string s = node.nodetype.str();
  if (!node.nodesubtype.empty()) s += ":" + node.nodesubtype.str();
  if (!node.attributes.Empty()) {
    s += "(";
    for (size_t i = 0; i < node.attributes.Count(); ++i) {
      const TKXAttrib& a = *node.attributes.Object(i);
      if (i) s += ";";
      s += a.name;
      if (!a.nametype.empty()) s += ":" + a.nametype.str();
      s += "=" + a.data.str();
    }
    s += ")";
  }
  s += "{";
  for (size_t i = 0; i < node.subnodes.Count(); ++i) {
    if (i) s += ",";
    s += Describe(*node.subnodes.Object(i), node.subnodes[i].key == "1");
  }
  return s + "}";
}

}  // namespace quillet::test
