#include "service/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/streams.h"

namespace quillet {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The message of the EDataError that reading raises, or "" when it reads.
template <class F>
std::string ErrorOf(F&& read) {
  try {
    read();
  } catch (const EDataError& e) {
    return e.what();
  }
  return "";
}

TEST(CsvRecords, QuotingLineEndsAndByteOrderMark) {
  const std::string csv =
      "\xEF\xBB\xBF"
      "name,city,note\r\n"
      "\"Vossberg, Arlen\",Eastholm,\"say \"\"hi\"\"\"\r\n"
      "\r\n"  // a blank line is no record
      "Olsby,\"two\nlines\",\n"
      "Short,Only";  // fewer fields than the header, no final newline
  TRecordSet set = ReadCsvRecords(csv, "p.csv");
  EXPECT_TRUE(set.Many);
  ASSERT_EQ(set.Size(), 3u);
  EXPECT_EQ(set.Record(0).Values,
            (Values{{"name", "Vossberg, Arlen"}, {"city", "Eastholm"}, {"note", "say \"hi\""}}));
  EXPECT_EQ(set.Record(0).Line, 2);
  EXPECT_EQ(set.Record(1).Values,
            (Values{{"name", "Olsby"}, {"city", "two\nlines"}, {"note", ""}}));
  EXPECT_EQ(set.Record(1).Line, 4);
  EXPECT_EQ(set.Record(2).Values, (Values{{"name", "Short"}, {"city", "Only"}}));
  EXPECT_EQ(set.Record(2).Line, 6);  // the quoted line break counted
}

TEST(CsvRecords, HeaderOnlyAndEmptyColumns) {
  EXPECT_TRUE(ReadCsvRecords("a,b\n", "p.csv").Empty());
  // A column without a key is not a value of any placeholder.
  TRecordSet set = ReadCsvRecords("a,,b\n1,2,3\n", "p.csv");
  ASSERT_EQ(set.Size(), 1u);
  EXPECT_EQ(set.Record(0).Values, (Values{{"a", "1"}, {"b", "3"}}));
}

TEST(CsvRecords, ErrorsNameTheFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,b\n1,2\n1,2,3\n", "p.csv: line 3: 3 fields, but the header has 2"},
      {"a,b\n1,\"open\n\n", "p.csv: line 2: a quoted field is not closed"},
      {"a,b\n\"x\"y,2\n", "p.csv: line 2: text after the closing quote of a field"},
      {"", "p.csv: no header row of keys"},
      {"a=b,c\n", "p.csv: line 1: the key \"a=b\" holds \"=\", which no placeholder can"},
  };
  for (const auto& [csv, message] : cases) {
    SCOPED_TRACE(csv);
    EXPECT_EQ(ErrorOf([&] { ReadCsvRecords(csv, "p.csv"); }), message);
  }
}

TEST(JsonRecords, OneObjectOrAnArrayOfThem) {
  TRecordSet one =
      ReadJsonRecords(R"({"name":"Arlen","n":12,"x":1.50,"ok":true,"no":null})", "p.json");
  EXPECT_FALSE(one.Many);
  ASSERT_EQ(one.Size(), 1u);
  // Numbers and booleans as JSON writes them; null is an empty value.
  EXPECT_EQ(one.Record(0).Values,
            (Values{{"name", "Arlen"}, {"n", "12"}, {"x", "1.50"}, {"ok", "true"}, {"no", ""}}));
  TRecordSet many = ReadJsonRecords(R"([{"a":"1"},{"a":"\u00e9 -5","b":-7}])", "p.json");
  EXPECT_TRUE(many.Many);
  ASSERT_EQ(many.Size(), 2u);
  EXPECT_EQ(many.Record(1).Values, (Values{{"a", "\xC3\xA9 -5"}, {"b", "-7"}}));
  EXPECT_TRUE(ReadJsonRecords("[]", "p.json").Empty());
}

TEST(JsonRecords, ErrorsNameTheFileRecordAndKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":{"b":1}})",
       "p.json: the value of \"a\" is an object or an array; a placeholder takes text, a number "
       "or a boolean"},
      {R"([{"a":1},{"list":[1]}])",
       "p.json: record 2: the value of \"list\" is an object or an array; a placeholder takes "
       "text, a number or a boolean"},
      {R"([{"a":1},"x"])", "p.json: record 2 is not an object"},
      {R"([[1]])", "p.json: record 1 is not an object"},
      {R"("text")", "p.json: expected an object of key to value, or an array of them"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(ErrorOf([&] { ReadJsonRecords(json, "p.json"); }), message);
  }
  // The parser's own message, with its position.
  std::string syntax = ErrorOf([] { ReadJsonRecords("{\"a\": 1,", "p.json"); });
  EXPECT_TRUE(syntax.starts_with("p.json: parse error at line 1, column 9")) << syntax;
  // A deep nest is refused at its second level, not walked.
  std::string deep(100000, '[');
  EXPECT_EQ(ErrorOf([&] { ReadJsonRecords(deep, "p.json"); }), "p.json: record 1 is not an object");
}

