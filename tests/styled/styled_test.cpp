// The styled layout: small flat documents, each showing one rule of the office format,
// laid out and read back by a PDF reader, word by word with its box; the positions are
// worked out from the same rules and the faces' metrics (Liberation Sans: ascent 0.905,
// descent 0.212, line gap 0.033 em).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "template/kxdocument.h"
#include "template/styled/styledlayout.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

constexpr double kSansLine = 0.905 + 0.212 + 0.033;  // of the size, with the line gap

struct TWord {
  int page;
  double xMin, yMin, xMax, yMax;
  std::string text;
};

struct TLaidOut {
  std::vector<TWord> words;
  TStyledResult result;
  std::string path;
  std::string fonts;
  int pages = 0;
  const TWord* Find(const std::string& text, int nth = 0) const {
    for (const TWord& w : words)
      if (w.text == text && nth-- == 0) return &w;
    return nullptr;
  }
};

std::string Document(const std::string& styles, const std::string& body,
                     const std::string& automatic = "", const std::string& masters = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Quarterly note</dc:title></office:meta>
<office:font-face-decls><style:font-face style:name="Sans" svg:font-family="'Liberation Sans'"/><style:font-face style:name="Serif" svg:font-family="'Liberation Serif'"/></office:font-face-decls>
<office:styles><style:default-style style:family="paragraph"><style:paragraph-properties style:tab-stop-distance="36pt"/><style:text-properties style:font-name="Sans" fo:font-size="10pt"/></style:default-style>)" +
         styles + R"(</office:styles>
<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="400pt" fo:page-height="500pt" fo:margin-top="40pt" fo:margin-bottom="40pt" fo:margin-left="50pt" fo:margin-right="30pt"/><style:header-style><style:header-footer-properties fo:min-height="0pt" fo:margin-bottom="10pt"/></style:header-style><style:footer-style><style:header-footer-properties fo:min-height="0pt" fo:margin-top="10pt"/></style:footer-style></style:page-layout>)" +
         automatic + R"(</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">)" +
         masters + R"(</style:master-page></office:master-styles>
<office:body><office:text>)" +
         body + R"(</office:text></office:body></office:document>)";
}

TLaidOut LayOut(const std::string& fodt, const TKXNameValueList* values = nullptr,
                std::optional<TDateTime> date = std::nullopt) {
  // Each layout's folder lives until the tests end, so that its PDF can be read after.
  static std::vector<std::unique_ptr<test::TempDir>> dirs;
  static int n = 0;
  test::TempDir* dir = dirs.emplace_back(std::make_unique<test::TempDir>()).get();
  TLaidOut out;
  const std::string src = test::WriteTempFile(*dir, "t" + std::to_string(++n) + ".fodt", fodt);
  const auto tmpl = LoadStyledTemplate(src);
  TKXPDFDocument doc(false, 0, false);
  doc.SetEmbeddedTTF(true);
  doc.NewDoc();
  TStyledSettings settings;
  settings.Values = values;
  settings.Date = date;
  out.result = tmpl->AppendLetter(doc, settings);
  out.path = dir->File("t.pdf");
  EXPECT_TRUE(doc.SaveToFile(out.path));
  EXPECT_TRUE(test::QpdfCheck(out.path));
  out.fonts = test::PdfFonts(out.path);
  const std::string html = test::PdfToText(out.path, "-bbox");
  const std::regex page("<page "),
      word(
          R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  size_t at = 0;
  int pageNo = 0;
  for (;;) {
    const size_t nextPage = html.find("<page ", at);
    const size_t nextWord = html.find("<word ", at);
    if (nextWord == std::string::npos) break;
    if (nextPage != std::string::npos && nextPage < nextWord) {
      ++pageNo;
      at = nextPage + 1;
      continue;
    }
    std::smatch m;
    const std::string rest = html.substr(nextWord, html.find('\n', nextWord) - nextWord);
    if (std::regex_search(rest, m, word))
      out.words.push_back(
          TWord{pageNo, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    at = nextWord + 1;
  }
  out.pages = pageNo;
  return out;
}

TEST(Styled, PageSizeMarginsAndAlignment) {
  const std::string styles =
      R"(<style:style style:name="C" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>
<style:style style:name="R" style:family="paragraph"><style:paragraph-properties fo:text-align="end"/></style:style>
<style:style style:name="J" style:family="paragraph"><style:paragraph-properties fo:text-align="justify"/></style:style>)";
  const TLaidOut l = LayOut(
      Document(styles,
               "<text:p>Left</text:p><text:p text:style-name=\"C\">Centre</text:p>"
               "<text:p text:style-name=\"R\">Right</text:p><text:p text:style-name=\"J\">"
               "justified words fill every line but the last one of the paragraph to the right "
               "margin of the page, word after word after word, until the end</text:p>"));
  std::string info;
  test::RunCommand("pdfinfo " + test::ShellQuote(l.path), &info);
  EXPECT_NE(info.find("400 x 500 pts"), std::string::npos) << info;
  ASSERT_TRUE(l.Find("Left") && l.Find("Centre") && l.Find("Right") && l.Find("justified"));
  EXPECT_NEAR(l.Find("Left")->xMin, 50, 0.5);
  const TWord& c = *l.Find("Centre");
  EXPECT_NEAR((c.xMin + c.xMax) / 2, (50 + 370) / 2.0, 0.5);
  EXPECT_NEAR(l.Find("Right")->xMax, 370, 0.5);
  // Justified: the first line reaches the right margin, the last stays at the start.
  double firstLineEnd = 0, lastLineEnd = 0;
  const double firstTop = l.Find("justified")->yMin;
  for (const TWord& w : l.words) {
    if (std::fabs(w.yMin - firstTop) < 0.5) firstLineEnd = std::max(firstLineEnd, w.xMax);
    if (w.text == "end") lastLineEnd = w.xMax;
  }
  EXPECT_NEAR(firstLineEnd, 370, 0.5);
  EXPECT_LT(lastLineEnd, 360);
  // One line after another, each as tall as the face's ascent, descent and gap.
  EXPECT_NEAR(l.Find("Centre")->yMin - l.Find("Left")->yMin, 10 * kSansLine, 0.1);
}

// The margin of all sides gives way to a side of its own, on pages and paragraphs alike; as a
// percentage it scales the parent's margins.
TEST(Styled, AMarginOfItsOwnWinsOverTheMarginOfAllSides) {
  const std::string styles =
      R"(<style:style style:name="Base" style:family="paragraph"><style:paragraph-properties fo:margin-left="20pt"/></style:style>
<style:style style:name="Half" style:family="paragraph" style:parent-style-name="Base"><style:paragraph-properties fo:margin="50%"/></style:style>
<style:style style:name="Own" style:family="paragraph" style:parent-style-name="Base"><style:paragraph-properties fo:margin="5pt" fo:margin-left="30pt"/></style:style>)";
  const std::string body =
      "<text:p>Plain</text:p><text:p text:style-name=\"Base\">Based</text:p>"
      "<text:p text:style-name=\"Half\">Halved</text:p><text:p "
      "text:style-name=\"Own\">Owned</text:p>";
  const std::string plain = Document(styles, body);
  std::string all = plain;
  const std::string top = R"(fo:margin-top="40pt")";
  all.replace(all.find(top), top.size(), R"(fo:margin="10pt" )" + top);
  const TLaidOut a = LayOut(plain), b = LayOut(all);
  ASSERT_TRUE(a.Find("Plain") && b.Find("Plain"));
  EXPECT_NEAR(b.Find("Plain")->yMin, a.Find("Plain")->yMin, 0.1);
  for (const auto& [word, x] : {std::pair<const char*, double>{"Plain", 50},
                                {"Based", 70},
                                {"Halved", 60},
                                {"Owned", 80}}) {
    ASSERT_TRUE(b.Find(word)) << word;
    EXPECT_NEAR(b.Find(word)->xMin, x, 0.5) << word;
  }
}

TEST(Styled, InheritanceFontsSizesIndentsAndSpacing) {
  const std::string styles =
      R"(<style:style style:name="Base" style:family="paragraph"><style:paragraph-properties fo:margin-left="36pt" fo:text-indent="-18pt" fo:margin-top="6pt" fo:margin-bottom="12pt"/><style:text-properties fo:font-size="14pt" fo:font-weight="bold"/></style:style>
<style:style style:name="Child" style:family="paragraph" style:parent-style-name="Base"><style:text-properties fo:font-style="italic" style:font-name="Serif"/></style:style>
<style:style style:name="Half" style:family="text"><style:text-properties fo:font-size="50%"/></style:style>)";
  const TLaidOut l = LayOut(Document(
      styles,
      "<text:p text:style-name=\"Base\">Hanging first line of a paragraph that goes on and on "
      "to the second line of it</text:p><text:p text:style-name=\"Child\">Serif "
      "<text:span text:style-name=\"Half\">small</text:span></text:p>"));
  ASSERT_TRUE(l.Find("Hanging") && l.Find("Serif") && l.Find("small"));
  // The first line starts at the margin less the indent; the next ones at the margin.
  EXPECT_NEAR(l.Find("Hanging")->xMin, 50 + 36 - 18, 0.5);
  const TWord* second = nullptr;
  for (const TWord& w : l.words)
    if (w.yMin > l.Find("Hanging")->yMin + 5 && w.yMin < l.Find("Serif")->yMin - 5) {
      second = &w;
      break;
    }
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->xMin, 50 + 36, 0.5);
  EXPECT_NEAR(second->yMin - l.Find("Hanging")->yMin, 14 * kSansLine, 0.1);
  // Space after and before are added, not merged.
  EXPECT_GT(l.Find("Serif")->yMin - second->yMin, 14 * kSansLine + 12 + 6 - 1);
  // The child inherits weight and size, adds its slant and face; the span halves the size.
  EXPECT_NE(l.fonts.find("+LiberationSans,Bold "), std::string::npos) << l.fonts;
  EXPECT_NE(l.fonts.find("+LiberationSerif,BoldItalic "), std::string::npos) << l.fonts;
  const double big = l.Find("Serif")->yMax - l.Find("Serif")->yMin;
  const double small = l.Find("small")->yMax - l.Find("small")->yMin;
  EXPECT_NEAR(small / big, 0.5, 0.02);
}

