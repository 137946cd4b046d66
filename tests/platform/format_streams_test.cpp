/*
 * Checks text formatting, the memory and file streams, file mapping and the small file helpers by
 * their visible results. Tests that need files work inside a temporary directory of their own, and
 * failing stream calls are expected to raise EStreamError.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

TEST(Format, SystemMessages) {
  EXPECT_EQ(Format("Invalid column index %d >= %d", 1, 1), "Invalid column index 1 >= 1");
  EXPECT_EQ(Format("Unsupported compression method %d for %s", 12, std::string("a\\b.txt")),
            "Unsupported compression method 12 for a\\b.txt");
  EXPECT_EQ(Format("Illegal char %c", '!'), "Illegal char !");
  EXPECT_EQ(Format("100%% %x %5d|%-3s|", 255u, 42, "ab"), "100% ff    42|ab |");
  // 1.005 has no exact double; the nearest one lies just below it, so two decimals give 1.00 and
  // not 1.01.
  EXPECT_EQ(Format("%.2f", 1.005), "1.00");
  EXPECT_EQ(Format("%s and %d", "only"), "only and %d");  // missing argument kept as written
}

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream m;
  m.WriteBuffer("hello world");
  EXPECT_EQ(m.Position(), 11);
  // Writing at 6 replaces the "w" in place, so the content stays eleven bytes long.
  m.SetPosition(6);
  m.WriteBuffer("W");
  EXPECT_EQ(m.DataString(), "hello World");
  m.SetPosition(0);
  char buf[5];
  m.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Moving past the end raises nothing by itself; reading there does.
  m.SetPosition(100);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EStreamError);
  // Taken out whole, the stream starts again empty.
  const std::string whole = m.DataString();
  EXPECT_EQ(m.TakeData(), whole);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
  // Lands at offset 0 only because TakeData reset the position along with the content.
  m.WriteBuffer("again");
  EXPECT_EQ(m.DataString(), "again");
}

TEST(Streams, FileStreamAndMapping) {
  test::TempDir dir;
  std::string path = dir.File("a.bin");
  {
    TFileStream f(path, TFileStream::Mode::fmCreate);
    f.WriteBuffer("0123456789");
    EXPECT_EQ(f.Size(), 10);
  }
  EXPECT_EQ(ReadFileBytes(path), "0123456789");
  TFileStream r(path, TFileStream::Mode::fmOpenRead);
  TMappedFile map;
  // Asserted, because the pointer and the ten bytes read below depend on it.
  ASSERT_TRUE(map.Map(r.Handle()));
  ASSERT_EQ(map.Size(), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.Data()), 10), "0123456789");
  EXPECT_TRUE(FileExists(path));
  // The stream and the mapping are still open here; deleting removes the name and does not wait
  // for them.
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_THROW(TFileStream(dir.File("missing/x"), TFileStream::Mode::fmCreate), EStreamError);
}

// A read the system fails is an error naming the file, never the end of a shorter file.
TEST(Streams, FailedReadIsNoEndOfFile) {
  test::TempDir dir;
  const std::string path = dir.File("folder");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  TFileStream f(path, TFileStream::Mode::fmOpenRead);  // a directory opens, but reads fail
  char buf[16];
  try {
    f.Read(buf, sizeof buf);
    FAIL() << "the read of a directory returned";
  } catch (const EStreamError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file \"" + path + "\". Is a directory");
  }
  // The helper has to pass the error on; an empty string would look like an empty file.
  EXPECT_THROW(ReadFileBytes(path), EStreamError);
}

}  // namespace
}  // namespace quillet
