// Feeds arbitrary text to the template XML reader: it must either build a consistent tree
// or raise its own error, and free whatever it built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"
#include "template/kxnode_private.h"

namespace {

// Every node's children point back at it, and the nodes begin where they were read: at
// a line and column from 1, never before the node read before them. Checked in document
// order without recursion.
void CheckTree(const quillet::TKXNode& root) {
  if (root.line != 0 || root.column != 0) std::abort();
  std::vector<const quillet::TKXNode*> pending;
  for (size_t i = root.subnodes.Count(); i-- > 0;) pending.push_back(root.subnodes.Object(i));
  uint64_t last = 0;
  while (!pending.empty()) {
    const quillet::TKXNode* node = pending.back();
    pending.pop_back();
    const uint64_t place = (uint64_t{node->line} << 32) | node->column;
    if (node->line == 0 || node->column == 0 || place < last) std::abort();
    last = place;
    for (size_t i = node->subnodes.Count(); i-- > 0;) {
      const auto entry = node->subnodes[i];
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
