// Helpers shared by the tests: temporary files, external commands, and the PDF readers
// (qpdf, pdftotext, pdffonts) that every written PDF must satisfy.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {

// A fresh directory under /tmp, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `bytes` to dir/name and returns the full path.
std::string WriteTempFile(const TempDir& dir, const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs a shell command; returns its exit status and puts stdout and stderr in `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

// qpdf --check on a PDF file (or on bytes, written to a temporary file first):
// success only when qpdf exits 0; the failure message holds qpdf's output.
::testing::AssertionResult QpdfCheck(const std::string& path, const std::string& extraArgs = "");
::testing::AssertionResult QpdfCheckBytes(const std::string& pdfBytes);

// A ZIP archive as two other readers see it: `unzip -t` and python's zipfile must both
// test it whole. On success `listing` (when given) holds one line per entry, "name size
// crc32" in hex, in the order of the central directory, as python read them.
::testing::AssertionResult ZipCheck(const std::string& path, std::string* listing = nullptr);

// pdftotext of a file ("-" output), with extra arguments such as "-layout" or "-upw x".
std::string PdfToText(const std::string& path, const std::string& extraArgs = "");
// pdffonts output of a file.
std::string PdfFonts(const std::string& path, const std::string& extraArgs = "");

// Runs f, which must raise E with exactly `message`.
template <class E, class F>
void ExpectRaise(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "nothing raised, expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Paths of the repository and of files under tests/fixtures.
std::string SourcePath(const std::string& relative);
std::string FixturePath(const std::string& name);

}  // namespace quillet::test
