#include "service/records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <unordered_set>

#include "platform/base/codepage.h"
#include "platform/io/streams.h"

namespace quillet {

namespace {

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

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

uint32_t TRecordSet::KeyIndex(const std::string& key) {
  auto [it, added] = keyIndex_.emplace(key, static_cast<uint32_t>(keys_.size()));
  if (added) keys_.push_back(key);
  return it->second;
}

void TRecordSet::Add(const TRecord& record) {
  TPacked packed;
  packed.line = record.Line;
  packed.nested = record.Nested;
  size_t size = 0;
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
  record.Nested = packed.nested;
  // Only what Add wrote is read back: the indexes and lengths are its own.
  for (size_t pos = 0; pos < packed.bytes.size();) {
    const uint64_t key = GetVarint(packed.bytes, pos);
    const uint64_t length = GetVarint(packed.bytes, pos);
    record.Values.emplace_back(keys_.at(key), packed.bytes.substr(pos, length));
    pos += length;
  }
  for (const auto& kv : extra_) record.Values.push_back(kv);
  return record;
}

namespace {

// A key that could never match a placeholder is a mistake in the data, not a value.
void CheckKey(const std::string& key, const std::string& where) {
  if (key.find('=') != std::string::npos)
    throw EDataError(where + ": the key \"" + Excerpt(key) +
                     "\" holds \"=\", which no placeholder can");
}

// Builds the records straight from the parser's events: no document tree is made, and a
// nested value is refused as soon as it starts. Each record goes to the sink when its
// object ends.
class TJsonRecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `objectOnly`: the text is one record (a line of NDJSON), never an array of them.
  TJsonRecordReader(const std::string& name, const TRecordSink& sink, bool objectOnly = false)
      : name_(name), sink_(sink), objectOnly_(objectOnly) {}

