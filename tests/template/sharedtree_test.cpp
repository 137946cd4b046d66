// One parsed template serving many letters: laid out from a tree the document does not
// own, and laid out again after the pages of an earlier letter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/template/layouthelp.h"
#include "tests/template/treedump.h"

namespace quillet {
namespace {

using test::Content;
using test::Placed;
using test::Words;

// Styles, a bold span, a two-column table and placeholders: every kind of node the
// layout writes into.
const std::string kLetter = Content(
    "<style:style style:name=\"B\" style:family=\"text\">"
    "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"T\" style:family=\"table\">"
    "<style:table-properties style:width=\"7in\"/></style:style>"
    "<style:style style:name=\"T.A\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>"
    "<style:style style:name=\"T.B\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3.5in\"/></style:style>",
    "<text:p>Dear <text:span text:style-name=\"B\">%%name%%</text:span> of %%city%%</text:p>"
    "<table:table table:name=\"T\" table:style-name=\"T\">"
    "<table:table-column table:style-name=\"T.A\"/><table:table-column table:style-name=\"T.B\"/>"
    "<table:table-row><table:table-cell><text:p>%%name%%</text:p></table:table-cell>"
    "<table:table-cell><text:p>right</text:p></table:table-cell></table:table-row>"
    "</table:table><text:p>end</text:p>");

std::unique_ptr<TKXPDFDocument> Letter(TKXNode* tree, const std::string& name) {
  auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->SetPaperSize(psLetter);
  doc->Settings().font = "Arial";
  doc->Settings().WordMeasure = test::PerByte(5);
  doc->UseTree(tree);
  doc->replacements().SetValue("name", name);
  return doc;
}

// What the layout keeps on the nodes themselves.
std::string NodeState(const TKXNode& node) {
  std::string s = node.stylename.str() + "/" + std::to_string(node.left) + "[";
  for (const auto& entry : node.subnodes) s += NodeState(*entry.object);
  return s + "]";
}

TEST(SharedTree, LettersFromOneTreeAreLaidOutAsFromTheirOwn) {
  TKXTreePtr tree = ParseXMLText(kLetter);
  const std::string shape = test::Describe(*tree);

  auto first = Letter(tree.get(), "Arlen");
  first->GeneratePDF();
  const std::string state = NodeState(*tree);
  EXPECT_NE(state.find("B/"), std::string::npos);  // the layout did write into the tree

  auto second = Letter(tree.get(), "Jo");
  second->GeneratePDF();
  // Laying out again changes nothing in the tree: it can be shared across threads.
  EXPECT_EQ(NodeState(*tree), state);
  EXPECT_EQ(test::Describe(*tree), shape);

  // The same as a document that parsed the template itself.
  auto own = Letter(nullptr, "Jo");
  own->SetTree(ParseXMLText(kLetter));
  own->GeneratePDF();
  EXPECT_EQ(Words(*second), Words(*own));
  EXPECT_EQ(second->replacementserror(), (TKXStringList{"city"}));
  EXPECT_EQ(NodeState(*own->top()), state);
}

TEST(SharedTree, AppendLetterStartsOnANewPageWithItsOwnMisses) {
  TKXTreePtr tree = ParseXMLText(kLetter);
  auto single = Letter(tree.get(), "Jo");
  single->replacements().SetValue("city", "Eastholm");
  single->GeneratePDF();

  auto doc = Letter(tree.get(), "Arlen");
  doc->GeneratePDF();
  const size_t pages = doc->RawPages().size();
  EXPECT_EQ(doc->replacementserror(), (TKXStringList{"city"}));
  doc->replacements().SetValue("name", "Jo");
  doc->replacements().SetValue("city", "Eastholm");
  doc->AppendLetter();
  EXPECT_EQ(doc->RawPages().size(), 2 * pages);
  EXPECT_TRUE(doc->replacementserror().empty());
  // The second letter is placed exactly as that letter alone.
  EXPECT_EQ(Words(*doc), Words(*single));
  EXPECT_EQ(doc->Canvas()->Page(), doc->RawPages().back());
}

}  // namespace
}  // namespace quillet
