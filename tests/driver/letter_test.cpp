// The quillet executable end to end: the letters it writes, read back with the PDF tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/streams.h"
#include "tests/driver/runquillet.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

// Expected after a layout error as well as after a finished letter.
constexpr const char* kEnd = "got to end, pdf should be ready now\n";

// Copies `odt` into a fresh directory as sample.odt and runs quillet there.
struct Conversion {
  // The directory belongs to the conversion, so the PDF can still be read for as long as the test
  // holds the object.
  test::TempDir dir;
  std::string console;
  // Stays -1 until Convert has run, so it cannot be taken for the 0 of a successful run.
  int status = -1;
  std::string Pdf() const { return dir.File("sample.pdf"); }
};

// Fills an object the caller already has instead of returning a new one, so that a test can first
// put files into its directory, as LayoutErrorLeavesTheOldOutput does with an old sample.pdf.
void Convert(Conversion& c, const std::string& odtBytes) {
  test::WriteTempFile(c.dir, "sample.odt", odtBytes);
  c.status = test::RunQuilletIn(c.dir.path(), &c.console);
}

// The lines of pdftotext -layout, each with its runs of spaces folded to one.
std::vector<std::string> TextLines(const std::string& pdf) {
  // The -layout option keeps the cells of a table row on one line, with gaps of spaces that depend
  // on the column positions; folding them lets the tests name a row without counting spaces.
  std::istringstream in(test::PdfToText(pdf, "-layout"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::string folded;
    // A space is kept only after a character other than a space, so leading spaces vanish and
    // "Position    Senior" becomes "Position Senior". At most one space is left at the end for the
    // next loop. The form feed pdftotext puts between pages would otherwise stick to the first
    // line of the following page.
    for (char ch : line)
      if (ch != ' ' || (!folded.empty() && folded.back() != ' ')) folded += ch;
    while (!folded.empty() && (folded.back() == ' ' || folded.back() == '\f')) folded.pop_back();
    while (!folded.empty() && folded.front() == '\f') folded.erase(folded.begin());
    // Blank lines are dropped, so an index into the result is not a line position on the page.
    if (!folded.empty()) lines.push_back(folded);
  }
  return lines;
}

::testing::AssertionResult HasLine(const std::vector<std::string>& lines, const std::string& want) {
  // The whole folded line must match; on failure all lines are printed between bars, which makes
  // stray characters at their ends visible.
  for (const auto& l : lines)
    if (l == want) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& l : lines) all += "  |" + l + "|\n";
  return ::testing::AssertionFailure() << "no line \"" << want << "\" in:\n" << all;
}

::testing::AssertionResult HasText(const std::vector<std::string>& lines, const std::string& want) {
  // Searches within single lines, so a phrase that the layout breaks over two lines is not found.
  // The expected pieces must stay on one line, and a change of wrapping can fail them.
  for (const auto& l : lines)
    if (l.find(want) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no text \"" << want << "\"";
}

// Every font of the file is Arial, TrueType, not embedded.
void ExpectArialNotEmbedded(const std::string& pdf) {
  std::istringstream in(test::PdfFonts(pdf));
  std::vector<std::string> fonts;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("name") && !line.starts_with("---") && !line.empty())
      fonts.push_back(line);
  // Without this an empty font list would pass, since the loop below would check nothing. A fatal
  // failure here leaves only this helper, and the calling test goes on.
  ASSERT_FALSE(fonts.empty());
  for (const auto& f : fonts) {
    // Splitting at white space works because the expected type is a single word. A type of two
    // words, such as "CID TrueType", would shift the later fields and fail the type check. The
    // prefix "Arial," admits styled names such as "Arial,Bold".
    std::istringstream fields(f);
    std::string name, type, encoding, emb;
    fields >> name >> type >> encoding >> emb;
    EXPECT_TRUE(name == "Arial" || name.starts_with("Arial,")) << f;
    EXPECT_EQ(type, "TrueType") << f;
    EXPECT_EQ(emb, "no") << f;
  }
}

