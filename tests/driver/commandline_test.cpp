// The quillet executable with arguments, end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "package/zipread.h"
#include "platform/base/codepage.h"
#include "platform/io/streams.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A letter of one paragraph with two placeholders (one written in capitals).
std::string LetterOdt() {
  // The tests fill the first placeholder with "name" or "NAME", so matching must ignore case,
  // while miss reports keep the template's spelling "Name".
  return test::MakeOdt(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content><office:body>"
      "<office:text><text:p>Dear %%Name%% of %%city%%, welcome.</text:p></office:text>"
      "</office:body></office:document-content>");
}

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs quillet in `dir` with a shell argument string; `env` goes before the command.
RunResult Quillet(const test::TempDir& dir, const std::string& args, const std::string& env = "") {
  // The arguments reach the shell unquoted, so a test can quote a pattern or redirect standard
  // input in them. The text in env stands right before the executable and may also hold a wrapper
  // command.
  RunResult r;
  std::string outFile = dir.File(".stdout"), errFile = dir.File(".stderr");
  // In a subshell of its own, so that its two streams stay apart.
  r.status = test::RunCommand("(cd " + test::ShellQuote(dir.path()) +
                              " && LSAN_OPTIONS=print_suppressions=0 " + env + " " + QUILLET_EXE +
                              " " + args + " >" + test::ShellQuote(outFile) + " 2>" +
                              test::ShellQuote(errFile) + ")");
  r.out = test::ReadFile(outFile);
  r.err = test::ReadFile(errFile);
  // Both files must go before returning: several tests count the directory's entries or fail on
  // any name that begins with ".".
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

// The PDF files of a directory (recursively), by relative name.
std::set<std::string> Pdfs(const test::TempDir& dir) {
  // A sorted set makes comparisons independent of the order in which the directory is read. The
  // entry's kind is not checked, so a directory named like a PDF counts as well.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path().extension() == ".pdf") names.insert(fs::relative(e.path(), dir.path()).string());
  return names;
}

std::string Text(const std::string& pdf) { return test::PdfToText(pdf); }

// The names in `dir` that begin with a dot: temporary files left behind.
std::vector<std::string> Hidden(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
  return names;
}

// Gathers the awkward parts of CSV in three records: a byte order mark, CRLF line ends, a comma,
// doubled quotes and a line break inside quotes, and a last line without an end.
constexpr const char* kPeopleCsv =
    "\xEF\xBB\xBFname,city,surname\r\n"
    "\"Vossberg, Arlen\",Eastholm,Vossberg\r\n"
    "\"Jo \"\"J\"\" Olsby\",\"North\r\nvale\",Olsby\r\n"
    "Mia,Freeland,Rask";

TEST(CommandLine, OneLetterFromJsonWithSetOverIt) {
  test::TempDir dir;
  fs::create_directory(dir.File("in"));
  test::WriteTempFile(dir, "in/t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.json", R"({"NAME": "Arlen", "city": "Eastholm"})");
  // The city is given twice, and the value of --set must win over the one from the file. The
  // template lies in a subdirectory, so a letter written to the working directory instead would be
  // noticed.
  RunResult r = Quillet(dir, "in/t.odt --data p.json --set city=Northvale");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No concerns\n");
  // Without -o the letter goes next to the template.
  ASSERT_TRUE(FileExists(dir.File("in/t.pdf")));
  EXPECT_TRUE(test::QpdfCheck(dir.File("in/t.pdf")));
  std::string text = Text(dir.File("in/t.pdf"));
  EXPECT_NE(text.find("Dear Arlen of Northvale, welcome."), std::string::npos) << text;
}

TEST(CommandLine, MissesAreReportedAsTodayAndStandardOutputTakesThePdf) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  // Only the name is given. A missing value is reported but does not fail the run, so the status
  // stays 0.
  RunResult r = Quillet(dir, "t.odt --set name=Al -o out.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The following replacements were empty or missing:\n   city\n");
  EXPECT_TRUE(test::QpdfCheck(dir.File("out.pdf")));
  // With -o - the report moves to standard error.
  r = Quillet(dir, "t.odt --set name=Al -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  // The output has to begin with the PDF header itself; a report printed first would damage the
  // file.
  EXPECT_TRUE(r.out.starts_with("%PDF-1.3\n"));
  EXPECT_TRUE(test::QpdfCheckBytes(r.out));
  EXPECT_EQ(r.err, "The following replacements were empty or missing:\n   city\n");
}

TEST(CommandLine, MergeFromCsvIntoAPattern) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.csv", kPeopleCsv);
  fs::create_directory(dir.File("letters"));
  // The pattern mixes the record's number with a column that the template never uses, so file
  // names may draw on any column of the data.
  RunResult r = Quillet(dir, "t.odt --data p.csv -o 'letters/{n}-{surname}.pdf' -j 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // no letter lacked anything
  EXPECT_NE(r.err.find("quillet: 3 letters written, 0 failed, 0 with missing values"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Pdfs(dir), (std::set<std::string>{"letters/1-Vossberg.pdf", "letters/2-Olsby.pdf",
                                              "letters/3-Rask.pdf"}));
  for (const std::string& name : Pdfs(dir)) EXPECT_TRUE(test::QpdfCheck(dir.File(name)));
  EXPECT_NE(Text(dir.File("letters/1-Vossberg.pdf")).find("Dear Vossberg, Arlen of Eastholm"),
            std::string::npos);
  // The text is matched only up to "North" because this record's city has a line break right after
  // it.
  EXPECT_NE(Text(dir.File("letters/2-Olsby.pdf")).find("Dear Jo \"J\" Olsby of North"),
            std::string::npos);
}

TEST(CommandLine, StandardInputIsReadAsOftenAsAFile) {
  // Standard input can be read once; the names, their check and the letters each read
  // the records again.
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.csv", kPeopleCsv);
  test::WriteTempFile(dir, "p.json", R"([{"name":"A","city":"X"},{"name":"B","city":"X"}])");
  // The redirection at the end is carried out by the shell that Quillet starts. Standard input has
  // no file name, so the format is named.
  RunResult r = Quillet(dir, "t.odt --data - --data-format csv -o '{n}-{surname}.pdf' -j 2 <p.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Pdfs(dir), (std::set<std::string>{"1-Vossberg.pdf", "2-Olsby.pdf", "3-Rask.pdf"}));
  EXPECT_NE(Text(dir.File("3-Rask.pdf")).find("Dear Mia of Freeland"), std::string::npos);
  // Both records have the city X and would share one file name. That is found before any letter is
  // written, which the last check confirms.
  r = Quillet(dir, "t.odt --data - --data-format json -o '{city}.pdf' <p.json");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("records 1 and 2 both give the name X.pdf"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir.File("X.pdf")));
}

// A pipe as the data (a process substitution) is read once and kept, as standard input.
TEST(CommandLine, DataFromAPipe) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string out;
  const int status =
      test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && bash -c " +
                           test::ShellQuote(std::string(QUILLET_EXE) +
                                            " t.odt --data <(printf 'name,city\\nAnn,X\\nBob,Y\\n')"
                                            " --data-format csv -o '{name}.pdf' --quiet") +
                           " 2>&1",
                       &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Pdfs(dir), (std::set<std::string>{"Ann.pdf", "Bob.pdf"}));
  EXPECT_NE(Text(dir.File("Bob.pdf")).find("Dear Bob of Y"), std::string::npos);
}

TEST(CommandLine, OutputNameErrorsWriteNothing) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "same.csv", "name,city\nA,X\nB,X\n");
  test::WriteTempFile(dir, "later.csv", "name,city\nA,X\nB,Y\nC,Z\nD,Y\nE,X\n");
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"t.odt --data same.csv -o '{city}.pdf'",
       "quillet: -o {city}.pdf: records 1 and 2 both give the name X.pdf"},
      // The first record to repeat an earlier one's name is named.
      {"t.odt --data later.csv -o '{city}.pdf'", "records 2 and 4 both give the name Y.pdf"},
      {"t.odt --data same.csv -o all.pdf", "need {n} or {KEY} in the name, or --combine"},
      {"t.odt --data same.csv -o '{nope}.pdf'", "no record has a value named \"nope\""},
      {"t.odt --data same.csv -o '{n.pdf'", "a \"{\" is not closed"},
      {"t.odt --data same.csv -o a.zip --zip-pattern '{city}.pdf'",
       "quillet: --zip-pattern {city}.pdf: records 1 and 2 both give the name X.pdf"},
      {"t.odt --data same.csv -o - --zip-pattern all.pdf",
       "quillet: --zip-pattern all.pdf: 2 records need {n} or {KEY} in the name; see"},
      {"t.odt --data same.csv -o a.zip --zip-pattern '../{n}.pdf'",
       "ZIP entry \"../1.pdf\": an empty, \".\" or \"..\" part in the name"},
      {"t.odt --data same.csv -o a.zip --zip-pattern '{n.pdf'",
       "--zip-pattern {n.pdf: a \"{\" is not closed"},
      {"t.odt --data same.csv -o '{n}.pdf' --zip-pattern '{n}.pdf'",
       "--zip-pattern works with -o NAME.zip or -o - only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Quillet(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Pdfs(dir).empty());
    EXPECT_FALSE(fs::exists(dir.File("a.zip")));
  }
}