// A word wider than the line is broken where the line is full: 70 letters of 5.56 pt on a
// line of 320 pt leave 57 on the first line and 13 on the next.
TEST(Styled, AWordWiderThanTheLineBreaksWhereTheLineIsFull) {
  const TLaidOut l = LayOut(Document("", "<text:p>" + std::string(70, 'a') + "</text:p>"));
  const TWord* first = l.Find(std::string(57, 'a'));
  const TWord* rest = l.Find(std::string(13, 'a'));
  ASSERT_TRUE(first && rest) << test::PdfToText(l.path);
  EXPECT_NEAR(first->xMin, 50, 0.5);
  EXPECT_LE(first->xMax, 370.01);
  EXPECT_NEAR(rest->xMin, 50, 0.5);
  EXPECT_NEAR(rest->yMin - first->yMin, 10 * kSansLine, 0.1);
}

TEST(Styled, TabStopsLeftRightAndCentre) {
  const std::string styles =
      R"(<style:style style:name="T" style:family="paragraph"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="100pt"/><style:tab-stop style:position="200pt" style:type="center"/><style:tab-stop style:position="300pt" style:type="right"/></style:tab-stops></style:paragraph-properties></style:style>
<style:style style:name="Far" style:family="paragraph"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="400pt" style:type="center"/></style:tab-stops></style:paragraph-properties></style:style>)";
  const TLaidOut l = LayOut(Document(
      styles,
      "<text:p text:style-name=\"T\">a<text:tab/>left<text:tab/>centre<text:tab/>right</text:p>"
      "<text:p>x<text:tab/>default</text:p>"
      "<text:p text:style-name=\"Far\">b<text:tab/>beyond</text:p>"));
  ASSERT_TRUE(l.Find("left") && l.Find("centre") && l.Find("right") && l.Find("default"));
  EXPECT_NEAR(l.Find("left")->xMin, 150, 0.5);
  EXPECT_NEAR((l.Find("centre")->xMin + l.Find("centre")->xMax) / 2, 250, 0.5);
  EXPECT_NEAR(l.Find("right")->xMax, 350, 0.5);
  // Without stops of its own, a paragraph tabs to the default distance.
  EXPECT_NEAR(l.Find("default")->xMin, 50 + 36, 0.5);
  // A centre or right stop beyond the end of the line: the text ends at the end.
  ASSERT_TRUE(l.Find("beyond"));
  EXPECT_NEAR(l.Find("beyond")->xMax, 370, 0.5);
}

// A decimal tab puts the first of its character at the stop (digits of Liberation Sans are
// 0.556 em); a text without the character ends there, as at a right tab.
TEST(Styled, DecimalTabsAlignTheirCharacter) {
  const std::string styles =
      R"(<style:style style:name="D" style:family="paragraph"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="200pt" style:type="char" style:char=","/></style:tab-stops></style:paragraph-properties></style:style>)";
  const TLaidOut l = LayOut(Document(styles,
                                     "<text:p text:style-name=\"D\"><text:tab/>12,5</text:p>"
                                     "<text:p text:style-name=\"D\"><text:tab/>1234,75</text:p>"
                                     "<text:p text:style-name=\"D\"><text:tab/>99</text:p>"));
  ASSERT_TRUE(l.Find("12,5") && l.Find("1234,75") && l.Find("99"));
  const double digit = 10 * 0.556;
  EXPECT_NEAR(l.Find("12,5")->xMin, 250 - 2 * digit, 0.3);
  EXPECT_NEAR(l.Find("1234,75")->xMin, 250 - 4 * digit, 0.3);
  EXPECT_NEAR(l.Find("99")->xMax, 250, 0.3);
}

TEST(Styled, HeadersFootersPageFieldsAndBreaks) {
  const std::string styles =
      R"(<style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>)";
  const std::string masters =
      R"(<style:header><text:p><text:title/></text:p></style:header><style:footer><text:p>Page <text:page-number/> of <text:page-count/></text:p></style:footer>)";
  const TLaidOut l = LayOut(Document(styles,
                                     "<text:p>One</text:p><text:p text:style-name=\"Break\">Two"
                                     "</text:p><text:p text:style-name=\"Break\">Three</text:p>",
                                     "", masters));
  EXPECT_EQ(l.pages, 3);
  EXPECT_EQ(l.result.Pages, 3);
  for (int page = 1; page <= 3; ++page) {
    const std::string text =
        test::PdfToText(l.path, "-f " + std::to_string(page) + " -l " + std::to_string(page));
    EXPECT_NE(text.find("Page " + std::to_string(page) + " of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Quarterly note"), std::string::npos) << text;
  }
  // The body starts below the header and its spacing; the footer sits on the bottom margin.
  ASSERT_TRUE(l.Find("Quarterly") && l.Find("One") && l.Find("Page"));
  EXPECT_NEAR(l.Find("One")->yMin - l.Find("Quarterly")->yMin, 10 * kSansLine + 10, 0.1);
  // (the body's first line starts at 40 + 11.5 + 10, the footer's at 500 - 40 - 11.5)
  EXPECT_NEAR(l.Find("Page")->yMin - l.Find("One")->yMin,
              (500 - 40 - 10 * kSansLine) - (40 + 10 * kSansLine + 10), 0.1);
}

// A header's or footer's minimum height counts its spacing to the body: a one-line header
// of at least 60 pt holds the body 60 pt below its top, a footer of at least 40 pt starts
// 40 pt above the bottom margin, its text below the spacing.
TEST(Styled, MinimumHeightsOfHeadersAndFootersHoldTheirSpacing) {
  const std::string masters =
      R"(<style:header><text:p><text:title/></text:p></style:header><style:footer><text:p>Page <text:page-number/></text:p></style:footer>)";
  std::string fodt = Document("", "<text:p>One</text:p>", "", masters);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{R"(fo:min-height="0pt" fo:margin-bottom="10pt")",
                                            R"(fo:min-height="60pt" fo:margin-bottom="10pt")"},
        {R"(fo:min-height="0pt" fo:margin-top="10pt")",
         R"(fo:min-height="40pt" fo:margin-top="10pt")"}})
    fodt.replace(fodt.find(from), from.size(), to);
  const TLaidOut l = LayOut(fodt);
  ASSERT_TRUE(l.Find("Quarterly") && l.Find("One") && l.Find("Page"));
  EXPECT_NEAR(l.Find("One")->yMin - l.Find("Quarterly")->yMin, 60, 0.1);
  EXPECT_NEAR(l.Find("Page")->yMin - l.Find("Quarterly")->yMin, (500 - 40 - 40 + 10) - 40, 0.1);
}

