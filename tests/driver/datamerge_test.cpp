// The quillet executable on data-driven templates: an invoice merge from NDJSON in a
// locale, the template tree of --check, a record of the wrong kind, pictures of records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/io/streams.h"
#include "platform/locale/localeformat.h"
#include "service/records.h"
#include "template/data/expand.h"
#include "tests/driver/runquillet.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/testsupport.h"
#include "tests/template/layouthelp.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

// The names T, T.A and T.B are what kInvoice refers to, so a rename has to be made in both
// strings. The two columns of 3in fill the table's 6in.
const char* const kStyles =
    "<style:style style:name=\"T\" style:family=\"table\">"
    "<style:table-properties style:width=\"6in\"/></style:style>"
    "<style:style style:name=\"T.A\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3in\"/></style:style>"
    "<style:style style:name=\"T.B\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"3in\"/></style:style>";

// The text goes into the XML as it stands, so a caller has to escape characters such as & or <
// itself.
std::string Cell(const std::string& text) {
  return "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>";
}

// The row with items.sku and items.amount repeats per element, while the total row names the array
// only through count and so stays, once, even for an empty array. The greeting is a pair of
// opposite inline conditions on one key, so one of the two is printed. The notes section has its
// markers in paragraphs of their own.
const std::string kInvoice =
    "<text:p>Invoice %%number%% of %%date|date:long%%</text:p>"
    "<text:p>%%?customer.vip%%Dear friend,%%/customer.vip%%%%^customer.vip%%Dear "
    "customer,%%/customer.vip%%</text:p>"
    "<table:table table:name=\"T\" table:style-name=\"T\">"
    "<table:table-column table:style-name=\"T.A\"/><table:table-column table:style-name=\"T.B\"/>"
    "<table:table-row>" +
    Cell("%%items.sku%%") + Cell("%%items.amount|number:2%%") +
    "</table:table-row><table:table-row>" + Cell("Total of %%items|count%%") +
    Cell("%%total|currency:CHF%%") +
    "</table:table-row></table:table>"
    "<text:p>%%#notes%%</text:p><text:p>Note: %%text%%</text:p><text:p>%%/notes%%</text:p>";

// Makes text comparable whatever spacing the layout gave it: a run of spaces, newlines and form
// feeds becomes one space, and none is left at either end. Form feeds matter because pdftotext
// ends pages with them. Working by bytes keeps UTF-8 intact, since the bytes of a longer character
// are never one of these three.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\f') {
      // A space is added only after a character that is not one, which drops leading blanks and
      // shortens runs: "A1 \n 7" gives "A1 7".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

#ifdef QUILLET_EXE

// The exit status of quillet with `args` in `dir`, its console output in `out`.
std::string Quillet(const test::TempDir& dir, const std::string& args, std::string* out) {
  // The cd lets args and the files it names be relative to the temporary directory. The shell
  // parses args, so callers quote patterns such as 'inv{n}.pdf' themselves. The LSAN option keeps
  // the leak checker's suppression summary out of the console text, which one test compares as a
  // whole.
  return std::to_string(test::RunCommand("cd " + test::ShellQuote(dir.path()) +
                                             " && LSAN_OPTIONS=print_suppressions=0 " +
                                             QUILLET_EXE + " " + args,
                                         out));
}

