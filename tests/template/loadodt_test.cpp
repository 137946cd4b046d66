/*
 * Tests loading a letter from an OpenDocument package into the node tree, with both good and
 * damaged input. Small packages built in memory go through LoadFromODT, and the resulting tree is
 * compared as a printed description or searched with the helpers below, which walk it in document
 * order. Failing loads are checked for their exact message and for leaving the earlier tree in
 * place. Bounds on the layout show up only once GeneratePDF runs, so those cases load first and
 * then lay out. The last tests read the two letters kept as files and compare the sample package
 * with a fresh build.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "package/zipheaders_private.h"
#include "package/zipread.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "template/kxdocument.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"
#include "tests/template/treedump.h"

namespace quillet {
namespace {

// Every element named prefix:local under `root`, in document order.
std::vector<TKXNode*> FindAll(TKXNode* root, const std::string& qname) {
  // The walk uses a stack of its own instead of recursion, and root itself is tested too, so a
  // search that starts at a matching node returns that node as well.
  std::vector<TKXNode*> found;
  std::vector<TKXNode*> pending{root};
  while (!pending.empty()) {
    TKXNode* n = pending.back();
    pending.pop_back();
    if (n->nodetype.str() + ":" + n->nodesubtype.str() == qname) found.push_back(n);
    // Children are pushed last to first because the stack is popped from its end: the first child
    // comes off next, and its whole subtree is done before its sibling. Pushing them in order
    // would give the results backwards.
    for (size_t i = n->subnodes.Count(); i-- > 0;) pending.push_back(n->subnodes.Object(i));
  }
  return found;
}

// The text of every text node under `root`, in document order.
std::string AllText(TKXNode* root) {
  // The same walk as in FindAll. Texts are joined with nothing between them, so a placeholder
  // split over several spans reads as one piece here.
  std::string text;
  std::vector<TKXNode*> pending{root};
  while (!pending.empty()) {
    TKXNode* n = pending.back();
    pending.pop_back();
    text += n->data;
    for (size_t i = n->subnodes.Count(); i-- > 0;) pending.push_back(n->subnodes.Object(i));
  }
  return text;
}

// The prefix of the attribute is held in the field name and the local part in nametype, so
// office:version is asked for as ("office", "version"). An attribute that is absent and one that
// is empty both give "".
std::string Attr(const TKXNode* n, const std::string& name, const std::string& nametype) {
  for (const auto& a : n->attributes)
    if (a.object->name == name && a.object->nametype == nametype) return a.object->data.str();
  return "";
}

// The document element: the first element under the declaration node.
TKXNode* DocumentElement(TKXNode* root) {
  // The declaration is kept as a text node that is the only child of the root, and the document
  // element hangs below it, not beside it. This helper therefore suits only input that starts with
  // an XML declaration.
  EXPECT_EQ(root->subnodes.Count(), 1u);
  TKXNode* declaration = root->subnodes.Object(0);
  EXPECT_EQ(root->subnodes[0].key, "1");
  EXPECT_TRUE(declaration->IsText());
  EXPECT_EQ(declaration->subnodes[0].key, "1");
  return declaration->subnodes.Object(0);
}

TEST(LoadFromODT, ReadsContentXml) {
  test::TempDir dir;
  TKXPDFDocument doc(false, 0, false);
  // The entry name is found without regard to case.
  std::string path = test::WriteTempFile(
      dir, "a.odt",
      test::MakePackage({{"mimetype", "application/vnd.oasis.opendocument.text"},
                         {"Content.XML", "<?xml version=\"1.0\"?><a>caf\xC3\xA9 &amp; co</a>"}}));
  doc.LoadFromODT(path);
  // The entity is decoded and the two UTF-8 bytes of the accented letter are kept. The outer pair
  // of braces stands for the declaration node; without a declaration the description has one pair
  // less, as in "{a{'text'},''}" further down.
  EXPECT_EQ(test::Describe(*doc.top()), "{{a{'caf\xC3\xA9 & co'},''}}");
}

TEST(LoadFromODT, FailuresKeepTheTree) {
  test::TempDir dir;
  TKXPDFDocument doc(false, 0, false);
  doc.LoadFromODT(test::WriteTempFile(dir, "ok.odt", test::MakeOdt("<a/>")));
  // The address of the top node is remembered, so the checks below fail even if a load put an
  // equal but newly made tree in its place.
  TKXNode* before = doc.top();

  // Each case stops at a different stage: no content entry, no file, no archive, and content that
  // does not parse. In the last one, column 5 of "<a:b:c/>" is the second colon, the point where a
  // third name part would begin.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {test::WriteTempFile(
           dir, "nocontent.odt",
           test::MakePackage(
               {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"styles.xml", "<a/>"}})),
       "content.xml not found in file"},
      {dir.File("missing.odt"), "Missing File"},
      {test::WriteTempFile(dir, "notzip.odt", "plain text, no archive"), "No ZIP header found"},
      {test::WriteTempFile(dir, "bad.odt", test::MakeOdt("<a:b:c/>")),
       "Error: bad xml, too many sub types a:b at line 1, column 5 of content.xml"},
  };
  for (const Case& c : cases) {
    try {
      doc.LoadFromODT(c.file);
      ADD_FAILURE() << "no error for " << c.file;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.file;
    }
    // One document serves all the cases, so this has to hold after each of them and not just at
    // the end.
    EXPECT_EQ(doc.top(), before);
  }
}

// A content.xml that fails a check, or that would cost more than the limits allow, is an
// error naming the entry and what is wrong; the tree loaded before stays.
TEST(LoadFromODT, DamagedOrOversizedContentIsAnError) {
  test::TempDir dir;
  const std::string xml = "<a>text</a>";
  // Builds a package with the single entry content.xml and hands it to damage before taking the
  // bytes. The callback gets the whole built package with its header offsets, so it can patch
  // single bytes or replace the package altogether.
  auto package = [&](uint16_t method, const std::function<void(test::BuiltZip&)>& damage) {
    test::ZipItem item;
    item.name = "content.xml";
    item.data = xml;
    item.method = method;
    test::BuiltZip zip = test::BuildZip({item});
    damage(zip);
    return zip.bytes;
  };
  // Writes the same value into the local and the central header, so the two still agree and only
  // the data contradicts them. In the ZIP format the CRC lies at 14 and 16, the uncompressed size
  // at 22 and 24. The returned lambda copies its arguments because it runs after this one has
  // returned.
  auto both = [](size_t local, size_t central, uint32_t v) {
    return [=](test::BuiltZip& z) {
      test::Put32(z.bytes, z.local[0] + local, v);
      test::Put32(z.bytes, z.central[0] + central, v);
    };
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::string deflated = test::RawDeflate(xml);
  std::vector<Case> cases{
      {"CRC", package(0, both(14, 16, 0x12345678)),
       "Error decompressing content.xml: CRC mismatch: stored 12345678, computed bffd283b"},
      {"truncated",
       package(8,
               [&](test::BuiltZip& z) {
                 // The package is built anew from shortened deflate data. Cutting three bytes out
                 // of finished bytes would also shift the central directory, and the offsets
                 // pointing at it would be wrong.
                 test::ZipItem item{.name = "content.xml",
                                    .data = xml,
                                    .method = 8,
                                    .packed = deflated.substr(0, deflated.size() - 3)};
                 z = test::BuildZip({item});
               }),
       "Error decompressing content.xml: deflate data truncated"},
      {"sizes", package(0, both(22, 24, 5)),
       "Error decompressing content.xml: stored entry of 11 bytes declares 5"},
      {"encrypted stored", package(0, [](test::BuiltZip& z) { z.bytes[z.local[0] + 6] |= 1; }),
       "Error decompressing content.xml: encrypted entries are not supported"},
      {"encrypted deflated", package(8, [](test::BuiltZip& z) { z.bytes[z.local[0] + 6] |= 1; }),
       "Error decompressing content.xml: encrypted entries are not supported"},
  };
  TKXPDFDocument doc(false, 0, false);
  doc.LoadFromXMLFile(test::WriteTempFile(dir, "before.xml", "<kept/>"));
  TKXNode* before = doc.top();
  // Expects the load to raise exactly this message and the tree to stay the one from before.xml. A
  // load that succeeds is recorded as a failure, and the test goes on.
  auto expectError = [&](const std::string& bytes, const std::string& message) {
    try {
      doc.LoadFromODT(test::WriteTempFile(dir, "c.odt", bytes));
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(doc.top(), before);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectError(c.bytes, c.message);
  }

  // The limits are settings of the document.
  const std::string good = package(8, [](test::BuiltZip&) {});
  // The content "<a>text</a>" is 11 bytes long, so a limit of 10 is exceeded by a single byte.
  doc.Settings().Limits.MaxContentSize = 10;
  expectError(good, "Error decompressing content.xml: 11 bytes, more than the limit of 10 bytes");
  const std::string plain = test::WriteTempFile(dir, "plain.xml", "<kept/>");
  doc.Settings().Limits.MaxContentSize = 3;
  test::ExpectRaise<Exception>([&] { doc.LoadFromXMLFile(plain); },
                               plain + ": 7 bytes, more than the limit of 3 bytes");
  // The limits are set back before the next one is lowered; otherwise the size limit of 3 would
  // stop the load before the nodes were counted.
  doc.Settings().Limits = TKXLimits();
  // The content makes three nodes: the element a, the run "text" and the empty run after the
  // closing tag. The third is one too many, and column 11 is the ">" that ends "</a>".
  doc.Settings().Limits.Parse.MaxNodes = 2;
  expectError(
      good,
      "Error: bad xml, more than 2 elements and runs of text at line 1, column 11 of content.xml");
  doc.Settings().Limits = TKXLimits();
  doc.Settings().Limits.Parse.MaxAttributes = 2;
  expectError(test::MakeOdt("<a x=\"1\" y=\"2\"\n z=\"3\"/>"),
              "Error: bad xml, more than 2 attributes at line 1, column 15 of content.xml");
  doc.Settings().Limits = TKXLimits();
  doc.LoadFromODT(test::WriteTempFile(dir, "good.odt", good));
  // Words are counted by the layout and not by the parser, so the load passes and GeneratePDF
  // raises. Column 4 is where the text after "<p>" starts.
  doc.Settings().Limits.MaxWords = 3;
  doc.LoadFromODT(test::WriteTempFile(dir, "words.odt", test::MakeOdt("<p>a b c d</p>")));
  // A fixed width for each word keeps font metrics out of the result. The function stays in the
  // settings for the layouts that follow.
  doc.Settings().WordMeasure = [](const std::string&, int32_t, bool) { return 10.0; };
  test::ExpectRaise<Exception>(
      [&] { doc.GeneratePDF(); },
      "Error: more than 3 words to lay out at line 1, column 4 of content.xml");
  // Settings outlast this call: the limit of 3 words and the measure function still apply to the
  // next letter.
  doc.FreeTemplateState();
  // Words that would not be drawn count too: a run of spaces is cut into empty words,
  // and a long enough one would not fit in memory.
  doc.LoadFromODT(test::WriteTempFile(dir, "words.odt", test::MakeOdt("<p>a    </p>")));
  test::ExpectRaise<Exception>(
      [&] { doc.GeneratePDF(); },
      "Error: more than 3 words to lay out at line 1, column 4 of content.xml");
  doc.FreeTemplateState();
  doc.Settings().Limits = TKXLimits();
  // "ab cd ef" is 8 bytes, or 6 without its spaces, so it exceeds 5 either way. Its three words
  // would have met the word limit above, but that one has been set back too.
  doc.Settings().Limits.MaxText = 5;
  doc.LoadFromODT(test::WriteTempFile(dir, "words.odt", test::MakeOdt("<p>ab cd ef</p>")));
  test::ExpectRaise<Exception>(
      [&] { doc.GeneratePDF(); },
      "Error: more than 5 bytes of text to lay out at line 1, column 4 of content.xml");
  doc.Settings().Limits = TKXLimits();
  doc.FreeTemplateState();
  // After all the failures the same document still loads a good package, now that the default
  // limits are back.
  doc.LoadFromODT(test::WriteTempFile(dir, "good.odt", good));
  EXPECT_EQ(test::Describe(*doc.top()), "{a{'text'},''}");
}

// The bounds of the layout hold for each letter of a combined document on its own: many
// letters together may hold more text than one may.
TEST(LoadFromODT, AppendedLettersAreBoundedEachOnItsOwn) {
  test::TempDir dir;
  TKXPDFDocument doc(false, 0, false);
  // One letter holds 8 bytes, well within 20, while ten hold 80. If the count ran on from letter
  // to letter, AppendLetter would raise by the fourth at the latest. GeneratePDF lays out the
  // first letter, hence the loop from 2.
  doc.Settings().Limits.MaxText = 20;
  doc.LoadFromODT(test::WriteTempFile(dir, "words.odt", test::MakeOdt("<p>ab cd ef</p>")));
  doc.Settings().WordMeasure = [](const std::string&, int32_t, bool) { return 10.0; };
  doc.GeneratePDF();
  for (int letter = 2; letter <= 10; ++letter) {
    SCOPED_TRACE(letter);
    EXPECT_NO_THROW(doc.AppendLetter());
  }
  doc.FreeTemplateState();
}

TEST(LoadFromODT, OfficeSuitePackage) {
  TKXPDFDocument doc(false, 0, false);
  doc.LoadFromODT(test::FixturePath("office-letter.odt"));
  TKXNode* content = DocumentElement(doc.top());
  EXPECT_EQ(content->nodetype, "office");
  EXPECT_EQ(content->nodesubtype, "document-content");
  EXPECT_EQ(Attr(content, "office", "version"), "1.3");

  auto faces = FindAll(doc.top(), "style:font-face");
  ASSERT_FALSE(faces.empty());
  // The single quotes belong to the attribute's value and are not stripped by the parser.
  EXPECT_EQ(Attr(faces[0], "svg", "font-family"), "'DejaVu Sans'");

  std::string text = AllText(doc.top());
  // The apostrophe and the ampersand must arrive decoded; the next check makes sure that no raw
  // entity is left.
  EXPECT_NE(text.find("%%firstname%%'s work at \xC3\x98rsted & Partners was "), std::string::npos);
  EXPECT_EQ(text.find("&apos;"), std::string::npos);
  EXPECT_EQ(FindAll(doc.top(), "table:table").size(), 1u);
  EXPECT_EQ(FindAll(doc.top(), "table:table-cell").size(), 9u);
  EXPECT_EQ(FindAll(doc.top(), "text:line-break").size(), 2u);
}

TEST(LoadFromODT, SampleLetter) {
  TKXPDFDocument doc(false, 0, false);
  doc.LoadFromODT(test::SourcePath("examples/sample.odt"));
  TKXNode* content = DocumentElement(doc.top());
  ASSERT_EQ(content->nodetype.str() + ":" + content->nodesubtype.str(), "office:document-content");

  // The automatic styles come before the body, as the layout needs them first.
  std::vector<std::string> parts;
  for (const auto& e : content->subnodes)
    if (e.key == "1") parts.push_back(e.object->nodesubtype.str());
  EXPECT_EQ(parts, (std::vector<std::string>{"font-face-decls", "automatic-styles", "body"}));

  // Every placeholder has a value in the demonstration table, and every row is used.
  TKXPDFDocument values(false, 0, false);
  // The demonstration values go into a second document, which serves only as a lookup table beside
  // the loaded letter.
  FillDemoReplacements(values);
  std::string text = AllText(doc.top());
  std::set<std::string> used;
  size_t spaced = 0;
  // Marks are taken in pairs: p is the opening one, q the closing one, and the search resumes
  // behind q so that a closing mark is not read as an opening one. For "%%firstname%%" at 0, q is
  // 11 and the key is the 9 characters from 2.
  for (size_t p = text.find("%%"); p != std::string::npos;) {
    size_t q = text.find("%%", p + 2);
    ASSERT_NE(q, std::string::npos) << "unclosed placeholder at " << text.substr(p, 40);
    std::string key = text.substr(p + 2, q - p - 2);
    // A placeholder may have a space inside each mark. The spaces are removed before the lookup,
    // and the letter must contain exactly one of this kind.
    if (key.starts_with(" ") && key.ends_with(" ")) {
      ++spaced;
      key = key.substr(1, key.size() - 2);
    }
    // The value is looked up in lower case, but used keeps the letter's own spelling, so the check
    // of the rows below compares case exactly.
    EXPECT_NE(values.replacements().Value(LowerCaseAscii(key)), "") << key;
    used.insert(key);
    p = text.find("%%", q + 2);
  }
  for (const auto& row : kDemoReplacements) EXPECT_TRUE(used.count(row[0])) << row[0];
  EXPECT_EQ(spaced, 1u);

  // A placeholder cut by a span boundary.
  bool cut = false;
  // A span beginning with "name%%" holds only the end of a placeholder, whose opening mark lies
  // before the span.
  for (TKXNode* span : FindAll(doc.top(), "text:span"))
    cut = cut || span->subnodes.Object(0)->data == "name%%";
  EXPECT_TRUE(cut);

  // A two-column table with widths on its table and column styles, styled rows and cells.
  auto tables = FindAll(doc.top(), "table:table");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(FindAll(tables[0], "table:table-column").size(), 2u);
  for (TKXNode* row : FindAll(tables[0], "table:table-row")) {
    EXPECT_NE(Attr(row, "table", "style-name"), "");
    for (TKXNode* cell : FindAll(row, "table:table-cell"))
      EXPECT_NE(Attr(cell, "table", "style-name"), "");
  }
  // A set, so a property found in several styles counts once; the size of 4 at the end means that
  // all four labels were met.
  std::set<std::string> properties;
  for (TKXNode* p : FindAll(doc.top(), "style:table-properties"))
    if (Attr(p, "style", "width") != "") properties.insert("table width");
  for (TKXNode* p : FindAll(doc.top(), "style:table-column-properties"))
    if (Attr(p, "style", "column-width") != "") properties.insert("column width");
  for (TKXNode* p : FindAll(doc.top(), "style:text-properties")) {
    if (Attr(p, "fo", "font-weight") == "bold") properties.insert("bold");
    if (Attr(p, "fo", "font-size") == "14pt") properties.insert("heading size");
  }
  EXPECT_EQ(properties.size(), 4u);
}

// The committed package is what the builder makes of the committed sources, laid out as
// office suites expect: "mimetype" first and stored.
TEST(SampleLetter, PackageMatchesItsSources) {
  test::TempDir dir;
  std::string built = dir.File("built.odt");
  std::string out;
  // The comparison needs the built file, so a failing script ends the test here and its output is
  // shown.
  ASSERT_EQ(test::RunCommand(test::ShellQuote(test::SourcePath("scripts/build-sample")) + " " +
                                 test::ShellQuote(built),
                             &out),
            0)
      << out;
  TZipRead committed(test::SourcePath("examples/sample.odt"));
  TZipRead fresh(built);
  ASSERT_EQ(committed.Count(), 5);
  ASSERT_EQ(fresh.Count(), committed.Count());
  EXPECT_EQ(committed.Entry(0).zipName(), u"mimetype");
  // Stored and without an extra field, the type text starts right after the 30-byte local header
  // and the 8-byte name, at offset 38, where programs can recognize the file without unpacking it.
  EXPECT_EQ(committed.Entry(0).infoLocal().zzipMethod, 0);
  EXPECT_EQ(committed.Entry(0).infoLocal().extraLen, 0);
  EXPECT_EQ(committed.UnZip(0), "application/vnd.oasis.opendocument.text");
  // Names, order and unpacked contents are compared, not the packed bytes, so a different deflate
  // result or timestamp does not matter.
  for (int32_t i = 0; i < committed.Count(); ++i) {
    EXPECT_EQ(fresh.Entry(i).zipName(), committed.Entry(i).zipName());
    EXPECT_EQ(fresh.UnZip(i), committed.UnZip(i)) << "rebuild examples/sample.odt";
  }
  // An index of 0 or more means the entry was found. The manifest is asked for with a backslash,
  // which the lookup has to accept as a separator.
  EXPECT_GE(committed.NameToIndex("META-INF\\manifest.xml"), 0);
  EXPECT_GE(committed.NameToIndex("styles.xml"), 0);
  EXPECT_GE(committed.NameToIndex("meta.xml"), 0);
}

}  // namespace
}  // namespace quillet
