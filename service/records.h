// The records of a merge, read from JSON or CSV: each one a list of key and value in the
// order the file gives them, and where in the file it came from (for messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "template/data/datavalue.h"

namespace quillet {

struct TRecord {
  std::vector<std::pair<std::string, std::string>> Values;  // the values that are text
  int64_t Line = 0;  // the line it starts on (CSV, NDJSON), or 0
  /// The objects and arrays of a JSON record, as members of one object; none when the
  /// record holds none (the flat records of most merges never build a tree).
  std::shared_ptr<const TDataValue> Nested;
};

/// The whole record as a tree: its nested values, then its text values, a dotted name
/// ("customer.name", "lines.0.sku") making the objects and arrays it names.
TDataValue RecordTree(const TRecord& record);

/// The records of a file, packed: one allocation per record and each key kept once, so
/// that a merge of many records holds little more than the file's own size.
class TRecordSet {
 public:
  /// True for a JSON array or a CSV file: records, however many, rather than one object.
  bool Many = false;

  size_t Size() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }
  void Add(const TRecord& record);
  /// Record i, its own values followed by the extra ones.
  TRecord Record(size_t i) const;
  /// Values that come after every record's own (the command line's, which win).
  void SetExtra(std::vector<std::pair<std::string, std::string>> values) {
    extra_ = std::move(values);
  }

 private:
  struct TPacked {
    std::string bytes;  // per value: key index and length as varints, then the value
    int64_t line = 0;
    std::shared_ptr<const TDataValue> nested;
  };
  uint32_t KeyIndex(const std::string& key);
  std::vector<std::string> keys_;
  std::unordered_map<std::string, uint32_t> keyIndex_;
  std::vector<TPacked> records_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

/// A data file that cannot be read; the message names the file and the place.
class EDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Takes the records of a file one by one, in file order, as they are read; false stops
/// the reading.
using TRecordSink = std::function<bool(TRecord&& record)>;

class TStream;

/// The records of a JSON or CSV file (as ReadJsonRecords and ReadCsvRecords below read
/// them) read from `in` piece by piece and handed to `sink`, so that the file is never
/// held whole. Returns true for a JSON array or a CSV file (records, however many), false
/// for a single JSON object. Raises EDataError as the readers do; a sink that stops the
/// reading ends it without an error.
bool StreamJsonRecords(TStream& in, const std::string& name, const TRecordSink& sink);
bool StreamCsvRecords(TStream& in, const std::string& name, const TRecordSink& sink);
/// NDJSON: one JSON object a line (blank lines skipped), each record handed on as its line
/// ends, so that only one line is ever held. Errors name the line.
void StreamNdjsonRecords(TStream& in, const std::string& name, const TRecordSink& sink);

/// Whole records of a CSV or NDJSON file as the file has them, cut from it without being
/// read, so that runs can be read apart from each other, on any thread.
struct TRecordRun {
  std::string Text;
  int64_t Line = 1;     // the line its text starts on
  int64_t Records = 0;  // records in it (blank lines are none)
  bool SkipLf = false;  // CSV: it starts after a CR, and an LF there ends no line
  bool Cut = false;     // CSV: it ends inside a record too long to be read
  std::shared_ptr<const std::vector<std::string>> Header;  // CSV: the keys
};
/// Takes the runs of a file in order; false stops the cutting.
using TRecordRunSink = std::function<bool(TRecordRun&& run)>;

/// Cuts a CSV or NDJSON file into runs of whole records: `first` records in the first run,
/// `size` in each after it. Only where records end is looked for (quotes and line ends);
/// what is inside them is left to ReadRecordRun, which raises what the whole file's reading
/// would raise at that record. What the cutting itself raises (a bad CSV header, an NDJSON
/// line too long, the stream's errors) it raises after handing on the runs before it.
void SplitCsvRecords(TStream& in, const std::string& name, int64_t first, int64_t size,
                     const TRecordRunSink& sink);
void SplitNdjsonRecords(TStream& in, const std::string& name, int64_t first, int64_t size,
                        const TRecordRunSink& sink);
/// The records of a run, each as StreamCsvRecords or StreamNdjsonRecords hands it on.
void ReadCsvRun(const TRecordRun& run, const std::string& name, const TRecordSink& sink);
void ReadNdjsonRun(const TRecordRun& run, const std::string& name, const TRecordSink& sink);

/// A JSON object of key to value (one record) or an array of such objects. Strings are
/// taken as they are, numbers and booleans as JSON writes them, null as an empty value;
/// nested objects and arrays go into the record's tree. `name` is the file for messages.
TRecordSet ReadJsonRecords(std::string_view text, const std::string& name);

/// The bounds of a CSV file: a field, a record (its fields together) and the fields of a
/// row. Beyond them the reading stops, naming the line.
constexpr size_t kMaxCsvField = size_t{16} << 20;
constexpr size_t kMaxCsvRecord = size_t{32} << 20;
constexpr size_t kMaxCsvFields = 65536;

/// CSV (RFC 4180): a header row of keys, then one record per row. Quoted fields with
/// doubled quotes, commas and line breaks; CRLF or LF; a UTF-8 byte-order mark; a missing
/// final newline. Blank lines are skipped (a quoted empty field is a record); a row with
/// fewer fields than the header leaves the rest empty, one with more is refused naming its
/// line. Text must be UTF-8 without NUL bytes; every column has a key, each key once
/// (letter case ignored).
TRecordSet ReadCsvRecords(std::string_view text, const std::string& name);

/// A value as messages quote it: at most 80 bytes (cut at a character boundary), "..."
/// after when cut.
std::string Excerpt(std::string_view value);

}  // namespace quillet
