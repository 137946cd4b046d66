#include <gtest/gtest.h>
#include <pthread.h>

#include <ostream>
#include <string>

#include "platform/base/exceptions.h"
#include "template/kxnode_private.h"
#include "tests/template/treedump.h"

namespace quillet {
namespace {

using test::Describe;

TEST(XmlReader, WorkedExampleParagraphWithSpan) {
  auto root = ParseXMLText(
      "<E><text:p text:style-name=\"P1\">Dear <text:span "
      "text:style-name=\"T1\">%%firstname%%</text:span>,</text:p></E>");
  EXPECT_EQ(Describe(*root),
            "{E{'',text:p(text:style-name=P1){'Dear ',text:span(text:style-name=T1){'%%firstname%%'"
            "},','},''},''}");

  TKXNode* e = root->subnodes.Object(0);
  ASSERT_EQ(e->subnodes.Count(), 3u);
  TKXNode* p = e->subnodes.Object(1);
  TKXNode* s = p->subnodes.Object(1);
  // Element children are filed under "1", text nodes under an empty key.
  EXPECT_EQ(root->subnodes[0].key, "1");
  EXPECT_EQ(e->subnodes[0].key, "");
  EXPECT_EQ(e->subnodes[1].key, "1");
  EXPECT_EQ(p->subnodes[1].key, "1");
  EXPECT_EQ(p->subnodes[2].key, "");
  EXPECT_EQ(p->attributes[0].key, "");
  // Parents, and which start tags came right after another start tag.
  EXPECT_EQ(e->parent, root.get());
  EXPECT_EQ(p->parent, e);
  EXPECT_EQ(s->parent, p);
  EXPECT_EQ(s->subnodes.Object(0)->parent, s);
  EXPECT_EQ(e->subnodes.Object(2)->parent, e);
  EXPECT_FALSE(e->parentopen);
  EXPECT_TRUE(p->parentopen);
  EXPECT_TRUE(s->parentopen);
  EXPECT_TRUE(s->subnodes.Object(0)->IsText());
  EXPECT_FALSE(s->IsText());
}

// Lines and byte columns from 1; a byte-order mark takes no column, a carriage return
// belongs to the line it ends.
TEST(XmlReader, NodesKnowWhereTheyBegin) {
  auto root = ParseXMLText("\xEF\xBB\xBF<a>\n  <b x=\"1\">t</b>\r\n<c/>\n\n<d\n/></a>");
  EXPECT_EQ(Describe(*root), "{a{'\n  ',b(x=1){'t'},'\r\n',c{},'\n\n',d(=){},''},''}");
  struct Where {
    uint32_t line, column;
    bool operator==(const Where&) const = default;
  };
  auto where = [](const TKXNode* n) { return Where{n->line, n->column}; };
  const TKXNode* a = root->subnodes.Object(0);
  EXPECT_EQ(where(root.get()), (Where{0, 0}));
  EXPECT_EQ(where(a), (Where{1, 1}));
  EXPECT_EQ(where(a->subnodes.Object(0)), (Where{1, 4}));  // the text after <a>
  EXPECT_EQ(where(a->subnodes.Object(1)), (Where{2, 3}));  // <b
  EXPECT_EQ(where(a->subnodes.Object(1)->subnodes.Object(0)), (Where{2, 12}));
  EXPECT_EQ(where(a->subnodes.Object(3)), (Where{3, 1}));  // <c
  EXPECT_EQ(where(a->subnodes.Object(5)), (Where{5, 1}));  // <d
  EXPECT_EQ(where(a->subnodes.Object(6)), (Where{6, 3}));  // the text after d
  EXPECT_EQ(where(root->subnodes.Object(1)), (Where{6, 7}));
}

TEST(XmlReader, ParentOpenIsClearedBySlash) {
  auto root = ParseXMLText("<a><b/><c></c></a>");
  TKXNode* a = root->subnodes.Object(0);
  EXPECT_EQ(Describe(*root), "{a{'',b{},'',c{''},''},''}");
  EXPECT_TRUE(a->subnodes.Object(1)->parentopen);   // b right after <a>
  EXPECT_FALSE(a->subnodes.Object(3)->parentopen);  // c after "/>"
}

struct TreeCase {
  const char* name;
  std::string text;
  std::string tree;
  friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
};

class XmlReaderTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(XmlReaderTrees, Builds) {
  const TreeCase& c = GetParam();
  auto root = ParseXMLText(c.text);
  EXPECT_EQ(Describe(*root), c.tree) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReaderTrees,
    ::testing::Values(
        TreeCase{"Empty", "", "{}"}, TreeCase{"EmptyElementClosesAtOnce", "<a/>", "{a{},''}"},
        TreeCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF<a/>", "{a{},''}"},
        // End tags are not matched: any end tag closes the current element.
        TreeCase{"EndTagsNotMatched", "<a><b></a>x</c>", "{a{'',b{''},'x'},''}"},
        // The unquoted value runs to the "<", which is skipped; the rest of the end tag
        // then closes a:b.
        TreeCase{"UnquotedValueRunsToTag", "<a:b c=d>x</a:b>", "{a:b(c=d>x){},''}"},
        // A single quote starts an unquoted value; after the skipped "<" the tag goes
        // on with the attribute name.
        TreeCase{"SingleQuoteIsUnquoted", "<a x='1'>y<b></a>", "{a(xb='1'>y){''},''}"},
        TreeCase{"QuotedValueMayHoldMarkup", "<a b=\"<x/>\"/>", "{a(b=<x/>){},''}"},
        TreeCase{"EveryWhiteSpaceMakesAnAttribute", "<a  b=\"1\"\r\nc:d=\"2\"/>",
                 "{a(=;b=1;=;c:d=2){},''}"},
        TreeCase{"TabInTextIsText", "<a>\tx y\r\n</a>", "{a{'\tx y\r\n'},''}"},
        // A declaration becomes a never-closed element that holds the document.
        TreeCase{"DeclarationThenLineBreak", "<?xml version=\"1.0\"?>\n<a>x</a>", "{{a{'x'},''}}"},
        TreeCase{"DeclarationThenCrLf", "<?xml version=\"1.0\"?>\r\n<a>x</a>", "{(=){a{'x'},''}}"},
        // The document element's "<" right after the declaration is kept.
        TreeCase{"DeclarationThenTag", "<?xml version=\"1.0\"?><a>x</a>", "{{a{'x'},''}}"},
        // A processing instruction inside an element takes the next end tag.
        TreeCase{"InstructionInsideAnElement", "<a><?pi x?></a>", "{a{'',{},''}}"},
        TreeCase{"InstructionAtTheEnd", "<a/>\n<?pi x?>", "{a{},'\n',{}}"},
        TreeCase{"EqualsOutsideAttributeIgnored", "<a=b></ab>", "{ab{''},''}"},
        // A second value after the first one's quote joins it; so do names that go on.
        TreeCase{"SecondValueIsAppended", "<a x=\"1\"=\"&amp;2\"y:z/>", "{a(xy:z=1&2){},''}"},
        TreeCase{"ColonInEndTagIgnored", "<a:b>x</a:b:c>", "{a:b{'x'},''}"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class XmlReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlReaderErrors, Raises) {
  const ErrorCase& c = GetParam();
  try {
    ParseXMLText(c.text);
    ADD_FAILURE() << "no error for " << c.text;
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReaderErrors,
    ::testing::Values(
        ErrorCase{"TextFirst", "x<a/>", "Starts with text"},
        ErrorCase{"SpaceFirst", " <a/>", "Starts with text"},
        ErrorCase{"Utf16LittleEndian", "\xFF\xFE<\0a\0/\0>\0", "UTF-16 XML is not supported"},
        ErrorCase{"Utf16BigEndian", "\xFE\xFF\0<\0a\0/\0>", "UTF-16 XML is not supported"},
        ErrorCase{"TooManySubTypes", "<a>\n<a:b:c>",
                  "Error: bad xml, too many sub types a:b at line 2, column 5"},
        ErrorCase{"Comment", "<a><!-- c --></a>", "Illegal char ! at line 1, column 5"},
        ErrorCase{"TabInTag", "<a\tb=\"1\">", "Illegal char \t (byte 0x9) at line 1, column 3"},
        ErrorCase{"Underscore", "<a_b/>", "Illegal char _ at line 1, column 3"},
        ErrorCase{"SingleQuoteInTag", "<a b=\"1\" 'c'>", "Illegal char ' at line 1, column 10"},
        ErrorCase{"AmpersandInTag", "<a &amp;>", "Illegal char & at line 1, column 4"},
        ErrorCase{"Doctype", "<!DOCTYPE a>", "Illegal char ! at line 1, column 2"},
        // A character outside ASCII is named whole, a stray byte by its value.
        ErrorCase{"Utf8CharacterInTag", "<a\n\xC3\xA9/>",
                  "Illegal char \xC3\xA9 at line 2, column 1"},
        ErrorCase{"StrayByteInTag", "<a \xC3/>", "Illegal char (byte 0xc3) at line 1, column 4"},
        // Input that would lose text: an end tag with nothing open, a text cut off.
        ErrorCase{"EndTagAtRoot", "</a>rest ! <b>",
                  "Error: bad xml, end tag with no element open at line 1, column 4"},
        ErrorCase{"StrayEndTagAfterElement", "<a/>\n</b><c>",
                  "Error: bad xml, end tag with no element open at line 2, column 4"},
        ErrorCase{"StrayEndTagAfterDeclaration", "<?xml?>\n<a>x</a>\n</a>more",
                  "Error: bad xml, end tag with no element open at line 3, column 4"},
        ErrorCase{"ElementsLeftOpen", "<a>\n<b:c x=\"1\">",
                  "Error: bad xml, the text ends with 2 elements open, the innermost b:c begun at "
                  "line 2, column 1"},
        ErrorCase{"EndsInsideATag", "<a>x</a>\n<b",
                  "Error: bad xml, the text ends inside the tag "
                  "begun at line 2, column 1"},
        ErrorCase{"UnterminatedInstruction", "<a><?pi x",
                  "Error: bad xml, the text ends inside the tag begun at line 1, column 4"},
        ErrorCase{
            "UnterminatedValue", "<a\nb=\"xyz",
            "Error: bad xml, the text ends inside the attribute value begun at line 2, column 2"},
        ErrorCase{"EqualsAtEnd", "<a b=",
                  "Error: bad xml, the text ends inside the tag begun at line 1, column 1"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(XmlReader, DecodesReferencesInTextAndAttributes) {
  auto root = ParseXMLText(
      "<p a=\"&quot;x&quot; &amp; &#39;y&#x27;\">Here&apos;s &lt;b&gt; &#233;&#x2014;&#x1F600; "
      "&amp;amp; &amp</p>");
  TKXNode* p = root->subnodes.Object(0);
  EXPECT_EQ(p->attributes.Object(0)->data, "\"x\" & 'y'");
  // Characters come out as their UTF-8 bytes, as literal ones are in content.xml; a
  // decoded "&" is not read again.
  EXPECT_EQ(p->subnodes.Object(0)->data,
            "Here's <b> \xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80 &amp; &amp");
}

TEST(XmlReader, LeavesUnknownAndMalformedReferences) {
  const char* kept[] = {"&bogus;",    "&#;",        "&#x;",
                        "&#12a;",     "&#0;",       "&#xD800;",
                        "&#1114112;", "&#x110000;", "&#99999999999999999999;",
                        "&",          "&;",         "&AMP;",
                        "& amp;",     "&#x20",      "&#X41;"};
  for (const char* ref : kept) {
    auto root = ParseXMLText(std::string("<p>") + ref + "</p>");
    EXPECT_EQ(root->subnodes.Object(0)->subnodes.Object(0)->data, ref);
  }
  std::string s = "a & b && c &#65;";
  DecodeXMLReferences(s);
  EXPECT_EQ(s, "a & b && c A");
}

// Runs `body` on a thread with a 1 MiB stack, so that recursion over a deep tree shows.
void RunOnSmallStack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(XmlReader, DeepNestingIsFreedWithoutRecursion) {
  static size_t depth;
  RunOnSmallStack([] {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "<a>";
    for (int i = 0; i < 50000; ++i) text += "</a>";
    auto root = ParseXMLText(text);
    depth = 0;
    // Down the first element child of each.
    for (TKXNode* n = root.get(); n;) {
      TKXNode* next = nullptr;
      for (const auto& e : n->subnodes)
        if (e.key == "1") {
          next = e.object;
          break;
        }
      if (next) ++depth;
      n = next;
    }
    root.reset();  // would overflow the small stack if the tree were freed recursively
  });
  EXPECT_EQ(depth, 50000u);
}

}  // namespace
}  // namespace quillet