  bool null() override { return Value(std::string(), TDataValue::TKind::Null); }
  bool boolean(bool v) override { return Value(v ? "true" : "false", TDataValue::TKind::Bool); }
  bool number_integer(number_integer_t v) override {
    return Value(std::to_string(v), TDataValue::TKind::Number);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Value(std::to_string(v), TDataValue::TKind::Number);
  }
  // Written as the file writes it: 1.50 stays 1.50.
  bool number_float(number_float_t, const string_t& s) override {
    return Value(s, TDataValue::TKind::Number);
  }
  bool string(string_t& v) override { return Value(std::move(v), TDataValue::TKind::String); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON text"); }

  bool start_object(std::size_t) override {
    if (!building_.empty() || InRecord()) return StartNested(TDataValue::Object());
    if (depth_ == 0 || (depth_ == 1 && many_)) {
      current_ = TRecord();
      nested_ = TDataValue::Object();
      ++count_;
      ++depth_;
      return true;
    }
    return NotObject();
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    if (!building_.empty()) {
      building_.pop_back();
      return true;
    }
    if (nested_.Count() > 0) current_.Nested = std::make_shared<TDataValue>(std::move(nested_));
    if (!sink_(std::move(current_))) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (!building_.empty() || InRecord()) return StartNested(TDataValue::Array());
    if (depth_ == 0) {
      if (objectOnly_) return Fail("an array; each line of NDJSON is one object");
      many_ = true;
      ++depth_;
      return true;
    }
    return NotObject();
  }
  bool end_array() override {
    --depth_;
    if (!building_.empty()) building_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's message, without its "[json.exception...] " tag.
    std::string what = e.what();
    size_t tag = what.find("] ");
    if (what.starts_with("[json.exception") && tag != std::string::npos) what.erase(0, tag + 2);
    return Fail(what);
  }

  // After the parse: true for an array; raises the error that ended it early, if any.
  bool Finish(bool parsed) const {
    if (!parsed && !stopped_) throw EDataError(error_.empty() ? name_ + ": not JSON" : error_);
    return many_;
  }

 private:
  std::string Where() const {
    if (!many_) return name_;
    return name_ + ": record " + std::to_string(count_);
  }
  // Inside a record, among its own keys.
  bool InRecord() const { return depth_ == (many_ ? 2 : 1); }

  bool Value(std::string v, TDataValue::TKind kind) {
    if (!building_.empty()) {
      TDataValue& parent = *building_.back();
      if (parent.Kind() == TDataValue::TKind::Array)
        parent.Push(TDataValue::Scalar(kind, std::move(v)));
      else
        parent.Add(std::move(key_), TDataValue::Scalar(kind, std::move(v)));
      key_.clear();
      return true;
    }
    if (depth_ == 0) return Fail("expected an object of key to value, or an array of them");
    if (depth_ == 1 && many_)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    if (key_.empty()) return true;  // no placeholder is named ""
    CheckKey(key_, Where());
    current_.Values.emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return true;
  }
  // An object or array inside a record: built as a tree, member of the one it is in.
  bool StartNested(TDataValue value) {
    TDataValue* slot;
    if (building_.empty()) {
      CheckKey(key_, Where());
      slot = &nested_.Add(std::move(key_), std::move(value));
    } else if (building_.back()->Kind() == TDataValue::TKind::Array) {
      slot = &building_.back()->Push(std::move(value));
    } else {
      slot = &building_.back()->Add(std::move(key_), std::move(value));
    }
    key_.clear();
    // Deeper than any data needs: a hostile file cannot exhaust the stack later.
    if (building_.size() >= kMaxDepth) {
      error_ = Where() + ": values nested more than 64 deep";
      return false;
    }
    building_.push_back(slot);
    ++depth_;
    return true;
  }
  bool NotObject() {
    if (depth_ == 1 && many_)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    return Fail("expected an object of key to value, or an array of them");
  }
  bool Fail(const std::string& message) {
    error_ = name_ + ": " + message;
    return false;
  }

  const std::string& name_;
  const TRecordSink& sink_;
  const bool objectOnly_;
  bool many_ = false;
  bool stopped_ = false;
  static constexpr size_t kMaxDepth = 64;
  TRecord current_;
  TDataValue nested_;                  // the objects and arrays of the current record
  std::vector<TDataValue*> building_;  // the nested values open, innermost last
  size_t count_ = 0;                   // records begun
  std::string key_;
  int depth_ = 0;
  std::string error_;
};

// The bytes of a JSON text for the parser, a buffer at a time, from `read` (a count of
// bytes, 0 at the end). A number too large for a double, which the parser refuses,
// reaches it as a string of its text, so that it is taken as the file writes it.
class TStreamBuffer : public std::streambuf {
 public:
  explicit TStreamBuffer(std::function<size_t(char*, size_t)> read) : read_(std::move(read)) {}

 protected:
  int_type underflow() override {
    out_.clear();
    while (out_.empty() && !ended_) {
      const size_t n = read_(buffer_, sizeof buffer_);
      if (n == 0) {
        ended_ = true;
        EndNumber();
        break;
      }
      for (size_t k = 0; k < n; ++k) Take(buffer_[k]);
    }
    if (out_.empty()) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return traits_type::to_int_type(out_[0]);
  }

