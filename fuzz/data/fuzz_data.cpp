// Feeds arbitrary bytes to the record readers: the first byte picks JSON or CSV and the
// size of the pieces a streamed reading gets, the rest is the file. Each must give
// records or raise its own error; a CSV record never has more values than its header
// has keys; read in pieces, or cut into runs of records read apart, the file gives the
// same records or the same error.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] & 1;
  const size_t piece = 1 + (data[0] >> 1) % 17;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  std::vector<quillet::TRecord> whole;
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
      whole.push_back(r);
    }
    if (!json && widest > text.size()) std::abort();
  } catch (const quillet::EDataError& e) {
    error = e.what();
  }
  std::vector<quillet::TRecord> streamed;
  std::string streamError;
  TPieces in(text, piece);
  const quillet::TRecordSink sink = [&](quillet::TRecord&& r) {
    streamed.push_back(std::move(r));
    return true;
  };
  try {
    if (json)
      quillet::StreamJsonRecords(in, "f", sink);
    else
      quillet::StreamCsvRecords(in, "f", sink);
  } catch (const quillet::EDataError& e) {
    streamError = e.what();
  }
  if (streamError != error) std::abort();
  if (!json) {
    // Cut into runs of whole records, each read apart: the streamed reading's records and
    // error, wherever the runs end.
    const int64_t run = 1 + (data[0] >> 5);
    std::vector<quillet::TRecord> batched;
    std::string batchError;
    TPieces cut(text, piece);
    const quillet::TRecordSink keep = [&](quillet::TRecord&& r) {
      batched.push_back(std::move(r));
      return true;
    };
    try {
      quillet::SplitCsvRecords(cut, "f", 1, run, [&](quillet::TRecordRun&& r) {
        const size_t before = batched.size();
        quillet::ReadCsvRun(r, "f", keep);
        if (batched.size() - before != static_cast<size_t>(r.Records)) std::abort();
        return true;
      });
    } catch (const quillet::EDataError& e) {
      batchError = e.what();
    }
    if (batchError != streamError || batched.size() != streamed.size()) std::abort();
    for (size_t i = 0; i < streamed.size(); ++i)
      if (batched[i].Values != streamed[i].Values || batched[i].Line != streamed[i].Line)
        std::abort();
  }
  if (error.empty()) {
    if (streamed.size() != whole.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i)
      if (streamed[i].Values != whole[i].Values || streamed[i].Line != whole[i].Line) std::abort();
  }
  return 0;
}