// An output name that leads to one of the run's own inputs (by its name, a value of the
// record or a link) is refused before anything is written, and the input stays whole.
TEST(CommandLine, OutputThatIsAnInputIsRefused) {
  test::TempDir dir;
  const std::string odt = LetterOdt();
  test::WriteTempFile(dir, "t.odt", odt);
  const std::string csv = "name,city\np.csv,X\nB,Y\n";
  test::WriteTempFile(dir, "p.csv", csv);
  test::WriteTempFile(dir, "pw.txt", "secret\n");
  const std::string emf = test::ReadFile(test::FixturePath("emf/floorplan.emf"));
  test::WriteTempFile(dir, "d.emf", emf);
  fs::create_symlink("t.odt", dir.File("link-2.odt"));
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"t.odt --set name=A -o t.odt", "-o t.odt: t.odt is the template"},
      {"t.odt --data p.csv --combine -o ./p.csv", "-o ./p.csv: ./p.csv is the data file"},
      {"t.odt --data p.csv -o '{name}'", "-o {name}: p.csv is the data file"},
      {"t.odt --data p.csv -o 'link-{n}.odt'", "-o link-{n}.odt: link-2.odt is the template"},
      {"t.odt --set name=A --encrypt --owner-password-file pw.txt -o pw.txt",
       "-o pw.txt: pw.txt is the password file"},
      {"d.emf -o d.emf", "-o d.emf: d.emf is the drawing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Quillet(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Pdfs(dir).empty());
    EXPECT_TRUE(test::ReadFile(dir.File("t.odt")) == odt);
    EXPECT_TRUE(test::ReadFile(dir.File("p.csv")) == csv);
    EXPECT_TRUE(test::ReadFile(dir.File("pw.txt")) == "secret\n");
    EXPECT_TRUE(test::ReadFile(dir.File("d.emf")) == emf);
  }
}

// A name too long for the file system is refused before anything is written, and one
// just within the limit can be written and then replaced.
TEST(CommandLine, NameLengthsAreCheckedFirst) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  const std::string a150(150, 'a'), b150(150, 'b');
  test::WriteTempFile(dir, "two.csv", "name,city\nA,X\n" + a150 + "," + b150 + "\nC,Y\n");
  RunResult r = Quillet(dir, "t.odt --data two.csv -o 'out-{name}-{city}.pdf'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o out-{name}-{city}.pdf: record 2 gives a name of 309 bytes (out-aaa"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("...), more than the 255 a file name may have"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 250u);  // the name is not quoted whole
  EXPECT_TRUE(Pdfs(dir).empty());

  const std::string longest(251, 'n');  // with ".pdf", 255 bytes
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    r = Quillet(dir, "t.odt --set name=A -o " + longest + ".pdf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::QpdfCheck(dir.File(longest + ".pdf")));
  }
  r = Quillet(dir, "t.odt --set name=A -o n" + longest + ".pdf");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("more than the 255 a file name may have"), std::string::npos) << r.err;
}

// Many letters in one file, written as they are made: the page tree grows in nodes, each
// letter keeps its page, text and entry, and the bytes do not depend on the threads.
TEST(CommandLine, ManyCombinedLettersAreTheSameFileOnAnyThreads) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city,surname\n";
  constexpr int kLetters = 700;
  for (int i = 1; i <= kLetters; ++i)
    csv +=
        "Name" + std::to_string(i) + ",City" + std::to_string(i) + ",S" + std::to_string(i) + "\n";
  test::WriteTempFile(dir, "many.csv", csv);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  for (const char* jobs : {"1", "4"}) {
    const RunResult r = Quillet(
        dir, std::string("t.odt --data many.csv --combine --quiet -o j") + jobs + ".pdf -j " + jobs,
        epoch);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string path = dir.File("j1.pdf");
  EXPECT_EQ(test::ReadFile(path), test::ReadFile(dir.File("j4.pdf")));
  ASSERT_TRUE(test::QpdfCheck(path));
  std::string out;
  test::RunCommand("qpdf --show-npages " + test::ShellQuote(path), &out);
  EXPECT_EQ(out, std::to_string(kLetters) + "\n");
  const std::string file = test::ReadFile(path);
  size_t nodes = 0;
  for (size_t at = 0; (at = file.find("/Type/Pages", at)) != std::string::npos; ++at) ++nodes;
  EXPECT_GT(nodes, 1u);
  for (const int page : {1, 257, kLetters}) {
    test::RunCommand("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                         test::ShellQuote(path) + " -",
                     &out);
    EXPECT_NE(out.find("Dear Name" + std::to_string(page) + " of"), std::string::npos)
        << page << out;
  }
  test::RunCommand("qpdf --json --json-key=outlines " + test::ShellQuote(path), &out);
  EXPECT_NE(out.find("\"Letter 700\""), std::string::npos);
  EXPECT_NE(out.find("\"destpageposfrom1\": 700"), std::string::npos);
}

TEST(CommandLine, CombinedLettersWithOutlineTitles) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.csv", kPeopleCsv);
  RunResult r = Quillet(dir, "t.odt --data p.csv --combine -o all.pdf --title-key surname");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(test::QpdfCheck(dir.File("all.pdf")));
  std::string pages;
  test::RunCommand("qpdf --show-npages " + test::ShellQuote(dir.File("all.pdf")), &pages);
  // Three records of one page each.
  EXPECT_EQ(pages, "3\n");
  std::string json;
  test::RunCommand("qpdf --json --json-key=outlines " + test::ShellQuote(dir.File("all.pdf")),
                   &json);
  for (const char* title : {"\"Vossberg\"", "\"Olsby\"", "\"Rask\""})
    EXPECT_NE(json.find(title), std::string::npos) << json;
  // Each letter's entry leads to its own page.
  for (const char* page :
       {"\"destpageposfrom1\": 1", "\"destpageposfrom1\": 2", "\"destpageposfrom1\": 3"})
    EXPECT_NE(json.find(page), std::string::npos) << json;
  // Without --title-key the entries are "Letter N".
  r = Quillet(dir, "t.odt --data p.csv --combine -o all2.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  test::RunCommand("qpdf --json --json-key=outlines " + test::ShellQuote(dir.File("all2.pdf")),
                   &json);
  EXPECT_NE(json.find("\"Letter 3\""), std::string::npos) << json;
  // To standard output, and with --pdfa reproducibly the same bytes as into a file.
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  // The fixed epoch takes the clock out of both runs; without it their dates could differ and the
  // comparison of bytes would fail by chance.
  r = Quillet(dir, "t.odt --data p.csv --combine --pdfa -o -", epoch);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Quillet(dir, "t.odt --data p.csv --combine --pdfa -o all3.pdf", epoch).status, 0);
  EXPECT_EQ(r.out, test::ReadFile(dir.File("all3.pdf")));
  EXPECT_TRUE(test::QpdfCheckBytes(r.out));
  // A letter without its values under --strict: no file, the earlier one kept.
  test::WriteTempFile(dir, "gaps.csv", "name,city\nA,X\nB,\n");
  // The second record has an empty city, which --strict does not accept. A combined file is all or
  // nothing, so all.pdf must still be the valid one from the first run above.
  r = Quillet(dir, "t.odt --data gaps.csv --combine -o all.pdf --strict --quiet");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("all.pdf: not written"), std::string::npos) << r.err;
  EXPECT_TRUE(test::QpdfCheck(dir.File("all.pdf")));
  // A temporary file for all.pdf would have a name starting with ".all.pdf", so none may remain
  // after the refused run.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".all.pdf")) << e.path();
}

TEST(CommandLine, ThreadsAndShardsGiveTheSameFiles) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\n";
  // The remainder gives the towns 0 to 4 in turn, so cities repeat while names stay unique.
  for (int i = 1; i <= 23; ++i)
    csv += "Person " + std::to_string(i) + ",Town" + std::to_string(i % 5) + "\n";
  test::WriteTempFile(dir, "p.csv", csv);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  for (const char* d : {"one", "eight", "shards"}) fs::create_directory(dir.File(d));
  // Each way of running gets its own directory, and all three use the same epoch, so the files can
  // be compared byte for byte.
  ASSERT_EQ(Quillet(dir, "t.odt --data p.csv --pdfa -o 'one/{n}.pdf' -j 1", epoch).status, 0);
  ASSERT_EQ(Quillet(dir, "t.odt --data p.csv --pdfa -o 'eight/{n}.pdf' -j 8", epoch).status, 0);
  for (int k = 0; k < 3; ++k) {
    // Shards count from 0, so the three runs are 0/3, 1/3 and 2/3. They write into one directory,
    // which must end up the same as after a single run.
    RunResult r = Quillet(
        dir, "t.odt --data p.csv --pdfa -o 'shards/{n}.pdf' --shard " + std::to_string(k) + "/3",
        epoch);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int files = 0;
  for (int i = 1; i <= 23; ++i) {
    char name[16];
    // The number in a name is padded to the width of the record count: 23 records give 01 to 23.
    std::snprintf(name, sizeof name, "%02d.pdf", i);
    SCOPED_TRACE(name);
    const std::string one = test::ReadFile(dir.File(std::string("one/") + name));
    // Checked first, because two missing or empty files might otherwise compare as equal.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one, test::ReadFile(dir.File(std::string("eight/") + name)));
    EXPECT_EQ(one, test::ReadFile(dir.File(std::string("shards/") + name)));
    EXPECT_TRUE(test::QpdfCheck(dir.File(std::string("one/") + name)));
    ++files;
  }
  EXPECT_EQ(files, 23);
  EXPECT_EQ(Pdfs(dir).size(), 3u * 23u);  // every record once in each, nothing else
}