 private:
  static bool InNumber(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  void Take(char c) {
    if (inString_) {
      out_ += c;
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inString_ = false;
      return;
    }
    // A number of this many bytes is the parser's to judge as it is.
    constexpr size_t kLongest = 1024;
    if (!number_.empty() && InNumber(c) && number_.size() < kLongest) {
      number_ += c;
      return;
    }
    EndNumber();
    if (c == '-' || (c >= '0' && c <= '9')) {
      number_ += c;
      return;
    }
    if (c == '"') inString_ = true;
    out_ += c;
  }

  void EndNumber() {
    if (number_.empty()) return;
    const double value = std::strtod(number_.c_str(), nullptr);
    if (std::isfinite(value)) {
      out_ += number_;
    } else {
      out_ += '"';
      out_ += number_;
      out_ += '"';
    }
    number_.clear();
  }

  std::function<size_t(char*, size_t)> read_;
  char buffer_[65536];
  std::string out_;     // what the parser reads next
  std::string number_;  // the number being read, not yet passed on
  bool inString_ = false;
  bool escaped_ = false;
  bool ended_ = false;
};

// The CSV reader, fed the file in pieces of any size: a field, a quoted line break or a
// CRLF may be cut anywhere between two pieces.
class TCsvReader {
 public:
  TCsvReader(const std::string& name, const TRecordSink& sink) : name_(name), sink_(sink) {}
  // Goes on after the header, at the start of a row on `line` (or at the LF of its CRLF).
  TCsvReader(const std::string& name, const TRecordSink& sink, std::vector<std::string> header,
             int64_t line, bool skipLf)
      : name_(name),
        sink_(sink),
        state_(skipLf ? kSkipLf : kFieldStart),
        bom_(3),
        headerDone_(true),
        header_(std::move(header)),
        line_(line),
        rowLine_(line),
        openedOn_(line),
        fieldLine_(line) {}

  // Stops the reading once the header row is read.
  void StopAfterHeader() { headerOnly_ = true; }
  bool HeaderDone() const { return headerDone_; }
  const std::vector<std::string>& Header() const { return header_; }
  int64_t Line() const { return line_; }
  bool AtLf() const { return state_ == kSkipLf; }
  // Bytes of the last piece fed that were read.
  size_t Consumed() const { return consumed_; }

  // Appends the text from i up to the first of `stops` to the field; true with i there,
  // false with i at the end when none comes in this piece. A NUL byte is refused where it
  // stands, and a field that grows beyond its bound where it began.
  bool TakeUntil(std::string_view text, size_t& i, std::string_view stops) {
    const size_t end = text.find_first_of(stops, i);
    field_.append(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (field_.size() > kMaxCsvField)
      Fail(fieldLine_, "a field of more than " + std::to_string(kMaxCsvField) + " bytes");
    i = end == std::string_view::npos ? text.size() : end;
    if (end != std::string_view::npos && text[end] == '\0') Fail(line_, "a NUL byte; CSV is text");
    return end != std::string_view::npos;
  }

  // False once the sink has stopped the reading.
  bool Feed(std::string_view text) {
    const size_t whole = text.size();
    if (bom_ < 3) text = SkipByteOrderMark(text);
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && !stopped_) {
      switch (state_) {
        case kSkipLf:
          state_ = kFieldStart;
          if (text[i] == '\n') ++i;
          break;
        case kFieldStart:
        case kAfterComma:
          fieldLine_ = line_;
          if (text[i] == '"') {
            openedOn_ = line_;
            quoted_ = true;
            state_ = kQuoted;
            ++i;
          } else {
            state_ = kUnquoted;
          }
          break;
        case kUnquoted:
          if (TakeUntil(text, i, std::string_view(",\r\n\0", 4))) EndField(text[i++]);
          break;
        case kQuoted: {
          if (!TakeUntil(text, i, std::string_view("\"\n\0", 3))) break;
          if (text[i++] == '"') {
            state_ = kQuoteSeen;
          } else {
            ++line_;
            field_ += '\n';
          }
          break;
        }
        case kQuoteSeen: {
          const char c = text[i++];
          if (c == '"') {
            field_ += '"';  // a doubled quote
            state_ = kQuoted;
          } else if (c == ',' || c == '\r' || c == '\n') {
            EndField(c);
          } else if (c == '\0') {
            Fail(line_, "a NUL byte; CSV is text");
          } else {
            Fail(line_, "text after the closing quote of a field");
          }
          break;
        }
      }
    }
    consumed_ = whole - n + i;
    return !stopped_;
  }

