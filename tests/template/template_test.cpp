// A template loaded once: the trees of its package, its pictures, and errors that say
// which file and entry they are of.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/exceptions.h"
#include "template/kxdocument.h"
#include "template/kxtemplate.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

// The paragraph holds a placeholder for the replacement step, and the frame points at a picture
// that the first test's package leaves out.
const char* kContent =
    "<?xml version=\"1.0\"?>\n<office:document-content><office:body><office:text>"
    "<text:p>Dear %%name%%</text:p><draw:frame svg:width=\"1in\" svg:height=\"1in\">"
    "<draw:image xlink:href=\"Pictures/missing.png\"/></draw:frame>"
    "</office:text></office:body></office:document-content>";

// logo.png is referenced only from styles.xml and missing.png only from content.xml, so the two
// lookups cover references from both trees.
TEST(Template, ReadsContentStylesMetaAndNamesPictures) {
  const std::string odt = test::MakePackage(
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml", kContent},
       {"styles.xml",
        "<office:document-styles><office:master-styles><draw:image "
        "xlink:href=\"Pictures/logo.png\"/></office:master-styles>"
        "</office:document-styles>"},
       {"meta.xml", "<office:document-meta><dc:title>T</dc:title></office:document-meta>"},
       {"Pictures/logo.png", "not really a png"}});
  const auto t = TKXTemplate::LoadFromBytes(odt, "offer.odt");
  ASSERT_NE(t->Content(), nullptr);
  ASSERT_NE(t->Styles(), nullptr);
  ASSERT_NE(t->Meta(), nullptr);
  EXPECT_FALSE(t->IsFlat());
  EXPECT_EQ(t->FileName(), "offer.odt");
  ASSERT_NE(t->Picture("Pictures/logo.png"), nullptr);
  // The bytes are no valid PNG and still come back unchanged, so loading must not reject a picture
  // for its contents.
  EXPECT_EQ(t->Picture("Pictures/logo.png")->bytes, "not really a png");
  ASSERT_NE(t->Picture("Pictures/missing.png"), nullptr);
  // An absent picture still gets an entry, with the reason in its problem field; it neither fails
  // the load nor yields null.
  EXPECT_EQ(t->Picture("Pictures/missing.png")->problem, "not in the package");
}

TEST(Template, LettersFromOneTemplateMatchALetterLoadedOnItsOwn) {
  const std::string odt = test::MakeOdt(kContent);
  const auto t = TKXTemplate::LoadFromBytes(odt, "offer.odt");
  // Sets the value before generating, then folds two sizes into one number: no replacement errors
  // and one skipped picture give 0 + 1 * 10 = 10. Different pairs can give the same sum, so the
  // skipped pictures are also compared directly below.
  auto words = [](TKXPDFDocument& doc) {
    doc.replacements().SetValue("name", "Arlen");
    doc.GeneratePDF();
    return doc.replacementserror().size() + doc.picturesskipped().size() * 10;
  };
  TKXPDFDocument own(false, 0, false);
  own.LoadFromODTBytes(reinterpret_cast<const uint8_t*>(odt.data()), odt.size());
  TKXPDFDocument shared(false, 0, false);
  shared.UseTemplate(*t);
  EXPECT_EQ(words(own), words(shared));
  EXPECT_EQ(shared.picturesskipped(), own.picturesskipped());
}

TEST(Template, StylesAloneMakeAnEmptyBody) {
  const auto t = TKXTemplate::LoadFromBytes(
      test::MakePackage({{"styles.xml", "<office:document-styles/>"}}), "styles.ott");
  EXPECT_FALSE(t->HasContent());
  ASSERT_NE(t->Content(), nullptr);
  ASSERT_NE(t->Styles(), nullptr);
}

TEST(Template, ErrorsCarryFileEntryAndPlace) {
  struct Case {
    std::string content;
    std::string entry;
    int64_t line;
  };
  // In the first case </b> closes b and leaves a open, so the expected line is 1, where a begins,
  // not 3, where the text ends.
  const Case cases[] = {
      {"<a>\n<b>\n</b>", "content.xml", 1},  // left open: the place of the open element
      {"", "content.xml", -1},               // missing, and no styles either: no place
  };
  for (const Case& c : cases) {
    // Empty content selects a package holding only meta.xml, so neither content.xml nor styles.xml
    // is there.
    const std::string odt =
        c.content.empty() ? test::MakePackage({{"meta.xml", "<a/>"}}) : test::MakeOdt(c.content);
    try {
      TKXTemplate::LoadFromBytes(odt, "bad.odt");
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "loaded: " << c.content;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Context().File, "bad.odt") << e.what();
      EXPECT_EQ(e.Context().Entry, c.entry) << e.what();
      EXPECT_EQ(e.Context().Line, c.line) << e.what();
    }
  }
}

}  // namespace
}  // namespace quillet