// Proportional line spacing makes every line 150 % of its normal height, the extra below
// the text; in a document that asks for the former line spacing, it widens only the
// distance from the line above: a first line keeps its height, later ones gain above.
TEST(Styled, ProportionalSpacingAndTheFormerLineSpacing) {
  const std::string styles =
      R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:line-height="150%"/></style:style>)";
  const std::string body =
      "<text:p text:style-name=\"P\">One</text:p><text:p "
      "text:style-name=\"P\">Two<text:line-break/>Three</text:p><text:p>Four</text:p>";
  const std::string current = Document(styles, body);
  std::string former = current;
  const std::string meta = "</office:meta>";
  former.insert(
      former.find(meta) + meta.size(),
      R"(<office:settings><config:config-item-set config:name="ooo:configuration-settings"><config:config-item config:name="UseFormerLineSpacing" config:type="boolean">true</config:config-item></config:config-item-set></office:settings>)");
  const double line = 10 * kSansLine;
  struct TCase {
    const std::string* fodt;
    double oneTwo, twoThree, threeFour;
  };
  for (const TCase& c : {TCase{&current, 1.5 * line, 1.5 * line, 1.5 * line},
                         TCase{&former, line, 1.5 * line, line}}) {
    const TLaidOut l = LayOut(*c.fodt);
    ASSERT_TRUE(l.Find("One") && l.Find("Two") && l.Find("Three") && l.Find("Four"));
    EXPECT_NEAR(l.Find("Two")->yMin - l.Find("One")->yMin, c.oneTwo, 0.1);
    EXPECT_NEAR(l.Find("Three")->yMin - l.Find("Two")->yMin, c.twoThree, 0.1);
    EXPECT_NEAR(l.Find("Four")->yMin - l.Find("Three")->yMin, c.threeFour, 0.1);
  }
}

// A page's border stands at its margins; the border and the padding within it move the
// header, the body and the footer in.
TEST(Styled, APageBorderInsetsHeaderBodyAndFooter) {
  const std::string masters =
      R"(<style:header><text:p><text:title/></text:p></style:header><style:footer><text:p>Page <text:page-number/></text:p></style:footer>)";
  const std::string plain = Document("", "<text:p>One</text:p>", "", masters);
  std::string bordered = plain;
  const std::string top = R"(fo:margin-top="40pt")";
  bordered.replace(bordered.find(top), top.size(),
                   top + R"( fo:border="2pt solid #000000" fo:padding="3pt")");
  const TLaidOut a = LayOut(plain), b = LayOut(bordered);
  for (const TLaidOut* l : {&a, &b})
    ASSERT_TRUE(l->Find("Quarterly") && l->Find("One") && l->Find("Page"));
  for (const char* word : {"Quarterly", "One", "Page"})
    EXPECT_NEAR(b.Find(word)->xMin - a.Find(word)->xMin, 5, 0.1) << word;
  EXPECT_NEAR(b.Find("Quarterly")->yMin - a.Find("Quarterly")->yMin, 5, 0.1);
  EXPECT_NEAR(b.Find("One")->yMin - a.Find("One")->yMin, 5, 0.1);
  EXPECT_NEAR(b.Find("Page")->yMin - a.Find("Page")->yMin, -5, 0.1);
  // The four sides are filled rules of their width at the margins.
  std::string content;
  test::RunCommand("qpdf --qdf --object-streams=disable " + test::ShellQuote(b.path) + " -",
                   &content);
  for (const char* rule :
       {"50 458 320 2 re", "50 40 320 2 re", "50 40 2 420 re", "368 40 2 420 re"})
    EXPECT_NE(content.find(rule), std::string::npos) << rule;
}

// An empty sender field still parts the spaces around it: both stay, as in a document
// and in a template (whose sender fields stay empty).
TEST(Styled, AnEmptySenderFieldKeepsTheSpacesAroundIt) {
  const std::string document = Document("", "<text:p>Left <text:sender-company/> Right</text:p>");
  std::string made = document;
  const std::string type = "opendocument.text\"";
  made.replace(made.find(type), type.size(), "opendocument.text-template\"");
  const double space = 10 * 0.278;  // the face's space, of the size
  for (const std::string* fodt : {&document, static_cast<const std::string*>(&made)}) {
    const TLaidOut l = LayOut(*fodt);
    ASSERT_TRUE(l.Find("Left") && l.Find("Right"));
    EXPECT_NEAR(l.Find("Right")->xMin - l.Find("Left")->xMax, 2 * space, 0.2);
  }
}

TEST(Styled, WidowsMoveTheLineBeforeAlong) {
  // The body holds exactly ten lines: an eleven-line paragraph leaves two on the next page.
  std::string lines;
  for (int i = 1; i <= 11; ++i)
    lines += (i > 1 ? "<text:line-break/>" : "") + ("w" + std::to_string(i));
  const std::string automatic =
      R"(<style:page-layout style:name="pm2"><style:page-layout-properties fo:page-width="400pt" fo:page-height="196pt" fo:margin-top="40pt" fo:margin-bottom="40pt" fo:margin-left="50pt" fo:margin-right="30pt"/></style:page-layout>)";
  std::string fodt = Document("", "<text:p>" + lines + "</text:p>", automatic);
  fodt.replace(fodt.find("style:page-layout-name=\"pm1\""), 28, "style:page-layout-name=\"pm2\"");
  const TLaidOut l = LayOut(fodt);
  ASSERT_TRUE(l.Find("w9") && l.Find("w10") && l.Find("w11"));
  EXPECT_EQ(l.Find("w9")->page, 1);
  EXPECT_EQ(l.Find("w10")->page, 2);
  EXPECT_EQ(l.Find("w11")->page, 2);
}

TEST(Styled, ListsNumberedBulletedAndNested) {
  const std::string automatic =
      R"x(<text:list-style style:name="L"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="36pt" fo:text-indent="-18pt" fo:margin-left="36pt"/></style:list-level-properties></text:list-level-style-number><text:list-level-style-number text:level="2" style:num-format="a" style:num-suffix=")"><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="72pt" fo:text-indent="-18pt" fo:margin-left="72pt"/></style:list-level-properties></text:list-level-style-number></text:list-style>)x";
  const TLaidOut l = LayOut(Document(
      "",
      "<text:list text:style-name=\"L\"><text:list-item><text:p>first</text:p></text:list-item>"
      "<text:list-item><text:p>second</text:p><text:list><text:list-item><text:p>inner</text:p>"
      "</text:list-item><text:list-item><text:p>again</text:p></text:list-item></text:list>"
      "</text:list-item></text:list>",
      automatic));
  const std::string text = test::PdfToText(l.path, "-layout");
  for (const char* label : {"1.", "2.", "a)", "b)"})
    EXPECT_NE(text.find(label), std::string::npos) << text;
  ASSERT_TRUE(l.Find("1.") && l.Find("first") && l.Find("inner") && l.Find("a)"));
  EXPECT_NEAR(l.Find("1.")->xMin, 50 + 18, 0.5);
  EXPECT_NEAR(l.Find("first")->xMin, 50 + 36, 0.5);
  EXPECT_NEAR(l.Find("a)")->xMin, 50 + 54, 0.5);
  EXPECT_NEAR(l.Find("inner")->xMin, 50 + 72, 0.5);
}

// An empty list item is as tall as its paragraph's font, and its label adds its face's
// ascent and descent but not its line gap: DejaVu Sans (ascent 0.928, descent 0.236, no
// gap) for the text, Liberation Sans (0.905, 0.212, gap 0.033) for the bullets.
TEST(Styled, EmptyListItemsAreAsTallAsTheirParagraphsFont) {
  const std::string styles =
      R"(<style:style style:name="D" style:family="paragraph"><style:text-properties fo:font-family="'DejaVu Sans'"/></style:style>)";
  const std::string automatic =
      R"x(<text:list-style style:name="B"><text:list-level-style-bullet text:level="1" text:bullet-char="*"><style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="36pt" fo:text-indent="-18pt" fo:margin-left="36pt"/></style:list-level-properties><style:text-properties style:font-name="Sans"/></text:list-level-style-bullet></text:list-style>)x";
  const TLaidOut l = LayOut(Document(styles,
                                     "<text:list text:style-name=\"B\"><text:list-item><text:p "
                                     "text:style-name=\"D\"/></text:list-item><text:list-item>"
                                     "<text:p text:style-name=\"D\"/></text:list-item></text:list>",
                                     automatic));
  const TWord* first = l.Find("*");
  const TWord* second = l.Find("*", 1);
  ASSERT_TRUE(first && second) << test::PdfToText(l.path);
  EXPECT_NEAR(second->yMin - first->yMin, 10 * (0.928 + 0.236), 0.1);
}

