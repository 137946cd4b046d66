// The records of a merge, read from JSON or CSV: each one a list of key and value in the
// order the file gives them, and where in the file it came from (for messages).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

struct TRecord {
  std::vector<std::pair<std::string, std::string>> Values;
  int64_t Line = 0;  // the line it starts on (CSV), or 0
};

// The records of a file, packed: one allocation per record and each key kept once, so
// that a merge of many records holds little more than the file's own size.
class TRecordSet {
 public:
  // True for a JSON array or a CSV file: records, however many, rather than one object.
  bool Many = false;

  size_t Size() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }
  void Add(const TRecord& record);
  // Record i, its own values followed by the extra ones.
  TRecord Record(size_t i) const;
  // Values that come after every record's own (the command line's, which win).
  void SetExtra(std::vector<std::pair<std::string, std::string>> values) {
    extra_ = std::move(values);
  }

 private:
  struct TPacked {
    std::string bytes;  // per value: key index and length as varints, then the value
    int64_t line = 0;
  };
  uint32_t KeyIndex(const std::string& key);
  std::vector<std::string> keys_;
  std::unordered_map<std::string, uint32_t> keyIndex_;
  std::vector<TPacked> records_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

// A data file that cannot be read; the message names the file and the place.
class EDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the records of a file one by one, in file order, as they are read; false stops
// the reading.
using TRecordSink = std::function<bool(TRecord&& record)>;

class TStream;

// The records of a JSON or CSV file (as ReadJsonRecords and ReadCsvRecords below read
// them) read from `in` piece by piece and handed to `sink`, so that the file is never
// held whole. Returns true for a JSON array or a CSV file (records, however many), false
// for a single JSON object. Raises EDataError as the readers do; a sink that stops the
// reading ends it without an error.
bool StreamJsonRecords(TStream& in, const std::string& name, const TRecordSink& sink);
bool StreamCsvRecords(TStream& in, const std::string& name, const TRecordSink& sink);

// A JSON object of key to value (one record) or an array of such objects. Strings are
// taken as they are, numbers and booleans as JSON writes them, null as an empty value;
// a nested object or array is refused naming its key. `name` is the file for messages.
TRecordSet ReadJsonRecords(std::string_view text, const std::string& name);

// CSV (RFC 4180): a header row of keys, then one record per row. Quoted fields with
// doubled quotes, commas and line breaks; CRLF or LF; a UTF-8 byte-order mark; a missing
// final newline. Blank lines are skipped; a row with fewer fields than the header
// leaves the rest empty, one with more is refused naming its line.
TRecordSet ReadCsvRecords(std::string_view text, const std::string& name);

}  // namespace quillet
