// The records of a run as the run reads them: files of any kind, read as often as needed,
// and a file that changes between the readings.
#include "driver/recordsource_private.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/exceptions.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

TQuilletOptions CsvOptions(const std::string& file) {
  TQuilletOptions o;
  o.DataFile = file;
  o.DataFormat = TDataFormat::dfCsv;
  return o;
}

// The names of every record of a reading, or the error that ended it.
std::string Names(const TData& data) {
  std::string names;
  try {
    data.Read([&](TRecord&& r) {
      names += r.Values.at(0).second + " ";
      return true;
    });
  } catch (const std::exception& e) {
    names += e.what();
  }
  return names;
}

// A file that is not seekable (a named pipe, a process substitution) is read once, kept,
// and read from the copy as often as the run needs.
TEST(RecordSource, APipeIsReadOnceAndKept) {
  test::TempDir dir;
  const std::string fifo = dir.File("people.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { test::WriteTempFile(dir, "people.csv", "name\nAnn\nBob\n"); });
  std::istringstream none;
  TData data(CsvOptions(fifo), none);
  writer.join();
  EXPECT_EQ(data.Scan(), 2);
  EXPECT_EQ(Names(data), "Ann Bob ");
  EXPECT_EQ(Names(data), "Ann Bob ");
}

// Each reading after the first gives the records that the first one counted, compared by
// their contents: a file rewritten meanwhile stops the reading at the first record that
// differs, however many records it has.
TEST(RecordSource, ChangedRecordsStopTheReading) {
  test::TempDir dir;
  const std::string file = test::WriteTempFile(dir, "p.csv", "name\nAnn\nBob\nCid\n");
  std::istringstream none;
  TData data(CsvOptions(file), none);
  ASSERT_EQ(data.Scan(), 3);
  EXPECT_EQ(Names(data), "Ann Bob Cid ");
  const std::string changed = file + ": the file changed while it was read";
  struct Case {
    const char* text;
    std::string names;
  };
  const Case cases[] = {
      {"name\nAnn\nBen\nCid\n", "Ann " + changed},
      {"name\nAnn\nBob\n", "Ann Bob " + changed},
      {"name\nAnn\nBob\nCid\nDan\n", "Ann Bob Cid " + changed},
      {"name\nAnn\nBob\nCid\n", "Ann Bob Cid "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::WriteTempFile(dir, "p.csv", c.text);
    EXPECT_EQ(Names(data), c.names);
  }
}

// Every record of a reading with its line, then the error that ended it.
std::string Described(const TRecordSink& each,
                      const std::function<void(const TRecordSink&)>& read) {
  std::string out;
  try {
    read([&](TRecord&& r) {
      out += std::to_string(r.Line) + ":";
      for (const auto& [key, value] : r.Values) out += key + "=" + value + ";";
      out += "\n";
      return each(std::move(r));
    });
  } catch (const std::exception& e) {
    out += std::string("error ") + e.what();
  }
  return out;
}

// Read in batches, each batch's records read apart (here in order, stopping at the first
// error, as a merge reports them), a file gives the records, lines and errors that one
// reading gives, wherever the batches are cut: inside CRLFs, quoted line breaks, blank
// lines, a byte-order mark, or just before a bad record.
TEST(RecordSource, BatchesGiveWhatOneReadingGives) {
  struct Case {
    TDataFormat format;
    std::string text;
  };
  std::string many = "id,note\r\n";
  for (int i = 1; i <= 150; ++i)
    many += std::to_string(i) +
            (i % 7 == 0 ? ",\"two\r\nlines, \"\"quoted\"\"\"\r\n" : ",plain\r\n") +
            (i % 11 == 0 ? "\r\n" : "");
  const Case cases[] = {
      {TDataFormat::dfCsv, many},
      {TDataFormat::dfCsv, many + "151,a,b\r\n152,fine\r\n"},  // too many fields
      {TDataFormat::dfCsv, "\xEF\xBB\xBFk,v\n\n1,\"a\nb\"\n2,x\"y\n\n3,\"\"\n,\n4"},
      {TDataFormat::dfCsv, "k\r1\r\r2\r\"3\r\n\"\r4"},
      {TDataFormat::dfCsv, "k,v\n1,\"fine\"\n2,\"no end\n3,x\n"},
      {TDataFormat::dfCsv, "k,v\n1,a\n2,\"b\"x\n3,c\n"},
      {TDataFormat::dfCsv, "\n\nk,v\n1,\xff\n"},
      {TDataFormat::dfCsv, "k,k\n1,2\n"},
      {TDataFormat::dfCsv, "k,v\n1,2\n3"},
      {TDataFormat::dfNdjson,
       "{\"a\":1}\n\n  \r\n{\"a\":\"two\"}\r\n{\"a\":[1,{\"b\":2}]}\n{\"a\":3}"},
      {TDataFormat::dfNdjson, "{\"a\":1}\n{\"a\":2}\n{\"a\":\n{\"a\":4}\n"},
      {TDataFormat::dfJson, "[{\"a\":1},{\"a\":2},{\"a\":3},{\"a\":4},{\"a\":5}]"},
      {TDataFormat::dfJson, "[{\"a\":1},{\"a\":2},7,{\"a\":4}]"},
  };
  test::TempDir dir;
  std::istringstream none;
  const TRecordSink all = [](TRecord&&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const std::string file = test::WriteTempFile(dir, "d", c.text);
    TQuilletOptions o = CsvOptions(file);
    o.DataFormat = c.format;
    o.Sets = {{"extra", "x"}};
    TData data(o, none);
    const std::string whole = Described(all, [&](const TRecordSink& s) { data.Read(s); });
    // Before the records are scanned, and after, when each is compared with its scan.
    for (const bool scanned : {false, true}) {
      if (scanned) {
        try {
          data.Scan();
        } catch (const std::exception&) {
        }
      }
      for (const int64_t size : {1, 2, 5, 64}) {
        SCOPED_TRACE(size);
        const std::string batched = Described(all, [&](const TRecordSink& s) {
          int64_t next = 0;
          data.ReadBatches(3, size, [&](TDataBatch&& b) {
            EXPECT_EQ(b.First, next);
            EXPECT_LE(b.Count, next == 0 ? 3 : size);
            next += b.Count;
            data.Records(b, s);
            return true;
          });
        });
        EXPECT_EQ(batched, whole);
      }
    }
  }
}

}  // namespace
}  // namespace quillet
