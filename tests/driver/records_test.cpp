#include "service/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/io/streams.h"

namespace quillet {
namespace {

using namespace std::string_literals;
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

TEST(CsvRecords, HeaderOnlyAndQuotedEmptyRows) {
  EXPECT_TRUE(ReadCsvRecords("a,b\n", "p.csv").Empty());
  // In a file of one column, a quoted empty field is a record with an empty value; an
  // empty line is none.
  TRecordSet set = ReadCsvRecords("name\nAnn\n\"\"\n\nBob\n", "p.csv");
  ASSERT_EQ(set.Size(), 3u);
  EXPECT_EQ(set.Record(1).Values, (Values{{"name", ""}}));
  EXPECT_EQ(set.Record(1).Line, 3);
  EXPECT_EQ(set.Record(2).Values, (Values{{"name", "Bob"}}));
}

TEST(CsvRecords, ErrorsNameTheFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b\n1,2\n1,2,3\n", "p.csv: line 3: 3 fields, but the header has 2"},
      {"a,b\n1,\"open\n\n", "p.csv: line 2: a quoted field is not closed"},
      {"a,b\n\"x\"y,2\n", "p.csv: line 2: text after the closing quote of a field"},
      {"", "p.csv: no header row of keys"},
      {"a=b,c\n", "p.csv: line 1: the key \"a=b\" holds \"=\", which no placeholder can"},
      {"a,b\n1,2\n3,x\0y\n"s, "p.csv: line 3: a NUL byte; CSV is text"},
      {"a,b\n1,\"two\nli\0nes\"\n"s, "p.csv: line 3: a NUL byte; CSV is text"},
      {"a,b\n1,\xC3\x28\n", "p.csv: line 2: text that is not UTF-8"},
      {"a,b\n1,\"x\n\xFF\"\n", "p.csv: line 2: text that is not UTF-8"},
      {"\xFF\xFE"
       "a\0,\0b\0\n\0",
       "p.csv: line 1: a UTF-16 byte-order mark; CSV is read as UTF-8"},
      {"\xFE\xFF\0a\0,\0b\n", "p.csv: line 1: a UTF-16 byte-order mark; CSV is read as UTF-8"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a,b\n",
       "p.csv: line 1: a second byte-order mark"},
      {"a,,b\n1,2,3\n", "p.csv: line 1: column 2 has no key"},
      {"a,b,\n1,2,3\n", "p.csv: line 1: column 3 has no key"},
      {"\n\nname,city,Name\n", "p.csv: line 3: the key \"Name\" is there twice"},
      {"a=" + std::string(200, 'k') + "\n", "p.csv: line 1: the key \"a=" + std::string(78, 'k') +
                                                "...\" holds \"=\", which no placeholder can"},
  };
  for (const auto& [csv, message] : cases) {
    SCOPED_TRACE(csv);
    EXPECT_EQ(ErrorOf([&] { ReadCsvRecords(csv, "p.csv"); }), message);
  }
}

// A field or a record beyond the bounds stops the reading naming the line, however the
// file comes in (one unclosed quote of a file of zeros would grow without end).
TEST(CsvRecords, FieldsAndRecordsAreBounded) {
  struct Case {
    std::string csv;
    std::string message;
  };
  const std::string big(kMaxCsvField + 1, 'x');
  const std::string third(kMaxCsvRecord / 3 + 1, 'y');
  static_assert(kMaxCsvRecord / 3 + 1 <= kMaxCsvField);
  const Case cases[] = {
      {"a\n" + big + "\n",
       "p.csv: line 2: a field of more than " + std::to_string(kMaxCsvField) + " bytes"},
      {"a\nok\n\"" + big,
       "p.csv: line 3: a field of more than " + std::to_string(kMaxCsvField) + " bytes"},
      {"a,b,c\n" + third + "," + third + "," + third + "\n",
       "p.csv: line 2: a record of more than " + std::to_string(kMaxCsvRecord) + " bytes"},
      {std::string(kMaxCsvFields, ',') + "\n",
       "p.csv: line 1: more than " + std::to_string(kMaxCsvFields) + " fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorOf([&] { ReadCsvRecords(c.csv, "p.csv"); }), c.message);
    for (size_t piece : {size_t{1} << 16, size_t{7}}) {
      if (piece == 7 && c.csv.size() > 100000) continue;  // the same text, in small pieces
      std::string error;
      TMemoryStream in;
      in.WriteBuffer(c.csv);
      in.SetPosition(0);
      EXPECT_EQ(ErrorOf([&] { StreamCsvRecords(in, "p.csv", [](TRecord&&) { return true; }); }),
                c.message);
    }
  }
}

// JSON numbers are the text the file writes, also those no double can hold.
TEST(JsonRecords, NumbersKeepTheirText) {
  TRecordSet set = ReadJsonRecords(
      "{\"a\": 1e400, \"b\": -2.5E+999, \"c\": 123456789012345678901234567890, \"d\": 1.50,"
      " \"e\": -7, \"f\": \"1e400\"}",
      "n.json");
  EXPECT_EQ(set.Record(0).Values, (Values{{"a", "1e400"},
                                          {"b", "-2.5E+999"},
                                          {"c", "123456789012345678901234567890"},
                                          {"d", "1.50"},
                                          {"e", "-7"},
                                          {"f", "1e400"}}));
  TMemoryStream in;
  in.WriteBuffer("[{\"big\": 9e99999}, {\"big\": -1e-99999}]");
  in.SetPosition(0);
  std::vector<std::string> values;
  StreamJsonRecords(in, "n.json", [&](TRecord&& r) {
    values.push_back(r.Values.at(0).second);
    return true;
  });
  EXPECT_EQ(values, (std::vector<std::string>{"9e99999", "-1e-99999"}));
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
      {R"([{"a":1},{"deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
       "p.json: record 2: values nested more than 64 deep"},
      {R"({"a=b":[1]})", "p.json: the key \"a=b\" holds \"=\", which no placeholder can"},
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

// Objects and arrays of a record become its tree; its text values stay flat, and dotted
// names (as CSV columns give them) build nested values too.
TEST(JsonRecords, NestedValuesBuildTheRecordTree) {
  TRecordSet set = ReadJsonRecords(
      R"([{"n":1,"customer":{"name":"Ada","tags":[]},"items":[{"sku":"A"},{"sku":"B","q":[2,3]}]},
          {"plain":"x"}])",
      "p.json");
  ASSERT_EQ(set.Size(), 2u);
  const TRecord first = set.Record(0);
  ASSERT_TRUE(first.Nested);
  const TDataValue tree = RecordTree(first);
  EXPECT_EQ(tree.Find("n")->Text(), "1");
  EXPECT_EQ(tree.Find("customer.name")->Text(), "Ada");
  EXPECT_EQ(tree.Find("customer.tags")->Kind(), TDataValue::TKind::Array);
  EXPECT_FALSE(tree.Find("customer.tags")->Truthy());
  EXPECT_EQ(tree.Find("items.1.q.1")->Text(), "3");
  EXPECT_EQ(tree.Find("items.2"), nullptr);
  EXPECT_FALSE(set.Record(1).Nested);  // a flat record builds no tree

  TRecordSet csv = ReadCsvRecords("id,customer.name,lines.0.sku,lines.1.sku\n7,Ada,A,B\n", "p.csv");
  const TDataValue fromCsv = RecordTree(csv.Record(0));
  EXPECT_EQ(fromCsv.Find("customer.name")->Text(), "Ada");
  EXPECT_EQ(fromCsv.Find("lines")->Count(), 2u);
  EXPECT_EQ(fromCsv.Find("lines.1.sku")->Text(), "B");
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

namespace quillet {
namespace {

struct TNdjson {
  std::vector<TRecord> records;
  std::string error;
};

TNdjson ReadNdjson(const std::string& text, size_t piece, size_t stopAfter = SIZE_MAX) {
  TNdjson out;
  TPieceStream in(text, piece);
  try {
    StreamNdjsonRecords(in, "p.ndjson", [&](TRecord&& r) {
      out.records.push_back(std::move(r));
      return out.records.size() < stopAfter;
    });
  } catch (const EDataError& e) {
    out.error = e.what();
  }
  return out;
}

// One object a line, each record with its line, blank lines and CRLF skipped, the same
// in pieces of any size; an error names its line.
TEST(NdjsonRecords, OneObjectALine) {
  const std::string text =
      "{\"a\":1,\"items\":[{\"sku\":\"x\"}]}\r\n\n   \n{\"a\":\"two\"}\n{\"b\":null}";
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    const TNdjson read = ReadNdjson(text, piece);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].Line, 1);
    EXPECT_EQ(read.records[1].Line, 4);
    EXPECT_EQ(read.records[2].Line, 5);
    EXPECT_EQ(RecordTree(read.records[0]).Find("items.0.sku")->Text(), "x");
    EXPECT_EQ(read.records[1].Values[0].second, "two");
  }
  const std::pair<const char*, const char*> errors[] = {
      {"{\"a\":1}\n{\"a\":\n", "p.ndjson: line 2: parse error at line 1, column 6"},
      {"{\"a\":1}\n[{\"a\":1}]\n", "p.ndjson: line 2: an array; each line of NDJSON is one object"},
      {"{\"a\":1} {\"b\":2}\n", "p.ndjson: line 1: parse error at line 1, column 9"},
      {"\"x\"\n", "p.ndjson: line 1: expected an object of key to value, or an array of them"},
  };
  for (const auto& [input, message] : errors) {
    SCOPED_TRACE(input);
    const TNdjson read = ReadNdjson(input, 3);
    EXPECT_TRUE(read.error.starts_with(message)) << read.error;
  }
  // A sink that stops ends the reading there.
  EXPECT_EQ(ReadNdjson(text, 4, 1).records.size(), 1u);
}

}  // namespace
}  // namespace quillet
