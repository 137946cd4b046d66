/*
 * Runs the quillet executable in a fresh directory for each case, where it reads sample.odt and
 * writes sample.pdf, and checks the exit status, the exact console text and the files left behind.
 * The directory has to be prepared before the run, since the names are fixed and no arguments are
 * passed. The failure tests share one rule: the status is 1, the reason has its own line, and an
 * older sample.pdf keeps its contents. Everything here is compiled only when QUILLET_EXE names the
 * program.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/io/streams.h"
#include "tests/driver/runquillet.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

// The program prints this last on success and on failure alike, so it ends each expected output
// and says nothing about the result; the exit status does.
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
  // Three bytes that no PDF consists of: truncating, replacing or deleting the file would all show
  // in the comparison at the end.
  test::WriteTempFile(dir, "sample.pdf", "old");
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("Missing File\n") + kEnd);
  EXPECT_EQ(test::ReadFile(dir.File("sample.pdf")), "old");
}

TEST(Driver, PackageWithoutContentXml) {
  test::TempDir dir;
  // A readable package with other entries in it, so the run gets past opening the file and fails
  // only on looking up content.xml.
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
  // The opening tag takes columns 1 to 25, the comment's < is column 26 and its ! is column 27,
  // the character the message names.
  test::WriteTempFile(dir, "sample.odt", test::MakeOdt("<office:document-content><!-- x -->"));
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 1);
  EXPECT_EQ(out, std::string("Illegal char ! at line 1, column 27 of content.xml\n") + kEnd);
}

// Runs quillet in `dir` after the shell commands `setup` (limits, signals).
int RunQuilletAfter(const test::TempDir& dir, const std::string& setup, std::string* out) {
  // One shell runs the whole chain, so limits and ignored signals set by the setup pass on to
  // quillet. Because of the &&, a setup that fails keeps quillet from starting; cases that need no
  // setup pass "true".
  return test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && " + setup +
                              " && LSAN_OPTIONS=print_suppressions=0 " + QUILLET_EXE,
                          out);
}

// Every file other than `keep` in the directory: a failed save leaves no temporary file.
std::vector<std::string> OtherFiles(const test::TempDir& dir) {
  // The template and the output are skipped by name, whatever kind of file they are, so a
  // directory called sample.pdf does not count as a leftover.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename() != "sample.odt" && e.path().filename() != "sample.pdf")
      names.push_back(e.path().filename().string());
  return names;
}

TEST(Driver, FailedSaveKeepsTheOldOutputAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> prepare;
    std::string setup;
    std::string reason;
  };
  // In the last case the trap matters as much as the limit: by default XFSZ kills the process, but
  // when it is ignored the write returns an error that the program can report. Two blocks are at
  // most 2048 bytes, too few for the letter.
  const std::vector<Case> cases{
      {"directory in the way",
       [](const test::TempDir& d) { std::filesystem::create_directory(d.File("sample.pdf")); },
       "true", "Is a directory"},
      // A FIFO would block the program until a reader came.
      {"FIFO in the way",
       [](const test::TempDir& d) { ::mkfifo(d.File("sample.pdf").c_str(), 0600); }, "true",
       "not a regular file"},
      // A file size limit fails the writes as a full disk does.
      {"file too large",
       [](const test::TempDir& d) { test::WriteTempFile(d, "sample.pdf", "old"); },
       "trap '' XFSZ && ulimit -f 2", "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::filesystem::copy_file(test::SourcePath("examples/sample.odt"), dir.File("sample.odt"));
    c.prepare(dir);
    std::string out;
    EXPECT_EQ(RunQuilletAfter(dir, c.setup, &out), 1);
    // The report comes first because the letter is laid out in full before the save is tried; only
    // the save fails.
    EXPECT_EQ(out, "No concerns\nCould not write sample.pdf: " + c.reason + "\n" + kEnd);
    EXPECT_EQ(OtherFiles(dir), std::vector<std::string>());
    // Only the size limit case has old contents to compare. The other two leave a directory or a
    // FIFO here, and reading the FIFO would block the test.
    if (std::filesystem::is_regular_file(dir.File("sample.pdf"))) {
      EXPECT_EQ(test::ReadFile(dir.File("sample.pdf")), "old");
    }
  }
}

TEST(Driver, SaveReplacesTheOldOutputWhole) {
  test::TempDir dir;
  std::filesystem::copy_file(test::SourcePath("examples/sample.odt"), dir.File("sample.odt"));
  test::WriteTempFile(dir, "sample.pdf", "old");
  ::chmod(dir.File("sample.pdf").c_str(), 0640);
  std::string out;
  EXPECT_EQ(RunQuillet(dir, &out), 0);
  EXPECT_TRUE(test::QpdfCheck(dir.File("sample.pdf")));
  // 0640 is neither the 0644 a new file gets under the common umask of 022 nor the 0600 usual for
  // temporary files, so finding it shows that the old file's mode was carried over.
  EXPECT_EQ(
      std::filesystem::status(dir.File("sample.pdf")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0640));
  EXPECT_EQ(OtherFiles(dir), std::vector<std::string>());
}

// Each way the template can be unusable gets its own message; only a missing one is
// "Missing File".
TEST(Driver, TemplateThatCannotBeReadSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> prepare;
    std::string message;
  };
  std::vector<Case> cases{
      {"missing", [](const test::TempDir&) {}, "Missing File"},
      {"empty", [](const test::TempDir& d) { test::WriteTempFile(d, "sample.odt", ""); },
       "Empty file"},
      {"directory",
       [](const test::TempDir& d) { std::filesystem::create_directory(d.File("sample.odt")); },
       "Not a file"},
  };
  if (::geteuid() != 0)  // root reads whatever the mode says
    cases.push_back({"unreadable",
                     [](const test::TempDir& d) {
                       // One byte of content keeps this case apart from the empty file: the mode
                       // must be what stops the read.
                       test::WriteTempFile(d, "sample.odt", "x");
                       ::chmod(d.File("sample.odt").c_str(), 0);
                     },
                     "Cannot read sample.odt: Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    c.prepare(dir);
    // Written after the case's own preparation and before the run, so each kind of bad template is
    // also checked for leaving the output alone.
    test::WriteTempFile(dir, "sample.pdf", "old");
    std::string out;
    EXPECT_EQ(RunQuillet(dir, &out), 1);
    EXPECT_EQ(out, c.message + "\n" + kEnd);
    EXPECT_EQ(test::ReadFile(dir.File("sample.pdf")), "old");
  }
}

#endif

}  // namespace
}  // namespace quillet
