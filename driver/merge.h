// A conversion of the command line: the template loaded and parsed once, its records,
// the output name of each letter, letters made on several threads, sharding, progress,
// the miss report and the summary, --check and --strict.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/records.h"

namespace quillet {

// What a run takes from the process around it.
struct TRunEnvironment {
  std::istream* In = nullptr;   // --data -
  std::ostream* Out = nullptr;  // -o -, the miss report and --check
  std::ostream* Err = nullptr;  // errors, progress and the summary
  bool ErrIsTerminal = false;   // progress is shown only on a terminal
  std::optional<std::string> SourceDateEpoch;
  int32_t Processors = 1;
};

// Runs a TRunMode::rmConvert or rmCheck command line; returns the exit status.
int RunConversion(const TQuilletOptions& options, const TRunEnvironment& env);

// The -o name of many letters: literal text with {n} (the record's number from 1,
// zero-padded to the width of the count) and {KEY} (a value of the record).
class TOutputPattern {
 public:
  // Raises EDataError naming the pattern when a brace is not closed or a field is empty.
  explicit TOutputPattern(const std::string& pattern);
  // `text` as it is, and `prefix`, the record's number and `suffix`: braces in them are
  // no fields.
  static TOutputPattern Literal(const std::string& text);
  static TOutputPattern Numbered(const std::string& prefix, const std::string& suffix);
  // True when the name changes from record to record.
  bool HasFields() const { return fields_ > 0; }
  // The keys named by {KEY} fields, as written.
  std::vector<std::string> Keys() const;
  // The directory every name lies in ("" for the working directory, else ending in "/"),
  // when no field is part of it.
  std::optional<std::string> FixedDirectory() const;
  // The name of record `number` (from 1) of `count`.
  std::string Expand(const TRecord& record, int64_t number, int64_t count) const;

 private:
  TOutputPattern() = default;
  struct TPart {
    std::string text;
    bool field = false;
  };
  std::vector<TPart> parts_;
  int fields_ = 0;
};

// A value made safe as part of a file name: path separators and control characters
// become "_", a leading dot too, an empty value is "_", and at most 200 bytes are kept
// (cut at a character boundary).
std::string SafeFileNamePart(const std::string& value);

// The value of `key` in the record (the last one of that name, letter case ignored), or
// none.
const std::string* RecordValue(const TRecord& record, const std::string& key);

}  // namespace quillet
