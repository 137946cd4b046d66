// Feeds arbitrary bytes to the NDJSON reader: the first byte picks the size of the pieces
// a reading gets, the rest is the file. It must give records or raise its own error, the
// same in pieces of any size or cut into runs of records read apart, each record's line
// where its line is, and every record's tree must be buildable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pieces_input.h"
#include "platform/io/streams.h"
#include "service/records.h"

namespace {

using quillet::fuzz::TPieces;

struct TRead {
  std::vector<quillet::TRecord> records;
  std::string error;
};

TRead Read(std::string_view text, size_t piece) {
  TRead read;
  TPieces in(text, piece);
  try {
    quillet::StreamNdjsonRecords(in, "f", [&](quillet::TRecord&& r) {
      read.records.push_back(std::move(r));
      return true;
    });
  } catch (const quillet::EDataError& e) {
    read.error = e.what();
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 23;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const TRead whole = Read(text, 65536);
  const TRead pieces = Read(text, piece);
  if (whole.error != pieces.error || whole.records.size() != pieces.records.size()) std::abort();
  // Cut into runs of records, each read apart: the same records up to the same error.
  TRead runs;
  TPieces cut(text, piece);
  try {
    quillet::SplitNdjsonRecords(cut, "f", 1, 1 + data[0] % 3, [&](quillet::TRecordRun&& r) {
      quillet::ReadNdjsonRun(r, "f", [&](quillet::TRecord&& record) {
        runs.records.push_back(std::move(record));
        return true;
      });
      return true;
    });
  } catch (const quillet::EDataError& e) {
    runs.error = e.what();
  }
  if (runs.error != pieces.error || runs.records.size() != pieces.records.size()) std::abort();
  for (size_t i = 0; i < runs.records.size(); ++i)
    if (runs.records[i].Values != pieces.records[i].Values ||
        runs.records[i].Line != pieces.records[i].Line)
      std::abort();
  const auto lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  int64_t last = 0;
  for (size_t i = 0; i < whole.records.size(); ++i) {
    const quillet::TRecord& r = whole.records[i];
    if (r.Values != pieces.records[i].Values || r.Line != pieces.records[i].Line) std::abort();
    if (r.Line <= last || r.Line > lines) std::abort();
    last = r.Line;
    const quillet::TDataValue tree = quillet::RecordTree(r);
    if (tree.Kind() != quillet::TDataValue::TKind::Object) std::abort();
  }
  return 0;
}