TEST(DataMerge, InvoicesFromNdjsonInALocale) {
  test::TempDir dir;
  test::WriteTempFile(dir, "invoice.odt", test::MakeOdt(test::Content(kStyles, kInvoice)));
  // One amount is a JSON number and the other is text, and both have to pass number:2. The empty
  // line between the records must not count as a record, or the second letter would not be
  // inv2.pdf. The second record has no notes at all, which removes the section just as an empty
  // array would.
  test::WriteTempFile(
      dir, "data.ndjson",
      R"({"number":1,"date":"2027-01-04","customer":{"vip":true},"items":[{"sku":"A1","amount":1234.5},{"sku":"B2","amount":"7"}],"total":"1241.50","notes":[{"text":"fragile"},{"text":"by air"}]})"
      "\n\n"
      R"({"number":2,"date":"2027-02-28","customer":{"vip":false},"items":[],"total":0})"
      "\n");
  // Both layouts expand the same letters.
  for (const std::string layout : {"styled", "fixed"}) {
    SCOPED_TRACE(layout);
    std::string console;
    EXPECT_EQ(Quillet(dir,
                      "invoice.odt --data data.ndjson -o 'inv{n}.pdf' -j 2 --locale de-CH "
                      "--layout " +
                          layout,
                      &console),
              "0")
        << console;
    // A malformed PDF ends the test here, because the comparisons below read their text from the
    // same files.
    ASSERT_TRUE(test::QpdfCheck(dir.File("inv1.pdf")));
    ASSERT_TRUE(test::QpdfCheck(dir.File("inv2.pdf")));
    EXPECT_EQ(Squeezed(test::PdfToText(dir.File("inv1.pdf"), "-layout")),
              "Invoice 1 of 4. Januar 2027 Dear friend, A1 1\u2019234.50 B2 7.00 Total of 2 "
              "CHF 1\u2019241.50 Note: fragile Note: by air");
    // With no items the repeated row is gone, but the total row stays and counts 0.
    EXPECT_EQ(Squeezed(test::PdfToText(dir.File("inv2.pdf"), "-layout")),
              "Invoice 2 of 28. Februar 2027 Dear customer, Total of 0 CHF 0.00");
  }
}

// One PDF of every invoice: each letter lays out its own expansion.
TEST(DataMerge, CombinedInvoicesEachHaveTheirRows) {
  test::TempDir dir;
  test::WriteTempFile(dir, "invoice.odt", test::MakeOdt(test::Content(kStyles, kInvoice)));
  // The first record has no customer, so customer.vip is not there and the inverse condition
  // prints "Dear customer,". In the second the number 1 counts as true. The arrays differ in
  // length, one row against two, so rows carried over from one letter to the next would show in
  // the text.
  test::WriteTempFile(
      dir, "data.json",
      R"([{"number":1,"date":"2027-01-04","items":[{"sku":"A1","amount":1}],"total":1},
                          {"number":2,"date":"2027-01-05","customer":{"vip":1},"items":[{"sku":"B1","amount":2},{"sku":"B2","amount":3}],"total":5}])");
  std::string console;
  EXPECT_EQ(Quillet(dir, "invoice.odt --data data.json --combine -o all.pdf --quiet", &console),
            "0")
      << console;
  ASSERT_TRUE(test::QpdfCheck(dir.File("all.pdf")));
  EXPECT_EQ(Squeezed(test::PdfToText(dir.File("all.pdf"), "-layout")),
            "Invoice 1 of 4 January 2027 Dear customer, A1 1.00 Total of 1 CHF 1.00 Invoice 2 of 5 "
            "January 2027 Dear friend, B1 2.00 B2 3.00 Total of 2 CHF 5.00");
}

// A footer of styles.xml takes nested values and formats as the body does.
TEST(DataMerge, FootersOfTheStylesTakeNestedValuesAndFormats) {
  test::TempDir dir;
  const std::string styles =
      "<office:document-styles><office:automatic-styles><style:page-layout style:name=\"pm\">"
      "<style:page-layout-properties fo:page-width=\"8.5in\" fo:page-height=\"11in\" "
      "fo:margin-top=\"1in\" fo:margin-bottom=\"1in\" fo:margin-left=\"1in\" "
      "fo:margin-right=\"1in\"/></style:page-layout></office:automatic-styles>"
      "<office:master-styles><style:master-page style:name=\"Standard\" "
      "style:page-layout-name=\"pm\"><style:footer><text:p>Footer %%customer.name|upper%% "
      "%%number%%</text:p></style:footer></style:master-page></office:master-styles>"
      "</office:document-styles>";
  // The package is put together part by part because the footer lives in styles.xml, beside the
  // content. The mimetype entry comes first, as the OpenDocument package format asks.
  test::WriteTempFile(
      dir, "t.odt",
      test::MakePackage(
          {{"mimetype", "application/vnd.oasis.opendocument.text"},
           {"content.xml", test::Content("", "<text:p>Body %%customer.name%%</text:p>")},
           {"styles.xml", styles}}));
  test::WriteTempFile(dir, "d.json", R"({"number":7,"customer":{"name":"Ann"}})");
  std::string console;
  EXPECT_EQ(Quillet(dir, "t.odt --data d.json --layout styled -o out.pdf", &console), "0")
      << console;
  // Exit status 0 does not rule out a report on the console, so the text is searched too:
  // customer.name in the footer must not be listed as a value without content.
  EXPECT_EQ(console.find("empty or missing"), std::string::npos) << console;
  ASSERT_TRUE(test::QpdfCheck(dir.File("out.pdf")));
  EXPECT_EQ(Squeezed(test::PdfToText(dir.File("out.pdf"), "-layout")), "Body Ann Footer ANN 7");
}

