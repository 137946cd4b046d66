// The style record of the template engine: what an automatic style of content.xml
// decides for the layout.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

class TKXNode;

class TKXStyle {
 public:
  std::string name;
  std::string family;
  int32_t columnsspanned = 1;
  bool dobold = false;
  int32_t fontsize = 0;       // 0: the style gives no size
  TKXNode* kxnode = nullptr;  // the style element (not owned)
};

}  // namespace quillet