// A file that gives at most `piece` bytes a read, as a pipe may.
class TPieceStream : public TStream {
 public:
  TPieceStream(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  size_t Read(void* buffer, size_t count) override {
    const size_t n = std::min({count, piece_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

 private:
  std::string text_;
  size_t piece_;
  size_t pos_ = 0;
};

struct TStreamed {
  bool many = false;
  std::vector<TRecord> records;
  std::string error;
};

// The records or the error of reading `text` through a stream in pieces of `piece` bytes.
TStreamed Streamed(bool json, const std::string& text, size_t piece, size_t stopAfter = SIZE_MAX) {
  TStreamed out;
  TPieceStream in(text, piece);
  const TRecordSink sink = [&](TRecord&& record) {
    out.records.push_back(std::move(record));
    return out.records.size() < stopAfter;
  };
  try {
    out.many = json ? StreamJsonRecords(in, "p", sink) : StreamCsvRecords(in, "p", sink);
  } catch (const EDataError& e) {
    out.error = e.what();
  }
  return out;
}

// What the whole-text reader makes of `text`, in the same form.
TStreamed Whole(bool json, const std::string& text) {
  TStreamed out;
  try {
    TRecordSet set = json ? ReadJsonRecords(text, "p") : ReadCsvRecords(text, "p");
    out.many = set.Many;
    for (size_t i = 0; i < set.Size(); ++i) out.records.push_back(set.Record(i));
  } catch (const EDataError& e) {
    out.error = e.what();
  }
  return out;
}

// `a` read through a stream, `b` whole: the same records, or the same error (the
// streamed reading has handed on the records before it).
void ExpectSame(const TStreamed& a, const TStreamed& b) {
  EXPECT_EQ(a.error, b.error);
  if (!b.error.empty()) return;
  EXPECT_EQ(a.many, b.many);
  ASSERT_EQ(a.records.size(), b.records.size());
  for (size_t i = 0; i < a.records.size(); ++i) {
    EXPECT_EQ(a.records[i].Values, b.records[i].Values) << i;
    EXPECT_EQ(a.records[i].Line, b.records[i].Line) << i;
  }
}

TEST(StreamedRecords, PiecesOfEverySizeReadAsTheWholeText) {
  // Quotes, doubled quotes, CR LF and a quoted line break, the byte-order mark and a
  // start that only looks like one, and each error: cut anywhere between two reads.
  const std::pair<bool, std::string> files[] = {
      {false,
       "\xEF\xBB\xBFname,city,note\r\n\"Vossberg, Arlen\",Eastholm,\"say \"\"hi\"\"\"\r\n\r\n"
       "Olsby,\"two\r\nlines\",\nShort,Only\r"},
      {false, "\xEF\xBBx,y\n1,2,\n"},
      {false, "\xEF"},
      {false, "a,b\n1,\"open\n\n"},
      {false, "a,b\n\"x\"y,2\n"},
      {false, "a,b\n1,2\n1,2,3\n"},
      {true, R"([{"name":"Arlen","n":12,"x":1.50},{"a":"\u00e9 -5","ok":true,"no":null}])"},
      {true, R"({"name":"Arlen"})"},
      {true, "[{\"a\": 1},\n{\"a\": "},
      {true, R"([{"a":1},{"list":[1]}])"},
  };
  for (const auto& [json, text] : files) {
    SCOPED_TRACE(text);
    const TStreamed whole = Whole(json, text);
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      SCOPED_TRACE(piece);
      ExpectSame(Streamed(json, text, piece), whole);
    }
  }
}

TEST(StreamedRecords, TheSinkStopsTheReading) {
  // Nothing after the second record is read: not even the error further on.
  const std::string csv = "a\n1\n2\n3\n\"never closed\n";
  const std::string json = R"([{"a":1},{"a":2},{"a":3},{"a":)";
  for (const auto& [isJson, text] : {std::pair{false, csv}, std::pair{true, json}}) {
    TStreamed read = Streamed(isJson, text, 3, 2);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[1].Values, (Values{{"a", "2"}}));
  }
}

}  // namespace
}  // namespace quillet
