// The reader against archives written by Python's zipfile module, a writer that owes
// nothing to this code base.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "package/zipheaders_private.h"
#include "package/zipread.h"
#include "platform/base/codepage.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

// Runs the script with python3 and returns its console output. The script is quoted, but args is
// pasted in as shell text, so a caller can pass a pipe or a redirection there and must quote any
// path itself. A non-zero exit code fails the running test, yet the output is still returned.
std::string Python(const std::string& script, const std::string& args = "") {
  std::string out;
  int rc = test::RunCommand("python3 -c " + test::ShellQuote(script) + " " + args, &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Turns a name as the reader gives it, UTF-16 with backslashes, into the UTF-8 form with slashes
// used by the keys of PythonEntries and the paths on disk: dir\bin.dat becomes dir/bin.dat.
std::string LocalName(const std::u16string& zipName) {
  std::string s = Utf16ToUtf8(zipName);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Entries the script below writes; the C++ side builds the same bytes.
std::map<std::string, std::string> PythonEntries() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string bin;
  for (int r = 0; r < 10; ++r)
    for (int b = 0; b < 256; ++b) bin += static_cast<char>(b);
  // The script's dir/ entry is absent here because the reader leaves folders out of its list. The
  // last name is split because b and e are hex digits, which the escape before them would swallow.
  return {{"text.txt", text},
          {"dir/bin.dat", bin},
          {"empty.txt", ""},
          {"\xc3\xbc"
           "ber/caf\xc3\xa9.txt",
           "utf-8 name"}};
}

// The archive comment puts 18 bytes behind the end record, so the reader has to search backwards
// for it.
const char* kWriteScript = R"(
import sys, zipfile
text = ''.join('line %d\n' % i for i in range(2000)).encode()
binary = bytes(range(256)) * 10
def fill(z):
    z.writestr('text.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('dir/', b'')
    z.writestr('dir/bin.dat', binary, compress_type=zipfile.ZIP_STORED)
    z.writestr('empty.txt', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('\u00fcber/caf\u00e9.txt', b'utf-8 name', compress_type=zipfile.ZIP_DEFLATED)
    z.comment = b'written by zipfile'
if sys.argv[1] == 'pipe':
    # An unseekable output makes zipfile write data descriptors.
    with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:
        fill(z)
else:
    with zipfile.ZipFile(sys.argv[2], 'w') as z:
        fill(z)
)";

TEST(ZipOutsideWriter, PythonArchivesWithAndWithoutDataDescriptors) {
  test::TempDir dir;
  std::string piped = dir.File("piped.zip"), plain = dir.File("plain.zip");
  // Through cat, Python's standard output is a pipe. Redirected straight to the file it could
  // seek, and no descriptors would be written.
  Python(kWriteScript, "pipe | cat > " + test::ShellQuote(piped));
  Python(kWriteScript, "file " + test::ShellQuote(plain));
  std::map<std::string, std::string> expected = PythonEntries();
  for (const std::string& path : {piped, plain}) {
    SCOPED_TRACE(path);
    TZipRead z(path);
    ASSERT_EQ(z.Count(), static_cast<int32_t>(expected.size()));
    bool descriptors = false;
    for (int i = 0; i < z.Count(); ++i) {
      std::string name = LocalName(z.Entry(i).zipName());
      ASSERT_TRUE(expected.count(name)) << name;
      // Bit 3 of the local flags marks an entry whose CRC and sizes follow its data.
      descriptors |= (z.Entry(i).infoLocal().flags & 8) != 0;
      EXPECT_EQ(z.UnZip(i), expected[name]) << name;
      TMemoryStream m;
      EXPECT_TRUE(z.UnZip(i, &m)) << name;
      EXPECT_EQ(m.DataString(), expected[name]) << name;
    }
    EXPECT_EQ(descriptors, path == piped);
    // Only ASCII letters fold, so the capital U with umlaut misses while CAF and TXT match.
    EXPECT_EQ(z.NameToIndex(u"\u00dcBER\\caf\u00e9.txt"), -1);
    EXPECT_GE(z.NameToIndex(u"\u00fcber\\CAF\u00e9.TXT"), 0);
    std::string out = dir.File(path == piped ? "out-piped" : "out-plain");
    EXPECT_EQ(z.UnZipAll(out), -1);
    for (auto& [name, data] : expected) EXPECT_EQ(test::ReadFile(out + "/" + name), data) << name;
  }
}

TEST(ZipOutsideWriter, OfficePackageMatchesPythonExtraction) {
  test::TempDir dir;
  std::string odt = test::FixturePath("office-letter.odt");
  // Numbered output files need no subdirectories. The numbers count folders too, so they are not
  // the reader's indices, and the loop below finds entries by name.
  const char* script = R"(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i, info in enumerate(z.infolist()):
    if info.is_dir():
        continue
    with open(os.path.join(sys.argv[2], str(i)), 'wb') as f:
        f.write(z.read(info))
    print('%d\t%s' % (i, info.filename))
)";
  std::istringstream listing(
      Python(script, test::ShellQuote(odt) + " " + test::ShellQuote(dir.path())));
  TZipRead z(odt);
  int files = 0;
  std::string line;
  while (std::getline(listing, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string name = line.substr(tab + 1);
    std::string want = test::ReadFile(dir.File(line.substr(0, tab)));
    std::string query = name;
    for (char& c : query)
      if (c == '/') c = '\\';
    int32_t i = z.NameToIndex(query);
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(z.UnZip(i), want) << name;
    TMemoryStream m;
    EXPECT_TRUE(z.UnZip(i, &m)) << name;
    EXPECT_EQ(m.DataString(), want) << name;
    ++files;
  }
  // An empty listing would skip the loop and compare nothing.
  EXPECT_GT(files, 3);
  EXPECT_EQ(z.Count(), files);
  EXPECT_GE(z.NameToIndex("content.xml"), 0);
  EXPECT_EQ(z.NameToIndex("Configurations2\\toolbar\\"), -1);
}

}  // namespace
}  // namespace quillet
