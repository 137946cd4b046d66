#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/streams.h"
#include "tests/driver/runquillet.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

constexpr const char* kEnd = "got to end, pdf should be ready now\n";

// Runs quillet in `dir`; returns its exit status and its console output in `out`.
int RunQuillet(const test::TempDir& dir, std::string* out) {
  return test::RunQuilletIn(dir.path(), out);
}

TEST(Driver, ConvertsTheSampleLetter) {
  test::TempDir dir;
  std::filesystem::copy_file(test::SourcePath("examples/sample.odt"), dir.File("sample.odt"));
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 0);
  EXPECT_EQ(out, std::string("No concerns\n") + kEnd);
  if (FileExists(dir.File("sample.pdf"))) {
    EXPECT_TRUE(test::QpdfCheck(dir.File("sample.pdf")));
  }
}

TEST(Driver, MissingTemplateLeavesTheOldOutput) {
  test::TempDir dir;
  test::WriteTempFile(dir, "sample.pdf", "old");
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("Missing File\n") + kEnd);
  EXPECT_EQ(test::ReadFile(dir.File("sample.pdf")), "old");
}

TEST(Driver, PackageWithoutContentXml) {
  test::TempDir dir;
  test::WriteTempFile(dir, "sample.odt",
                      test::MakePackage({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                         {"styles.xml", "<a/>"}}));
  test::WriteTempFile(dir, "sample.pdf", "old");
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("content.xml not found in file\n") + kEnd);
  EXPECT_EQ(test::ReadFile(dir.File("sample.pdf")), "old");
}

TEST(Driver, BadXmlIsReportedOnItsOwnLine) {
  test::TempDir dir;
  test::WriteTempFile(dir, "sample.odt", test::MakeOdt("<office:document-content><!-- x -->"));
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("Illegal char ! at line 1\n") + kEnd);
}

TEST(Driver, FailedSaveIsReported) {
  test::TempDir dir;
  std::filesystem::copy_file(test::SourcePath("examples/sample.odt"), dir.File("sample.odt"));
  std::string out;
  ASSERT_EQ(RunQuillet(dir, &out), 0);
  if (!FileExists(dir.File("sample.pdf"))) GTEST_SKIP() << "this build's document writes no PDF";
  // A directory in the way can be neither deleted nor overwritten.
  std::filesystem::remove(dir.File("sample.pdf"));
  std::filesystem::create_directory(dir.File("sample.pdf"));
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("No concerns\nCould not write sample.pdf\n") + kEnd);
}

#endif

}  // namespace
}  // namespace quillet
