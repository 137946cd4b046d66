// The output names of a merge: the -o pattern with its {n} and {KEY} fields, and values
// made safe as parts of a file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/records.h"

namespace quillet {

/// The -o name of many letters: literal text with {n} (the record's number from 1,
/// zero-padded to the width of the count) and {KEY} (a value of the record).
class TOutputPattern {
 public:
  /// Raises EDataError naming the pattern when a brace is not closed or a field is empty.
  explicit TOutputPattern(const std::string& pattern);
  /// `text` as it is, and `prefix`, the record's number and `suffix`: braces in them are
  /// no fields.
  static TOutputPattern Literal(const std::string& text);
  static TOutputPattern Numbered(const std::string& prefix, const std::string& suffix);
  /// True when the name changes from record to record.
  bool HasFields() const { return fields_ > 0; }
  /// The keys named by {KEY} fields, as written.
  std::vector<std::string> Keys() const;
  /// The directory every name lies in ("" for the working directory, else ending in "/"),
  /// when no field is part of it.
  std::optional<std::string> FixedDirectory() const;
  /// The name of record `number` (from 1) of `count`.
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

/// A value made safe as part of a file name: path separators and control characters
/// become "_", a leading dot too, an empty value is "_", and at most 200 bytes are kept
/// (cut at a character boundary).
std::string SafeFileNamePart(const std::string& value);

/// The value of `key` in the record (the last one of that name, letter case ignored), or
/// none.
const std::string* RecordValue(const TRecord& record, const std::string& key);

/// `path` with its extension changed to `extension` (added when it has none).
std::string WithExtension(const std::string& path, const std::string& extension);

}  // namespace quillet
