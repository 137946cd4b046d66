#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "template/kxdrawlater_private.h"
#include "template/kxtable_private.h"
#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

using test::Content;
using test::LayOut;
using test::Placed;
using test::Words;

const std::string kP14 =
    "<style:style style:name=\"Big\" style:family=\"paragraph\">"
    "<style:text-properties fo:font-size=\"14pt\"/></style:style>"
    "<style:style style:name=\"B\" style:family=\"text\">"
    "<style:text-properties fo:font-weight=\"bold\"/></style:style>";

TEST(TextFlow, TwoParagraphsOfNinePointText) {
  auto doc = LayOut(Content("", "<text:p>Hello world</text:p><text:p>Next</text:p>"));
  EXPECT_EQ(doc->leftmargin(), 36);
  EXPECT_EQ(doc->rightmargin(), 576);
  EXPECT_EQ(doc->topmargin(), 756);
  EXPECT_EQ(doc->bottommargin(), 36);
  // The first line advances by the line height, every later one by 12 + 3.
  std::vector<Placed> want = {{"Hello ", 36, 744, 0}, {"world", 66, 744, 0}, {"Next", 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->lastpage(), 0);
  EXPECT_EQ(doc->RawPages().size(), 1u);
  for (const TKXDrawLater& r : doc->drawlatertable()) {
    EXPECT_EQ(r.fontsize, 9);
    EXPECT_FALSE(r.bold);
  }
}

// How one text run is cut into words: each case is the run's text and the words with
// their x positions (5 points a byte, from x 36).
TEST(TextFlow, WordSplitting) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int32_t>> words;
    int32_t endx;
  };
  const Case cases[] = {
      {"a b", {{"a ", 36}, {"b", 46}}, 51},
      // A leading space: the empty first word becomes two spaces (measured, not drawn);
      // every word of the run gets a space in front.
      {" a", {{" a", 46}}, 56},
      {" a b", {{" a ", 46}, {" b", 61}}, 71},
      // Two spaces: the empty word between them is one space.
      {"a  b", {{"a ", 36}, {"b", 51}}, 56},
      // A final space stays on the last word and makes no empty word.
      {"a b ", {{"a ", 36}, {"b ", 46}}, 56},
      {" ", {}, 46},
      // A control character ends its word.
      {"ab\ncd ef", {{"ab ", 36}, {"ef", 51}}, 61},
      {"x\ty", {{"x", 36}}, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = LayOut(Content("", std::string("<text:p>") + c.text + "</text:p>"));
    std::vector<Placed> want;
    for (const auto& [w, x] : c.words) want.push_back({w, x, 744, 0});
    EXPECT_EQ(Words(*doc), want);
    EXPECT_EQ(doc->curx(), c.endx);
    EXPECT_TRUE(doc->somewords().empty());
  }
}