// Letters waiting for their turn hold descriptors only up to a budget: a merge of more
// letters than the process may have open at once, on several threads, writes the same
// files as one thread with no limit, and leaves nothing hidden behind.
// However few descriptors the process may have, the letters wait for them (those of the
// files waiting for their batch come free) rather than fail.
TEST(CommandLine, MergeBeyondTheDescriptorLimit) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\n";
  for (int i = 1; i <= 300; ++i) csv += "P" + std::to_string(i) + ",T\n";
  test::WriteTempFile(dir, "p.csv", csv);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  fs::create_directory(dir.File("free"));
  RunResult r = Quillet(dir, "t.odt --data p.csv -o 'free/{n}.pdf' -j 1 --quiet", epoch);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int limit : {64, 16, 12}) {
    SCOPED_TRACE(limit);
    const std::string tight = "tight" + std::to_string(limit);
    fs::create_directory(dir.File(tight));
    r = Quillet(dir, "t.odt --data p.csv -o '" + tight + "/{n}.pdf' -j 6 --quiet",
                epoch + " prlimit --nofile=" + std::to_string(limit) + ":" + std::to_string(limit));
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("300 letters written, 0 failed"), std::string::npos) << r.err;
    for (int i = 1; i <= 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/%03d.pdf", i);
      const std::string free = test::ReadFile(dir.File(std::string("free") + name));
      ASSERT_FALSE(free.empty()) << name;
      EXPECT_EQ(free, test::ReadFile(dir.File(tight + name))) << name;
    }
    EXPECT_TRUE(test::QpdfCheck(dir.File(tight + "/300.pdf")));
    EXPECT_EQ(Hidden(dir.File(tight)), std::vector<std::string>{});
  }
}

TEST(CommandLine, ManyMoreRecordsThanLettersInFlight) {
  // Far more records than the queue and the window of finished letters hold: every one
  // is made once, named by its own record, and reported in order.
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  constexpr int kRecords = 2600;
  std::string csv = "name,city\n";
  for (int i = 1; i <= kRecords; ++i)
    csv += "P" + std::to_string(i) + ",T" + std::to_string(i) + "\n";
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  // The empty --set overrides the name column for every record. That makes 2600 misses, yet the
  // run still succeeds. The city is unique and gives each file its own name.
  RunResult r = Quillet(dir, "t.odt --data p.csv -o 'out/{city}.pdf' -j 3 --set name=");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quillet: 2600 letters written, 0 failed, 2600 with missing values"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Pdfs(dir).size(), static_cast<size_t>(kRecords));
  // The misses are reported letter by letter in record order.
  size_t at = 0;
  // Each search starts where the last match was found, so a report out of order is not found and
  // the test stops there. The file name within the text keeps record 1 from matching record 10.
  for (int i = 1; i <= kRecords; ++i) {
    const std::string head = "out/T" + std::to_string(i) + ".pdf (record " + std::to_string(i);
    at = r.out.find(head, at);
    ASSERT_NE(at, std::string::npos) << head;
  }
  EXPECT_NE(Text(dir.File("out/T2345.pdf")).find("of T2345, welcome."), std::string::npos);
}

// The start of the /ID of a PDF in `dir`, or "" when it has none.
std::string FileId(const test::TempDir& dir, const std::string& name) {
  std::string trailer;
  test::RunCommand("qpdf --show-object=trailer " + test::ShellQuote(dir.File(name)), &trailer);
  size_t at = trailer.find("/ID [");
  return at == std::string::npos ? std::string() : trailer.substr(at, 40);
}

// Two reproducible files that differ in a setting differ in their identifier too.
TEST(CommandLine, FileIdentifierCoversTheSettings) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.csv", "name,city,t\nA,B,First\nC,D,Second\n");
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"--set name=A --encrypt --owner-password o",
       "--set name=A --encrypt --owner-password o --permissions print"},
      {"--set name=A --encrypt --owner-password o --permissions copy",
       "--set name=A --encrypt --owner-password o --permissions print"},
      {"--data p.csv --combine --pdfa", "--data p.csv --combine --pdfa --title-key t"},
      {"--data p.csv --combine --pdfa --title-key name",
       "--data p.csv --combine --pdfa --title-key t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const std::string common = "t.odt --date 2023-11-14T22:13:20Z ";
    ASSERT_EQ(Quillet(dir, common + c.a + " -o a.pdf").status, 0);
    ASSERT_EQ(Quillet(dir, common + c.b + " -o b.pdf").status, 0);
    EXPECT_TRUE(test::QpdfCheck(dir.File("b.pdf")));
    EXPECT_NE(FileId(dir, "a.pdf"), "");
    EXPECT_NE(FileId(dir, "a.pdf"), FileId(dir, "b.pdf"));
  }
}

TEST(CommandLine, ReproducibleOutput) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  struct Case {
    const char* args;
    const char* env;
  };
  const Case cases[] = {
      {"--pdfa --pdf-version 1.4", "SOURCE_DATE_EPOCH=1700000000"},
      // AES-256 draws its file key and vectors at random: RC4 derives everything.
      {"--encrypt rc4 --owner-password o --user-password u", "SOURCE_DATE_EPOCH=1700000000"},
      {"--date 2023-11-14T22:13:20Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string args = std::string("t.odt --set name=A --set city=B ") + c.args;
    ASSERT_EQ(Quillet(dir, args + " -o a.pdf", c.env).status, 0);
    // A second apart, so that any date from the clock would differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(Quillet(dir, args + " -o b.pdf", c.env).status, 0);
    const std::string a = test::ReadFile(dir.File("a.pdf"));
    EXPECT_EQ(a, test::ReadFile(dir.File("b.pdf")));
    std::string info;
    test::RunCommand("pdfinfo -isodates -upw u " + test::ShellQuote(dir.File("a.pdf")), &info);
    EXPECT_NE(info.find("CreationDate:    2023-11-14T22:13:20Z"), std::string::npos) << info;
    EXPECT_NE(info.find("ModDate:         2023-11-14T22:13:20Z"), std::string::npos) << info;
    EXPECT_TRUE(test::QpdfCheck(dir.File("a.pdf"), "--password=u"));
  }
  // Other values give another file identifier.
  ASSERT_EQ(Quillet(dir, "t.odt --set name=A --set city=C --pdfa -o c.pdf",
                    "SOURCE_DATE_EPOCH=1700000000")
                .status,
            0);
  ASSERT_EQ(Quillet(dir, "t.odt --set name=A --set city=B --pdfa -o d.pdf",
                    "SOURCE_DATE_EPOCH=1700000000")
                .status,
            0);
  EXPECT_NE(FileId(dir, "c.pdf"), "");
  EXPECT_NE(FileId(dir, "c.pdf"), FileId(dir, "d.pdf"));
  RunResult bad = Quillet(dir, "t.odt -o e.pdf", "SOURCE_DATE_EPOCH=soon");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos);
}

TEST(CommandLine, CheckAndStrict) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "full.json", R"([{"name":"A","city":"X"},{"name":"B","city":"Y"}])");
  test::WriteTempFile(dir, "gaps.csv", "name,city\nA,X\nB,\n,\n");
  // Without data, --check lists the placeholders as the template spells them, in the order of the
  // text.
  RunResult r = Quillet(dir, "--check t.odt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Name\ncity\n");
  r = Quillet(dir, "--check t.odt --data full.json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Name\ncity\n");
  r = Quillet(dir, "--check t.odt --data gaps.csv");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "Name\ncity\nrecord 2, line 3 lacks: city\nrecord 3, line 4 lacks: Name, city\n");
  EXPECT_TRUE(Pdfs(dir).empty());

  // Only record 1 is complete. The two withheld letters count as having missing values and not as
  // failed, and the status is 3.
  r = Quillet(dir, "t.odt --data gaps.csv -o '{n}.pdf' --strict --quiet");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(Pdfs(dir), (std::set<std::string>{"1.pdf"}));
  EXPECT_NE(r.err.find("2.pdf (record 2, line 3): not written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 letters written, 0 failed, 2 with missing values"), std::string::npos)
      << r.err;
  // Without --strict the letters are written and the misses reported by letter.
  r = Quillet(dir, "t.odt --data gaps.csv -o '{n}.pdf'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Pdfs(dir).size(), 3u);
  EXPECT_EQ(r.out,
            "2.pdf (record 2, line 3):\nThe following replacements were empty or missing:\n"
            "   city\n3.pdf (record 3, line 4):\nThe following replacements were empty or "
            "missing:\n   Name\n   city\n");
}

