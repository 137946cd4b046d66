// Feeds arbitrary bytes after a valid header to the reader of the installed-face cache:
// it must refuse them or give a registry whose indexes all point into its file list. The
// same bytes go to the reader of the fontconfig answers kept beside it, whose every index
// must point into the list (or be -1).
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
  static const quillet::TFaceRegistry three = [] {
    quillet::TFaceRegistry r;
    r.files.resize(3);
    r.generation = "0123456789abcdef";
    return r;
  }();
  std::string answers = quillet::FontconfigAnswersHeader(three);
  answers.append(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, file] : quillet::ParseFontconfigAnswers(answers, three))
    if (file < -1 || file >= 3) std::abort();
  return 0;
}