  // At the end of the file.
  void Finish() {
    if (bom_ < 3 && bom_ > 0 && !stopped_) {
      // A start that only looked like a byte-order mark is text.
      const std::string start = std::string("\xEF\xBB\xBF").substr(0, bom_);
      bom_ = 3;
      Feed(start);
    }
    if (stopped_) return;
    switch (state_) {
      case kQuoted:
        throw EDataError(name_ + ": line " + std::to_string(openedOn_) +
                         ": a quoted field is not closed");
      case kUnquoted:
      case kQuoteSeen:
      case kAfterComma:  // a final empty field
        if (state_ == kAfterComma) fieldLine_ = line_;
        AddField();
        break;
      case kFieldStart:
      case kSkipLf: break;
    }
    if (!fields_.empty()) EndRow();
    if (!stopped_ && !headerDone_) throw EDataError(name_ + ": no header row of keys");
  }

 private:
  enum TState : uint8_t { kFieldStart, kAfterComma, kUnquoted, kQuoted, kQuoteSeen, kSkipLf };

  [[noreturn]] void Fail(int64_t line, const std::string& what) const {
    throw EDataError(name_ + ": line " + std::to_string(line) + ": " + what);
  }

  // The text after a UTF-8 byte-order mark at the very start of the file.
  std::string_view SkipByteOrderMark(std::string_view text) {
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    // No UTF-8 text begins with these bytes; a UTF-16 mark does.
    if (bom_ == 0 && !text.empty() &&
        (static_cast<unsigned char>(text.front()) == 0xFF ||
         static_cast<unsigned char>(text.front()) == 0xFE))
      Fail(1, "a UTF-16 byte-order mark; CSV is read as UTF-8");
    while (bom_ < 3 && !text.empty()) {
      if (text.front() != kMark[bom_]) {
        // Not a mark after all: what matched of it is text, before this piece.
        const uint8_t matched = bom_;
        bom_ = 3;
        if (matched > 0) Feed(kMark.substr(0, matched));
        return text;
      }
      ++bom_;
      text.remove_prefix(1);
      marked_ = bom_ == 3;
    }
    return text;
  }

  // The field read so far joins its row, checked: UTF-8, a second mark, the bounds.
  void AddField() {
    if (!IsUtf8(field_)) Fail(fieldLine_, "text that is not UTF-8");
    if (marked_ && !headerDone_ && fields_.empty() && field_.starts_with("\xEF\xBB\xBF"))
      Fail(fieldLine_, "a second byte-order mark");
    rowBytes_ += field_.size();
    if (rowBytes_ > kMaxCsvRecord)
      Fail(rowLine_, "a record of more than " + std::to_string(kMaxCsvRecord) + " bytes");
    if (fields_.size() >= kMaxCsvFields)
      Fail(rowLine_, "more than " + std::to_string(kMaxCsvFields) + " fields");
    fields_.push_back(std::move(field_));
    field_.clear();
  }

  // A field ends at `c`, a comma or a line end.
  void EndField(char c) {
    AddField();
    if (c == ',') {
      state_ = kAfterComma;
      return;
    }
    EndRow();
    ++line_;
    rowLine_ = line_;
    state_ = c == '\r' ? kSkipLf : kFieldStart;
  }

  void EndRow() {
    const bool quoted = quoted_;
    quoted_ = false;
    rowBytes_ = 0;
    // A row that is one empty field, not quoted, is a blank line.
    if (fields_.size() == 1 && fields_[0].empty() && !quoted) {
      fields_.clear();
      return;
    }
    if (!headerDone_) {
      header_ = std::move(fields_);
      std::unordered_set<std::string> seen;
      for (size_t k = 0; k < header_.size(); ++k) {
        const std::string& key = header_[k];
        if (key.empty()) Fail(rowLine_, "column " + std::to_string(k + 1) + " has no key");
        CheckKey(key, name_ + ": line " + std::to_string(rowLine_));
        // Keys match placeholders without regard to letter case.
        if (!seen.insert(LowerCaseAscii(key)).second)
          Fail(rowLine_, "the key \"" + Excerpt(key) + "\" is there twice");
      }
      headerDone_ = true;
      if (headerOnly_) stopped_ = true;
    } else {
      if (fields_.size() > header_.size())
        throw EDataError(name_ + ": line " + std::to_string(rowLine_) + ": " +
                         std::to_string(fields_.size()) + " fields, but the header has " +
                         std::to_string(header_.size()));
      TRecord record;
      record.Line = rowLine_;
      record.Values.reserve(fields_.size());
      for (size_t k = 0; k < fields_.size(); ++k)
        if (!header_[k].empty()) record.Values.emplace_back(header_[k], std::move(fields_[k]));
      if (!sink_(std::move(record))) stopped_ = true;
    }
    fields_.clear();
  }