TEST(CommandLine, FailuresKeepTheEarlierFile) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "bad.odt", test::MakeOdt("<office:document-content><!-- x -->"));
  test::WriteTempFile(dir, "out.pdf", "old");
  RunResult r = Quillet(dir, "bad.odt -o out.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillet: bad.odt: Illegal char ! at line 1, column 27 of content.xml\n");
  EXPECT_EQ(test::ReadFile(dir.File("out.pdf")), "old");
  r = Quillet(dir, "missing.odt -o out.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("quillet: missing.odt: ")) << r.err;
  test::WriteTempFile(dir, "broken.json", "[{\"name\": ");
  r = Quillet(dir, "t.odt --data broken.json -o out.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("quillet: broken.json: parse error")) << r.err;
  EXPECT_EQ(test::ReadFile(dir.File("out.pdf")), "old");
  // A directory that cannot be written: the error names the file, nothing is left over.
  fs::create_directory(dir.File("locked"));
  r = Quillet(dir, "t.odt -o locked/none/x.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("quillet: locked/none/x.pdf: Could not write locked/none/x.pdf: "))
      << r.err;
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 5u);  // t.odt, bad.odt, out.pdf, broken.json, locked
}

// A layout error is the template's: its name comes first, then the message with the
// place in content.xml and the element there; for one letter, a merge and a combined file.
TEST(CommandLine, LayoutErrorsNameTheTemplateAndItsPlace) {
  test::TempDir dir;
  test::WriteTempFile(
      dir, "nested.odt",
      test::MakeOdt(
          "<office:document-content><office:body><office:text>\n"
          "<table:table table:style-name=\"T\"><table:table-column table:style-name=\"A\"/>"
          "<table:table-row><table:table-cell>\n  <table:table table:style-name=\"U\">"
          "</table:table></table:table-cell></table:table-row></table:table>"
          "</office:text></office:body></office:document-content>"));
  test::WriteTempFile(dir, "two.csv", "name\nA\nB\n");
  const std::string message =
      "nested tables are not supported at line 3, column 3 of content.xml (table:table)\n";
  // The fixed flow's message: the styled layout draws nested tables.
  RunResult r = Quillet(dir, "nested.odt --layout fixed -o out.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillet: nested.odt: " + message);
  r = Quillet(dir, "nested.odt --layout fixed --data two.csv -o 'out-{n}.pdf'");
  EXPECT_TRUE(r.err.starts_with("quillet: nested.odt (record 1, line 2): " + message +
                                "quillet: nested.odt (record 2, line 3): " + message))
      << r.err;
  r = Quillet(dir, "nested.odt --layout fixed --data two.csv --combine -o all.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillet: nested.odt: record 1, line 2: " + message);
  EXPECT_TRUE(Pdfs(dir).empty());

  // An error of the reader in styles.xml says it is there.
  test::WriteTempFile(dir, "styles.odt",
                      test::MakePackage({{"content.xml", "<office:document-content/>"},
                                         {"styles.xml", "<office:document-styles><!-- x -->"}}));
  r = Quillet(dir, "styles.odt -o out.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillet: styles.odt: Illegal char ! at line 1, column 26 of styles.xml\n");
}

// A letter that cannot be written fails alone among the many written with it: reported
// in its place in record order, counted as failed, the others all there.
TEST(CommandLine, MergeFailsOnlyTheLetterNotWritten) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\n";
  // Record 150 gets an empty city, so one letter has a missing value but is still written.
  for (int i = 1; i <= 200; ++i) csv += "P" + std::to_string(i) + (i == 150 ? ",\n" : ",T\n");
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  // A directory stands where letter 70 should go, which makes that single write fail while its
  // neighbours succeed.
  fs::create_directory(dir.File("out/070.pdf"));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // The second round writes over the files of the first with three jobs, and must give the same
    // report in the same order.
    RunResult r = Quillet(dir, std::string("t.odt --data p.csv -o 'out/{n}.pdf' -j ") + jobs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "out/150.pdf (record 150, line 151):\n"
              "The following replacements were empty or missing:\n   city\n");
    // Letter 150 is among the 199 written, since a missing value is no failure without --strict.
    // Line numbers are one above the record because of the header.
    EXPECT_TRUE(
        r.err.starts_with("quillet: out/070.pdf (record 70, line 71): Could not write "
                          "out/070.pdf: Is a directory\n"
                          "quillet: 199 letters written, 1 failed, 1 with missing values"))
        << r.err;
    std::set<std::string> names = Pdfs(dir);
    EXPECT_EQ(names.size(), 200u);  // the directory among them
    EXPECT_TRUE(test::QpdfCheck(dir.File("out/200.pdf")));
    for (const auto& e : fs::directory_iterator(dir.File("out")))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// An output file is replaced as the user's own: its mode is kept, a link to it stays a link,
// and what is no regular file is refused with the reason.
TEST(CommandLine, OutputReplacesWhatTheNameLeadsTo) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "real.pdf", "old");
  ::chmod(dir.File("real.pdf").c_str(), 0640);
  // The link's target is relative and lies in the same directory.
  fs::create_symlink("real.pdf", dir.File("link.pdf"));
  RunResult r = Quillet(dir, "t.odt -o link.pdf --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  // Moving a new file onto the link's own name would turn it into a regular file, so the output
  // has to go to the place the link leads to.
  EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf")));
  EXPECT_TRUE(test::QpdfCheck(dir.File("real.pdf")));
  // The comparison is limited to the permission bits. The mode 0640 is unlike the usual 0644 of a
  // new file, so a lost mode would show.
  EXPECT_EQ(fs::status(dir.File("real.pdf")).permissions() & fs::perms::all, fs::perms(0640));
  // The same for a merge into a pattern and for a combined file.
  test::WriteTempFile(dir, "p.csv", "name,city\nA,X\nB,Y\n");
  fs::create_symlink("real.pdf", dir.File("1.pdf"));
  // Record 1 is written through the link into real.pdf, while 2.pdf is a new regular file beside
  // it.
  r = Quillet(dir, "t.odt --data p.csv -o '{n}.pdf' --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.File("1.pdf")));
  EXPECT_EQ(fs::status(dir.File("real.pdf")).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_NE(Text(dir.File("real.pdf")).find("Dear A of X"), std::string::npos);
  r = Quillet(dir, "t.odt --data p.csv --combine -o link.pdf --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf")));
  EXPECT_TRUE(test::QpdfCheck(dir.File("real.pdf")));
  // Before this run real.pdf held the letter to A alone, so finding B proves that the combined
  // file replaced it.
  EXPECT_NE(Text(dir.File("real.pdf")).find("Dear B of Y"), std::string::npos);
  // Opening a FIFO for writing waits until something reads from it. The refusal must come before
  // such an open, or the run would hang.
  ASSERT_EQ(::mkfifo(dir.File("fifo.pdf").c_str(), 0600), 0);
  for (const char* args : {"t.odt -o fifo.pdf", "t.odt --data p.csv --combine -o fifo.pdf"}) {
    SCOPED_TRACE(args);
    r = Quillet(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet: fifo.pdf: Could not write fifo.pdf: not a regular file\n");
  }
  // A merge refuses it too, alone among its letters.
  ASSERT_EQ(::mkfifo(dir.File("f2.pdf").c_str(), 0600), 0);
  // The pattern gives f1.pdf, which does not exist yet, and f2.pdf, which is the FIFO made above.
  r = Quillet(dir, "t.odt --data p.csv -o 'f{n}.pdf' --quiet");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("quillet: f2.pdf (record 2, line 3): Could not write f2.pdf: not a "
                        "regular file\nquillet: 1 letters written, 1 failed"))
      << r.err;
  EXPECT_TRUE(test::QpdfCheck(dir.File("f1.pdf")));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST(CommandLine, AnInterruptedMergeLeavesOnlyCompleteLetters) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\n";
  // Enough letters that the signal normally arrives while the merge is still running.
  for (int i = 1; i <= 4000; ++i) csv += "P" + std::to_string(i) + ",T\n";
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  // Stopped once the first letters are there (or after the end, should it be quicker).
  std::string status;
  // Runs the merge in the background, waits until ls shows a file in out, sends SIGTERM and prints
  // the merge's exit status. Plain ls hides names that begin with ".", so a temporary file does
  // not end the wait.
  test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && { " + QUILLET_EXE +
                       " t.odt --data p.csv -o 'out/{n}.pdf' --quiet -j 2 2>/dev/null & pid=$!; "
                       "while [ -z \"$(ls out)\" ]; do sleep 0.01; done; kill -TERM $pid; "
                       "wait $pid; echo $?; }",
                   &status);
  // A shell reports death by a signal as 128 plus its number, and SIGTERM is 15, which makes 143.
  // A merge that finished before the signal gives 0.
  EXPECT_TRUE(status.ends_with("143\n") || status == "0\n") << status;
  size_t letters = 0;
  for (const auto& e : fs::directory_iterator(dir.File("out"))) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".")) << name;  // no temporary file left behind
    ++letters;
  }
  EXPECT_GT(letters, 0u);
  // With 4000 records the number has four digits. The letter of the first record must be there and
  // be a whole PDF.
  EXPECT_TRUE(test::QpdfCheck(dir.File("out/0001.pdf")));
}

