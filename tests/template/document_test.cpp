/*
 * Checks the template document's state from construction to release, the loading of XML files into
 * its node tree, and the list containers that hold its styles, columns and replacements. Populate
 * fills one document for both release tests, so the normal release and the interrupted one start
 * from the same state. The last test takes the whole path, from settings, replacements and tree
 * through GeneratePDF to SaveToStream, and compares the bytes that come out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "template/kxdocument.h"
#include "template/kxlists_private.h"
#include "template/kxnode_private.h"
#include "template/kxstyle_private.h"
#include "template/kxtable_private.h"
#include "tests/support/testsupport.h"
#include "tests/template/layouthelp.h"
#include "tests/template/treedump.h"

namespace quillet {
namespace {

TEST(KXDocument, StartsEmptyWithNinePointText) {
  TKXPDFDocument doc(false, 0, false);
  EXPECT_EQ(doc.fontsize(), 9);
  EXPECT_EQ(doc.curx(), 0);
  EXPECT_EQ(doc.cury(), 0);
  EXPECT_EQ(doc.lineheight(), 0);
  EXPECT_EQ(doc.fontheight(), 0);
  EXPECT_FALSE(doc.fixedfontsize());
  EXPECT_FALSE(doc.insidereplacements());
  EXPECT_TRUE(doc.font().empty());
  EXPECT_EQ(doc.top(), nullptr);
  EXPECT_EQ(doc.curtable(), nullptr);
  EXPECT_EQ(doc.kxstyles().Count(), 0u);
  EXPECT_TRUE(doc.drawlatertable().Empty());
  EXPECT_EQ(doc.replacements().Count(), 0u);
  EXPECT_TRUE(doc.replacementserror().empty());
  EXPECT_TRUE(doc.somewords().empty());
}

TEST(KXDocument, PaperSizeSetsTheDefaultPageSize) {
  TKXPDFDocument doc(false, 0, false);
  EXPECT_EQ(doc.DefaultPaperSize(), psA4);
  doc.SetPaperSize(psLetter);
  EXPECT_EQ(doc.DefaultPaperSize(), psLetter);
  // Sizes are in points, 72 to the inch: Letter is 8.5 by 11 inches, so 8.5 * 72 = 612 and 11 * 72
  // = 792.
  EXPECT_EQ(doc.DefaultPageWidth(), 612u);
  EXPECT_EQ(doc.DefaultPageHeight(), 792u);
}

// A document with something in every list the release order covers.
void Populate(TKXPDFDocument& doc) {
  doc.replacements().SetValue("a", "b");
  // The only replacement set is "a", so this placeholder finds no value.
  doc.ReplacePlaceholders("%%x%%");
  doc.AddStyle("P1", "paragraph", nullptr);
  doc.AddDeferredLine(0, 0, 0, 0, 0, 0);
  doc.NewTable();
  doc.SetTree(ParseXMLText("<a><b/></a>"));
}

TEST(KXDocument, FreeTemplateStateReleasesEverything) {
  TKXPDFDocument doc(false, 0, false);
  Populate(doc);
  doc.FreeTemplateState();
  EXPECT_EQ(doc.replacements().Count(), 0u);
  EXPECT_TRUE(doc.replacementserror().empty());
  EXPECT_EQ(doc.kxstyles().Count(), 0u);
  EXPECT_TRUE(doc.drawlatertable().Empty());
  EXPECT_EQ(doc.curtable(), nullptr);
  EXPECT_TRUE(doc.somewords().empty());
  EXPECT_EQ(doc.top(), nullptr);
}

TEST(KXDocument, DamagedTableSignatureIsReported) {
  TKXPDFDocument doc(false, 0, false);
  Populate(doc);
  // The signature must equal kTableSafety when the table is released; 0 does not, so
  // FreeTemplateState throws partway through.
  doc.curtable()->safety = 0;
  try {
    doc.FreeTemplateState();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "curtable safety sig");
  }
  // Columns and the row went before the check; the rest is freed with the document
  // (the sanitizer build checks that nothing leaks).
  ASSERT_NE(doc.curtable(), nullptr);
  EXPECT_TRUE(doc.curtable()->columns.Empty());
  EXPECT_EQ(doc.curtable()->currow, nullptr);
  EXPECT_EQ(doc.curtable()->curcol, nullptr);
  // The tree comes after the table in the release order, so the error leaves it in place.
  EXPECT_NE(doc.top(), nullptr);
}

TEST(KXDocument, LoadFromXMLFileJoinsLinesWithCrLf) {
  test::TempDir dir;
  TKXPDFDocument doc(false, 0, false);
  // Line breaks of every kind become CR LF; the declaration's CR is skipped and its LF
  // becomes an empty attribute.
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "a.xml", "<?xml version=\"1.0\"?>\n<a>x\ry</a>"));
  // Quoted items are text. The input has no final line break, yet the tree ends in '\r\n', because
  // each line gets CR LF, the last one included. The lone CR between x and y counts as a line
  // break too.
  EXPECT_EQ(test::Describe(*doc.top()), "{(=){a{'x\r\ny'},'\r\n'}}");

  // The UTF-8 byte-order mark is dropped, and the CR LF already at the end is not doubled.
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "b.xml", "\xEF\xBB\xBF<a>\xC3\xA9</a>\r\n"));
  EXPECT_EQ(test::Describe(*doc.top()), "{a{'\xC3\xA9'},'\r\n'}");

  // UTF-16 with a byte-order mark arrives as UTF-8, as content.xml would.
  std::string le = "\xFF\xFE";
  // The low byte goes first, to match the FF FE mark: U+00E9 becomes E9 00. Every character here
  // fits in one 16-bit unit, so no surrogate pairs arise.
  for (char16_t c : std::u16string(u"<a>\u00e9&amp;</a>")) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
  }
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "c.xml", le));
  EXPECT_EQ(test::Describe(*doc.top()), "{a{'\xC3\xA9&'},'\r\n'}");

  // Without a byte-order mark the bytes are taken as they are.
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "d.xml", "<a>\xE9</a>"));
  EXPECT_EQ(test::Describe(*doc.top()), "{a{'\xE9'},'\r\n'}");
}

TEST(KXDocument, FailedLoadKeepsTheTree) {
  test::TempDir dir;
  TKXPDFDocument doc(false, 0, false);
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "a.xml", "<a/>"));
  TKXNode* before = doc.top();
  EXPECT_THROW(doc.LoadFromXMLFile(test::WriteTempFile(dir, "b.xml", "<a:b:c/>")), Exception);
  EXPECT_THROW(doc.LoadFromXMLFile(dir.File("missing.xml")), EStreamError);
  // The same node, not just an equal tree: a new file must be read and parsed in full before the
  // old tree is given up.
  EXPECT_EQ(doc.top(), before);
}

TEST(KXDocument, DumpkxVisitsDeepTrees) {
  TKXPDFDocument doc(false, 0, false);
  std::string text;
  // At this depth, one stack frame per level could exhaust the stack, so parsing, dumping and the
  // release at the end of the test must all cope without it.
  for (int i = 0; i < 100000; ++i) text += "<a b=\"c\">";
  for (int i = 0; i < 100000; ++i) text += "</a>";
  doc.SetTree(ParseXMLText(text));
  doc.dumpkx("", doc.top());
  doc.dumpkx("", nullptr);
}

TEST(KXLists, NameValueLookupIgnoresCaseAndFirstLineWins) {
  TKXNameValueList list;
  list.Add("City=First");
  list.Add("city=Second");
  list.Add("novalue");
  EXPECT_EQ(list.Value("CITY"), "First");
  // A line without "=" reads as empty, just like a missing name, so Value alone cannot tell the
  // two apart.
  EXPECT_EQ(list.Value("novalue"), "");
  EXPECT_EQ(list.Value("missing"), "");
  list.SetValue("cITy", "Third");  // replaces the first line, keeps the second
  EXPECT_EQ(list.Count(), 3u);
  // The whole line is rewritten, so the name takes the spelling of the latest call.
  EXPECT_EQ(list[0], "cITy=Third");
  EXPECT_EQ(list[1], "city=Second");
  list.SetValue("new", "a=b");  // values may hold "="
  EXPECT_EQ(list.Value("NEW"), "a=b");
  // No line has this name yet, so it is appended; lookup splits at the first "=", which leaves
  // "a=b" as the value.
  EXPECT_EQ(list[3], "new=a=b");
}

TEST(KXLists, SortedListKeepsTheFirstOfEachName) {
  TKXSortedObjectList<TKXStyle> styles;
  auto first = std::make_unique<TKXStyle>();
  first->family = "first";
  TKXStyle* kept = styles.Add("P1", std::move(first));
  auto second = std::make_unique<TKXStyle>();
  second->family = "second";
  // "p1" matches "P1", so Add returns the object already held and the second style is not stored.
  EXPECT_EQ(styles.Add("p1", std::move(second)), kept);
  styles.Add("a", std::make_unique<TKXStyle>());
  EXPECT_EQ(styles.Count(), 2u);
  EXPECT_EQ(styles.Find("p1")->family, "first");
  EXPECT_EQ(styles.Find(""), nullptr);
  // Sorting ignores case as well: by byte value "P" (0x50) would come before "a" (0x61).
  EXPECT_EQ(styles.begin()->first, "a");  // sorted by name
}

TEST(KXLists, ObjectListKeepsOrderAndDuplicates) {
  TKXObjectList<TKXTableColumn> list;
  list.Add("Col", std::make_unique<TKXTableColumn>());
  list.Add("col", std::make_unique<TKXTableColumn>());
  list.Add("", nullptr);
  EXPECT_EQ(list.Count(), 3u);
  // Both "Col" and "col" match; the lower index wins.
  EXPECT_EQ(list.IndexOf("COL"), 0);
  EXPECT_EQ(list.IndexOf("x"), -1);
  EXPECT_EQ(list.Object(2), nullptr);
}

// A document whose graph waits for the layout writes the same bytes as one that built it
// at once and again for the layout, whatever the settings the two NewDocs read; one that
// never gets that far is released all the same.
TEST(KXDocument, GraphBuiltAtTheLayoutWritesTheSameBytes) {
  struct Case {
    const char* name;
    bool outlines, pdfa;
    TPdfFileFormat format;
  };
  const Case cases[] = {
      {"plain", false, false, pdf13},
      {"outlines", true, false, pdf13},
      {"PDF/A-1", false, true, pdf13},
      {"PDF 1.5", false, false, pdf15},
  };
  const std::string xml = test::Content(
      "", "<text:p>Dear %%firstname%% %%surname%%,</text:p><text:p>thank you.</text:p>");
  // Builds and saves one letter. The file ID seed and both dates are fixed, so two runs can differ
  // only through the settings in the case and the moment the graph is started.
  const auto letter = [&](const Case& c, TPdfGraphStart start) {
    TKXPDFDocument doc(c.outlines, 0, c.pdfa, nullptr, start);
    doc.SetPaperSize(psLetter);
    doc.Settings().font = "Arial";
    // The format is only ever raised, so a case asking for no more than the constructor chose
    // leaves that choice alone.
    if (c.format > doc.FileFormat()) doc.SetFileFormat(c.format);
    doc.SetFileIDSeed("seed");
    doc.replacements().SetValue("firstname", "Arlen");
    doc.replacements().SetValue("surname", "Vossberg");
    doc.SetTree(ParseXMLText(xml));
    doc.GeneratePDF();
    doc.Info()->SetCreationDate(45000);
    TMemoryStream out;
    doc.SaveToStream(&out, 45000);
    return out.DataString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string atOnce = letter(c, TPdfGraphStart::now);
    EXPECT_EQ(letter(c, TPdfGraphStart::atNewDoc), atOnce);
    test::TempDir dir;
    // Checking the one file is enough, since the comparison above requires the other to have the
    // same bytes.
    const std::string path = test::WriteTempFile(dir, "a.pdf", atOnce);
    EXPECT_TRUE(test::QpdfCheck(path));
    EXPECT_NE(test::PdfToText(path).find("Dear Arlen Vossberg,"), std::string::npos);
  }
  TKXPDFDocument unused(false, 0, false, nullptr, TPdfGraphStart::atNewDoc);
  unused.SetTree(ParseXMLText(xml));
  EXPECT_NO_THROW(unused.FreeTemplateState());
}

}  // namespace
}  // namespace quillet
