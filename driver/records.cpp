/*
 * Reads JSON and CSV data into a TRecordSet, which stores each record as one packed string and
 * unpacks it on demand. Both readers build a TRecord at a time and pass it to Add, which replaces
 * key names by indexes into a table shared by the whole set; Record reverses this. Bad data raises
 * EDataError with the name of the data and, where known, the record or line. JSON goes through
 * parser callbacks that track the nesting depth, CSV through a hand-written loop over the text.
 */
#include "driver/records.h"

#include <nlohmann/json.hpp>

namespace quillet {

namespace {

// Seven bits a byte, lowest first, with the high bit set on all bytes but the last: 300 becomes AC
// 02.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Moves pos past the number, so calls can follow one another. AC 02 gives 0x2C plus 2 << 7, which
// is 300. The end of the string also ends the number.
uint64_t GetVarint(const std::string& in, size_t& pos) {
  uint64_t v = 0;
  for (int shift = 0; pos < in.size(); shift += 7) {
    auto b = static_cast<unsigned char>(in[pos++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

}  // namespace

// The next free index is offered with the key and ignored if the key is known. keys_ and keyIndex_
// must grow together, as packed records refer to positions in keys_.
uint32_t TRecordSet::KeyIndex(const std::string& key) {
  auto [it, added] = keyIndex_.emplace(key, static_cast<uint32_t>(keys_.size()));
  if (added) keys_.push_back(key);
  return it->second;
}

// Packs each value as key index, length and bytes, with no separators. With "name" as the first
// key of the set, the value "Ann" takes five bytes: 00 03 and the three letters.
void TRecordSet::Add(const TRecord& record) {
  TPacked packed;
  packed.line = record.Line;
  size_t size = 0;
  // The 4 is room for the two numbers. This is only a reservation; larger numbers still fit, as
  // the string grows.
  for (const auto& kv : record.Values) size += kv.second.size() + 4;
  packed.bytes.reserve(size);
  for (const auto& [key, value] : record.Values) {
    PutVarint(packed.bytes, KeyIndex(key));
    PutVarint(packed.bytes, value.size());
    packed.bytes += value;
  }
  records_.push_back(std::move(packed));
}

TRecord TRecordSet::Record(size_t i) const {
  const TPacked& packed = records_.at(i);
  TRecord record;
  record.Line = packed.line;
  // Only what Add wrote is read back: the indexes and lengths are its own.
  for (size_t pos = 0; pos < packed.bytes.size();) {
    const uint64_t key = GetVarint(packed.bytes, pos);
    const uint64_t length = GetVarint(packed.bytes, pos);
    record.Values.emplace_back(keys_.at(key), packed.bytes.substr(pos, length));
    pos += length;
  }
  // The extra values are not packed: they are added at each unpacking, after the record's own.
  for (const auto& kv : extra_) record.Values.push_back(kv);
  return record;
}

namespace {

// A key that could never match a placeholder is a mistake in the data, not a value.
void CheckKey(const std::string& key, const std::string& where) {
  if (key.find('=') != std::string::npos)
    throw EDataError(where + ": the key \"" + key + "\" holds \"=\", which no placeholder can");
}

// Builds the records straight from the parser's events: no document tree is made, and a
// nested value is refused as soon as it starts.
class TJsonRecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TJsonRecordReader(const std::string& name) : name_(name) {}

  bool null() override { return Value(std::string()); }
  bool boolean(bool v) override { return Value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(std::to_string(v)); }
  // Written as the file writes it: 1.50 stays 1.50.
  bool number_float(number_float_t, const string_t& s) override { return Value(s); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON text"); }

  bool start_object(std::size_t) override {
    // A record may start at the top level or directly inside the top-level array. An object at any
    // other place is a value and is refused.
    if (depth_ == 0 || (depth_ == 1 && set_.Many)) {
      current_ = TRecord();
      ++count_;
      ++depth_;
      return true;
    }
    return Nested();
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    set_.Add(current_);
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      set_.Many = true;
      ++depth_;
      return true;
    }
    return Nested();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's message, without its "[json.exception...] " tag.
    std::string what = e.what();
    size_t tag = what.find("] ");
    if (what.starts_with("[json.exception") && tag != std::string::npos) what.erase(0, tag + 2);
    return Fail(what);
  }

  // Empties the reader, so it is for use once, after a successful parse.
  TRecordSet Take() { return std::move(set_); }
  const std::string& Error() const { return error_; }

 private:
  std::string Where() const {
    // A lone object has no record number to give.
    if (!set_.Many) return name_;
    return name_ + ": record " + std::to_string(count_);
  }
  // All scalar callbacks end here with their value as text. Returning false stops the parser, with
  // the reason left in error_; CheckKey raises instead, through the parser.
  bool Value(std::string v) {
    if (depth_ == 0) return Fail("expected an object of key to value, or an array of them");
    // The item is no object, so count_ does not include it yet: in [{"a":1}, 5] the count is 1
    // when 5 arrives, and the message says record 2.
    if (depth_ == 1 && set_.Many)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    if (key_.empty()) return true;  // no placeholder is named ""
    CheckKey(key_, Where());
    current_.Values.emplace_back(std::move(key_), std::move(v));
    // A moved-from string has no promised content, so it is emptied explicitly.
    key_.clear();
    return true;
  }
  bool Nested() {
    if (depth_ == 1 && set_.Many)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    // Sets error_ directly, because Where already starts with the name that Fail would add.
    error_ = Where() + ": the value of \"" + key_ +
             "\" is an object or an array; a placeholder takes text, a number or a boolean";
    return false;
  }
  bool Fail(const std::string& message) {
    error_ = name_ + ": " + message;
    return false;
  }

  // A reference: the name passed to the constructor must outlive the reader.
  const std::string& name_;
  TRecordSet set_;
  TRecord current_;
  size_t count_ = 0;  // records begun
  // The key last read, whose value comes next.
  std::string key_;
  // Open containers: 0 outside, 1 in a lone object or in the array, 2 in an object of the array.
  int depth_ = 0;
  std::string error_;
};

}  // namespace

TRecordSet ReadJsonRecords(std::string_view text, const std::string& name) {
  TJsonRecordReader reader(name);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  // A parse can fail with no message recorded, hence the fallback.
  if (!ok) throw EDataError(reader.Error().empty() ? name + ": not JSON" : reader.Error());
  return reader.Take();
}

TRecordSet ReadCsvRecords(std::string_view text, const std::string& name) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TRecordSet set;
  // CSV counts as many records even when it has a single row.
  set.Many = true;
  std::vector<std::string> header;
  std::vector<std::string> fields;
  std::string field;
  int64_t line = 1;     // the line the parser is on
  int64_t rowLine = 1;  // the line the current row started on
  bool headerDone = false;
  size_t i = 0;
  const size_t n = text.size();

  // Takes the first row that is not blank as the header and later ones as records, and leaves
  // fields empty for the next row. A row holding just "" counts as blank too.
  auto endRow = [&]() {
    // A row that is one empty field is a blank line.
    if (fields.size() == 1 && fields[0].empty()) {
      fields.clear();
      return;
    }
    if (!headerDone) {
      header = std::move(fields);
      for (const std::string& key : header)
        CheckKey(key, name + ": line " + std::to_string(rowLine));
      headerDone = true;
    } else {
      // Extra fields are refused, but a short row is accepted: the keys it does not reach get no
      // value in the record.
      if (fields.size() > header.size())
        throw EDataError(name + ": line " + std::to_string(rowLine) + ": " +
                         std::to_string(fields.size()) + " fields, but the header has " +
                         std::to_string(header.size()));
      TRecord record;
      record.Line = rowLine;
      record.Values.reserve(fields.size());
      // A column with an empty header is dropped, as no key leads to it.
      for (size_t k = 0; k < fields.size(); ++k)
        if (!header[k].empty()) record.Values.emplace_back(header[k], std::move(fields[k]));
      set.Add(record);
    }
    fields.clear();
  };

  // Each turn reads one field and the separator after it, so i stands at the start of a field at
  // the top of the loop.
  while (i < n) {
    // One field, at the start of a field.
    field.clear();
    // Quotes matter only as the first character of a field; later ones in an unquoted field are
    // plain text.
    if (text[i] == '"') {
      const int64_t openedOn = line;
      ++i;
      for (;;) {
        if (i >= n)
          throw EDataError(name + ": line " + std::to_string(openedOn) +
                           ": a quoted field is not closed");
        char c = text[i++];
        if (c == '"') {
          // A doubled quote stands for one: "a""b" gives a"b.
          if (i < n && text[i] == '"') {
            field += '"';
            ++i;
            continue;
          }
          break;
        }
        // Keeps the line numbers of later messages right; a CRLF inside quotes counts once, by its
        // LF.
        if (c == '\n') ++line;
        field += c;
      }
      if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
        throw EDataError(name + ": line " + std::to_string(line) +
                         ": text after the closing quote of a field");
    } else {
      size_t end = text.find_first_of(",\r\n", i);
      if (end == std::string_view::npos) end = n;
      field.assign(text.substr(i, end - i));
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= n) break;
    char c = text[i++];
    if (c == ',') {
      // The loop would end here without seeing the field after the comma: "a," at the end of the
      // text makes two fields.
      if (i >= n) fields.emplace_back();  // a final empty field
      continue;
    }
    // LF, CRLF and a lone CR each end one row.
    if (c == '\r' && i < n && text[i] == '\n') ++i;
    endRow();
    ++line;
    rowLine = line;
  }
  // The last row needs no line end.
  if (!fields.empty()) endRow();
  // Reached for empty text or blank lines alone; a header without rows gives an empty set.
  if (!headerDone) throw EDataError(name + ": no header row of keys");
  return set;
}

}  // namespace quillet