// Starts quillet in `dir` with `args` (its output to /dev/null), with every signal at its
// default as a program started from a terminal has it; the process id.
pid_t StartQuillet(const test::TempDir& dir, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
  for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv{const_cast<char*>(QUILLET_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(QUILLET_EXE, argv.data());
  ::_exit(127);
}

// A merge that replaces earlier letters, ended by each signal that ends a run: no
// temporary file stays, every letter is whole, and the process ends by that signal.
TEST(CommandLine, SignalsLeaveNoTemporaryFiles) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\n";
  for (int i = 1; i <= 3000; ++i) csv += "P" + std::to_string(i) + ",T\n";
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  for (int signal : {SIGQUIT, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    for (int i = 1; i <= 3000; i += 7) {
      char name[32];
      std::snprintf(name, sizeof name, "out/%04d.pdf", i);
      test::WriteTempFile(dir, name, "earlier");
    }
    const pid_t pid =
        StartQuillet(dir, {"t.odt", "--data", "p.csv", "-o", "out/{n}.pdf", "--quiet", "-j", "2"});
    ASSERT_GT(pid, 0);
    // Once the first letters are in place (or after the end, should it be quicker).
    while (!fs::exists(dir.File("out/0002.pdf"))) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    EXPECT_EQ(Hidden(dir.File("out")), std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(dir.File("out"))) {
      const std::string bytes = test::ReadFile(e.path());
      EXPECT_TRUE(bytes == "earlier" || bytes.starts_with("%PDF-")) << e.path();
    }
    EXPECT_TRUE(test::QpdfCheck(dir.File("out/0002.pdf")));
  }
}

// A write beyond the file size limit fails the letter ("File too large", status 1) rather
// than ending the process; a reader of the report that goes away does not stop the merge.
TEST(CommandLine, FileSizeLimitAndAClosedReport) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "old.pdf", "earlier");
  std::string out;
  const int status = test::RunCommand(
      "cd " + test::ShellQuote(dir.path()) + " && (ulimit -f 1; " + QUILLET_EXE +
          " t.odt --set name=" + std::string(3000, 'x') + " -o old.pdf 2>&1; echo \"status $?\")",
      &out);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("old.pdf: Could not write old.pdf: File too large"), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
  EXPECT_EQ(test::ReadFile(dir.File("old.pdf")), "earlier");
  EXPECT_EQ(Hidden(dir.path()), std::vector<std::string>{});

  std::string csv = "name\n";
  for (int i = 1; i <= 400; ++i) csv += "P" + std::to_string(i) + "\n";
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && { " + QUILLET_EXE +
                       " t.odt --data p.csv -o 'out/{n}.pdf' -j 2 2>/dev/null; echo $? > st; } |"
                       " head -c 10 >/dev/null",
                   nullptr);
  EXPECT_EQ(test::ReadFile(dir.File("st")), "0\n");
  size_t letters = 0;
  for (const auto& e : fs::directory_iterator(dir.File("out"))) letters += e.path() != "" ? 1 : 0;
  EXPECT_EQ(letters, 400u);
}

// An error that every later letter would meet too (the output directory missing, the
// files too large for the disk or the limit) stops the merge: one message, then the count
// of letters not written.
TEST(CommandLine, AnErrorEveryLetterWouldMeetStopsTheMerge) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name\n";
  for (int i = 1; i <= 2000; ++i) csv += "P" + std::to_string(i) + "\n";
  test::WriteTempFile(dir, "p.csv", csv);
  fs::create_directory(dir.File("out"));
  struct Case {
    const char* what;
    std::string command;
    const char* error;
  };
  const Case cases[] = {
      {"missing directory", std::string(QUILLET_EXE) + " t.odt --data p.csv -o 'gone/{n}.pdf'",
       "Could not write gone/0001.pdf: No such file or directory"},
      {"file size limit",
       "ulimit -f 1; " + std::string(QUILLET_EXE) + " t.odt --data p.csv -o 'out/{n}.pdf'",
       "File too large"},
  };
  // A full disk: every write to a file fails (in a child that then runs quillet).
  for (const char* jobs : {"1", "4"}) {
    if (test::kAddressSanitized) break;
    SCOPED_TRACE(std::string("full disk -j ") + jobs);
    const std::string log = dir.File("full.log");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 2) < 0 || ::dup2(fd, 1) < 0 || ::chdir(dir.path().c_str()) != 0 ||
          !test::FailFileWrites(ENOSPC))
        ::_exit(120);
      ::execl(QUILLET_EXE, QUILLET_EXE, "t.odt", "--data", "p.csv", "-o", "out/{n}.pdf", "-j", jobs,
              "--quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 120) GTEST_SKIP() << "no system call filter";
    const std::string out = test::ReadFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out.substr(0, 1000);
    EXPECT_NE(out.find(" letters not written"), std::string::npos) << out.substr(0, 1000);
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n' ? 1 : 0;
    EXPECT_LE(lines, 3u) << out.substr(0, 1000);
    EXPECT_EQ(Hidden(dir.File("out")), std::vector<std::string>{});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* jobs : {" -j 1", " -j 4"}) {
      SCOPED_TRACE(jobs);
      std::string out;
      test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && (" + c.command + jobs +
                           " --quiet 2>&1; echo \"status $?\")",
                       &out);
      EXPECT_NE(out.find(c.error), std::string::npos) << out.substr(0, 1000);
      EXPECT_NE(out.find("status 1"), std::string::npos) << out.substr(0, 1000);
      size_t lines = 0;
      for (char ch : out) lines += ch == '\n' ? 1 : 0;
      EXPECT_LE(lines, 4u) << out.substr(0, 1000);
      EXPECT_NE(out.find(" letters not written"), std::string::npos) << out.substr(0, 1000);
      EXPECT_EQ(Hidden(dir.File("out")), std::vector<std::string>{});
    }
  }
}

// With --no-follow-links an output name that is a link is refused and what it leads to
// stays; without, the file it leads to is replaced.
TEST(CommandLine, NoFollowLinks) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "real.pdf", "earlier");
  fs::create_symlink("real.pdf", dir.File("link.pdf"));
  RunResult r = Quillet(dir, "t.odt --set name=A -o link.pdf --no-follow-links");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not write link.pdf: it is a symbolic link, which is not followed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(test::ReadFile(dir.File("real.pdf")), "earlier");
  r = Quillet(dir, "t.odt --set name=A -o link.pdf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::QpdfCheck(dir.File("real.pdf")));
  EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf")));
}

// A value too large for a letter fails that letter naming its record and key, not the
// place of the placeholder in the template.
TEST(CommandLine, AValueTooLargeNamesItsRecord) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.json",
                      "[{\"name\": \"A\"}, {\"name\": \"" + std::string(65u << 20, 'x') + "\"}]");
  RunResult r = Quillet(dir, "t.odt --data p.json -o '{n}.pdf' --quiet");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(record 2): the value of \"name\" holds 68157440 bytes, more than the "
                       "67108864 bytes of text a letter may lay out"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("content.xml"), std::string::npos) << r.err;
  EXPECT_TRUE(test::QpdfCheck(dir.File("1.pdf")));
}

// A later run removes the temporary files that a process which no longer exists left in
// the output directory, once they are old enough; those of live processes stay.
TEST(CommandLine, StaleTemporaryFilesAreRemoved) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  fs::create_directory(dir.File("out"));
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".quillet-" + std::to_string(gone) + "-a.pdf.1f";
  const std::string fresh = ".quillet-" + std::to_string(gone) + "-b.pdf.2f";
  const std::string alive = ".quillet-" + std::to_string(::getpid()) + "-c.pdf.3f";
  const std::string other = ".quillet-notes";
  for (const std::string& name : {dead, fresh, alive, other}) {
    test::WriteTempFile(dir, "out/" + name, "partial");
    if (name == fresh) continue;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(dir.File("out/" + name), old);
  }
  ASSERT_EQ(Quillet(dir, "t.odt --set name=A -o out/a.pdf").status, 0);
  std::vector<std::string> left = Hidden(dir.File("out"));
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{fresh, alive, other};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(CommandLine, UsageErrorsAndHelp) {
  test::TempDir dir;
  // The full text is compared, so a change in the wording or in the hint about --help shows here.
  RunResult r = Quillet(dir, "t.odt --frobnicate");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quillet: The following argument was not expected: --frobnicate; see 'quillet "
            "--help'\n");
  r = Quillet(dir, "--help");
  // Help and version are answers to a request: they go to standard output with status 0.
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--data", "--set", "--combine", "--shard", "--check", "--strict",
                             "--encrypt", "--pdfa", "--date", "--compress-level", "Example:"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = Quillet(dir, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("quillet ")) << r.out;
  EXPECT_NE(r.out.find("zlib "), std::string::npos);
  r = Quillet(dir, "a.emf -o a.pdf");  // drawings: a missing one fails the conversion
  // The arguments are correct here and the file is what is missing, so the status is 1 and not 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quillet: a.emf: "), std::string::npos) << r.err;
}