TEST(Letter, SampleLetter) {
  Conversion c;
  Convert(c, test::ReadFile(test::SourcePath("examples/sample.odt")));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.console, std::string("No concerns\n") + kEnd);
  // Fatal, because the checks below all read this file.
  ASSERT_TRUE(FileExists(c.Pdf()));
  EXPECT_TRUE(test::QpdfCheck(c.Pdf()));
  std::string bytes = test::ReadFile(c.Pdf());
  EXPECT_TRUE(bytes.starts_with("%PDF-1.3\n")) << bytes.substr(0, 16);
  // Every stream (the pages' contents) is deflated.
  size_t streams = 0, deflated = 0;
  // Counts the closing keyword, which occurs once for each stream, while "stream" would also match
  // inside "endstream". The steps of 9 and 19 are the lengths of the two search strings, so each
  // search resumes just past its last match.
  for (size_t at = 0; (at = bytes.find("endstream", at)) != std::string::npos; at += 9) ++streams;
  for (size_t at = 0; (at = bytes.find("/Filter/FlateDecode", at)) != std::string::npos; at += 19)
    ++deflated;
  EXPECT_EQ(streams, 2u);
  EXPECT_EQ(deflated, streams);
  ExpectArialNotEmbedded(c.Pdf());

  auto lines = TextLines(c.Pdf());
  // The address block, one line each, every placeholder filled.
  EXPECT_TRUE(HasLine(lines, "1200 Quarry Lane"));
  EXPECT_TRUE(HasLine(lines, "Millbrook, Northvale"));
  EXPECT_TRUE(HasLine(lines, "Dr Arlen Vossberg"));
  EXPECT_TRUE(HasLine(lines, "41 Larchmont Road"));
  EXPECT_TRUE(HasLine(lines, "Eastholm, Northvale"));
  EXPECT_TRUE(HasLine(lines, "Freeland K7Q 2B9"));
  EXPECT_TRUE(HasLine(lines, "Offer of Employment"));
  EXPECT_TRUE(HasLine(lines, "Dear Dr Vossberg,"));
  // Table rows.
  EXPECT_TRUE(HasLine(lines, "Position Senior Field Engineer, Survey Systems"));
  // Label and value sit in separate cells; the single space between them comes from the folding in
  // TextLines.
  EXPECT_TRUE(HasLine(lines, "Employee Arlen Vossberg (employee number 123345)"));
  EXPECT_TRUE(HasLine(lines, "Annual salary $100,000, paid monthly in arrears"));
  // The spaced form, an apostrophe, non-ASCII text and a placeholder cut before its
  // closing marker.
  EXPECT_TRUE(HasText(lines, "Your employee number will be 123345 and you"));
  EXPECT_TRUE(HasText(lines, "one week's written notice"));
  EXPECT_TRUE(HasText(lines, "staff caf\xC3\xA9 is free"));
  // The literal is split because a hex escape takes in every hex digit after it: joined, \x9C and
  // the F of Family would be read as one escape.
  EXPECT_TRUE(HasText(lines,
                      "(the \xE2\x80\x9C"
                      "Family Plan\xE2\x80\x9D)"));
  EXPECT_TRUE(HasText(lines, "Marit Olsby as well"));
  EXPECT_TRUE(HasText(lines, "Terms & Conditions of Employment"));
  // Covers the whole letter, not only the lines sampled above: no placeholder marker may survive,
  // not even from the one that was cut.
  for (const auto& l : lines) EXPECT_EQ(l.find("%%"), std::string::npos) << l;
}

