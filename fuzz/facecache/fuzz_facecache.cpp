// Feeds arbitrary bytes after a valid header to the reader of the installed-face cache:
// it must refuse them or give a registry whose indexes all point into its file list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fonts/faceregistry_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string header = quillet::FaceCacheHeader();
  std::string bytes = header;
  bytes.append(reinterpret_cast<const char*>(data), size);
  quillet::TFaceRegistry reg;
  if (quillet::ParseFaceCache(bytes, reg)) {
    for (const auto& [family, list] : reg.byFamily)
      for (size_t i : list)
        if (i >= reg.files.size()) std::abort();
    for (const auto& [alias, family] : reg.aliases)
      if (!reg.byFamily.count(family)) std::abort();
    if (reg.byFile.size() != reg.files.size()) std::abort();
  }
  return 0;
}