// --compress-level reaches the letters and the drawings: the file is no larger at the
// highest level and reads the same.
TEST(CommandLine, CompressLevelOfLettersAndDrawings) {
  test::TempDir dir;
  std::string paragraphs;  // enough text for the levels to differ
  for (int i = 0; i < 40; ++i)
    paragraphs += "<text:p>Dear %%Name%% of %%city%%, paragraph " + std::to_string(i) +
                  " of the letter.</text:p>";
  test::WriteTempFile(
      dir, "t.odt",
      test::MakeOdt("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<office:document-content><office:body><office:text>" +
                    paragraphs + "</office:text></office:body></office:document-content>"));
  // An absolute path would be needed if the fixture lay outside the temporary directory, so it is
  // quoted for the shell whatever it contains.
  const std::string emf = test::ShellQuote(test::FixturePath("emf/floorplan.emf"));
  struct Case {
    std::string args;
    std::string text;  // what the PDF shows; empty for a drawing
  };
  // The fixed date leaves the compression level as the one difference between the two letters.
  const Case cases[] = {{"t.odt --set name=A --set city=B --date 2024-01-02 --pdfa", "Dear A of B"},
                        {emf, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Quillet(dir, c.args + " -o fast.pdf").status, 0);
    RunResult r = Quillet(dir, c.args + " --compress-level 12 -o small.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fast = test::ReadFile(dir.File("fast.pdf"));
    const std::string small = test::ReadFile(dir.File("small.pdf"));
    // Asks for a strictly smaller file, so a level that is accepted but never reaches the
    // compressor fails the test.
    EXPECT_LT(small.size(), fast.size());
    if (!c.text.empty()) {
      // Made reproducible with --date, two different files still get different identifiers.
      auto id = [](const std::string& pdf) {
        // Searches the raw file from its end, where the trailer stands, and without a space before
        // the bracket. The helper in ReproducibleOutput reads the trailer as qpdf prints it, with
        // a space.
        const size_t at = pdf.rfind("/ID[");
        return at == std::string::npos ? std::string() : pdf.substr(at, 40);
      };
      EXPECT_NE(id(fast), "");
      EXPECT_NE(id(fast), id(small));
    }
    for (const char* name : {"fast.pdf", "small.pdf"}) {
      EXPECT_TRUE(test::QpdfCheck(dir.File(name)));
      if (!c.text.empty()) {
        EXPECT_NE(Text(dir.File(name)).find(c.text), std::string::npos);
      }
    }
  }
  // One above the highest level, to test the edge of the range. The value is refused before any
  // file is made.
  RunResult bad = Quillet(dir, "t.odt --compress-level 13 -o x.pdf");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "quillet: --compress-level: '13' is not a level from 1 to 12; see 'quillet --help'\n");
  EXPECT_FALSE(FileExists(dir.File("x.pdf")));
}

TEST(CommandLine, EncryptedLetterOpensWithItsPassword) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  // The file ends with a line break. The owner password is later given without it, so the break
  // must not become part of the password.
  test::WriteTempFile(dir, "owner.txt", "s3cret\n");
  RunResult r = Quillet(dir,
                        "t.odt --set name=A --set city=B -o e.pdf --encrypt --owner-password-file "
                        "owner.txt --user-password u --permissions print");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two passwords are tried separately, and each must open the letter on its own.
  EXPECT_TRUE(test::QpdfCheck(dir.File("e.pdf"), "--password=u"));
  EXPECT_NE(test::PdfToText(dir.File("e.pdf"), "-upw u").find("Dear A of B"), std::string::npos);
  EXPECT_NE(test::PdfToText(dir.File("e.pdf"), "-opw s3cret").find("Dear A of B"),
            std::string::npos);
}

TEST(CommandLine, PasswordFilesLoseTheirMarkAndLineEnd) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "user.txt",
                      "\xEF\xBB\xBF\xD0\xAE\xD0\xBB\xD1\x8F"
                      "1\r\n");
  test::WriteTempFile(dir, "owner.txt",
                      "\xD0\x97\xD0\xBE\xD1\x8F"
                      "1\n");
  for (const char* method : {"", " aes-256"}) {
    SCOPED_TRACE(method);
    RunResult r =
        Quillet(dir, std::string("t.odt --set name=A --set city=B -o e.pdf --encrypt") + method +
                         " --user-password-file user.txt --owner-password-file owner.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const std::string file = dir.File("e.pdf");
    EXPECT_TRUE(test::QpdfCheck(file, "--password=" + test::ShellQuote("\u042E\u043B\u044F1")));
    EXPECT_NE(
        test::PdfToText(file, "-opw " + test::ShellQuote("\u0417\u043E\u044F1")).find("Dear A"),
        std::string::npos);
    EXPECT_FALSE(
        test::QpdfCheck(file, "--password=" + test::ShellQuote("\uFEFF\u042E\u043B\u044F1")));
    EXPECT_FALSE(test::QpdfCheck(file, "--password=" + test::ShellQuote("???1")));
  }
}

TEST(CommandLine, PasswordsThatTheEncryptionCannotHoldAreRefused) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "two-lines.txt", "first\nsecond\n");
  test::WriteTempFile(dir, "latin1.txt", "caf\xE9\n");
  test::WriteTempFile(dir, "cyrillic.txt",
                      "\xD0\xAE\xD0\xBB\xD1\x8F"
                      "1");
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"--encrypt rc4 --owner-password o --user-password \u042E\u043B\u044F1",
       "quillet: --user-password: the password has characters outside Windows-1252, which RC4 "
       "encryption cannot hold; --encrypt aes-256 takes any password; see 'quillet --help'\n"},
      {"--encrypt --key-length 40 --owner-password-file cyrillic.txt",
       "quillet: --owner-password-file cyrillic.txt: the password has characters outside "
       "Windows-1252"},
      {"--encrypt --owner-password-file two-lines.txt",
       "quillet: --owner-password-file two-lines.txt: the password spans lines"},
      {"--encrypt --owner-password o --user-password-file latin1.txt",
       "quillet: --user-password-file latin1.txt: the password is not UTF-8"},
      {"--encrypt --owner-password o --user-password \"$(printf 'a\\007b')\"",
       "quillet: --user-password: the password has a character that passwords may not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Quillet(dir, std::string("t.odt --set name=A --set city=B -o e.pdf ") + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    EXPECT_FALSE(FileExists(dir.File("e.pdf")));
  }
}

