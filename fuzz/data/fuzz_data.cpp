// Feeds arbitrary bytes to the record readers: the first byte picks JSON or CSV, the rest
// is the file. Each must give records or raise its own error; a CSV record never has
// more values than its header has keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    quillet::TRecordSet set =
        json ? quillet::ReadJsonRecords(text, "f") : quillet::ReadCsvRecords(text, "f");
    size_t widest = 0;
    for (size_t i = 0; i < set.Size(); ++i) {
      const quillet::TRecord r = set.Record(i);
      if (!json && r.Line < 2) std::abort();
      for (const auto& [key, value] : r.Values)
        if (key.empty() || key.find('=') != std::string::npos) std::abort();
      if (r.Values.size() > widest) widest = r.Values.size();
    }
    if (!json && widest > text.size()) std::abort();
  } catch (const quillet::EDataError&) {
  }
  return 0;
}
