#include "service/records.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "platform/streams.h"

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
    throw EDataError(where + ": the key \"" + key + "\" holds \"=\", which no placeholder can");
}

// Builds the records straight from the parser's events: no document tree is made, and a
// nested value is refused as soon as it starts. Each record goes to the sink when its
// object ends.
class TJsonRecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  TJsonRecordReader(const std::string& name, const TRecordSink& sink) : name_(name), sink_(sink) {}

  bool null() override { return Value(std::string()); }
  bool boolean(bool v) override { return Value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(std::to_string(v)); }
  // Written as the file writes it: 1.50 stays 1.50.
  bool number_float(number_float_t, const string_t& s) override { return Value(s); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON text"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0 || (depth_ == 1 && many_)) {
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
    if (!sink_(std::move(current_))) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      many_ = true;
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
  bool Value(std::string v) {
    if (depth_ == 0) return Fail("expected an object of key to value, or an array of them");
    if (depth_ == 1 && many_)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    if (key_.empty()) return true;  // no placeholder is named ""
    CheckKey(key_, Where());
    current_.Values.emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return true;
  }
  bool Nested() {
    if (depth_ == 1 && many_)
      return Fail("record " + std::to_string(count_ + 1) + " is not an object");
    error_ = Where() + ": the value of \"" + key_ +
             "\" is an object or an array; a placeholder takes text, a number or a boolean";
    return false;
  }
  bool Fail(const std::string& message) {
    error_ = name_ + ": " + message;
    return false;
  }

  const std::string& name_;
  const TRecordSink& sink_;
  bool many_ = false;
  bool stopped_ = false;
  TRecord current_;
  size_t count_ = 0;  // records begun
  std::string key_;
  int depth_ = 0;
  std::string error_;
};

// The bytes of a stream for the JSON parser, a buffer at a time.
class TStreamBuffer : public std::streambuf {
 public:
  explicit TStreamBuffer(TStream& in) : in_(in) {}

 protected:
  int_type underflow() override {
    const size_t n = in_.Read(buffer_, sizeof buffer_);
    if (n == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  TStream& in_;
  char buffer_[65536];
};

// The CSV reader, fed the file in pieces of any size: a field, a quoted line break or a
// CRLF may be cut anywhere between two pieces.
class TCsvReader {
 public:
  TCsvReader(const std::string& name, const TRecordSink& sink) : name_(name), sink_(sink) {}

  // Appends the text from i up to the first of `stops` to the field; true with i there,
  // false with i at the end when none comes in this piece.
  bool TakeUntil(std::string_view text, size_t& i, const char* stops) {
    const size_t end = text.find_first_of(stops, i);
    field_.append(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? text.size() : end;
    return end != std::string_view::npos;
  }

  // False once the sink has stopped the reading.
  bool Feed(std::string_view text) {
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
          if (text[i] == '"') {
            openedOn_ = line_;
            state_ = kQuoted;
            ++i;
          } else {
            state_ = kUnquoted;
          }
          break;
        case kUnquoted:
          if (TakeUntil(text, i, ",\r\n")) EndField(text[i++]);
          break;
        case kQuoted: {
          if (!TakeUntil(text, i, "\"\n")) break;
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
          } else {
            throw EDataError(name_ + ": line " + std::to_string(line_) +
                             ": text after the closing quote of a field");
          }
          break;
        }
      }
    }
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
        fields_.push_back(std::move(field_));
        break;
      case kFieldStart:
      case kSkipLf: break;
    }
    if (!fields_.empty()) EndRow();
    if (!stopped_ && !headerDone_) throw EDataError(name_ + ": no header row of keys");
  }

 private:
  enum TState : uint8_t { kFieldStart, kAfterComma, kUnquoted, kQuoted, kQuoteSeen, kSkipLf };

  // The text after a UTF-8 byte-order mark at the very start of the file.
  std::string_view SkipByteOrderMark(std::string_view text) {
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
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
    }
    return text;
  }

  // A field ends at `c`, a comma or a line end.
  void EndField(char c) {
    fields_.push_back(std::move(field_));
    field_.clear();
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
    // A row that is one empty field is a blank line.
    if (fields_.size() == 1 && fields_[0].empty()) {
      fields_.clear();
      return;
    }
    if (!headerDone_) {
      header_ = std::move(fields_);
      for (const std::string& key : header_)
        CheckKey(key, name_ + ": line " + std::to_string(rowLine_));
      headerDone_ = true;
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
  int64_t line_ = 1;      // the line the reader is on
  int64_t rowLine_ = 1;   // the line the current row started on
  int64_t openedOn_ = 1;  // of the quoted field being read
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
  TStreamBuffer buffer(in);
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

TRecordSet ReadJsonRecords(std::string_view text, const std::string& name) {
  TRecordSet set;
  const TRecordSink sink = Into(set);
  TJsonRecordReader reader(name, sink);
  set.Many = reader.Finish(nlohmann::json::sax_parse(text.begin(), text.end(), &reader));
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

}  // namespace quillet
