/*
 * Runs outside programs on temporary files, so that tests can judge a written PDF or ZIP by other
 * readers. The qpdf, unzip, python3, pdftotext and pdffonts helpers build a command line, quote
 * the path with ShellQuote and hand it to RunCommand. The checks turn a nonzero status into a
 * gtest failure carrying the output, while PdfToText and PdfFonts return the output and ignore the
 * status.
 */
#include "tests/support/testsupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillet::test {

TempDir::TempDir() {
  std::string tmpl = "/tmp/quillet-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer; path_ takes its copy
  // before tmpl goes away.
  char* p = ::mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With ec a failed removal is reported there, not thrown; an exception leaving a destructor
  // would end the test program.
  std::filesystem::remove_all(path_, ec);
}

std::string WriteTempFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.File(name);
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote closes the run, adds an escaped quote and opens a new run: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

int RunCommand(const std::string& command, std::string* output) {
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = out;
  // pclose returns a wait status, not the exit code; a shell ended by a signal has no exit code
  // and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult QpdfCheck(const std::string& path, const std::string& extraArgs) {
  std::string out;
  int rc = RunCommand("qpdf " + extraArgs + " --check " + ShellQuote(path), &out);
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << path << " exited " << rc << ":\n"
                                       << out;
}

::testing::AssertionResult QpdfCheckBytes(const std::string& pdfBytes) {
  TempDir dir;
  return QpdfCheck(WriteTempFile(dir, "check.pdf", pdfBytes));
}

::testing::AssertionResult ZipCheck(const std::string& path, std::string* listing) {
  std::string out;
  int rc = RunCommand("unzip -tq " + ShellQuote(path), &out);
  if (rc != 0)
    return ::testing::AssertionFailure() << "unzip -t " << path << " exited " << rc << ":\n" << out;
  // testzip returns the first damaged entry's name or None; sys.exit with a string prints it to
  // stderr and exits 1, so the name reaches the failure message.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "if bad: sys.exit('bad entry ' + bad)\n"
      "for i in z.infolist(): print(i.filename, i.file_size, '%08x' % i.CRC)\n";
  out.clear();
  rc = RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path), &out);
  if (rc != 0)
    return ::testing::AssertionFailure()
           << "python3 zipfile on " << path << " exited " << rc << ":\n"
           << out;
  if (listing) *listing = out;
  return ::testing::AssertionSuccess();
}

std::string PdfToText(const std::string& path, const std::string& extraArgs) {
  std::string out;
  RunCommand("pdftotext -q " + extraArgs + " " + ShellQuote(path) + " - 2>/dev/null", &out);
  return out;
}

std::string PdfFonts(const std::string& path, const std::string& extraArgs) {
  std::string out;
  RunCommand("pdffonts " + extraArgs + " " + ShellQuote(path), &out);
  return out;
}

std::string SourcePath(const std::string& relative) {
  return std::string(QUILLET_SOURCE_DIR) + "/" + relative;
}

std::string FixturePath(const std::string& name) { return SourcePath("tests/fixtures/" + name); }

}  // namespace quillet::test