TEST(DataMerge, AValueOfTheWrongKindFailsItsLetterOnly) {
  test::TempDir dir;
  test::WriteTempFile(dir, "invoice.odt", test::MakeOdt(test::Content(kStyles, kInvoice)));
  // The first record is good and has an empty array; the second holds text that number:2 cannot
  // read. The run has to go on to report the one and still write the other.
  test::WriteTempFile(dir, "data.json",
                      R"([{"number":1,"date":"2027-01-04","items":[],"total":1},
                          {"number":2,"date":"2027-01-04","items":[{"sku":"x","amount":"lots"}],"total":1}])");
  std::string console;
  EXPECT_EQ(Quillet(dir, "invoice.odt --data data.json -o 'inv{n}.pdf' -j 1 --quiet", &console),
            "1");
  // Records are counted from 1 but array elements from 0, so the first item of the second letter
  // is items.0.amount.
  EXPECT_NE(console.find("inv2.pdf (record 2): the value of \"items.0.amount\" (\"lots\") is not a "
                         "number, which the format \"number:2\" needs"),
            std::string::npos)
      << console;
  EXPECT_TRUE(test::QpdfCheck(dir.File("inv1.pdf")));
  // A failed letter leaves no file behind, not even a partial one.
  EXPECT_FALSE(FileExists(dir.File("inv2.pdf")));
}

TEST(DataMerge, CheckListsTheTemplateTreeAndWhatRecordsLack) {
  test::TempDir dir;
  test::WriteTempFile(dir, "invoice.odt", test::MakeOdt(test::Content(kStyles, kInvoice)));
  test::WriteTempFile(
      dir, "data.ndjson",
      R"({"number":1,"date":"2027-01-04","customer":{"vip":1},"items":[{"sku":"A"}],"notes":[{"x":1}]})"
      "\n");
  std::string console;
  // Without data the tree alone is printed. The entry items[] comes from the dotted names of its
  // fields, which are indented below it. Formats are left out, items|count adds no line of its
  // own, and a condition and its inverse are listed separately.
  EXPECT_EQ(Quillet(dir, "--check invoice.odt", &console), "0");
  EXPECT_EQ(console,
            "number\n"
            "date\n"
            "?customer.vip (condition)\n"
            "^customer.vip (condition)\n"
            "items[]\n"
            "  sku\n"
            "  amount\n"
            "total\n"
            "#notes (section)\n"
            "  text\n");
  // Given data, the check ends with status 3 when a record lacks something. Here the item has no
  // amount, the record no total and the note no text; each is named with its format, if it has
  // one.
  EXPECT_EQ(Quillet(dir, "--check invoice.odt --data data.ndjson", &console), "3");
  EXPECT_NE(
      console.find("record 1, line 1 lacks: items.0.amount|number:2, total|currency:CHF, text"),
      std::string::npos)
      << console;
}