TEST(Letter, OfficeSuiteLetter) {
  Conversion c;
  Convert(c, test::ReadFile(test::FixturePath("office-letter.odt")));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.console, std::string("No concerns\n") + kEnd);
  ASSERT_TRUE(FileExists(c.Pdf()));
  EXPECT_TRUE(test::QpdfCheck(c.Pdf()));
  ExpectArialNotEmbedded(c.Pdf());
  auto lines = TextLines(c.Pdf());
  EXPECT_TRUE(HasLine(lines, "Letter of Reference"));
  EXPECT_TRUE(HasLine(lines, "Arlen Vossberg"));
  EXPECT_TRUE(HasLine(lines, "41 Larchmont Road"));
  EXPECT_TRUE(HasLine(lines, "Eastholm K7Q 2B9"));
  // No split is needed after \x98 here, since r is not a hex digit.
  EXPECT_TRUE(HasText(lines, "Arlen's work at \xC3\x98rsted & Partners was excellent,"));
  // Every column after the first starts 20 points right of the previous one and ends
  // at its own right edge: the years do not fit the narrow middle column and go one
  // line down.
  EXPECT_TRUE(HasLine(lines, "Role Years Location"));
  EXPECT_TRUE(HasLine(lines, "Analyst Eastholm"));
  // The dash's last byte is followed by the digit 2, so the literal has to be split here too.
  EXPECT_TRUE(HasLine(lines,
                      "2018\xE2\x80\x93"
                      "2021"));
  EXPECT_TRUE(HasLine(lines, "Lead Freeland"));
  EXPECT_TRUE(HasLine(lines,
                      "2021\xE2\x80\x93"
                      "2024"));
  EXPECT_TRUE(HasLine(lines, "Marit Olsby"));
}

// multilingual-letter.odt: the shared office-suite fixture of that name.
TEST(Letter, MultilingualLetterKeepsEveryCharacter) {
  Conversion c;
  Convert(c, test::ReadFile(test::FixturePath("multilingual-letter.odt")));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.console, std::string("No concerns\n") + kEnd);
  ASSERT_TRUE(FileExists(c.Pdf()));
  EXPECT_TRUE(test::QpdfCheck(c.Pdf()));
  auto lines = TextLines(c.Pdf());
  EXPECT_TRUE(HasLine(lines, "Dear Arlen,"));
  EXPECT_TRUE(HasText(lines,
                      "Wroc\xC5\x82"
                      "aw, Pozna\xC5\x84, \xC5\x81\xC4\x99"
                      "czyca;"));
  EXPECT_TRUE(
      HasText(lines, "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85."));  // Γειά σου.
  EXPECT_TRUE(HasText(lines, "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2;"));                   // Київ;
  EXPECT_TRUE(HasText(lines, "\xE2\x86\x90 \xE2\x86\x91"));                           // ← ↑
  // A question mark is the usual substitute for a character that an encoding lacks. This text has
  // none of its own, so any that appears means a lost character, also in lines not sampled above.
  for (const auto& l : lines) EXPECT_EQ(l.find('?'), std::string::npos) << l;
}

TEST(Letter, MissingKeysAreListedInOrder) {
  Conversion c;
  // Nickname is used twice and listed twice, the spaces inside "%% middle %%" are trimmed in the
  // report, and surname has a value and is not listed. Missing values are no failure: the status
  // stays 0 and the letter is written.
  Convert(c, test::MakeOdt("<?xml version=\"1.0\"?>\n<office:document-content><office:body>"
                           "<text:p>Dear %%Nickname%% %%surname%%,</text:p>"
                           "<text:p>%% middle %% and %%Nickname%% again</text:p>"
                           "</office:body></office:document-content>"));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.console, std::string("The following replacements were empty or missing:\n"
                                   "   Nickname\n   middle\n   Nickname\n") +
                           kEnd);
  ASSERT_TRUE(FileExists(c.Pdf()));
  EXPECT_TRUE(test::QpdfCheck(c.Pdf()));
  // An empty replacement leaves the spaces on both sides of it in the text; TextLines makes them
  // one.
  EXPECT_TRUE(HasLine(TextLines(c.Pdf()), "Dear Vossberg,"));
}

TEST(Letter, LayoutErrorLeavesTheOldOutput) {
  Conversion c;
  // Has to come before Convert, which runs the program at once.
  test::WriteTempFile(c.dir, "sample.pdf", "old");
  Convert(c, test::MakeOdt("<office:document-content><table:table/></office:document-content>"));
  // The column is that of the table tag's <, right after the 25 characters of the opening tag. The
  // error takes the place of the report, so no "No concerns" line comes before it.
  EXPECT_EQ(c.console,
            std::string("Table missing style at line 1, column 26 of content.xml (table:table)\n") +
                kEnd);
  EXPECT_EQ(test::ReadFile(c.Pdf()), "old");
}

#endif

}  // namespace
}  // namespace quillet
