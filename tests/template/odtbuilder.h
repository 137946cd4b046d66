// Small OpenDocument packages for tests of the template loading.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/package/zipbuilder.h"

namespace quillet::test {

// A package of deflated entries (the mimetype stored, as office suites write it).
inline std::string MakePackage(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ZipItem> items;
  for (const auto& [name, data] : entries) {
    ZipItem item;
    item.name = name;
    item.data = data;
    item.method = name == "mimetype" ? 0 : 8;
    items.push_back(item);
  }
  return BuildZip(items).bytes;
}

// An OpenDocument text package whose content.xml is `content`.
inline std::string MakeOdt(const std::string& content) {
  return MakePackage({{"mimetype", "application/vnd.oasis.opendocument.text"},
                      {"content.xml", content},
                      {"styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>"}});
}

}  // namespace quillet::test
