/*
 * Checks how style information in a document becomes numbers and records: measurement and integer
 * parsing first, then the style table the layout builds. The layout tests wrap style markup with
 * Content, run it through LayOut and query the resulting document by style name. One test skips
 * the layout and registers a style by hand on a parsed tree. The parsing rules tested at the top
 * explain the truncated sizes and the conversion errors expected further down.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/exceptions.h"
#include "template/kxlists_private.h"
#include "template/kxnode_private.h"
#include "template/kxstyle_private.h"
#include "tests/template/layouthelp.h"

namespace quillet {
namespace {

using test::Content;
using test::LayOut;

TEST(Measurements, ExtractPixelString) {
  // Inches count 72 points and centimetres 72/2.54, with the fraction cut off: 17.59cm is 498.6
  // and gives 498. Other units are ignored, so 12mm gives 12. Text that is not a number gives 0,
  // and values out of range stop at the int32 limits. The lowest limit is written as a subtraction
  // because 2147483648 alone does not fit an int.
  const std::pair<const char*, int32_t> cases[] = {
      {"7in", 504},
      {"2.5in", 180},
      {"0.5in", 36},
      {"2.54cm", 72},
      {"17.59cm", 498},
      {"1.2345in", 88},
      {"12pt", 12},
      {"12", 12},
      {"12mm", 12},
      {"12.9pt", 12},
      {"-1in", -72},
      {"7IN", 504},
      {"2.54CM", 72},
      {"", 0},
      {"auto", 0},
      {"1,5cm", 0},
      {"-", 0},
      {"1e30in", 2147483647},
      {"-1e30", -2147483647 - 1},
  };
  for (const auto& [s, points] : cases) EXPECT_EQ(ExtractPixelString(s), points) << s;
  EXPECT_FLOAT_EQ(Inches2Points(1.5), 108.0f);
  EXPECT_FLOAT_EQ(Centimeters2Points(2.54), 72.0f);
}

TEST(Measurements, Integers) {
  int32_t v = 0;
  EXPECT_TRUE(TryStrToInt("12", v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(TryStrToInt("-3", v));
  EXPECT_EQ(v, -3);
  EXPECT_TRUE(TryStrToInt("-2147483648", v));
  EXPECT_EQ(v, -2147483647 - 1);
  // The whole string must be a number within int32: 2147483648 is one too high, and trailing text
  // fails here although ExtractPixelString accepts it.
  for (const char* bad : {"", "-", "2147483648", "1x", "1.5", "99999999999999999999"})
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
  EXPECT_THROW(StrToInt("x"), EConvertError);
}

const std::string kStyles =
    "<style:style style:name=\"P1\" style:family=\"paragraph\">"
    "<style:text-properties fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"p2\" style:family=\"paragraph\">"
    "<style:text-properties fo:font-size=\"10.5pt\" fo:font-weight=\"Bold\"/></style:style>"
    "<style:style style:name=\"Normal\" style:family=\"text\">"
    "<style:text-properties fo:font-weight=\"normal\"/></style:style>"
    "<style:style style:name=\"Semi\" style:family=\"text\">"
    "<style:text-properties fo:font-weight=\"600\" fo:font-size=\"0pt\"/></style:style>"
    "<style:style style:name=\"NoFamily\"><style:text-properties fo:font-size=\"20pt\"/>"
    "</style:style>"
    // A second style of the same name: the first record stays, the properties of the
    // second still reach it by name.
    "<style:style style:name=\"P1\" style:family=\"text\">"
    "<style:text-properties fo:font-size=\"16pt\"/></style:style>"
    "<style:style style:name=\"Span\" style:family=\"table-cell\" "
    "style:number-columns-spanned=\"3\"/>"
    "<style:style style:name=\"T\" style:family=\"table\">"
    "<style:table-properties style:width=\"7in\"/></style:style>";

TEST(Styles, CollectedFromTheStyleElements) {
  auto doc = LayOut(Content(kStyles, ""));
  struct Want {
    const char* name;
    const char* family;
    bool bold;
    int32_t size;
    int32_t span;
  };
  // Sizes lose their fraction, so 10.5pt gives 10. The word bold matches in any case, while the
  // weight 600 does not count as bold. P2 and normal are spelled unlike the markup to show that
  // lookup ignores case.
  const Want wants[] = {
      // The second P1 element resets bold on the first record and then sets its size.
      {"P1", "paragraph", false, 16, 1},   {"P2", "paragraph", true, 10, 1},
      {"normal", "text", false, 0, 1},     {"Semi", "text", false, 0, 1},
      {"Span", "table-cell", false, 0, 3}, {"T", "table", false, 0, 1},
  };
  // Eight style elements give six records: NoFamily gets none, and the second P1 shares the first
  // one's.
  EXPECT_EQ(doc->kxstyles().Count(), 6u);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    TKXStyle* s = doc->GetStyle(w.name);
    // Stops the test before a null record is dereferenced below.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->family, w.family);
    EXPECT_EQ(s->dobold, w.bold);
    EXPECT_EQ(s->fontsize, w.size);
    EXPECT_EQ(s->columnsspanned, w.span);
    ASSERT_NE(s->kxnode, nullptr);
    EXPECT_TRUE(SameTextAscii(s->kxnode->stylename, w.name));
  }
  EXPECT_EQ(doc->GetStyle("NoFamily"), nullptr);
  EXPECT_EQ(doc->GetStyle(""), nullptr);
  // The width sits on the child table-properties element, the family on the style element itself;
  // both are found, and a miss gives an empty string.
  EXPECT_EQ(doc->GetSubAttr("T", "style", "width"), "7in");
  EXPECT_EQ(doc->GetSubAttr("t", "STYLE", "FAMILY"), "table");
  EXPECT_EQ(doc->GetSubAttr("T", "style", "height"), "");
  EXPECT_EQ(doc->GetSubAttr("Missing", "style", "width"), "");
}

TEST(Styles, FirstMatchingAttributeAndOneLevelDeep) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetTree(ParseXMLText(
      "<style:style style:name=\"A\" style:name=\"B\">"
      "<x><style:inner style:width=\"1in\"/></x><y style:width=\"2in\"/></style:style>"));
  TKXNode* node = doc.top()->subnodes.Object(0);
  // Of two attributes with the same name the first wins, so A is returned and not B.
  EXPECT_EQ(TKXPDFDocument::GetSubAttrSub(node, "STYLE", "NAME"), "A");
  EXPECT_EQ(TKXPDFDocument::GetSubAttrSub(node, "style", "none"), "");
  doc.AddStyle("A", "f", node);
  // The grandchild is not searched; the second child is.
  EXPECT_EQ(doc.GetSubAttr("A", "style", "width"), "2in");
  // Adding a name that differs only in case returns the existing record; neither the new family
  // nor the null node replaces what it holds.
  TKXStyle* again = doc.AddStyle("a", "other", nullptr);
  EXPECT_EQ(again->family, "f");
  EXPECT_EQ(again->kxnode, node);
}

TEST(Styles, FontSizeConversion) {
  // The quoted part is the value without its last two characters: "1 2pt" leaves "1 2" and "x%"
  // leaves nothing. The column does not depend on the value's length, but markup added ahead of
  // the element would shift it.
  const std::pair<const char*, const char*> bad[] = {
      {"",
       "'' is not a valid integer value in fo:font-size=\"\" of style P at line 2, column 117 "
       "(style:text-properties)"},
      {"1 2pt",
       "'1 2' is not a valid integer value in fo:font-size=\"1 2pt\" of style P at line 2, column "
       "117 (style:text-properties)"},
      {"x%",
       "'' is not a valid integer value in fo:font-size=\"x%\" of style P at line 2, column 117 "
       "(style:text-properties)"},
  };
  for (const auto& [value, message] : bad) {
    const std::string styles = std::string("<style:style style:name=\"P\" style:family=\"x\">") +
                               "<style:text-properties fo:font-size=\"" + value +
                               "\"/></style:style>";
    try {
      LayOut(Content(styles, ""));
      // Reached only when the layout accepts the bad value; the conversion error has to come out
      // of LayOut itself.
      ADD_FAILURE() << value;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // A percentage is a share of the default size, in whole points.
  for (const auto& [value, points] : {std::pair{"120%", 10}, {"150%", 13}, {"200.5%", 18}}) {
    auto doc =
        LayOut(Content(std::string("<style:style style:name=\"P\" style:family=\"x\">") +
                           "<style:text-properties fo:font-size=\"" + value + "\"/></style:style>",
                       ""));
    ASSERT_NE(doc->GetStyle("P"), nullptr);
    EXPECT_EQ(doc->GetStyle("P")->fontsize, points) << value;
  }
  // Negative and zero sizes leave the style as it was.
  auto doc =
      LayOut(Content("<style:style style:name=\"P\" style:family=\"x\">"
                     "<style:text-properties fo:font-size=\"-3pt\"/></style:style>",
                     ""));
  EXPECT_EQ(doc->GetStyle("P")->fontsize, 0);
}

}  // namespace
}  // namespace quillet