TEST(CommandLine, AnEmptyUserPasswordIsWarnedAbout) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "empty.txt", "\n");
  for (const char* user : {"--user-password-file empty.txt", "--user-password ''"}) {
    SCOPED_TRACE(user);
    RunResult r = Quillet(dir, std::string("t.odt --set name=A --set city=B -o e.pdf --encrypt "
                                           "--owner-password o ") +
                                   user);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quillet: warning: the user password is empty: anyone can open the files\n");
    EXPECT_TRUE(test::QpdfCheck(dir.File("e.pdf")));
  }
  // Without a user password asked for, nothing is said.
  RunResult r =
      Quillet(dir, "t.odt --set name=A --set city=B -o e.pdf --encrypt --owner-password o");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, EveryFontWrittenDrawsSomething) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  struct Case {
    const char* args;
    const char* fonts;  // the base names pdffonts lists, subset tags left out
  };
  const Case cases[] = {
      {"--font 'Times New Roman' --embed-fonts subset", "TimesNewRoman,"},
      {"--font 'Times New Roman' --pdfa", "TimesNewRoman,"},
      {"--font 'Courier New' --embed-fonts whole", "CourierNew,"},
      {"--font 'Times New Roman'", "TimesNewRoman,"},
      {"--embed-fonts subset", "Arial,"},
      {"--font Helvetica --embed-fonts subset", "Arial,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Quillet(
        dir, std::string("t.odt --layout fixed --set name=A --set city=B -o f.pdf ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::QpdfCheck(dir.File("f.pdf")));
    const std::string listed = test::PdfFonts(dir.File("f.pdf"));
    std::string names;
    for (size_t at = listed.find("---\n"); at != std::string::npos;
         at = listed.find('\n', at + 1)) {
      std::string name = listed.substr(at + 1, listed.find(' ', at + 1) - at - 1);
      if (name.empty() || name.starts_with("-")) continue;
      if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
      names += name + ",";
    }
    EXPECT_EQ(names, c.fonts) << listed;
    // A font that draws nothing would be written without its widths.
    const std::string qdf = dir.File("f.qdf");
    ASSERT_EQ(test::RunCommand("qpdf --qdf --object-streams=disable " +
                               test::ShellQuote(dir.File("f.pdf")) + " " + test::ShellQuote(qdf)),
              0);
    const std::string text = test::ReadFile(qdf);
    size_t fonts = 0, widths = 0;
    for (size_t at = text.find("/Type /Font\n"); at != std::string::npos;
         at = text.find("/Type /Font\n", at + 1))
      ++fonts;
    for (size_t at = text.find("/Widths"); at != std::string::npos;
         at = text.find("/Widths", at + 1))
      ++widths;
    EXPECT_EQ(widths, fonts);
  }
}

TEST(CommandLine, InstalledFacesComeFromACacheThatGivesTheSameLetter) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  const std::string cache = "QUILLET_FACE_CACHE=" + test::ShellQuote(dir.File("faces.cache"));
  const std::string args = "t.odt --set name=A --set city=B --date 2024-01-01 --embed-fonts subset";
  ASSERT_EQ(Quillet(dir, args + " -o fresh.pdf", "QUILLET_FACE_CACHE=off").status, 0);
  EXPECT_FALSE(FileExists(dir.File("faces.cache")));
  ASSERT_EQ(Quillet(dir, args + " -o first.pdf", cache).status, 0);
  const std::string saved = test::ReadFile(dir.File("faces.cache"));
  EXPECT_TRUE(saved.starts_with("quillet-faces 1\n"));
  ASSERT_EQ(Quillet(dir, args + " -o second.pdf", cache).status, 0);
  const std::string fresh = test::ReadFile(dir.File("fresh.pdf"));
  EXPECT_EQ(test::ReadFile(dir.File("first.pdf")), fresh);
  EXPECT_EQ(test::ReadFile(dir.File("second.pdf")), fresh);
  EXPECT_TRUE(test::QpdfCheck(dir.File("second.pdf")));
  // A damaged cache, cut anywhere or changed, is asked about nothing and made again.
  for (size_t cut : {size_t{0}, size_t{20}, saved.size() / 2, saved.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string damaged = saved.substr(0, cut);
    if (cut == saved.size() / 2) damaged += "999999999999:x\n";
    test::WriteTempFile(dir, "faces.cache", damaged);
    ASSERT_EQ(Quillet(dir, args + " -o again.pdf", cache).status, 0);
    EXPECT_EQ(test::ReadFile(dir.File("again.pdf")), fresh);
    EXPECT_EQ(test::ReadFile(dir.File("faces.cache")), saved);
  }
}

// Each environment keeps a list of its own; a directory that many have used keeps only the
// newest few, so that runs with fonts of their own (tests) do not fill the user's cache.
TEST(CommandLine, TheFaceCacheDirectoryKeepsOnlyTheNewestLists) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  const std::filesystem::path lists = std::filesystem::path(dir.File("xdg")) / "quillet";
  std::filesystem::create_directories(lists);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 30; ++i) {
    const std::string name = "faces-" + std::string(15, '0') + std::to_string(i % 10) +
                             std::string(1, static_cast<char>('a' + i / 10)) + ".cache";
    test::WriteTempFile(dir, "xdg/quillet/" + name, "old");
    test::WriteTempFile(dir, "xdg/quillet/" + name + ".answers", "old");
    std::filesystem::last_write_time(lists / name, now - std::chrono::hours(100 - i));
  }
  test::WriteTempFile(dir, "xdg/quillet/notes.txt", "kept");
  const std::string env = "QUILLET_FACE_CACHE= XDG_CACHE_HOME=" + test::ShellQuote(dir.File("xdg"));
  ASSERT_EQ(Quillet(dir, "t.odt --set name=A --set city=B -o t.pdf", env).status, 0);
  EXPECT_TRUE(test::QpdfCheck(dir.File("t.pdf")));
  size_t caches = 0, answers = 0;
  bool newest = false, ownList = false;
  for (const auto& entry : std::filesystem::directory_iterator(lists)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".answers")) ++answers;
    if (!name.starts_with("faces-") || !name.ends_with(".cache")) continue;
    ++caches;
    if (name == "faces-0000000000000009c.cache") newest = true;
    if (test::ReadFile(entry.path().string()).starts_with("quillet-faces 1\n")) ownList = true;
  }
  EXPECT_LE(caches, 16u);
  EXPECT_GE(caches, 2u);
  EXPECT_LE(answers, caches);
  EXPECT_TRUE(newest) << "the newest lists stay";
  EXPECT_TRUE(ownList) << "the run's own list is written";
  EXPECT_TRUE(std::filesystem::exists(lists / "notes.txt"));
}

TEST(CommandLine, FontconfigAnswersForMissingFamiliesAreKeptAndGiveTheSameLetter) {
  test::TempDir dir;
  // A family that is not installed: fontconfig names the face that serves it.
  test::WriteTempFile(
      dir, "t.odt",
      test::MakeOdt("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content>"
                    "<office:automatic-styles><style:style style:name=\"P1\" "
                    "style:family=\"paragraph\"><style:text-properties "
                    "fo:font-family=\"'Nowhere Grotesk'\"/></style:style>"
                    "</office:automatic-styles><office:body><office:text>"
                    "<text:p text:style-name=\"P1\">Dear %%Name%%, welcome.</text:p>"
                    "</office:text></office:body></office:document-content>"));
  const std::string cache = "QUILLET_FACE_CACHE=" + test::ShellQuote(dir.File("faces.cache"));
  const std::string answers = dir.File("faces.cache.answers");
  const std::string args = "t.odt --set name=A --date 2024-01-01";
  ASSERT_EQ(Quillet(dir, args + " -o fresh.pdf", "QUILLET_FACE_CACHE=off").status, 0);
  EXPECT_FALSE(FileExists(answers));
  const std::string fresh = test::ReadFile(dir.File("fresh.pdf"));
  EXPECT_TRUE(test::QpdfCheck(dir.File("fresh.pdf")));
  ASSERT_EQ(Quillet(dir, args + " -o first.pdf", cache).status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("first.pdf")), fresh);
  const std::string kept = test::ReadFile(answers);
  EXPECT_TRUE(kept.starts_with("quillet-fontconfig-answers 1\n")) << kept;
  // The next run takes the kept answer: it asks nothing, so it adds nothing.
  ASSERT_EQ(Quillet(dir, args + " -o second.pdf", cache).status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("second.pdf")), fresh);
  EXPECT_EQ(test::ReadFile(answers), kept);
  // Damaged answers, or answers for another locale, are asked again and kept afresh.
  for (const std::string& damaged :
       {std::string(), kept.substr(0, 20), kept.substr(0, kept.size() - 2), kept + "9999:x\n",
        kept + "3:abc\n-7\n"}) {
    test::WriteTempFile(dir, "faces.cache.answers", damaged);
    ASSERT_EQ(Quillet(dir, args + " -o again.pdf", cache).status, 0);
    EXPECT_EQ(test::ReadFile(dir.File("again.pdf")), fresh);
  }
  ASSERT_EQ(Quillet(dir, args + " -o french.pdf", cache + " LANG=fr_FR.UTF-8").status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("french.pdf")), fresh);
  EXPECT_NE(test::ReadFile(answers).find("LANG=fr_FR.UTF-8"), std::string::npos);
}

// The entries of an archive, by name, as our own reader gives them.
std::map<std::string, std::string> ZipEntries(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  TZipRead zip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (int32_t i = 0; i < zip.Count(); ++i)
    entries[Utf16ToUtf8(zip.Entry(i).zipName())] = zip.UnZip(i);
  return entries;
}

// Every letter into one archive: the same bytes on one thread or many, in a file or on
// standard output, each entry the very file a merge into files writes, and nothing else
// left in the directory.
TEST(CommandLine, LettersIntoOneZipArchive) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city,surname\n";
  for (int i = 1; i <= 12; ++i)
    csv += "Person " + std::to_string(i) + ",Town" + std::to_string(i % 5) + ",S" +
           std::to_string(i) + "\n";
  test::WriteTempFile(dir, "p.csv", csv);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  fs::create_directory(dir.File("files"));
  ASSERT_EQ(Quillet(dir, "t.odt --data p.csv -o 'files/{n}.pdf' --quiet", epoch).status, 0);
  RunResult one = Quillet(dir, "t.odt --data p.csv -o letters.zip -j 1", epoch);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("12 letters written into letters.zip, 0 failed"), std::string::npos)
      << one.err;
  const std::string zip = test::ReadFile(dir.File("letters.zip"));
  ASSERT_EQ(Quillet(dir, "t.odt --data p.csv -o LETTERS8.ZIP -j 8 --quiet", epoch).status, 0);
  EXPECT_EQ(test::ReadFile(dir.File("LETTERS8.ZIP")), zip);
  RunResult piped = Quillet(dir, "t.odt --data p.csv -o - -j 4 --quiet", epoch);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, zip);

  std::string listing;
  ASSERT_TRUE(test::ZipCheck(dir.File("letters.zip"), &listing));
  EXPECT_TRUE(listing.starts_with("01.pdf ")) << listing;
  const std::map<std::string, std::string> entries = ZipEntries(zip);
  ASSERT_EQ(entries.size(), 12u);
  for (const auto& [name, pdf] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pdf, test::ReadFile(dir.File("files/" + name)));
  }
  EXPECT_TRUE(test::QpdfCheckBytes(entries.at("07.pdf")));
  EXPECT_NE(Text(dir.File("files/07.pdf")).find("Person 7 of Town2"), std::string::npos);
  EXPECT_EQ(Pdfs(dir).size(), 12u);  // only those of the merge into files

  // Names from a pattern of values, in directories of the archive.
  ASSERT_EQ(
      Quillet(dir, "t.odt --data p.csv -o named.zip --zip-pattern '{city}/{surname}.pdf'", epoch)
          .status,
      0);
  const std::map<std::string, std::string> named =
      ZipEntries(test::ReadFile(dir.File("named.zip")));
  ASSERT_EQ(named.size(), 12u);
  EXPECT_EQ(named.at("Town2\\S7.pdf"), entries.at("07.pdf"));
}