  const std::string& name_;
  const TRecordSink& sink_;
  TState state_ = kFieldStart;
  uint8_t bom_ = 0;  // bytes of the byte-order mark seen, 3 once decided
  bool headerDone_ = false;
  bool stopped_ = false;
  std::vector<std::string> header_;
  std::vector<std::string> fields_;
  std::string field_;
  int64_t line_ = 1;       // the line the reader is on
  int64_t rowLine_ = 1;    // the line the current row started on
  int64_t openedOn_ = 1;   // of the quoted field being read
  int64_t fieldLine_ = 1;  // the line the current field started on
  size_t rowBytes_ = 0;    // of the fields of the current row
  bool quoted_ = false;    // a field of the current row was quoted
  bool marked_ = false;    // the file began with a byte-order mark
  bool headerOnly_ = false;
  size_t consumed_ = 0;
};

// A record is one line: a line longer than any record needs is refused, not held.
void CheckNdjsonLine(size_t length, const std::string& name, int64_t number) {
  constexpr size_t kMaxLine = size_t{64} << 20;
  if (length > kMaxLine)
    throw EDataError(name + ": line " + std::to_string(number) + ": longer than 64 MiB");
}

// The record of one NDJSON line, if it is not blank; false once the sink has stopped.
bool NdjsonLine(std::string_view text, const std::string& name, int64_t number,
                const TRecordSink& sink) {
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  bool stopped = false;
  const std::string where = name + ": line " + std::to_string(number);
  const TRecordSink lined = [&](TRecord&& r) {
    r.Line = number;
    if (!sink(std::move(r))) stopped = true;
    return !stopped;
  };
  TJsonRecordReader reader(where, lined, true);
  reader.Finish(nlohmann::json::sax_parse(text.begin(), text.end(), &reader));
  return !stopped;
}

// Cuts CSV rows into runs without reading their fields: only quotes and line ends matter,
// and a quote only where a field starts.
class TCsvSplitter {
 public:
  TCsvSplitter(int64_t first, int64_t size, const TRecordRunSink& sink)
      : want_(first), size_(size), sink_(sink) {}

  // After the header row, which ended on `line`'s start (or at the LF of its CRLF).
  void Start(std::shared_ptr<const std::vector<std::string>> header, int64_t line, bool skipLf) {
    header_ = std::move(header);
    line_ = line;
    skipLf_ = skipLf;
    Begin();
  }

  // False once the cutting ends (the sink stopped it, or a record too long to read).
  bool Feed(std::string_view text) {
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') continue;
      }
      if (rowLength_ > kLongest) {
        run_.Text.append(text.substr(from, i - from));
        ++records_;
        Emit(true);
        return false;
      }
      if (quoted_) {
        ++rowLength_;
        if (c == '"')
          quoted_ = false, quoteSeen_ = true;
        else if (c == '\n')
          ++line_;
        continue;
      }
      if (quoteSeen_) {
        quoteSeen_ = false;
        if (c == '"') {  // a doubled quote
          ++rowLength_;
          quoted_ = true;
          continue;
        }
      }
      if (c == '\r' || c == '\n') {
        ++line_;
        fieldStart_ = true;
        skipLf_ = c == '\r';
        if (rowLength_ > 0) ++records_;
        rowLength_ = 0;
        if (records_ == want_) {
          run_.Text.append(text.substr(from, i + 1 - from));
          from = i + 1;
          if (!Emit(false)) return false;
        }
        continue;
      }
      ++rowLength_;
      if (c == ',') {
        fieldStart_ = true;
      } else {
        quoted_ = fieldStart_ && c == '"';
        fieldStart_ = false;
      }
    }
    run_.Text.append(text.substr(from));
    return true;
  }