TEST(Styled, FieldsPlaceholdersAndSpaces) {
  TKXNameValueList values;
  values.SetValue("city", "Eastholm");
  values.SetValue("who", "Arlen");
  const TLaidOut l = LayOut(
      Document("",
               "<text:user-field-decls><text:user-field-decl office:value-type=\"string\" "
               "office:string-value=\"Declared\" text:name=\"who\"/><text:user-field-decl "
               "office:value-type=\"string\" office:string-value=\"Kept\" text:name=\"other\"/>"
               "</text:user-field-decls>"
               "<text:p>To %%city%% and %%nowhere%%</text:p>"
               "<text:p><text:user-field-get text:name=\"who\"/> <text:user-field-get "
               "text:name=\"other\"/></text:p>"
               "<text:p>a<text:s text:c=\"3\"/>b<text:placeholder>&lt;name&gt;</text:placeholder>c"
               "</text:p>"),
      &values);
  ASSERT_TRUE(l.Find("Eastholm") && l.Find("Arlen") && l.Find("Kept"));
  ASSERT_EQ(l.result.Misses.size(), 1u);
  EXPECT_EQ(l.result.Misses[0], "nowhere");
  // Three spaces between a and b; the placeholder draws nothing but keeps its room.
  const TWord* a = l.Find("a");
  const TWord* b = l.Find("b");
  const TWord* c = l.Find("c");
  ASSERT_TRUE(a && b && c);
  EXPECT_NEAR(b->xMin - a->xMax, 3 * 10 * 0.278, 0.3);
  EXPECT_GT(c->xMin - b->xMax, 20);
  EXPECT_EQ(test::PdfToText(l.path).find("name"), std::string::npos);
}

// Date fields take the date the letter is made on, written by their date style; a fixed
// one keeps its stored text, unless the file is a template: a letter made from a template
// is a new document, and its fixed dates are set when it is made, and its sender fields
// take the sender's data (none in a conversion).
TEST(Styled, DateAndSenderFieldsInDocumentsAndTemplates) {
  const std::string dates =
      R"(<number:date-style style:name="N1" number:automatic-order="true"><number:month number:style="long"/><number:text>/</number:text><number:day number:style="long"/><number:text>/</number:text><number:year/></number:date-style>
<number:date-style style:name="N2" number:automatic-order="true"><number:month number:textual="true" number:style="long"/><number:text> </number:text><number:day/><number:text>, </number:text><number:year number:style="long"/></number:date-style>
<number:date-style style:name="N3"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/></number:date-style>)";
  const std::string body =
      "<text:p>A <text:date style:data-style-name=\"N1\" text:fixed=\"true\">08/22/12"
      "</text:date></text:p><text:p>B <text:date style:data-style-name=\"N2\">August 22, "
      "2012</text:date></text:p><text:p>C <text:date style:data-style-name=\"N3\" "
      "text:fixed=\"true\">2012-08</text:date></text:p><text:p>D <text:sender-firstname>Ann"
      "</text:sender-firstname>.</text:p>";
  const std::string document = Document("", body, dates);
  std::string tmpl = document;
  tmpl.replace(tmpl.find("opendocument.text\""), 18, "opendocument.text-template\"");
  const TDateTime made = EncodeDateTime(2027, 1, 4, 9, 30);
  struct TCase {
    const std::string* fodt;
    std::vector<std::string> lines;
    bool sender;
  } cases[] = {
      {&document, {"A 08/22/12", "B January 4, 2027", "C 2012-08", "D Ann."}, true},
      {&tmpl, {"A 01/04/27", "B January 4, 2027", "C 2027-01"}, false},
  };
  for (const TCase& c : cases) {
    const TLaidOut l = LayOut(*c.fodt, nullptr, made);
    const std::string text = test::PdfToText(l.path);
    for (const std::string& line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    EXPECT_EQ(text.find("Ann") != std::string::npos, c.sender) << text;
  }
}

// Page and section columns: a column break goes on at the top of the next column; a
// section's columns lie within the column it stands in, and the text after it goes on
// below its longest column.
TEST(Styled, PageAndSectionColumnsWithColumnBreaks) {
  const std::string styles =
      R"(<style:style style:name="Col" style:family="paragraph"><style:paragraph-properties fo:break-before="column"/></style:style>
<style:style style:name="Page" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
<style:style style:name="Two" style:family="section"><style:section-properties><style:columns fo:column-count="2" fo:column-gap="20pt"/></style:section-properties></style:style>)";
  std::string fodt =
      Document(styles,
               "<text:p>One</text:p><text:p text:style-name=\"Col\">Two</text:p>"
               "<text:section text:style-name=\"Two\" text:name=\"S\"><text:p>Alpha</text:p>"
               "<text:p>Beta</text:p><text:p text:style-name=\"Col\">Gamma</text:p></text:section>"
               "<text:p>After</text:p><text:p text:style-name=\"Col\">Three</text:p>"
               "<text:p text:style-name=\"Col\">Four</text:p><text:p "
               "text:style-name=\"Page\">Five</text:p>");
  // Two page columns of one and three shares of the 320 pt between the margins, 10 pt
  // apart.
  const std::string plain = R"(fo:margin-right="30pt"/>)";
  fodt.replace(
      fodt.find(plain), plain.size(),
      R"(fo:margin-right="30pt"><style:columns fo:column-count="2"><style:column style:rel-width="1*" fo:start-indent="0pt" fo:end-indent="5pt"/><style:column style:rel-width="3*" fo:start-indent="5pt" fo:end-indent="0pt"/></style:columns></style:page-layout-properties>)");
  const TLaidOut l = LayOut(fodt);
  for (const char* w : {"One", "Two", "Alpha", "Beta", "Gamma", "After", "Three", "Four", "Five"})
    ASSERT_TRUE(l.Find(w)) << w;
  // A column break in the last column begins a page; a page break at the top of a second
  // column still does.
  EXPECT_EQ(l.pages, 3);
  EXPECT_EQ(l.Find("After")->page, 1);
  EXPECT_EQ(l.Find("Three")->page, 2);
  EXPECT_NEAR(l.Find("Three")->xMin, 50, 0.5);
  EXPECT_EQ(l.Find("Four")->page, 2);
  EXPECT_NEAR(l.Find("Four")->xMin, 135, 0.5);
  EXPECT_EQ(l.Find("Five")->page, 3);
  EXPECT_NEAR(l.Find("One")->xMin, 50, 0.5);
  EXPECT_NEAR(l.Find("Two")->xMin, 50 + 80 + 5, 0.5);
  EXPECT_NEAR(l.Find("Two")->yMin, l.Find("One")->yMin, 0.1);
  // The section: two columns of (235 - 20) / 2 in the second page column.
  const double line = 10 * kSansLine;
  EXPECT_NEAR(l.Find("Alpha")->xMin, 135, 0.5);
  EXPECT_NEAR(l.Find("Alpha")->yMin - l.Find("Two")->yMin, line, 0.1);
  EXPECT_NEAR(l.Find("Gamma")->xMin, 135 + 107.5 + 20, 0.5);
  EXPECT_NEAR(l.Find("Gamma")->yMin, l.Find("Alpha")->yMin, 0.1);
  EXPECT_NEAR(l.Find("After")->xMin, 135, 0.5);
  EXPECT_NEAR(l.Find("After")->yMin - l.Find("Beta")->yMin, line, 0.1);
}