TEST(TextFlow, WrapsOnlyPastTheRightEdge) {
  // 107 letters and a space measure 540 points: from 36 they end exactly at 576.
  std::string fits(107, 'x');
  auto doc = LayOut(Content("", "<text:p>" + fits + " y</text:p>"));
  std::vector<Placed> want = {{fits + " ", 36, 744, 0}, {"y", 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);

  // One letter more and the first word itself wraps (and still overflows its line).
  std::string wide(109, 'x');
  doc = LayOut(Content("", "<text:p>z " + wide + "</text:p>"));
  want = {{"z ", 36, 744, 0}, {wide, 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(TextFlow, ParagraphBelowTheBottomMarginGoesToTheNextPage) {
  auto doc = LayOut(Content("", ""));
  test::FlowAt(*doc, 40);
  auto tree = ParseXMLText("<text:p>Over</text:p>");
  doc->WalkNode(tree.get());
  EXPECT_EQ(doc->cury(), 756);
  EXPECT_EQ(doc->tempcurpage(), 1);
  std::vector<Placed> want = {{"Over", 36, 756, 1}};
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->lastpage(), 1);
  EXPECT_EQ(doc->lasty(), 756);
}

TEST(TextFlow, WrappingBelowTheBottomMarginGoesToTheNextPage) {
  auto doc = LayOut(Content("", ""));
  test::FlowAt(*doc, 65);
  auto tree = ParseXMLText("<text:p>" + std::string(107, 'a') + " b</text:p>");
  doc->WalkNode(tree.get());
  std::vector<Placed> want = {{std::string(107, 'a') + " ", 36, 50, 0}, {"b", 36, 756, 1}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(TextFlow, SizesFromStylesAndTheFixedSize) {
  const std::string body =
      "<text:p text:style-name=\"Big\">Big <text:span text:style-name=\"B\">bold</text:span>"
      "</text:p><text:p>next</text:p>";
  auto doc = LayOut(Content(kP14, body));
  // Size 14 raises the line's advance to 14 + 3 + 3; the span takes its own style (bold,
  // no size of its own: the document's size).
  std::vector<Placed> want = {{"Big ", 36, 744, 0}, {"bold", 56, 744, 0}, {"next", 36, 724, 0}};
  EXPECT_EQ(Words(*doc), want);
  const auto& records = doc->drawlatertable();
  EXPECT_EQ(records.Object(0)->fontsize, 14);
  EXPECT_FALSE(records.Object(0)->bold);
  EXPECT_EQ(records.Object(1)->fontsize, 9);
  EXPECT_TRUE(records.Object(1)->bold);

  doc = LayOut(Content(kP14, body), test::PerByte(5), true);
  want = {{"Big ", 36, 744, 0}, {"bold", 56, 744, 0}, {"next", 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->drawlatertable().Object(0)->fontsize, 9);
  EXPECT_TRUE(doc->drawlatertable().Object(1)->bold);
}

TEST(TextFlow, RunStyleComesFromTheParentsFirstAttribute) {
  const std::string body =
      // The first attribute has another prefix: defaults.
      "<text:p><text:span xml:id=\"s\" text:style-name=\"Big\">a</text:span></text:p>"
      "<text:p text:style-name=\"Big\">b</text:p>"
      // A style that was never defined: defaults.
      "<text:p text:style-name=\"Nope\">c</text:p>";
  auto doc = LayOut(Content(kP14, body));
  ASSERT_EQ(doc->drawlatertable().Count(), 3u);
  EXPECT_EQ(doc->drawlatertable().Object(0)->fontsize, 9);
  EXPECT_EQ(doc->drawlatertable().Object(1)->fontsize, 14);
  EXPECT_EQ(doc->drawlatertable().Object(2)->fontsize, 9);
}

TEST(TextFlow, HeadingsAndLineBreaksStartLinesAndTabsMoveToTheNextInch) {
  const std::string body =
      "<text:p>%%street%%<text:line-break/>%%city%%,</text:p>"
      "<text:h text:style-name=\"Big\" text:outline-level=\"1\">Head</text:h>"
      "<text:p>ab<text:tab/>c<text:tab/>d</text:p>";
  auto doc = LayOut(Content(kP14, body));
  std::vector<Placed> want = {{"41 Larchmont Road", 36, 744, 0},
                              {"Eastholm,", 36, 729, 0},
                              {"Head", 36, 714, 0},
                              {"ab", 36, 694, 0},
                              {"c", 72, 694, 0},
                              {"d", 144, 694, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(TextFlow, SpaceElementsWriteTheirCountOfSpaces) {
  // 5 points a byte: a space is 5 points, and text:c gives the count (1 when absent or
  // unreadable). Spaces draw nothing.
  auto doc = LayOut(Content("",
                            "<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:s text:c=\"x\"/>d"
                            "<text:s text:c=\"0\"/>e</text:p>"));
  std::vector<Placed> want = {{"a", 36, 744, 0},
                              {"b", 46, 744, 0},
                              {"c", 66, 744, 0},
                              {"d", 76, 744, 0},
                              {"e", 86, 744, 0}};
  EXPECT_EQ(Words(*doc), want);

  // Spaces never wrap: at most they reach the right edge, and the next word wraps.
  const std::string fits(106, 'x');  // 36 + 530 = 566
  doc = LayOut(Content("", "<text:p>" + fits + "<text:s text:c=\"1000000000\"/>y</text:p>"));
  want = {{fits, 36, 744, 0}, {"y", 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->curx(), 41);
}

TEST(TextFlow, CommentsAndTrackedChangesAreNotPartOfTheLetter) {
  // The letter as it stands: no comment with its author and date, no record of the
  // changes with the deleted text; inserted text is the letter's own.
  const std::string body =
      "<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion>"
      "<office:change-info><dc:creator>Bob Editor</dc:creator><dc:date>2024-01-02T10:00:00"
      "</dc:date></office:change-info><text:p>deleted words</text:p></text:deletion>"
      "</text:changed-region><text:changed-region text:id=\"c2\"><text:insertion>"
      "<office:change-info><dc:creator>Bob Editor</dc:creator></office:change-info>"
      "</text:insertion></text:changed-region></text:tracked-changes>"
      "<text:p>Dear <office:annotation><dc:creator>Ann Reviewer</dc:creator>"
      "<dc:date>2024-01-02T10:00:00</dc:date><text:p>check the name</text:p>"
      "</office:annotation>Sir<office:annotation-end/>,</text:p>"
      "<text:p>Kept<text:change text:change-id=\"c1\"/> <text:change-start text:change-id=\"c2\"/>"
      "new<text:change-end text:change-id=\"c2\"/></text:p>";
  auto doc = LayOut(Content("", body));
  std::vector<Placed> want = {
      {"Dear ", 36, 744, 0}, {"Sir", 61, 744, 0}, {",", 76, 744, 0},
      {"Kept", 36, 729, 0},  {"new", 66, 729, 0},
  };
  EXPECT_EQ(Words(*doc), want);
}

TEST(TextFlow, RightToLeftWordsOfALineArePlacedRightToLeft) {
  // Hebrew letters are two bytes of UTF-8: at 5 points a byte "שלום " and "עולם " are
  // 45 points each, 40 without the space. The run keeps its room (from 56 to 141), its
  // first word at the right end; the words before and after stay where they were.
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const std::string olam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  auto doc = LayOut(Content("", "<text:p>abc " + shalom + " " + olam + " def</text:p>"));
  std::vector<Placed> want = {{"abc ", 36, 744, 0},
                              {shalom + " ", 101, 744, 0},
                              {olam + " ", 56, 744, 0},
                              {"def", 146, 744, 0}};
  EXPECT_EQ(Words(*doc), want);

  // A run ends with its line: each line's words are placed within that line.
  const std::string a(90, 'a');  // 36 + 455 with its space: one Hebrew word more fits
  doc =
      LayOut(Content("", "<text:p>" + a + " " + shalom + " " + olam + " " + shalom + "</text:p>"));
  want = {{a + " ", 36, 744, 0},
          {shalom + " ", 491, 744, 0},
          {olam + " ", 81, 729, 0},
          {shalom, 36, 729, 0}};
  EXPECT_EQ(Words(*doc), want);

  // Numbers between right-to-left words go with them; after the last one they stay.
  doc = LayOut(Content("", "<text:p>" + shalom + " 12 " + olam + " 34 def</text:p>"));
  want = {{shalom + " ", 96, 744, 0},
          {"12 ", 81, 744, 0},
          {olam + " ", 36, 744, 0},
          {"34 ", 141, 744, 0},
          {"def", 156, 744, 0}};
  EXPECT_EQ(Words(*doc), want);

  // Words split by a space element stay one run.
  doc = LayOut(Content("", "<text:p>" + shalom + "<text:s/>" + olam + "</text:p>"));
  want = {{shalom, 81, 744, 0}, {olam, 36, 744, 0}};
  EXPECT_EQ(Words(*doc), want);
}

TEST(TextFlow, TextIsConvertedToTheDocumentCodePage) {
  // UTF-8 of content.xml: e acute, O stroke, an en dash, two characters outside 1252,
  // and a stray byte that is no UTF-8 at all (kept as it is).
  auto doc = LayOut(Content("",
                            "<text:p>Caf\xC3\xA9 \xC3\x98rsted 2018\xE2\x80\x93"
                            "2021 \xE6\x97\xA5\xE6\x9C\xAC x\xE9y</text:p>"));
  std::vector<std::string> texts;
  for (const auto& w : Words(*doc)) texts.push_back(w.text);
  // A word with characters the code page lacks keeps its UTF-8 and goes the Unicode way.
  std::vector<std::string> want = {"Caf\xE9 ", "\xD8rsted ",
                                   "2018\x96"
                                   "2021 ",
                                   "\xE6\x97\xA5\xE6\x9C\xAC ", "x\xE9y"};
  EXPECT_EQ(texts, want);
  std::vector<bool> unicode;
  for (size_t i = 0; i < doc->drawlatertable().Count(); ++i)
    unicode.push_back(doc->drawlatertable().Object(i)->unicode);
  EXPECT_EQ(unicode, (std::vector<bool>{false, false, false, true, false}));
  EXPECT_EQ(doc->drawlatertable().Object(0)->x + 25, doc->drawlatertable().Object(1)->x);
}

TEST(TextFlow, KeepPrintable) {
  EXPECT_EQ(TKXPDFDocument::KeepPrintable("abc"), "abc");
  EXPECT_EQ(TKXPDFDocument::KeepPrintable("ab\x01"
                                          "cd"),
            "ab");
  EXPECT_EQ(TKXPDFDocument::KeepPrintable("\ncd"), "");
  EXPECT_EQ(TKXPDFDocument::KeepPrintable("\xE9\x80\xFF~\x7F"), "\xE9\x80\xFF~\x7F");
}

TEST(TextFlow, TextOutsideAnyElementUsesTheDefaults) {
  auto doc = LayOut("<a>x</a>tail");
  // "x" is inside an element without attributes; "tail" lies directly under the root.
  std::vector<Placed> want = {{"x", 36, 756, 0}, {"tail", 41, 756, 0}};
  EXPECT_EQ(Words(*doc), want);
  EXPECT_EQ(doc->drawlatertable().Object(1)->fontsize, 9);
}

TEST(TextFlow, MeasuringErrorsNameTheWord) {
  auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->SetTree(ParseXMLText(Content("", "<text:p>fine Caf\xC3\xA9</text:p>")));
  doc->Settings().WordMeasure = [](const std::string& w, int32_t, bool) -> double {
    if (w != "fine ") throw EPdfInvalidValue("SetFontSize");
    return 20;
  };
  try {
    doc->GeneratePDF();
    FAIL() << "no error";
  } catch (const Exception& e) {
    // The word, then the font and what went wrong.
    EXPECT_STREQ(e.what(),
                 "ERROR processing : Caf\xC3\xA9 (9 points: SetFontSize) at line 2, column 132");
  }
}

TEST(TextFlow, WidthsAreRoundedHalfToEven) {
  const std::vector<std::pair<double, int32_t>> cases = {
      {2.5, 2}, {3.5, 4}, {4.49, 4}, {0.5, 0}, {7.51, 8}};
  for (const auto& [width, rounded] : cases) {
    auto doc = LayOut(Content("", "<text:p>a b</text:p>"),
                      [w = width](const std::string&, int32_t, bool) { return w; });
    EXPECT_EQ(doc->drawlatertable().Object(1)->x, 36 + rounded) << width;
  }
}

TEST(TextFlow, FontSizeThatIsNoNumberIsAConversionError) {
  const std::string styles =
      "<style:style style:name=\"P\" style:family=\"paragraph\">"
      "<style:text-properties fo:font-size=\"big\"/></style:style>";
  try {
    LayOut(Content(styles, ""));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(),
                 "'' is not a valid integer value in fo:font-size=\"big\" of style P at line 2, "
                 "column 125 (style:text-properties)");
  }
}

TEST(TextFlow, DeeplyNestedTemplateIsWalked) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "<text:span>";
  body += "deep";
  for (int i = 0; i < 100000; ++i) body += "</text:span>";
  auto doc = LayOut(Content("", "<text:p>" + body + "</text:p>"));
  ASSERT_EQ(Words(*doc).size(), 1u);
  EXPECT_EQ(Words(*doc)[0].text, "deep");
}

TEST(TextFlow, DamagedTableStopsTheWalk) {
  auto doc = LayOut(Content("", ""));
  auto tree = ParseXMLText("<text:p>a</text:p>");
  doc->curtable()->currow->safetysig = 1;
  EXPECT_THROW(doc->WalkNode(tree.get()), Exception);
  doc->curtable()->currow->safetysig = kRowSafety;
  doc->curtable()->curcol->safetysig = 0;
  try {
    doc->WalkNode(tree.get());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ERROR: doing sanity ");
  }
  doc->curtable()->curcol->safetysig = kColumnSafety;
  doc->curtable()->safety = 0;
  EXPECT_THROW(doc->WalkNode(tree.get()), Exception);
  doc->curtable()->safety = kTableSafety;
  doc->FreeTemplateState();
  EXPECT_THROW(doc->WalkNode(tree.get()), Exception);
}

}  // namespace
}  // namespace quillet
