// The records of a run as the run reads them: files of any kind, read as often as needed,
// and a file that changes between the readings.
#include "driver/recordsource_private.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace quillet