TEST(Styled, TablesColumnsBordersAndNesting) {
  const std::string automatic =
      R"(<style:style style:name="T" style:family="table"><style:table-properties style:width="200pt" table:align="left"/></style:style>
<style:style style:name="T.A" style:family="table-column"><style:table-column-properties style:column-width="80pt"/></style:style>
<style:style style:name="T.B" style:family="table-column"><style:table-column-properties style:column-width="120pt"/></style:style>
<style:style style:name="T.C" style:family="table-cell"><style:table-cell-properties fo:padding="4pt" fo:border="1pt solid #000000"/></style:style>)";
  const TLaidOut l = LayOut(
      Document("",
               "<table:table table:style-name=\"T\"><table:table-column table:style-name=\"T.A\"/>"
               "<table:table-column table:style-name=\"T.B\"/><table:table-row>"
               "<table:table-cell table:style-name=\"T.C\"><text:p>left</text:p></table:table-cell>"
               "<table:table-cell table:style-name=\"T.C\"><table:table><table:table-column/>"
               "<table:table-row><table:table-cell><text:p>inner</text:p></table:table-cell>"
               "</table:table-row></table:table></table:table-cell></table:table-row></table:table>"
               "<text:p>after</text:p>",
               automatic));
  ASSERT_TRUE(l.Find("left") && l.Find("inner") && l.Find("after"));
  EXPECT_NEAR(l.Find("left")->xMin, 50 + 1 + 4, 0.5);
  EXPECT_NEAR(l.Find("inner")->xMin, 50 + 80 + 1 + 4, 0.5);
  // The row is as tall as its line, padding and borders; the next paragraph follows it
  // (the cell's text starts below the top border and padding).
  EXPECT_NEAR(l.Find("after")->yMin - l.Find("left")->yMin, 10 * kSansLine + 5, 0.2);
  // The borders are filled rules of their width in the content stream.
  std::string content;
  test::RunCommand("qpdf --qdf --object-streams=disable " + test::ShellQuote(l.path) + " -",
                   &content);
  EXPECT_NE(content.find("50 459 80 1 re"), std::string::npos);
}