// Pictures of records: beside the data, in a directory allowed, or a data: URI; a path
// that leaves the data's directory is refused and the letter says so.
TEST(DataMerge, PicturesFromTheDataStayWhereTheyMay) {
  test::TempDir dir;
  const std::string png = test::MakePng(8, 8, false);
  // The two directories are siblings, so the data in one reaches the other only through "..".
  ASSERT_EQ(::mkdir(dir.File("data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  test::WriteTempFile(dir, "data/logo.png", png);
  test::WriteTempFile(dir, "elsewhere/other.png", png);
  // The placeholder in draw:name selects the record's field that supplies the picture.
  const std::string frame =
      "<text:p><draw:frame draw:name=\"%%logo%%\" svg:width=\"1in\" svg:height=\"1in\" "
      "text:anchor-type=\"as-char\"><draw:image xlink:href=\"Pictures/none.png\"/>"
      "</draw:frame> %%n%%</text:p>";
  test::WriteTempFile(dir, "pic.odt", test::MakeOdt(test::Content("", frame)));
  std::string uri = "data:image/png;base64,";
  {
    static const char* const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Base64 turns three bytes into 24 bits and those into four letters of six bits each. The
    // first bytes of a PNG, 89 50 4E, split into 34, 21, 1 and 14, which gives "iVBO".
    for (size_t i = 0; i < png.size(); i += 3) {
      // The cast is needed where char is signed: 0x89 would otherwise widen to a negative number
      // and set the high bits of v.
      uint32_t v = static_cast<uint8_t>(png[i]) << 16;
      if (i + 1 < png.size()) v |= static_cast<uint8_t>(png[i + 1]) << 8;
      if (i + 2 < png.size()) v |= static_cast<uint8_t>(png[i + 2]);
      uri += k[(v >> 18) & 63];
      uri += k[(v >> 12) & 63];
      // When the last group has one byte it ends in "==", and with two bytes in "=". The absent
      // bytes count as zero bits in v.
      uri += i + 1 < png.size() ? k[(v >> 6) & 63] : '=';
      uri += i + 2 < png.size() ? k[v & 63] : '=';
    }
  }
  test::WriteTempFile(
      dir, "data/r.ndjson",
      "{\"n\":1,\"logo\":\"logo.png\"}\n{\"n\":2,\"logo\":\"../elsewhere/other.png\"}\n"
      "{\"n\":3,\"logo\":\"" +
          uri + "\"}\n{\"n\":4,\"logo\":\"/etc/passwd\"}\n");
  std::string console;
  // A refused picture is reported but does not fail the letter, so the status is 0 although two of
  // the four records name a file outside the data's directory.
  EXPECT_EQ(Quillet(dir, "pic.odt --data data/r.ndjson -o 'p{n}.pdf' -j 1", &console), "0");
  EXPECT_EQ(console.find("p1.pdf"), std::string::npos) << console;
  EXPECT_EQ(console.find("p3.pdf"), std::string::npos) << console;
  EXPECT_NE(console.find("p2.pdf (record 2, line 2):\nThe following pictures could not be drawn:\n"
                         "   %%logo%% (the path ../elsewhere/other.png leaves the "
                         "data file's directory; --allow-pictures-from names a directory pictures "
                         "may come from)"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("p4.pdf (record 4, line 4):"), std::string::npos) << console;
  for (const char* pdf : {"p1.pdf", "p2.pdf", "p3.pdf"})
    EXPECT_TRUE(test::QpdfCheck(dir.File(pdf)));
  // The status of the pipeline is that of grep, which is 0 only if at least one listed line says
  // image.
  EXPECT_EQ(test::RunCommand("pdfimages -list " + dir.File("p1.pdf") + " | grep -c image"), 0);
  // The allowed directory is given relative to the working directory. It admits the picture of
  // record 2 only; /etc/passwd lies outside it too and is still reported.
  EXPECT_EQ(
      Quillet(dir,
              "pic.odt --data data/r.ndjson -o 'p{n}.pdf' -j 1 --allow-pictures-from elsewhere",
              &console),
      "0");
  EXPECT_EQ(console.find("p2.pdf"), std::string::npos) << console;
  EXPECT_NE(console.find("p4.pdf"), std::string::npos) << console;
}

#endif

// A letter without formats never loads ICU; the first format of a locale does.
TEST(DataMerge, IcuIsLoadedOnlyForALocaleFormat) {
  // Whether the library is loaded is state of the whole process and is not undone, so the test
  // means something only before any other has loaded it. The runs of the executable do not count,
  // being processes of their own.
  if (LocaleLibraryLoaded()) GTEST_SKIP() << "loaded by an earlier test of this process";
  TKXTreePtr tree =
      ParseXMLText(test::Content("", "<text:p>%%a.b|number:2%% %%c|upper%%</text:p>"));
  TDataTemplate data(tree.get());
  const TDataValue record =
      RecordTree(ReadJsonRecords(R"({"a":{"b":"3"},"c":"x"})", "r.json").Record(0));
  TDataSettings settings;
  EXPECT_EQ(data.Expand(record, settings).Values.size(), 2u);
  EXPECT_FALSE(LocaleLibraryLoaded());
  settings.Locale = "de-CH";
  // The text would be 3.00 without a locale as well, so it is the check of the loaded flag below
  // that tells the two cases apart.
  EXPECT_EQ(data.Expand(record, settings).Values[0].second, "3.00");
  EXPECT_TRUE(LocaleLibraryLoaded());
}

}  // namespace
}  // namespace quillet
