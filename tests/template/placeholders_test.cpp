#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

using test::Content;
using test::LayOut;
using test::Placed;
using test::Words;

void Fill(TKXPDFDocument& doc) {
  doc.replacements().SetValue("firstname", "Arlen");
  doc.replacements().SetValue("surname", "Vossberg");
  doc.replacements().SetValue("street", "41 Larchmont Road");
  doc.replacements().SetValue("town", "K\xC3\xB8ge");  // UTF-8, as the list holds it
  doc.replacements().SetValue("loop", "%%loop%%");
  doc.replacements().SetValue("blank", "");
}

TEST(Placeholders, CompactForms) {
  struct Case {
    const char* word;
    const char* result;
    std::vector<std::string> misses;
    const char* pending;
  };
  const Case cases[] = {
      {"%%firstname%%", "Arlen", {}, ""},
      {"%%firstname%%,", "Arlen,", {}, ""},
      {"(%%firstname%%)", "(Arlen)", {}, ""},
      {"%%firstname%%-%%surname%%", "Arlen-Vossberg", {}, ""},
      {"%%FirstName%%", "Arlen", {}, ""},
      {"%%Nickname%%!", "!", {"Nickname"}, ""},
      {"%%blank%%", "", {"blank"}, ""},
      // Four markers: an empty key.
      {"%%%%", "", {""}, ""},
      {"%%street%%", "41 Larchmont Road", {}, ""},
      // Values are text in the code page; a marker in a value is not read again.
      {"%%town%%", "K\xF8ge", {}, ""},
      {"%%loop%%x", "%%loop%%x", {}, ""},
      // An opening marker without its closing one waits for the next word.
      {"ab%%first", "ab", {}, "%%first"},
      {"%%a%%b%%c", "b", {"a"}, "%%c"},
      {"plain", "plain", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    TKXPDFDocument doc(false, 0, false);
    Fill(doc);
    EXPECT_EQ(doc.ReplacePlaceholders(c.word), c.result);
    EXPECT_EQ(doc.replacementserror(), c.misses);
    EXPECT_EQ(doc.insideSpanReplace(), c.pending);
  }
}

TEST(Placeholders, UnfinishedPlaceholderIsCompletedByTheNextWord) {
  TKXPDFDocument doc(false, 0, false);
  Fill(doc);
  EXPECT_EQ(doc.ReplacePlaceholders("%%first"), "");
  EXPECT_EQ(doc.ReplacePlaceholders("na"), "");
  EXPECT_EQ(doc.insideSpanReplace(), "%%firstna");
  EXPECT_EQ(doc.ReplacePlaceholders("me%%, and"), "Arlen, and");
  EXPECT_EQ(doc.insideSpanReplace(), "");
  EXPECT_TRUE(doc.replacementserror().empty());
}

TEST(Placeholders, InTheTextFlow) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> words;
    std::vector<std::string> misses;
  };
  const Case cases[] = {
      {"cut inside the key",
       "<text:p>Dear %%sur<text:span>name%%</text:span>,</text:p>",
       {"Dear ", "Vossberg", ","},
       {}},
      // The closing marker alone at the start of the next run completes the key; the
      // words after it stay words.
      {"cut before the closing marker",
       "<text:p>Dear %%sur<text:span>name</text:span>%% and more</text:p>",
       {"Dear ", "Vossberg ", "and ", "more"},
       {}},
      {"spaced", "<text:p>no. %% firstname %% ok</text:p>", {"no. ", "Arlen ", "ok"}, {}},
      // A key missing from the table is listed bare and leaves only its spaces.
      {"spaced, missing", "<text:p>a %% Nickname %% b</text:p>", {"a ", "b"}, {"Nickname"}},
      // The spaced form lasts across runs and paragraphs until its closing marker.
      {"spaced over paragraphs",
       "<text:p>%% surname</text:p><text:p>firstname %% x</text:p>",
       {"Vossberg", "Arlen ", "x"},
       {}},
      {"value with spaces", "<text:p>%%street%%</text:p>", {"41 Larchmont Road"}, {}},
      {"missing twice", "<text:p>%%Nick%% %%Nick%%</text:p>", {}, {"Nick", "Nick"}},
      {"capitals", "<text:p>%%FIRSTNAME%%</text:p>", {"Arlen"}, {}},
      // A placeholder left open is reported as written when its paragraph ends; the next
      // paragraph is laid out.
      {"unclosed at the end of a paragraph",
       "<text:p>Dear %%firstname and</text:p><text:p>Next one.</text:p>",
       {"Dear ", "Next ", "one."},
       {"%%firstnameand"}},
      {"unclosed at the end of the text",
       "<text:span>Dear %%sur</text:span>na",
       {"Dear "},
       {"%%surna"}},
      // The closing marker may begin with the last "%" of the text carried over.
      {"marker across a span",
       "<text:p>x%%firstname%<text:span>%y</text:span></text:p>",
       {"x", "Arleny"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = LayOut(Content("", c.body));
    std::vector<std::string> texts;
    for (const auto& w : Words(*doc)) texts.push_back(w.text);
    EXPECT_EQ(texts, c.words);
    EXPECT_EQ(doc->replacementserror(), c.misses);
    EXPECT_FALSE(doc->insidereplacements());
    EXPECT_EQ(doc->insideSpanReplace(), "");
  }
}

// Long runs of markers, or a long text after an opening marker, cost time in proportion
// to their length: every byte is scanned once.
TEST(Placeholders, LongRunsAreScannedOnce) {
  TKXPDFDocument doc(false, 0, false);
  Fill(doc);
  const std::string percents(200001, '%');
  EXPECT_EQ(doc.ReplacePlaceholders(percents), "%");  // one "%" is no marker
  EXPECT_EQ(doc.replacementserror().size(), 50000u);  // empty keys
  EXPECT_EQ(doc.insideSpanReplace(), "");
  EXPECT_EQ(doc.ReplacePlaceholders("%%first"), "");
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(doc.ReplacePlaceholders("x"), "");
  EXPECT_EQ(doc.insideSpanReplace().size(), 7u + 100000u);
  EXPECT_EQ(doc.ReplacePlaceholders("%%!"), "!");
  EXPECT_EQ(doc.replacementserror().back(), "first" + std::string(100000, 'x'));
  // A marker overlapping the opening one does not close it.
  EXPECT_EQ(doc.ReplacePlaceholders("%%"), "");
  EXPECT_EQ(doc.ReplacePlaceholders("%firstname%%"), "");
  EXPECT_EQ(doc.replacementserror().back(), "%firstname");
}

TEST(Placeholders, LoneMarkerTogglesTheSpacedForm) {
  auto doc = LayOut(Content("", "<text:p>%%</text:p>"));
  EXPECT_TRUE(Words(*doc).empty());
  EXPECT_TRUE(doc->insidereplacements());
  EXPECT_EQ(doc->curx(), 36);
}

TEST(Placeholders, ValueOfSeveralWordsWrapsWhenItDoesNotFitALine) {
  // A value that fits the rest of its line stays there as one word.
  auto doc = LayOut(Content("", "<text:p>" + std::string(90, 'a') + " %%street%%</text:p>"));
  std::vector<Placed> want = {{std::string(90, 'a') + " ", 36, 744, 0},
                              {"41 Larchmont Road", 491, 744, 0}};
  EXPECT_EQ(Words(*doc), want);

  // 100 letters and a space end at 541; the street (17 bytes, 85 points) no longer fits
  // the rest of the line but fits a line: it goes to the next one whole, as the
  // demonstration letter has it.
  doc = LayOut(Content("", "<text:p>" + std::string(100, 'a') + " %%street%%</text:p>"));
  want = {{std::string(100, 'a') + " ", 36, 744, 0}, {"41 Larchmont Road", 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);

  // A value wider than a line (540 points) is wrapped word by word from where it stands.
  doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->replacements().SetValue("long", std::string(60, 'b') + " " + std::string(60, 'c'));
  doc->SetTree(ParseXMLText(Content("", "<text:p>Dear %%long%%</text:p>")));
  doc->Settings().WordMeasure = test::PerByte(5);
  doc->GeneratePDF();
  want = {{"Dear ", 36, 744, 0},
          {std::string(60, 'b') + " ", 61, 744, 0},
          {std::string(60, 'c'), 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);
}

// Long values, in the body and in a table cell, the spaced form among them: every word
// reaches the page, each within the text's edges.
TEST(Placeholders, LongValuesKeepEveryWordWithinTheirEdges) {
  std::string sixty, hundredtwenty;
  for (int i = 0; i < 120; ++i)
    (i < 60 ? sixty : hundredtwenty) += "word" + std::to_string(i) + " ";
  hundredtwenty = sixty + hundredtwenty;
  struct Case {
    std::string body;
    const std::string& value;
    int32_t left, right;
  };
  const std::string table =
      "<table:table table:style-name=\"T\"><table:table-column table:style-name=\"T.A\"/>"
      "<table:table-column table:style-name=\"T.B\"/><table:table-row><table:table-cell>"
      "<text:p>%%long%%</text:p></table:table-cell><table:table-cell><text:p>x</text:p>"
      "</table:table-cell></table:table-row></table:table>";
  const std::string styles =
      "<style:style style:name=\"T.A\" style:family=\"table-column\">"
      "<style:table-column-properties style:column-width=\"3in\"/></style:style>";
  const Case cases[] = {
      {"<text:p>Dear %%long%% end</text:p>", sixty, 36, 576},
      {"<text:p>Dear %% long %% end</text:p>", sixty, 36, 576},
      {table, hundredtwenty, 36, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
    doc->SetPaperSize(psLetter);
    doc->Settings().font = "Arial";
    doc->replacements().SetValue("long", c.value);
    doc->SetTree(ParseXMLText(Content(styles, c.body)));
    doc->Settings().WordMeasure = test::PerByte(5);
    doc->GeneratePDF();
    std::string drawn;
    for (const Placed& w : Words(*doc)) {
      if (w.text == "x" || w.text == "Dear " || w.text == "end") continue;
      drawn += w.text.back() == ' ' ? w.text : w.text + " ";
      EXPECT_GE(w.x, c.left) << w;
      EXPECT_LE(w.x + 5 * static_cast<int32_t>(w.text.size()), c.right + 5) << w;
    }
    EXPECT_EQ(drawn, c.value);
  }
}

}  // namespace
}  // namespace quillet
