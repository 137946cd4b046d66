#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/streams.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

size_t FilesIn(const test::TempDir& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(SafeFileStream, TargetChangesOnlyOnCommit) {
  test::TempDir dir;
  const std::string target = test::WriteTempFile(dir, "out.pdf", "old");
  {
    TSafeFileStream f(target);
    f.WriteBuffer("new bytes");
    f.Seek(0, TSeekOrigin::soBeginning);
    f.WriteBuffer("NEW");
    EXPECT_EQ(test::ReadFile(target), "old");
    EXPECT_EQ(FilesIn(dir), 2u);
  }  // gone without Commit: the temporary file goes too
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(FilesIn(dir), 1u);
  {
    TSafeFileStream f(target);
    f.WriteBuffer("new bytes");
    f.Commit();
  }
  EXPECT_EQ(test::ReadFile(target), "new bytes");
  EXPECT_EQ(FilesIn(dir), 1u);

  // A new name is created; a link is followed and stays a link.
  TSafeFileStream fresh(dir.File("fresh.pdf"));
  fresh.WriteBuffer("x");
  fresh.Commit();
  EXPECT_EQ(test::ReadFile(dir.File("fresh.pdf")), "x");
  std::filesystem::create_symlink(target, dir.File("link.pdf"));
  TSafeFileStream linked(dir.File("link.pdf"));
  linked.WriteBuffer("through the link");
  linked.Commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.pdf")));
  EXPECT_EQ(test::ReadFile(target), "through the link");
}

TEST(SafeFileStream, RefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  test::ExpectRaise<EStreamError>([&] { TSafeFileStream f(dir.File("fifo")); },
                                  "not a regular file");
  test::ExpectRaise<EStreamError>([&] { TSafeFileStream f(dir.path()); }, "Is a directory");
  test::ExpectRaise<EStreamError>([&] { TSafeFileStream f(dir.File("no/such/dir.pdf")); },
                                  "No such file or directory");
  EXPECT_EQ(FilesIn(dir), 1u);
}

}  // namespace
}  // namespace quillet