// On many threads the records read as on one: quoted fields over several lines, doubled
// quotes, CRLFs and blank lines, in CSV and NDJSON, give the same archive byte for byte; a
// bad record far into the file is reported as one thread reports it, and nothing is made.
TEST(CommandLine, ManyThreadsReadTheRecordsAsOneDoes) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string csv = "name,city\r\n", ndjson;
  for (int i = 1; i <= 300; ++i) {
    const std::string n = std::to_string(i);
    csv +=
        i % 3 == 0 ? "\"Ann\r\n\"\"" + n + "\"\", Jr\",\"Bay\nside\"\r\n" : "Bo " + n + ",Ely\r\n";
    if (i % 17 == 0) csv += "\r\n";
    ndjson += "{\"name\":\"Cy\\n" + n + "\",\"city\":\"Ur \\\"" + n + "\\\"\"}\n";
    if (i % 19 == 0) ndjson += "\n  \n";
  }
  std::string badCsv = csv, badNdjson = ndjson;
  badCsv.insert(badCsv.find("Bo 262,"), "Al,Tyre,Extra\r\n");
  badNdjson.insert(badNdjson.find("{\"name\":\"Cy\\n262\""), "{\"name\": \n");
  struct Case {
    const char* file;
    std::string text;
    const char* error;  // what the run ends with, if anything
  };
  const Case cases[] = {
      {"good.csv", csv, nullptr},
      {"good.ndjson", ndjson, nullptr},
      {"bad.csv", badCsv, "quillet: bad.csv: line 452: 3 fields, but the header has 2\n"},
      {"bad.ndjson", badNdjson, "quillet: bad.ndjson: line 288: parse error"},
  };
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::WriteTempFile(dir, c.file, c.text);
    const std::string args = std::string("t.odt --quiet --data ") + c.file + " -o letters.zip";
    fs::remove(dir.File("letters.zip"));
    const RunResult one = Quillet(dir, args + " -j 1", epoch);
    EXPECT_EQ(one.status, c.error ? 1 : 0) << one.err;
    if (c.error) {
      EXPECT_TRUE(one.err.starts_with(c.error)) << one.err;
      EXPECT_FALSE(fs::exists(dir.File("letters.zip")));
      for (const char* jobs : {" -j 4", " -j 15"}) {
        const RunResult many = Quillet(dir, args + jobs, epoch);
        EXPECT_EQ(many.status, 1);
        EXPECT_EQ(many.err, one.err) << jobs;
        EXPECT_FALSE(fs::exists(dir.File("letters.zip"))) << jobs;
      }
      continue;
    }
    ASSERT_TRUE(test::ZipCheck(dir.File("letters.zip")));
    const std::string zip = test::ReadFile(dir.File("letters.zip"));
    for (const char* jobs : {" -j 4", " -j 15"}) {
      const RunResult many = Quillet(dir, args + jobs, epoch);
      EXPECT_EQ(many.status, 0) << many.err;
      EXPECT_EQ(test::ReadFile(dir.File("letters.zip")), zip) << jobs;
    }
    const std::map<std::string, std::string> entries = ZipEntries(zip);
    ASSERT_EQ(entries.size(), 300u);
    for (const char* number : {"001", "201", "300"}) {
      SCOPED_TRACE(number);
      const std::string& pdf = entries.at(std::string(number) + ".pdf");
      ASSERT_TRUE(test::QpdfCheckBytes(pdf));
      test::WriteTempFile(dir, "entry.pdf", pdf);
      EXPECT_NE(Text(dir.File("entry.pdf")).find(std::to_string(std::stoi(number))),
                std::string::npos);
    }
  }
}

// With --no-sync nothing is flushed, into files or into an archive; without it, every
// letter is.
TEST(CommandLine, NoSyncSkipsTheFlushes) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "p.csv", kPeopleCsv);
  if (test::RunCommand("strace -f -o /dev/null true") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  // The flushes of the run, counted by strace.
  auto flushes = [&](const std::string& args) {
    const std::string trace = dir.File("trace");
    std::filesystem::remove(trace);
    // The face cache, shared by the tests running beside this one, may be written (and
    // flushed) by any run: it is left out here.
    RunResult r = Quillet(dir, args,
                          "ASAN_OPTIONS=detect_leaks=0 QUILLET_FACE_CACHE=off strace -f -qq -e "
                          "trace=fsync,fdatasync,syncfs -o " +
                              test::ShellQuote(trace));
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    // Only the calls: a signal that a thread receives is traced on a line of its own.
    std::istringstream lines(test::ReadFile(trace));
    int calls = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find("sync") != std::string::npos && line.find("---") == std::string::npos) ++calls;
    return calls;
  };
  fs::create_directory(dir.File("a"));
  fs::create_directory(dir.File("b"));
  EXPECT_GE(flushes("t.odt --data p.csv -o 'a/{n}.pdf' -j 2"), 3);
  EXPECT_EQ(flushes("t.odt --data p.csv -o 'b/{n}.pdf' -j 2 --no-sync"), 0);
  EXPECT_EQ(flushes("t.odt --data p.csv -o 'b/{n}.pdf' -j 1 --no-sync"), 0);
  EXPECT_GE(flushes("t.odt --data p.csv -o a.zip"), 1);
  EXPECT_EQ(flushes("t.odt --data p.csv -o b.zip --no-sync"), 0);
  EXPECT_GE(flushes("t.odt --data p.csv --combine -o a.pdf"), 1);
  EXPECT_EQ(flushes("t.odt --data p.csv --combine -o b.pdf --no-sync"), 0);
  EXPECT_TRUE(test::QpdfCheck(dir.File("b.pdf")));
  for (const char* name : {"1.pdf", "2.pdf", "3.pdf"})
    EXPECT_TRUE(test::QpdfCheck(dir.File(std::string("b/") + name)));
  EXPECT_TRUE(test::ZipCheck(dir.File("b.zip")));
  RunResult help = Quillet(dir, "--help");
  EXPECT_NE(help.out.find("--no-sync"), std::string::npos);
}

// Records are counted and named beside the first letters: bad data or a repeated name
// found at the end of the file still leaves nothing written, however many threads.
TEST(CommandLine, LateBadDataWritesNothing) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  std::string good = "name,city\n";
  for (int i = 1; i <= 300; ++i) good += "P" + std::to_string(i) + ",C" + std::to_string(i) + "\n";
  test::WriteTempFile(dir, "bad.csv", good + "Last,\"open\n");
  test::WriteTempFile(dir, "same.csv", good + "Again,C7\n");
  fs::create_directory(dir.File("out"));
  for (const char* jobs : {"1", "4", "16"}) {
    SCOPED_TRACE(jobs);
    const std::string j = std::string(" -j ") + jobs;
    RunResult r = Quillet(dir, "t.odt --data bad.csv -o 'out/{n}.pdf'" + j);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.csv: line 302: a quoted field is not closed"), std::string::npos)
        << r.err;
    r = Quillet(dir, "t.odt --data bad.csv -o out.zip" + j);
    EXPECT_EQ(r.status, 1);
    r = Quillet(dir, "t.odt --data same.csv -o 'out/{city}.pdf'" + j);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("records 7 and 301 both give the name out/C7.pdf"), std::string::npos)
        << r.err;
    r = Quillet(dir, "t.odt --data same.csv -o out.zip --zip-pattern '{city}.pdf'" + j);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Pdfs(dir).empty());
    EXPECT_FALSE(fs::exists(dir.File("out.zip")));
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
  }
}

// An archive goes whole or not at all: none is made of letters all held back, and one
// that cannot be written takes its letters with it in the summary.
TEST(CommandLine, ZipArchiveOfNoLetterOrUnwritable) {
  test::TempDir dir;
  test::WriteTempFile(dir, "t.odt", LetterOdt());
  test::WriteTempFile(dir, "nocity.csv", "name\nA\nB\n");
  RunResult r = Quillet(dir, "t.odt --data nocity.csv -o held.zip --strict --quiet");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("0 letters written into held.zip"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("held.zip")));
  if (fs::exists("/dev/full")) {
    std::string err;
    const int status =
        // Grouped, so that only standard output goes to the full device.
        test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && { " + QUILLET_EXE +
                             " t.odt --data nocity.csv --set city=X -o - --quiet "
                             ">/dev/full; }",
                         &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("0 letters written into standard output, 2 failed"), std::string::npos)
        << err;
  }
}

#endif

}  // namespace
}  // namespace quillet
