// Feeds arbitrary text to the template XML reader: it must either build a consistent tree
// or raise its own error, and free whatever it built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "template/kxnode.h"

namespace {

// Every node's children point back at it; checked without recursion.
void CheckTree(const quillet::TKXNode& root) {
  std::vector<const quillet::TKXNode*> pending{&root};
  while (!pending.empty()) {
    const quillet::TKXNode* node = pending.back();
    pending.pop_back();
    for (const auto& entry : node->subnodes) {
      if (!entry.object || entry.object->parent != node) std::abort();
      if (entry.key != "1" && !entry.object->IsText()) std::abort();
      pending.push_back(entry.object);
    }
    for (const auto& entry : node->attributes)
      if (!entry.object) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto root = quillet::ParseXMLText(text);
    if (root->parent) std::abort();
    CheckTree(*root);
  } catch (const quillet::Exception&) {
  }
  std::string copy(text);
  quillet::DecodeXMLReferences(copy);
  if (copy.size() > text.size()) std::abort();  // a reference is never shorter than its bytes
  return 0;
}