  // At the end, or before an error: the records read so far, the last one unended.
  void Flush() {
    if (rowLength_ > 0) ++records_;
    rowLength_ = 0;
    if (records_ > 0) Emit(false);
  }

 private:
  // Longer than any record the reading takes can be (each byte of text doubled, quotes
  // and commas around each field, the longest field unended).
  static constexpr size_t kLongest = 2 * (kMaxCsvRecord + kMaxCsvField) + 4 * kMaxCsvFields;

  void Begin() {
    run_ = TRecordRun();
    run_.Line = line_;
    run_.SkipLf = skipLf_;
    run_.Header = header_;
    records_ = 0;
  }
  bool Emit(bool cut) {
    run_.Records = records_;
    run_.Cut = cut;
    TRecordRun out = std::move(run_);
    want_ = size_;
    Begin();
    return sink_(std::move(out));
  }

  int64_t want_;
  const int64_t size_;
  const TRecordRunSink& sink_;
  std::shared_ptr<const std::vector<std::string>> header_;
  TRecordRun run_;
  int64_t records_ = 0;
  int64_t line_ = 1;
  size_t rowLength_ = 0;  // bytes of the row so far, its line end not counted
  bool skipLf_ = false;
  bool quoted_ = false;
  bool quoteSeen_ = false;
  bool fieldStart_ = true;
};

// A sink that keeps every record.
TRecordSink Into(TRecordSet& set) {
  return [&set](TRecord&& record) {
    set.Add(record);
    return true;
  };
}

}  // namespace

bool StreamJsonRecords(TStream& in, const std::string& name, const TRecordSink& sink) {
  TJsonRecordReader reader(name, sink);
  TStreamBuffer buffer([&](char* to, size_t size) { return in.Read(to, size); });
  std::istream stream(&buffer);
  return reader.Finish(nlohmann::json::sax_parse(stream, &reader));
}

bool StreamCsvRecords(TStream& in, const std::string& name, const TRecordSink& sink) {
  TCsvReader reader(name, sink);
  std::string buffer(65536, '\0');
  for (;;) {
    const size_t n = in.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (!reader.Feed(std::string_view(buffer.data(), n))) return true;
  }
  reader.Finish();
  return true;
}

void StreamNdjsonRecords(TStream& in, const std::string& name, const TRecordSink& sink) {
  std::string buffer(65536, '\0');
  std::string line;
  int64_t number = 1;
  for (;;) {
    const size_t n = in.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    std::string_view piece(buffer.data(), n);
    for (size_t eol; (eol = piece.find('\n')) != std::string_view::npos;) {
      line.append(piece.substr(0, eol));
      piece.remove_prefix(eol + 1);
      if (!NdjsonLine(line, name, number++, sink)) return;
      line.clear();
    }
    line.append(piece);
    CheckNdjsonLine(line.size(), name, number);
  }
  NdjsonLine(line, name, number, sink);
}

void SplitCsvRecords(TStream& in, const std::string& name, int64_t first, int64_t size,
                     const TRecordRunSink& sink) {
  const TRecordSink none = [](TRecord&&) { return true; };
  TCsvReader head(name, none);
  head.StopAfterHeader();
  TCsvSplitter split(first, size, sink);
  std::string buffer(65536, '\0');
  bool started = false;
  try {
    for (;;) {
      const size_t n = in.Read(buffer.data(), buffer.size());
      if (n == 0) break;
      std::string_view piece(buffer.data(), n);
      if (!started) {
        if (head.Feed(piece)) continue;
        started = true;
        split.Start(std::make_shared<const std::vector<std::string>>(head.Header()), head.Line(),
                    head.AtLf());
        piece.remove_prefix(head.Consumed());
      }
      if (!split.Feed(piece)) return;
    }
  } catch (...) {
    if (started) split.Flush();
    throw;
  }
  if (started)
    split.Flush();
  else
    head.Finish();
}

void SplitNdjsonRecords(TStream& in, const std::string& name, int64_t first, int64_t size,
                        const TRecordRunSink& sink) {
  std::string buffer(65536, '\0');
  TRecordRun run;
  int64_t number = 1;
  size_t lineStart = 0;  // of the line being read, in the run's text
  int64_t want = first;
  // Hands on the whole lines read; false once the sink has stopped the cutting.
  auto emit = [&] {
    run.Text.resize(lineStart);
    if (run.Records == 0) return true;
    TRecordRun out = std::move(run);
    run = TRecordRun();
    run.Line = number;
    lineStart = 0;
    want = size;
    return sink(std::move(out));
  };
  auto endLine = [&] {
    if (std::string_view(run.Text).substr(lineStart).find_first_not_of(" \t\r") !=
        std::string_view::npos)
      ++run.Records;
    run.Text += '\n';
    lineStart = run.Text.size();
    ++number;
  };
  try {
    for (;;) {
      const size_t n = in.Read(buffer.data(), buffer.size());
      if (n == 0) break;
      std::string_view piece(buffer.data(), n);
      for (size_t eol; (eol = piece.find('\n')) != std::string_view::npos;) {
        run.Text.append(piece.substr(0, eol));
        piece.remove_prefix(eol + 1);
        endLine();
        if (run.Records == want && !emit()) return;
      }
      run.Text.append(piece);
      CheckNdjsonLine(run.Text.size() - lineStart, name, number);
    }
  } catch (...) {
    emit();
    throw;
  }
  if (run.Text.size() > lineStart) endLine();
  emit();
}

void ReadCsvRun(const TRecordRun& run, const std::string& name, const TRecordSink& sink) {
  TCsvReader reader(name, sink, *run.Header, run.Line, run.SkipLf);
  if (!reader.Feed(run.Text)) return;
  if (run.Cut)
    throw EDataError(name + ": line " + std::to_string(reader.Line()) + ": a record of more than " +
                     std::to_string(kMaxCsvRecord) + " bytes");
  reader.Finish();
}

void ReadNdjsonRun(const TRecordRun& run, const std::string& name, const TRecordSink& sink) {
  std::string_view text = run.Text;
  for (int64_t number = run.Line; !text.empty(); ++number) {
    const size_t eol = std::min(text.find('\n'), text.size());
    if (!NdjsonLine(text.substr(0, eol), name, number, sink)) return;
    text.remove_prefix(std::min(eol + 1, text.size()));
  }
}

TDataValue RecordTree(const TRecord& record) {
  TDataValue tree = record.Nested ? *record.Nested : TDataValue::Object();
  // Text values after the nested ones: the --set values, which come last, win.
  for (const auto& [key, value] : record.Values)
    tree.Set(key, TDataValue::Scalar(TDataValue::TKind::String, value));
  return tree;
}

TRecordSet ReadJsonRecords(std::string_view text, const std::string& name) {
  TRecordSet set;
  const TRecordSink sink = Into(set);
  TJsonRecordReader reader(name, sink);
  TStreamBuffer buffer([&](char* to, size_t size) {
    const size_t n = std::min(size, text.size());
    std::memcpy(to, text.data(), n);
    text.remove_prefix(n);
    return n;
  });
  std::istream stream(&buffer);
  set.Many = reader.Finish(nlohmann::json::sax_parse(stream, &reader));
  return set;
}

TRecordSet ReadCsvRecords(std::string_view text, const std::string& name) {
  TRecordSet set;
  set.Many = true;
  const TRecordSink sink = Into(set);
  TCsvReader reader(name, sink);
  reader.Feed(text);
  reader.Finish();
  return set;
}

std::string Excerpt(std::string_view value) {
  constexpr size_t kQuoted = 80;
  if (value.size() <= kQuoted) return std::string(value);
  return std::string(value.substr(0, Utf8PrefixLength(value, kQuoted))) + "...";
}

}  // namespace quillet