TEST(Styled, TextBoxesStandWhereTheyAreAnchored) {
  const std::string automatic =
      R"(<style:style style:name="F" style:family="graphic"><style:graphic-properties fo:padding="5pt" fo:border="none"/></style:style>)";
  const TLaidOut l = LayOut(Document(
      "",
      "<draw:frame draw:style-name=\"F\" text:anchor-type=\"page\" text:anchor-page-number=\"1\" "
      "svg:x=\"200pt\" svg:y=\"300pt\" svg:width=\"100pt\" svg:height=\"40pt\"><draw:text-box>"
      "<text:p>Boxed</text:p></draw:text-box></draw:frame><text:p>Body</text:p>"
      "<text:p>Help<draw:frame draw:style-name=\"F\" text:anchor-type=\"paragraph\" "
      "svg:x=\"100pt\" "
      "svg:y=\"0pt\" svg:width=\"80pt\" svg:height=\"20pt\"><draw:text-box><text:p>Caption</text:p>"
      "</draw:text-box></draw:frame></text:p><text:p>Right</text:p>",
      automatic));
  ASSERT_TRUE(l.Find("Boxed") && l.Find("Body") && l.Find("Caption") && l.Find("Right"));
  EXPECT_NEAR(l.Find("Boxed")->xMin, 205, 0.5);
  EXPECT_GT(l.Find("Boxed")->yMin, 300);
  // The body flows past the frames as if they were not there.
  EXPECT_NEAR(l.Find("Body")->xMin, 50, 0.5);
  EXPECT_NEAR(l.Find("Caption")->xMin, 50 + 100 + 5, 0.5);
  EXPECT_NEAR(l.Find("Right")->yMin - l.Find("Help")->yMin, 10 * kSansLine, 0.1);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(Styled, NestingBeyondAnyLetterIsRefused) {
  std::string spans;
  for (int i = 0; i < 300; ++i) spans += "<text:span>";
  spans += "deep";
  for (int i = 0; i < 300; ++i) spans += "</text:span>";
  test::TempDir dir;
  const std::string src =
      test::WriteTempFile(dir, "deep.fodt", Document("", "<text:p>" + spans + "</text:p>"));
  const auto tmpl = LoadStyledTemplate(src);
  TKXPDFDocument doc(false, 0, false);
  doc.NewDoc();
  test::ExpectRaise<Exception>([&] { tmpl->AppendLetter(doc, TStyledSettings{}); },
                               "Error: elements nested deeper than 200 levels");
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(Styled, APackageOfStylesAloneIsOneEmptyPageOfItsLayout) {
  test::TempDir dir;
  const std::string src = test::WriteTempFile(
      dir, "styles.ott",
      test::MakePackage({{"styles.xml",
                          "<office:document-styles><office:automatic-styles><style:page-layout "
                          "style:name=\"p\"><style:page-layout-properties fo:page-width=\"300pt\" "
                          "fo:page-height=\"200pt\"/></style:page-layout></office:automatic-styles>"
                          "<office:master-styles><style:master-page style:name=\"Standard\" "
                          "style:page-layout-name=\"p\"/></office:master-styles>"
                          "</office:document-styles>"}}));
  const auto tmpl = LoadStyledTemplate(src);
  TKXPDFDocument doc(false, 0, false);
  doc.NewDoc();
  EXPECT_EQ(tmpl->AppendLetter(doc, TStyledSettings{}).Pages, 1);
  const std::string pdf = dir.File("styles.pdf");
  ASSERT_TRUE(doc.SaveToFile(pdf));
  EXPECT_TRUE(test::QpdfCheck(pdf));
  std::string info;
  test::RunCommand("pdfinfo " + test::ShellQuote(pdf), &info);
  EXPECT_NE(info.find("300 x 200 pts"), std::string::npos) << info;
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(Styled, RightToLeftWordsStandInReadingOrder) {
  const std::string styles =
      R"(<style:style style:name="H" style:family="paragraph"><style:text-properties fo:font-family="'DejaVu Sans'"/></style:style>
<style:style style:name="RTL" style:family="paragraph" style:parent-style-name="H"><style:paragraph-properties style:writing-mode="rl-tb"/></style:style>)";
  const TLaidOut l =
      LayOut(Document(styles,
                      "<text:p text:style-name=\"H\">start \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                      "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D end</text:p>"
                      "<text:p text:style-name=\"RTL\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                      "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D</text:p>"));
  // A reader gives each word's letters as they stand on the line, from the left.
  const std::string shalom = "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9";
  const std::string olam = "\xD7\x9D\xD7\x9C\xD7\x95\xD7\xA2";
  ASSERT_TRUE(l.Find("start") && l.Find("end") && l.Find(shalom) && l.Find(olam));
  // In a left-to-right line the Hebrew phrase reads from the right: its first word
  // stands right of its second, and both between the words around them.
  EXPECT_LT(l.Find("start")->xMax, l.Find(olam)->xMin);
  EXPECT_LT(l.Find(olam)->xMax, l.Find(shalom)->xMin);
  EXPECT_LT(l.Find(shalom)->xMax, l.Find("end")->xMin);
  // A right-to-left paragraph starts at the right margin.
  EXPECT_NEAR(l.Find(shalom, 1)->xMax, 370, 0.5);
  EXPECT_LT(l.Find(olam, 1)->xMax, l.Find(shalom, 1)->xMin);
}

// Arabic letters join: a word is as wide as its shaped glyphs, so the word after it
// stands one space (DejaVu Sans: 0.318 em) beyond the right end of the phrase.
TEST(Styled, JoinedArabicIsMeasuredAsDrawn) {
  const std::string styles =
      R"(<style:style style:name="H" style:family="paragraph"><style:text-properties fo:font-family="'DejaVu Sans'"/></style:style>)";
  const TLaidOut l = LayOut(
      Document(styles,
               "<text:p text:style-name=\"H\">start \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
               "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 end</text:p>"));
  ASSERT_TRUE(l.Find("start") && l.Find("end"));
  double arabicLeft = 1e9, arabicRight = 0;
  for (const TWord& w : l.words)
    if (w.text != "start" && w.text != "end") {
      arabicLeft = std::min(arabicLeft, w.xMin);
      arabicRight = std::max(arabicRight, w.xMax);
    }
  ASSERT_LT(arabicLeft, arabicRight);
  const double space = 10 * 0.318;
  EXPECT_NEAR(arabicLeft - l.Find("start")->xMax, space, 0.3);
  EXPECT_NEAR(l.Find("end")->xMin - arabicRight, space, 0.3);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Pictures of every kind the picture readers take, and the fallback the office suite
// writes beside an SVG picture, drawn where their frames stand.
TEST(Styled, GifPicturesAndTheFallbackOfAnSvgAreDrawn) {
  const std::string content =
      "<office:document-content><office:body><office:text>"
      "<text:p>Logo <draw:frame text:anchor-type=\"as-char\" svg:width=\"36pt\" "
      "svg:height=\"24pt\"><draw:image xlink:href=\"Pictures/a.gif\"/></draw:frame></text:p>"
      "<text:p>Chart <draw:frame text:anchor-type=\"as-char\" svg:width=\"72pt\" "
      "svg:height=\"36pt\"><draw:image xlink:href=\"Pictures/c.svg\"/>"
      "<draw:image xlink:href=\"Pictures/c.png\"/></draw:frame></text:p>"
      "</office:text></office:body></office:document-content>";
  test::TempDir dir;
  const std::string src = test::WriteTempFile(
      dir, "pictures.odt",
      test::MakePackage({{"content.xml", content},
                         {"styles.xml", "<office:document-styles/>"},
                         {"Pictures/a.gif", test::MakeGif({})},
                         {"Pictures/c.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                         {"Pictures/c.png", test::MakePng(8, 4, false)}}));
  const auto tmpl = LoadStyledTemplate(src);
  TKXPDFDocument doc(false, 0, false);
  doc.NewDoc();
  const TStyledResult result = tmpl->AppendLetter(doc, TStyledSettings{});
  EXPECT_TRUE(result.Pictures.empty()) << result.Pictures.front();
  const std::string pdf = dir.File("pictures.pdf");
  ASSERT_TRUE(doc.SaveToFile(pdf));
  EXPECT_TRUE(test::QpdfCheck(pdf));
  std::string list;
  test::RunCommand("pdfimages -list " + test::ShellQuote(pdf), &list);
  EXPECT_NE(list.find("   12     8"), std::string::npos) << list;  // the GIF
  EXPECT_NE(list.find("    8     4"), std::string::npos) << list;  // the PNG fallback
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// The page's content stream, uncompressed.
std::string ContentOf(const std::string& pdf) {
  std::string content;
  test::RunCommand("qpdf --qdf --object-streams=disable " + test::ShellQuote(pdf) + " -", &content);
  return content;
}

std::string Cell(const std::string& attrs, const std::string& text) {
  return "<table:table-cell" + attrs + "><text:p>" + text + "</text:p></table:table-cell>";
}

// Three columns of 50pt: a cell spanning two columns is followed by one covered cell of
// its row; a cell spanning two rows covers a cell of the row below, which stretches to
// hold the taller cell's three lines. Cells beyond the columns declared are not lost.
TEST(Styled, CellsSpanColumnsAndRowsOverTheirCoveredCells) {
  const std::string automatic =
      R"(<style:style style:name="T" style:family="table"><style:table-properties style:width="150pt" table:align="left"/></style:style>
<style:style style:name="T.A" style:family="table-column"><style:table-column-properties style:column-width="50pt"/></style:style>)";
  const std::string col = "<table:table-column table:style-name=\"T.A\"/>";
  const TLaidOut l = LayOut(Document(
      "",
      "<table:table table:style-name=\"T\">" + col + col + col + "<table:table-row>" +
          Cell(" table:number-columns-spanned=\"2\"", "wide") + "<table:covered-table-cell/>" +
          Cell("", "c1") + "</table:table-row><table:table-row>" +
          "<table:table-cell table:number-rows-spanned=\"2\"><text:p>r1</text:p><text:p>r2</"
          "text:p><text:p>r3</text:p></table:table-cell>" +
          Cell("", "b2") + Cell("", "c2") + "</table:table-row><table:table-row>" +
          "<table:covered-table-cell/>" + Cell("", "b3") + Cell("", "c3") +
          "</table:table-row></table:table><text:p>after</text:p>",
      automatic));
  for (const char* w : {"wide", "c1", "r1", "r3", "b2", "c2", "b3", "c3", "after"})
    ASSERT_NE(l.Find(w), nullptr) << w;
  EXPECT_NEAR(l.Find("c1")->xMin, 150, 0.5);
  EXPECT_NEAR(l.Find("b2")->xMin, 100, 0.5);
  EXPECT_NEAR(l.Find("b3")->xMin, 100, 0.5);
  EXPECT_NEAR(l.Find("c3")->xMin, 150, 0.5);
  const double line = 10 * kSansLine;
  EXPECT_NEAR(l.Find("b3")->yMin - l.Find("b2")->yMin, line, 0.2);
  EXPECT_NEAR(l.Find("r3")->yMin - l.Find("r1")->yMin, 2 * line, 0.2);
  // The last row grows by the line the spanning cell needs beyond the two rows.
  EXPECT_NEAR(l.Find("after")->yMin - l.Find("wide")->yMin, 4 * line, 0.2);
  // A table that declares no columns has as many as its widest row, alike (the text is
  // 320pt wide).
  const TLaidOut bare =
      LayOut(Document("", "<table:table><table:table-row>" + Cell("", "one") + Cell("", "two") +
                              Cell("", "three") + "</table:table-row></table:table>"));
  ASSERT_TRUE(bare.Find("one") && bare.Find("two") && bare.Find("three"));
  EXPECT_NEAR(bare.Find("two")->xMin - bare.Find("one")->xMin, 320.0 / 3, 0.5);
  EXPECT_NEAR(bare.Find("three")->xMin - bare.Find("one")->xMin, 640.0 / 3, 0.5);
}

// After 30 lines of the 36 a page holds, a table of a header row and ten rows, or of one
// row of ten lines:
// rows and the lines of a row go on to the next page unless the table or the row is kept
// together; header rows are repeated on the page a table continues on.
TEST(Styled, TablesBreakBetweenAndWithinRowsUnlessKeptTogether) {
  struct TCase {
    const char* table;  // table properties
    const char* row;    // body row properties
    bool tenRows;
    int firstPage, lastPage;
  } cases[] = {
      {"", "", true, 1, 2},
      {"style:may-break-between-rows=\"false\"", "", true, 2, 2},
      {"", "", false, 1, 2},
      {"", "fo:keep-together=\"always\"", false, 2, 2},
  };
  for (const TCase& c : cases) {
    const std::string automatic =
        std::string(
            R"(<style:style style:name="T" style:family="table"><style:table-properties )") +
        c.table +
        R"(/></style:style><style:style style:name="R" style:family="table-row"><style:table-row-properties )" +
        c.row + "/></style:style>";
    std::string body;
    for (int i = 0; i < 30; ++i) body += "<text:p>filler</text:p>";
    body +=
        "<table:table table:style-name=\"T\"><table:table-column/><table:table-header-rows>"
        "<table:table-row>" +
        Cell("", "head") + "</table:table-row></table:table-header-rows>";
    if (c.tenRows) {
      for (int i = 1; i <= 10; ++i)
        body += "<table:table-row table:style-name=\"R\">" + Cell("", "x" + std::to_string(i)) +
                "</table:table-row>";
    } else {
      body += "<table:table-row table:style-name=\"R\"><table:table-cell>";
      for (int i = 1; i <= 10; ++i) body += "<text:p>x" + std::to_string(i) + "</text:p>";
      body += "</table:table-cell></table:table-row>";
    }
    body += "</table:table>";
    const TLaidOut l = LayOut(Document("", body, automatic));
    SCOPED_TRACE(std::string(c.table) + c.row + (c.tenRows ? " ten rows" : " ten lines"));
    ASSERT_TRUE(l.Find("x1") && l.Find("x10") && l.Find("head"));
    EXPECT_EQ(l.Find("x1")->page, c.firstPage);
    EXPECT_EQ(l.Find("x10")->page, c.lastPage);
    // Wherever the table continues, its header row stands at the top of the page, and
    // the rows or lines follow it.
    const TWord* head = l.Find("head", c.firstPage == c.lastPage ? 0 : 1);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->page, c.lastPage);
    EXPECT_NEAR(head->yMin, l.Find("filler")->yMin, 0.5);
    const std::string next = c.firstPage == c.lastPage ? "x1" : "x6";
    ASSERT_NE(l.Find(next), nullptr);
    EXPECT_EQ(l.Find(next)->page, c.lastPage);
    EXPECT_NEAR(l.Find(next)->yMin - head->yMin, 10 * kSansLine, 0.2);
  }
}

// Borders are rules inside the cell's edge: an edge two cells both rule is drawn once,
// a double border is two rules with the gap between, a dotted one a stroke of dots.
TEST(Styled, BordersAreRulesOfTheirStyleDrawnOncePerEdge) {
  const std::string automatic =
      R"(<style:style style:name="T" style:family="table"><style:table-properties style:width="200pt" table:align="left"/></style:style>
<style:style style:name="T.A" style:family="table-column"><style:table-column-properties style:column-width="80pt"/></style:style>
<style:style style:name="T.B" style:family="table-column"><style:table-column-properties style:column-width="120pt"/></style:style>
<style:style style:name="R" style:family="table-row"><style:table-row-properties style:row-height="20pt"/></style:style>
<style:style style:name="A" style:family="table-cell"><style:table-cell-properties fo:padding="0pt" fo:border-right="1pt solid #000000" fo:border-top="2pt dotted #ff0000"/></style:style>
<style:style style:name="B" style:family="table-cell"><style:table-cell-properties fo:padding="0pt" fo:border-left="1pt solid #000000" fo:border-bottom="3pt double #000000" style:border-line-width-bottom="1pt 1pt 1pt"/></style:style>)";
  const TLaidOut l = LayOut(Document(
      "",
      "<table:table table:style-name=\"T\"><table:table-column table:style-name=\"T.A\"/>"
      "<table:table-column table:style-name=\"T.B\"/><table:table-row table:style-name=\"R\">" +
          Cell(" table:style-name=\"A\"", "left") + Cell(" table:style-name=\"B\"", "right") +
          "</table:table-row></table:table>",
      automatic));
  ASSERT_TRUE(l.Find("left") && l.Find("right"));
  // The text stands inside the borders of its own cell.
  EXPECT_NEAR(l.Find("right")->xMin, 50 + 80 + 1, 0.5);
  const std::string content = ContentOf(l.path);
  // The shared edge: the first cell's right rule only (the page is 500pt tall).
  EXPECT_NE(content.find("129 440 1 20 re"), std::string::npos);
  EXPECT_EQ(content.find("130 440 1 20 re"), std::string::npos);
  // The double bottom rule: its outer and inner lines, 1pt each with 1pt between.
  EXPECT_NE(content.find("130 440 120 1 re"), std::string::npos);
  EXPECT_NE(content.find("130 442 120 1 re"), std::string::npos);
  // The dotted top: a 2pt stroke in dots as long as it is wide.
  EXPECT_NE(content.find("[2 2 ] 0 d"), std::string::npos);
  EXPECT_NE(content.find("2 w"), std::string::npos);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A frame standing as a character: a picture raised 20pt above the baseline makes its
// line that tall (the line holds nothing else); a text box lays out its own paragraphs
// where it stands on its line.
TEST(Styled, FramesStandingAsCharactersKeepTheirPlaceOnTheLine) {
  const std::string content =
      "<office:document-content><office:automatic-styles>"
      "<style:style style:name=\"up\" style:family=\"graphic\"><style:graphic-properties "
      "style:vertical-pos=\"from-top\"/></style:style></office:automatic-styles>"
      "<office:body><office:text><text:p>above</text:p>"
      "<text:p><draw:frame draw:style-name=\"up\" text:anchor-type=\"as-char\" svg:y=\"-20pt\" "
      "svg:width=\"40pt\" svg:height=\"5pt\"><draw:image xlink:href=\"Pictures/a.png\"/>"
      "</draw:frame></text:p><text:p>below</text:p>"
      "<text:p>Boxed <draw:frame text:anchor-type=\"as-char\" svg:width=\"100pt\" "
      "svg:height=\"30pt\"><draw:text-box><text:p>inside</text:p></draw:text-box></draw:frame>"
      "</text:p><text:p>last</text:p></office:text></office:body></office:document-content>";
  test::TempDir dir;
  const std::string src =
      test::WriteTempFile(dir, "aschar.odt",
                          test::MakePackage({{"content.xml", content},
                                             {"styles.xml", "<office:document-styles/>"},
                                             {"Pictures/a.png", test::MakePng(8, 4, false)}}));
  const auto tmpl = LoadStyledTemplate(src);
  TKXPDFDocument doc(false, 0, false);
  doc.NewDoc();
  const TStyledResult result = tmpl->AppendLetter(doc, TStyledSettings{});
  EXPECT_TRUE(result.Pictures.empty());
  const std::string pdf = dir.File("aschar.pdf");
  ASSERT_TRUE(doc.SaveToFile(pdf));
  EXPECT_TRUE(test::QpdfCheck(pdf));
  std::string text;
  test::RunCommand("pdftotext -bbox " + test::ShellQuote(pdf) + " -", &text);
  auto top = [&](const std::string& word) {
    const size_t at = text.find(">" + word + "<");
    const size_t y = text.rfind("yMin=\"", at);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(y + 6));
  };
  auto left = [&](const std::string& word) {
    const size_t at = text.find(">" + word + "<");
    const size_t x = text.rfind("xMin=\"", at);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(x + 6));
  };
  // The default face of a document without styles: Liberation Serif 12pt.
  const double above = top("above"), below = top("below");
  ASSERT_GT(above, 0);
  const double line = below - above - 20;  // "above"'s line
  EXPECT_GT(line, 12);
  EXPECT_LT(line, 16);
  // The picture: 40pt by 5pt, its top at the top of its line, 20pt above "below"'s line.
  const std::string stream = ContentOf(pdf);
  const std::smatch m = [&] {
    std::smatch found;
    std::regex_search(stream, found,
                      std::regex(R"(40\.0* 0\.0* 0\.0* 5\.0* ([0-9.]+) ([0-9.]+) cm)"));
    return found;
  }();
  ASSERT_FALSE(m.empty());
  std::string info;
  test::RunCommand("pdfinfo " + test::ShellQuote(pdf), &info);
  const size_t size = info.find(" x ", info.find("Page size:"));
  ASSERT_NE(size, std::string::npos);
  const double pictureTop = std::stod(info.substr(size + 3)) - std::stod(m[2]) - 5;
  // (The page's margins are alike: the picture's left is the top of the first line.)
  EXPECT_NEAR(pictureTop, std::stod(m[1]) + line, 0.5);
  // The text box stands on the baseline: its paragraph at the top of the line, the next
  // line below the box and the face's descent (Liberation Serif: 0.216 em).
  EXPECT_GT(left("inside"), left("Boxed"));
  EXPECT_LT(top("inside"), top("Boxed"));
  EXPECT_NEAR(top("last") - top("inside"), 30 + 0.216 * 12, 0.5);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A page's background picture lies within its margins: once where its position puts it,
// stretched over them, or tiled from that place (an 8 by 4 pixel PNG is 6 by 3 points at
// the 96 dots an inch a picture without a resolution has).
TEST(Styled, PageBackgroundPicturesAreTiledPlacedOrStretchedWithinTheMargins) {
  struct TCase {
    const char* attrs;
    int drawn;
    const char* first;  // the first picture's matrix
  } cases[] = {
      {"style:repeat=\"no-repeat\" style:position=\"center center\"", 1,
       "6.000000 0.000000 0.000000 3.000000 57.000000 58.500000 cm"},
      {"style:repeat=\"stretch\"", 1,
       "60.000000 0.000000 0.000000 30.000000 30.000000 45.000000 cm"},
      {"", 100, "6.000000 0.000000 0.000000 3.000000 30.000000 72.000000 cm"},
  };
  for (const TCase& c : cases) {
    const std::string styles =
        std::string(
            "<office:document-styles><office:automatic-styles><style:page-layout "
            "style:name=\"pm\"><style:page-layout-properties fo:page-width=\"120pt\" "
            "fo:page-height="
            "\"120pt\" fo:margin-top=\"45pt\" fo:margin-bottom=\"45pt\" fo:margin-left=\"30pt\" "
            "fo:margin-right=\"30pt\"><style:background-image xlink:href=\"Pictures/a.png\" ") +
        c.attrs +
        "/></style:page-layout-properties></style:page-layout></office:automatic-styles>"
        "<office:master-styles><style:master-page style:name=\"Standard\" "
        "style:page-layout-name=\"pm\"/></office:master-styles></office:document-styles>";
    test::TempDir dir;
    const std::string src = test::WriteTempFile(
        dir, "backdrop.odt",
        test::MakePackage({{"content.xml",
                            "<office:document-content><office:body><office:text><text:p>x</"
                            "text:p></office:text></office:body></office:document-content>"},
                           {"styles.xml", styles},
                           {"Pictures/a.png", test::MakePng(8, 4, false)}}));
    const auto tmpl = LoadStyledTemplate(src);
    TKXPDFDocument doc(false, 0, false);
    doc.NewDoc();
    const TStyledResult result = tmpl->AppendLetter(doc, TStyledSettings{});
    SCOPED_TRACE(c.attrs);
    EXPECT_TRUE(result.Pictures.empty());
    const std::string pdf = dir.File("backdrop.pdf");
    ASSERT_TRUE(doc.SaveToFile(pdf));
    EXPECT_TRUE(test::QpdfCheck(pdf));
    const std::string stream = ContentOf(pdf);
    int drawn = 0;
    for (size_t at = stream.find(" Do\n"); at != std::string::npos;
         at = stream.find(" Do\n", at + 1))
      ++drawn;
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_NE(stream.find(c.first), std::string::npos);
    // Clipped to the margins.
    EXPECT_NE(stream.find("30 45 60 30 re\nW"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Rectangles, ellipses and lines are drawn where they are anchored, with the fill and
// stroke of their style and their text in the middle; other shapes are named once each in
// the letter's report, so that nothing is left out silently.
TEST(Styled, ShapesOfPlainGeometryAreDrawnOthersNamedOnce) {
  const std::string automatic =
      R"(<style:style style:name="gr" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#ff0000" draw:stroke="solid" svg:stroke-color="#0000ff" svg:stroke-width="2pt" fo:padding="0pt"/></style:style>)";
  const TLaidOut out = LayOut(
      Document("",
               "<draw:rect draw:style-name=\"gr\" text:anchor-type=\"page\" svg:x=\"100pt\" "
               "svg:y=\"200pt\" svg:width=\"80pt\" svg:height=\"40pt\"><text:p>Inside</text:p>"
               "</draw:rect><draw:line draw:style-name=\"gr\" text:anchor-type=\"page\" "
               "svg:x1=\"50pt\" svg:y1=\"300pt\" svg:x2=\"150pt\" svg:y2=\"300pt\"/>"
               "<text:p>Before <draw:polygon svg:width=\"1in\" svg:height=\"1in\"/> and "
               "<draw:polygon svg:width=\"2in\" svg:height=\"1in\"/></text:p>"
               "<draw:custom-shape svg:width=\"1in\" svg:height=\"1in\"/><text:p>After</text:p>",
               automatic));
  EXPECT_EQ(out.result.Pictures, (TKXStringList{"draw:polygon (shapes are not drawn)",
                                                "draw:custom-shape (shapes are not drawn)"}));
  ASSERT_TRUE(out.Find("Before") && out.Find("After") && out.Find("Inside"));
  // The text in the middle of its box (the page is 500pt tall).
  const TWord& inside = *out.Find("Inside");
  EXPECT_NEAR((inside.xMin + inside.xMax) / 2, 140, 3);
  EXPECT_NEAR((inside.yMin + inside.yMax) / 2, 220, 3);
  const std::string content = ContentOf(out.path);
  EXPECT_NE(content.find("100 260 80 40 re\nB"), std::string::npos);
  EXPECT_NE(content.find("1 0 0 rg"), std::string::npos);
  EXPECT_NE(content.find("0 0 1 RG"), std::string::npos);
  EXPECT_NE(content.find("50 200 m\n150 200 l\nS"), std::string::npos);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// The body keeps off a frame that asks for it: beside a frame at the left of its
// paragraph the lines start right of it (and its margin); below a frame that wraps no text
// beside it they go on under it, as a table does; a frame the text runs through changes
// nothing.
TEST(Styled, BodyTextFlowsAroundFramesThatAskForIt) {
  struct TCase {
    const char* wrap;
    double firstX;   // of the paragraph's first word, from the left margin
    double firstDy;  // of its top, below the paragraph's
  } cases[] = {
      {"parallel", 100 + 10, 0},
      {"right", 100 + 10, 0},
      {"none", 0, 60 + 10},
      {"run-through", 0, 0},
  };
  for (const TCase& c : cases) {
    const std::string automatic =
        std::string(
            R"(<style:style style:name="F" style:family="graphic"><style:graphic-properties style:wrap=")") +
        c.wrap +
        R"(" fo:margin-right="10pt" fo:margin-bottom="10pt" style:horizontal-pos="from-left" style:horizontal-rel="paragraph" style:vertical-pos="from-top" style:vertical-rel="paragraph" fo:padding="0pt" fo:border="none"/></style:style>)";
    std::string words;
    for (int i = 0; i < 60; ++i) words += " word";
    const TLaidOut l = LayOut(Document(
        "",
        "<text:p>Top</text:p><text:p>First<draw:frame draw:style-name=\"F\" "
        "text:anchor-type=\"paragraph\" svg:x=\"0pt\" svg:y=\"0pt\" svg:width=\"100pt\" "
        "svg:height=\"60pt\"><draw:text-box><text:p>Boxed</text:p></draw:text-box></draw:frame>" +
            words + "</text:p>",
        automatic));
    SCOPED_TRACE(c.wrap);
    ASSERT_TRUE(l.Find("Top") && l.Find("First") && l.Find("Boxed"));
    EXPECT_NEAR(l.Find("First")->xMin - 50, c.firstX, 0.5);
    EXPECT_NEAR(l.Find("First")->yMin - l.Find("Top")->yMin - 10 * kSansLine, c.firstDy, 0.5);
    EXPECT_NEAR(l.Find("Boxed")->xMin, 50, 0.5);
    // A table right after the frame's paragraph starts below a frame the body keeps off.
    const TLaidOut t = LayOut(Document(
        "",
        "<text:p>Top</text:p><text:p><draw:frame draw:style-name=\"F\" "
        "text:anchor-type=\"paragraph\" svg:width=\"100pt\" svg:height=\"60pt\"><draw:text-box>"
        "<text:p>Boxed</text:p></draw:text-box></draw:frame></text:p><table:table>"
        "<table:table-column/><table:table-row><table:table-cell><text:p>cell</text:p>"
        "</table:table-cell></table:table-row></table:table>",
        automatic));
    ASSERT_TRUE(t.Find("Boxed") && t.Find("cell"));
    if (std::string(c.wrap) == "run-through")
      EXPECT_LT(t.Find("cell")->yMin, t.Find("Boxed")->yMin + 60);
    else
      EXPECT_GE(t.Find("cell")->yMin, t.Find("Boxed")->yMin + 60 + 10 - 0.5);
    // Below the frame the lines take the whole width again.
    if (c.firstX > 0) {
      double leftmost = 1e9;
      for (const TWord& w : l.words)
        if (w.text == "word" && w.yMin > l.Find("Boxed")->yMin + 70)
          leftmost = std::min(leftmost, w.xMin);
      EXPECT_NEAR(leftmost, 50, 0.5);
    }
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A row is as tall as its tallest cell, at least its minimum height, and exactly its fixed
// height where it has one.
TEST(Styled, RowsTakeTheirMinimumAndFixedHeights) {
  const double line = 10 * kSansLine;
  const struct {
    const char* props;
    double height;
  } cases[] = {
      {"style:min-row-height=\"30pt\"", 30},
      {"style:min-row-height=\"5pt\"", line},
      {"style:row-height=\"8pt\"", 8},
  };
  for (const auto& c : cases) {
    const std::string automatic =
        std::string(
            R"(<style:style style:name="R" style:family="table-row"><style:table-row-properties )") +
        c.props + "/></style:style>";
    const TLaidOut l =
        LayOut(Document("",
                        "<table:table><table:table-column/><table:table-row "
                        "table:style-name=\"R\">" +
                            Cell("", "first") + "</table:table-row><table:table-row>" +
                            Cell("", "second") + "</table:table-row></table:table>",
                        automatic));
    SCOPED_TRACE(c.props);
    ASSERT_TRUE(l.Find("first") && l.Find("second"));
    EXPECT_NEAR(l.Find("second")->yMin - l.Find("first")->yMin, c.height, 0.2);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A table's page breaks: before it, the table starts a page; after it, what follows does.
TEST(Styled, TablesBreakThePageBeforeOrAfterThemselves) {
  const struct {
    const char* props;
    int tablePage, nextPage;
  } cases[] = {{"fo:break-before=\"page\"", 2, 2}, {"fo:break-after=\"page\"", 1, 2}, {"", 1, 1}};
  for (const auto& c : cases) {
    const std::string automatic =
        std::string(
            R"(<style:style style:name="T" style:family="table"><style:table-properties )") +
        c.props + "/></style:style>";
    const TLaidOut l = LayOut(Document("",
                                       "<text:p>before</text:p><table:table table:style-name=\"T\">"
                                       "<table:table-column/><table:table-row>" +
                                           Cell("", "cell") +
                                           "</table:table-row></table:table><text:p>next</text:p>",
                                       automatic));
    SCOPED_TRACE(c.props);
    ASSERT_TRUE(l.Find("before") && l.Find("cell") && l.Find("next"));
    EXPECT_EQ(l.Find("before")->page, 1);
    EXPECT_EQ(l.Find("cell")->page, c.tablePage);
    EXPECT_EQ(l.Find("next")->page, c.nextPage);
  }
}

}  // namespace
}  // namespace quillet
