/*
 * Builds documents in memory, saves them and checks the result twice over: byte for byte against
 * expected object bodies, and by handing the file to outside readers such as qpdf, pdfinfo and
 * pdftotext. Many expectations rest on numbering: without outlines a new graph holds catalog 1,
 * info 2 and pages root 3, and then a page takes two numbers, its own and that of its contents.
 * Saving is a sequence of begin, page flushes and end, which SaveToStream runs in one call. A
 * graph can be saved once, and NewDoc starts a fresh one, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "doctestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/navigation/pdfdestination.h"
#include "platform/base/exceptions.h"
#include "tests/support/pdfcanvastestaccess.h"
#include "tests/support/pdfdocumenttestaccess.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

TEST(Document, FreshDocumentObjects) {
  TPdfDocument doc;
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.3\n");
  // Index 9 is the first byte after the header line: a 1.3 file goes straight on to its objects,
  // without the comment line of high bytes that later formats carry.
  EXPECT_NE(file[9], '%');
  EXPECT_EQ(ObjectBody(file, 1), "<</Type/Catalog/PageLayout/SinglePage/Pages 3 0 R>>");
  // The creation date comes from the clock, so just its shape of 14 digits is matched. The
  // modification date is compared in full and must therefore come from the save's own date
  // argument.
  const std::string info = ObjectBody(file, 2);
  EXPECT_TRUE(std::regex_match(
      info, std::regex("<</Producer\\(Brindle PDF engine 1\\.18\\.5511\\)/CreationDate\\(D:"
                       "\\d{14}Z\\)/ModDate\\(D:20200128093005Z\\)>>")))
      << info;
  EXPECT_EQ(ObjectBody(file, 3), "<</Type/Pages/Kids[4 0 R]/Count 1>>");
  EXPECT_EQ(ObjectBody(file, 4),
            "<</MediaBox[0 0 595 842]/Type/Page/Parent 3 0 R/Resources<</Font<<>>/XObject<<>>"
            "/ProcSet[/PDF/Text/ImageC]>>/Contents 5 0 R>>");
  // The line break before endstream is not part of the data, so an empty stream has Length 0 and
  // still shows a blank line.
  EXPECT_EQ(ObjectBody(file, 5), "<</Length 0>>\nstream\n\nendstream");
  // Size is the highest object number plus one, as entry 0 of the table is the free head: five
  // objects give 6.
  EXPECT_NE(file.find("trailer\n<</Size 6/Root 1 0 R/Info 2 0 R>>\nstartxref\n"),
            std::string::npos);
  EXPECT_EQ(file.find("/ID"), std::string::npos);  // only encrypted or PDF/A-1 files get one
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(Document, FileIdentifierFromASeedOrFromItsDigest) {
  // A seed too large to hold is given as its MD5: the file is the same.
  const std::string seed("template\0record 1\0record 2", 26);
  std::array<uint8_t, 16> digest{};
  md5_ctx md5;
  md5_init(&md5);
  // The seed contains two zero bytes, so the hash must run over its full length of 8+1+8+1+8 = 26
  // bytes. Stopping at the first zero would cover just the 8 bytes of "template".
  md5_update(&md5, seed.size(), reinterpret_cast<const uint8_t*>(seed.data()));
  md5_digest(&md5, MD5_DIGEST_SIZE, digest.data());
  std::string files[2];
  for (int byDigest = 0; byDigest < 2; ++byDigest) {
    TPdfDocument doc(false, 0, true);  // PDF/A-1 files carry an identifier
    if (byDigest)
      doc.SetFileIDSeedDigest(digest);
    else
      doc.SetFileIDSeed(seed);
    // The identifier is set before this call and compared after it, so it has to survive the
    // change to a new graph.
    doc.NewDoc();
    EXPECT_EQ(doc.FileID(), digest);
    doc.AddPage();
    // Both dates are pinned, here and in the save. Otherwise two files written a second apart
    // would differ for a reason unrelated to the identifier.
    doc.Info()->SetCreationDate(44075.375);
    TMemoryStream out;
    doc.SaveToStream(&out, 44075.375);
    files[byDigest] = out.DataString();
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_NE(files[0].find("/ID["), std::string::npos);
  EXPECT_TRUE(QpdfCheckBytes(files[1]));
}

TEST(Document, FileFormatsAndHeaders) {
  struct Case {
    TPdfFileFormat format;
    std::string header;
  };
  // From 1.4 on a second line follows, a comment of four bytes above 0x7F, which marks the file as
  // binary for transfer tools. Each of these formats has its own four bytes.
  const std::vector<Case> cases = {
      {pdf13, "%PDF-1.3\n"},
      {pdf14, "%PDF-1.4\n%\xE4\xE5\xE6\xF0\n"},
      {pdf15, "%PDF-1.5\n%\xF1\xF2\xF3\xF4\n"},
      {pdf16, "%PDF-1.6\n%\xF5\xF6\xF7\xF8\n"},
  };
  for (const auto& c : cases) {
    TPdfDocument doc;
    doc.SetFileFormat(c.format);
    doc.AddPage();
    doc.Canvas()->Contents()->Writer().Add("0 0 m 100 100 l S\n");
    const std::string file = SaveToBytes(doc);
    EXPECT_EQ(file.substr(0, c.header.size()), c.header) << c.format;
    EXPECT_TRUE(QpdfCheckBytes(file)) << c.format;
    // From 1.5 on, object streams and a cross-reference stream replace the plain table, so the
    // three searches below must flip together. The leading line break in the last one keeps
    // "startxref" from matching.
    const bool compressed = c.format >= pdf15;
    EXPECT_EQ(file.find("/Type/ObjStm") != std::string::npos, compressed) << c.format;
    EXPECT_EQ(file.find("/Type/XRef") != std::string::npos, compressed) << c.format;
    EXPECT_EQ(file.find("\nxref\n0 ") != std::string::npos, !compressed) << c.format;
  }
}

TEST(Document, Pdf15PacksTheDictionaries) {
  TPdfDocument doc;
  doc.SetGeneratePDF15File(true);
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  // Catalog, info, pages and page live in object 7; 5 (contents) stays outside, 6 is the
  // cross-reference stream, written last.
  EXPECT_EQ(ObjectOffset(file, 1), std::string::npos);
  // The object stream has the higher number but comes first in the file, because the
  // cross-reference stream can be written only when the offsets of the others are known.
  EXPECT_NE(ObjectOffset(file, 5), std::string::npos);
  EXPECT_LT(ObjectOffset(file, 7), ObjectOffset(file, 6));
  EXPECT_NE(ObjectBody(file, 7).find("/Type/ObjStm/N 4/First "), std::string::npos)
      << ObjectBody(file, 7);
  // Size 8 covers the numbers 0 to 7. The middle width of 2 bytes holds offsets up to 65535, which
  // is enough for a file this small.
  EXPECT_NE(ObjectBody(file, 6).find("/Size 8/Root 1 0 R/Info 2 0 R/Type/XRef/W[1 2 1]>>"),
            std::string::npos);
}

TEST(Document, GeneratePdf15FileSwitch) {
  TPdfDocument doc;
  EXPECT_FALSE(doc.GeneratePDF15File());
  // The switch is more than a flag: turning it off on a fresh document, which would be written as
  // 1.3, moves the format up to 1.4.
  doc.SetGeneratePDF15File(false);
  EXPECT_EQ(doc.FileFormat(), pdf14);
  doc.SetGeneratePDF15File(true);
  EXPECT_EQ(doc.FileFormat(), pdf15);
  EXPECT_TRUE(doc.GeneratePDF15File());
  // A format above 1.5 is left alone by the switch in both directions, so turning it off here does
  // not bring back the plain table.
  doc.SetFileFormat(pdf16);
  doc.SetGeneratePDF15File(false);
  EXPECT_EQ(doc.FileFormat(), pdf16);
  doc.SetGeneratePDF15File(true);
  EXPECT_EQ(doc.FileFormat(), pdf16);
}

TEST(Document, DirectSaveWithPageFlushes) {
  TPdfDocument doc;
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out, FixedDate());
  doc.AddPage();  // page 4, contents 5
  doc.Canvas()->Contents()->Writer().Add("1 0 0 RG\n");
  // With false the flush writes contents 5 and holds the page dictionary 4 back, so the page can
  // still be changed until the end.
  doc.SaveToStreamDirectPageFlush(false);
  doc.AddPage();                          // page 6, contents 7
  doc.SaveToStreamDirectPageFlush(true);  // the page itself goes too
  doc.AddPage();                          // page 8, contents 9
  // The end writes what no flush has written: the shared objects 1 to 3, page 4 held back by the
  // first flush, and page 8 with contents 9, which were added after the last flush.
  doc.SaveToStreamDirectEnd();
  const std::string file = out.DataString();
  EXPECT_TRUE(QpdfCheckBytes(file));
  // Flushed objects first, in flush order; then the held-back ones by number.
  std::vector<int> order;
  const std::regex obj("\n(\\d+) 0 obj\n");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), obj); it != std::sregex_iterator();
       ++it)
    order.push_back(std::stoi((*it)[1]));
  EXPECT_EQ(order, (std::vector<int>{5, 6, 7, 1, 2, 3, 4, 8, 9}));
  // The 9 bytes are the operator line with its own line break; the second break before endstream
  // is not counted.
  EXPECT_EQ(ObjectBody(file, 5), "<</Length 9>>\nstream\n1 0 0 RG\n\nendstream");
  // Offsets in the table point at the objects.
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(static_cast<size_t>(doc.Xref()->Items(n)->ByteOffset()), ObjectOffset(file, n)) << n;
}

TEST(Document, SaveStateErrors) {
  TPdfDocument doc;
  // A save needs a page. Without one it fails when the canvas is asked for its current page, hence
  // the method name in the error.
  ExpectRaise<EPdfInvalidOperation>([&] { SaveToBytes(doc); }, "GetPage");
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectEnd(); }, "SaveToStreamDirectEnd");
  TMemoryStream out;
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectPageFlush(); },
                                    "SaveToStreamDirectPageFlush");
  // Begin is accepted although the SaveToBytes call above failed, so that attempt neither stayed
  // open nor used up the one save this graph has.
  doc.SaveToStreamDirectBegin(&out);
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectPageFlush(); },
                                    "SaveToStreamDirectPageFlush");  // no page yet
  // The refused second begin must leave the running save untouched: the page added next and the
  // end still produce a valid file in the same stream.
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectBegin(&out); },
                                    "SaveToStreamDirectBegin called twice");
  doc.AddPage();
  doc.SaveToStreamDirectEnd();
  EXPECT_TRUE(QpdfCheckBytes(out.DataString()));
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectEnd(); }, "SaveToStreamDirectEnd");
}

// A new document in the middle of a save ends that save unfinished: the objects it wrote
// belong to the graph that went, and the new graph numbers from 1 again.
TEST(Document, NewDocEndsTheSaveInProgress) {
  TPdfDocument doc;
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out);
  doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 9);
  doc.Canvas()->TextOut(72, 700, "first graph");
  doc.SaveToStreamDirectPageFlush();
  doc.NewDoc();
  // The new graph gets a page so that the flush below fails for want of a running save and not for
  // want of a page, which raises the same error.
  doc.AddPage();
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectPageFlush(); },
                                    "SaveToStreamDirectPageFlush");
  ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectEnd(); }, "SaveToStreamDirectEnd");
  // The new graph saves on its own.
  TMemoryStream again;
  doc.SaveToStream(&again);
  EXPECT_TRUE(QpdfCheckBytes(again.DataString()));
}

// SaveToFile reports failure through its result where the stream methods raise. The order of
// attempts matters: both failures come before the good save, which shows that they did not count
// as the save of this graph.
TEST(Document, SaveToFile) {
  TempDir dir;
  TPdfDocument doc;
  EXPECT_FALSE(doc.SaveToFile(dir.File("missing/sub/out.pdf")));  // no page: swallowed too
  doc.AddPage();
  EXPECT_FALSE(doc.SaveToFile(dir.File("missing/sub/out.pdf")));
  EXPECT_FALSE(FileExists(dir.File("missing/sub/out.pdf")));
  // The failed attempts left no save in progress.
  EXPECT_TRUE(doc.SaveToFile(dir.File("out.pdf")));
  EXPECT_TRUE(QpdfCheck(dir.File("out.pdf")));
}

TEST(Document, SaveToFileOrRaiseNamesTheFile) {
  TempDir dir;
  TPdfDocument doc;
  doc.AddPage();
  const std::string missing = dir.File("missing/out.pdf");
  try {
    doc.SaveToFileOrRaise(missing);
    ADD_FAILURE() << "saved into a missing directory";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Context().File, missing);
    // The comparison makes a second failing attempt: SaveToFile returns false and leaves its text
    // in SaveToFileError, which must equal the text that was raised. An unexpected success would
    // give an empty string and so a mismatch.
    EXPECT_EQ(std::string(e.what()), doc.SaveToFile(missing) ? "" : doc.SaveToFileError());
  }
  // Two attempts on this graph have failed by now, and it can still be saved.
  doc.SaveToFileOrRaise(dir.File("out.pdf"));
  EXPECT_TRUE(QpdfCheck(dir.File("out.pdf")));
}

// A save gives the content of what it writes away: a second save of the same graph would
// write empty streams and offsets of the first file, so it is refused, whichever way the
// first save went and the second is asked for; the first file stays as it was.
TEST(Document, ASecondSaveIsRefused) {
  const std::string kAlready = "SaveToStreamDirectBegin: the document was saved already";
  enum TFirst { fStream, fPageByPage, fFile };
  for (const TFirst first : {fStream, fPageByPage, fFile}) {
    SCOPED_TRACE(first);
    TempDir dir;
    TPdfDocument doc;
    // Used before the first save and again after NewDoc, so the font is selected anew for each
    // graph.
    auto draw = [&] {
      doc.AddPage();
      doc.Canvas()->SetFont("Helvetica", 12);
      doc.Canvas()->TextOut(72, 700, "Written once");
    };
    draw();
    const std::string path = dir.File("first.pdf");
    TMemoryStream out;
    switch (first) {
      case fStream: doc.SaveToStream(&out, FixedDate()); break;
      case fPageByPage:
        doc.SaveToStreamDirectBegin(&out, FixedDate());
        doc.SaveToStreamDirectPageFlush();
        doc.SaveToStreamDirectEnd();
        break;
      case fFile: ASSERT_TRUE(doc.SaveToFile(path)); break;
    }
    // This puts the first file on disk in all three cases, so the checks below need no branches.
    // In the file case the stream is empty, and writing it would wipe out the saved file.
    if (first != fFile) WriteFileSafely(path, out.DataString());
    const std::string written = ReadFileBytes(path);
    EXPECT_TRUE(QpdfCheck(path));
    EXPECT_NE(PdfToText(path).find("Written once"), std::string::npos);

    TMemoryStream again;
    ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStream(&again, FixedDate()); }, kAlready);
    // The refusal has to come before the header goes out, so the target stream stays empty.
    EXPECT_EQ(again.Size(), 0);
    ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStreamDirectBegin(&again); }, kAlready);
    // The path is that of the first file on purpose. A refusal that came after opening the file
    // for writing would already have emptied it, which the byte comparison below would show.
    EXPECT_FALSE(doc.SaveToFile(path));
    EXPECT_EQ(doc.SaveToFileError(), kAlready);
    EXPECT_EQ(ReadFileBytes(path), written);
    // A new graph saves again.
    doc.NewDoc();
    draw();
    EXPECT_TRUE(doc.SaveToFile(dir.File("second.pdf")));
    EXPECT_TRUE(QpdfCheck(dir.File("second.pdf")));
    EXPECT_NE(PdfToText(dir.File("second.pdf")).find("Written once"), std::string::npos);
  }
}

TEST(Document, ReadersDecodeNamesAndTextStrings) {
  TempDir dir;
  TPdfDocument doc;
  doc.AddPage();
  // The title is given as UTF-16, the subject as single bytes in the document's code page; the
  // reader must return proper Unicode for both.
  doc.Info()->SetTitle(u"a\u00A0z 5\u20AC");
  doc.Info()->Data()->AddItemText("Subject", "5\x80 \x93q\x94 caf\xE9");  // Windows-1252 bytes
  doc.Root()->Data()->AddItem("QuilletFace", "Sans Serif");
  const std::string path = WriteTempFile(dir, "strings.pdf", SaveToBytes(doc));
  EXPECT_TRUE(QpdfCheck(path));
  std::string catalog;
  EXPECT_EQ(RunCommand("qpdf --show-object=1 " + ShellQuote(path), &catalog), 0);
  // A space would end a name after "Sans", so it has to be written as the escape #20.
  EXPECT_NE(catalog.find("/QuilletFace /Sans#20Serif"), std::string::npos) << catalog;
  std::string info;
  EXPECT_EQ(RunCommand("pdfinfo -enc UTF-8 " + ShellQuote(path), &info), 0);
  // The text is anchored on both sides, by the space after the label and by the next label, so
  // stray characters before or after it would fail the match.
  EXPECT_NE(info.find(" a\u00A0z 5\u20AC\nSubject: "), std::string::npos) << info;
  EXPECT_NE(info.find(" 5\u20AC \u201Cq\u201D caf\u00E9\nProducer:"), std::string::npos) << info;
}

TEST(Document, ThreeLetterPagesReadByEveryReader) {
  TempDir dir;
  const std::string path = dir.File("letter.pdf");
  {
    // The document is closed with this block, before the outside readers open its file.
    TPdfDocument doc;
    doc.SetDefaultPaperSize(psLetter);
    for (int i = 0; i < 3; ++i) doc.AddPage();
    ASSERT_TRUE(doc.SaveToFile(path));
  }
  const std::string file = ReadFile(path);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.3\n");
  EXPECT_TRUE(QpdfCheck(path));
  std::string info;
  ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(path), &info), 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+3\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+612 x 792 pts \\(letter\\)")))
      << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("PDF version:\\s+1\\.3"))) << info;
  std::string out;
  ASSERT_EQ(
      RunCommand("pdftoppm -r 10 -png " + ShellQuote(path) + " " + ShellQuote(dir.File("p")), &out),
      0)
      << out;
  // pdftoppm pads page numbers to the width of the page count. With three pages that is one digit,
  // so the names run from p-1.png to p-3.png.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(FileExists(dir.File("p-" + std::to_string(i) + ".png")));
}

TEST(Document, CodePagesAndCharacterSets) {
  struct Case {
    int32_t codePage;
    uint32_t expectedCodePage;
    int32_t charSet;
  };
  // Code page 0 asks for a default, which resolves to 1252; the other values are kept as given.
  for (const auto& c :
       std::vector<Case>{{0, 1252, 0}, {1251, 1251, 204}, {950, 950, 0}, {1253, 1253, 161}}) {
    TPdfDocument doc(false, c.codePage);
    EXPECT_EQ(doc.CodePage(), c.expectedCodePage);
    EXPECT_EQ(doc.CharSet(), c.charSet);
  }
}

TEST(Document, InitialState) {
  TPdfDocument doc;
  EXPECT_EQ(doc.DefaultPaperSize(), psA4);
  EXPECT_EQ(doc.DefaultPageWidth(), 595u);
  EXPECT_EQ(doc.DefaultPageHeight(), 842u);
  EXPECT_EQ(doc.CompressionMethod(), cmFlateDecode);
  EXPECT_EQ(doc.ScreenLogPixels(), 96);
  EXPECT_TRUE(doc.UseFontFallBack());
  // Without a page the two accessors behave differently: Contents returns null, while Page raises.
  EXPECT_EQ(doc.Canvas()->Contents(), nullptr);
  ExpectRaise<EPdfInvalidOperation>([&] { doc.Canvas()->Page(); }, "GetPage");
  EXPECT_EQ(doc.Canvas()->Doc(), &doc);
  // The factor matches 72 points per inch over the 96 pixels per inch checked above: 72 / 96 =
  // 0.75.
  EXPECT_FLOAT_EQ(TPdfCanvasTestAccess::FFactor(*doc.Canvas()), 0.75f);
  EXPECT_EQ(doc.QueryPrinterResolution().x, 300);
  EXPECT_EQ(doc.QueryPrinterResolution().y, 300);
  // Outlines are off by default, and then asking for their root raises instead of returning null.
  ExpectRaise<EPdfInvalidOperation>([&] { doc.OutlineRoot(); }, "TPdfDocument.Document is null");
  EXPECT_EQ(doc.Xref()->ItemCount(), 4);  // free head, catalog, info, pages root
}

TEST(Document, InstalledFaceList) {
  TPdfDocument doc;
  const auto& faces = doc.Fonts().Faces();
  ASSERT_FALSE(faces.empty());
  for (size_t i = 1; i < faces.size(); ++i) {
    // Strictly less means both sorted and free of duplicates, since two equal neighbours would
    // compare as 0.
    EXPECT_LT(CompareTextAscii(faces[i - 1], faces[i]), 0) << faces[i - 1] << " / " << faces[i];
    EXPECT_NE(faces[i][0], '@');
  }
  const int32_t arial = doc.TrueTypeFontIndexOf("arial");
  // This stops the test before the index is used: -1 cast to size_t would read far outside the
  // list. The test needs an installed Arial.
  ASSERT_GE(arial, 0);
  EXPECT_EQ(faces[static_cast<size_t>(arial)], "Arial");
  EXPECT_EQ(doc.TrueTypeFontIndexOf("ARIAL"), arial);  // from the one-entry cache
  EXPECT_EQ(doc.TrueTypeFontIndexOf("No Such Face"), -1);
  EXPECT_EQ(doc.TrueTypeFontIndexOf(""), -1);
  // The fall-back face follows the list: "Arial Unicode MS", else the first "Unicode" face.
  int32_t expected = doc.TrueTypeFontIndexOf("Arial Unicode MS");
  // Repeats the rule by hand. If no face name contains "Unicode" the value stays -1, which is also
  // what FallBackIndex then has to report.
  if (expected < 0)
    for (size_t i = 0; i < faces.size() && expected < 0; ++i)
      if (faces[i].find("Unicode") != std::string::npos) expected = static_cast<int32_t>(i);
  EXPECT_EQ(doc.Fonts().FallBackIndex(), expected);
  doc.SetFontFallBackName(u"Arial");
  EXPECT_EQ(doc.FontFallBackName(), u"Arial");
  // An unknown name does not keep the previous choice: Arial is dropped, the index becomes -1 and
  // the name reads back empty.
  doc.SetFontFallBackName(u"Not Installed");
  EXPECT_EQ(doc.Fonts().FallBackIndex(), -1);
  EXPECT_EQ(doc.FontFallBackName(), u"");
}

TEST(Document, NewDocDiscardsPages) {
  TPdfDocument doc;
  doc.AddPage();
  doc.AddPage();
  doc.NewDoc();
  EXPECT_TRUE(doc.RawPages().empty());
  EXPECT_EQ(doc.Canvas()->Contents(), nullptr);
  EXPECT_THROW(doc.Canvas()->Page(), EPdfInvalidOperation);
  EXPECT_EQ(doc.Xref()->ItemCount(), 4);
  doc.AddPage();
  // The two discarded pages had used the numbers 4 to 7. The new page gets 4 again and not 8, so
  // the numbering restarted with the graph.
  EXPECT_EQ(doc.RawPages()[0]->ObjectNumber(), 4);
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));
}

TEST(Document, CanvasFollowsTheNewestPage) {
  TPdfDocument doc;
  TPdfPage* p1 = doc.AddPage();
  TPdfPage* p2 = doc.AddPage();
  EXPECT_EQ(doc.Canvas()->Page(), p2);
  // The canvas draws into the very stream object that the page refers to, not into a copy, so what
  // is drawn reaches the file through the page.
  EXPECT_EQ(doc.Canvas()->Contents(), p2->ValueByName("Contents"));
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(*doc.Canvas()), p2->GetResources("Font"));
  EXPECT_EQ(doc.RawPages(), (std::vector<TPdfPage*>{p1, p2}));
  EXPECT_EQ(doc.CurrentPages()->PdfNumberByName("Count")->Value(), 2);
}

// A minimal image-like XObject.
std::unique_ptr<TPdfXObject> MakeImage(TPdfDocument& doc) {
  // The object is returned without an object number: AddXObject gives it one, and a caller that
  // wants a numbered object registers it first.
  auto x = std::make_unique<TPdfXObject>(&doc, false);
  x->Attributes()->AddItem("Type", "XObject");
  x->Attributes()->AddItem("Subtype", "Image");
  return x;
}

TEST(Document, XObjects) {
  TPdfDocument doc;
  EXPECT_EQ(doc.AddXObject("Im0", MakeImage(doc)), 0);
  TPdfXObject* first = doc.GetXObject("Im0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ObjectType(), otIndirectObject);
  // Registering the same object twice is not an error but returns -1, and the second name is not
  // recorded, as the lookup of "Other" shows.
  EXPECT_EQ(doc.RegisterXObject(first, "Other"), -1);  // already registered
  EXPECT_EQ(doc.GetXObjectIndex("Im0"), 0);
  EXPECT_EQ(doc.GetXObjectIndex("Other"), -1);
  // Names are matched with case.
  EXPECT_EQ(doc.GetXObject("im0"), nullptr);

  // RegisterXObject takes an object that already has its number, the reverse of AddXObject, and
  // gives it the next index, here 1, once the name is free.
  TPdfXObject* second = doc.Xref()->Register(MakeImage(doc));
  ExpectRaise<EPdfInvalidValue>([&] { doc.RegisterXObject(second, "Im0"); },
                                "RegisterXObject: dup name Im0");
  EXPECT_EQ(doc.RegisterXObject(second, "Im1"), 1);
  EXPECT_EQ(doc.GetXObject("Im1"), second);
  ExpectRaise<EPdfInvalidValue>([&] { doc.RegisterXObject(nullptr, "X"); },
                                "RegisterXObject: no AObject");
  TPdfStream* plain = TPdfXObject::Create(&doc);
  ExpectRaise<EPdfInvalidValue>([&] { doc.RegisterXObject(static_cast<TPdfXObject*>(plain), "X"); },
                                "RegisterXObject: no XObject");

  ExpectRaise<EPdfInvalidValue>([&] { doc.AddXObject("Im1", MakeImage(doc)); },
                                "AddXObject: dup name Im1");
  // A Type entry alone is not enough: without Subtype the object is refused.
  auto noSubtype = std::make_unique<TPdfXObject>(&doc, false);
  noSubtype->Attributes()->AddItem("Type", "XObject");
  ExpectRaise<EPdfInvalidValue>([&] { doc.AddXObject("Im2", std::move(noSubtype)); },
                                "AddXObject: invalid TPdfImage Im2");
  // AddXObject numbers the object itself, so one that is already in the table is refused.
  TPdfXObject* numbered = doc.Xref()->Register(MakeImage(doc));
  ExpectRaise<EPdfInvalidOperation>([&] { doc.AddXObject("Im3", numbered); }, "AddObject");

  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  // MakeImage sets Type and Subtype; the Name entry was added by AddXObject from the name it was
  // given.
  EXPECT_NE(file.find("/Type/XObject/Subtype/Image/Name/Im0"), std::string::npos);
}

TEST(Document, AddPageWithoutPagesNode) {
  TPdfDocument doc;
  // AddPage hangs the page under the current node and does not fall back to the root when there is
  // none.
  doc.SetCurrentPages(nullptr);
  ExpectRaise<EPdfInvalidOperation>([&] { doc.AddPage(); }, "AddPage");
}

TEST(Document, PagesJoinTheCurrentPagesNode) {
  TPdfDocument doc;
  TPdfDictionary* root = doc.CurrentPages();
  doc.AddPage();
  TPdfDictionary* sub = doc.CreatePages(root);
  // From here on new pages go into the lower node. The root keeps its first page directly and has
  // the node as its second child.
  doc.SetCurrentPages(sub);
  TPdfPage* second = doc.AddPage();
  doc.AddPage();
  EXPECT_EQ(second->ValueByName("Parent"), sub);
  EXPECT_EQ(sub->PdfArrayByName("Kids")->ItemCount(), 2);
  // The node below names the node above, which counts the pages below it too.
  EXPECT_EQ(sub->ValueByName("Parent"), root);
  EXPECT_EQ(sub->PdfNumberByName("Count")->Value(), 2);
  // One page directly below plus two in the lower node make 3, and the count is right as soon as
  // the pages are added, before the save.
  EXPECT_EQ(root->PdfNumberByName("Count")->Value(), 3);
  TempDir dir;
  const std::string path = SaveToFile(doc, dir, "nested.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  std::string pages;
  EXPECT_EQ(RunCommand("qpdf --show-npages " + ShellQuote(path), &pages), 0);
  EXPECT_EQ(pages, "3\n");
}

TEST(Document, FontsGetShortcuts) {
  TPdfDocument doc;
  TPdfFont* f0 = doc.AddFont(std::make_unique<TPdfFont>(doc.Xref(), "Helvetica"));
  TPdfFont* f1 = doc.AddFont(std::make_unique<TPdfFont>(doc.Xref(), "Times-Roman"));
  EXPECT_EQ(f0->ShortCut(), "F0");
  EXPECT_EQ(f1->ShortCut(), "F1");
  EXPECT_EQ(f1->Data()->PdfNameByName("Name")->Value(), "F1");
  // The dictionary waits for the end of the save, so page flushes leave it out and later pages can
  // go on using the font.
  EXPECT_TRUE(f0->Data()->SaveAtTheEnd());
  EXPECT_FALSE(f0->IsTrueType());
}

// A font whose dictionary is finished by the save, as TrueType fonts are.
class TCountingTrueType : public TPdfFont {
 public:
  TCountingTrueType(TPdfXref* xref, int* calls) : TPdfFont(xref, "Face"), calls_(calls) {
    // This index is what makes the document treat the font as a TrueType one; the base constructor
    // call is the same as for a standard font.
    fTrueTypeFontsIndex = 1;
  }
  void CompleteForSaving() override {
    ++*calls_;
    Data()->AddItem("Type", "Font");
  }

 private:
  // Points to a counter in the test, because the document takes ownership of the font itself.
  int* calls_;
};

TEST(Document, SaveCompletesTrueTypeFonts) {
  TPdfDocument doc;
  int calls = 0;
  doc.AddFont(std::make_unique<TPdfFont>(doc.Xref(), "Helvetica"));
  TPdfFont* tt = doc.AddFont(std::make_unique<TCountingTrueType>(doc.Xref(), &calls));
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(calls, 1);
  // The order of the entries shows the sequence: Name was set when the font was added, Type by
  // CompleteForSaving, and both were there before the dictionary was written.
  EXPECT_EQ(ObjectBody(file, tt->Data()->ObjectNumber()), "<</Name/F1/Type/Font>>");
}

TEST(Document, OutlinesHook) {
  TPdfDocument doc(/*AUseOutlines=*/true);
  ASSERT_NE(doc.OutlineRoot(), nullptr);
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  // The outline root takes number 2, which moves the info dictionary to 3, the pages root to 4 and
  // the first page to 5.
  EXPECT_EQ(ObjectBody(file, 1),
            "<</Type/Catalog/PageLayout/SinglePage/Outlines 2 0 R/Pages 4 0 R>>");
  EXPECT_EQ(ObjectBody(file, 2), "<</Count 0>>");
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(Document, OutlineTreeIsWrittenFromTheRoot) {
  TPdfDocument doc(true);
  doc.AddPage();
  // Two entries below the root, the first with a destination at 700 (zoom 0).
  TPdfOutlineRoot* root = doc.OutlineRoot();
  // The argument is the height of the destination on the current page. A negative value gives an
  // entry without a destination, so the second entry below has no Dest.
  TPdfOutlineEntry* a = root->AddChild(700);
  TPdfOutlineEntry* b = root->AddChild(-1);
  a->SetTitle(u"First");
  b->SetTitle(u"\u0391");
  const int na = a->Data()->ObjectNumber(), nb = b->Data()->ObjectNumber();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(ObjectBody(file, 2), "<</Count 2/First " + std::to_string(na) + " 0 R/Last " +
                                     std::to_string(nb) + " 0 R>>");
  // The first entry has just a Next link and the last just a Prev. The title fits a plain literal
  // string, while the Greek letter below is written as UTF-16 in hex, led by the byte order mark
  // FEFF.
  EXPECT_EQ(ObjectBody(file, na),
            "<</Parent 2 0 R/Count 0/Title(First)/Dest[5 0 R/XYZ 0 700 0]"
            "/Next " +
                std::to_string(nb) + " 0 R>>");
  EXPECT_EQ(ObjectBody(file, nb),
            "<</Parent 2 0 R/Count 0/Title<FEFF0391>/Prev " + std::to_string(na) + " 0 R>>");
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(Document, OptionalContentProperties) {
  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  EXPECT_EQ(doc.FileFormat(), pdf15);
  doc.AddPage();
  // This takes the format from 1.5, set by the optional content switch, down to 1.4, so the
  // catalog is not packed into an object stream. The optional content entry is still written.
  doc.SetGeneratePDF15File(false);  // to read the catalog in the clear
  const std::string file = SaveToBytes(doc);
  EXPECT_NE(ObjectBody(file, 1).find("/OCProperties<</D<</BaseState/ON/OFF[]/Order[]/ListMode/"
                                     "AllPages/RBGroups[]>>/OCGs[]>>"),
            std::string::npos)
      << ObjectBody(file, 1);
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(Document, GdiDocumentUsesItsPageClass) {
  TPdfDocumentGDI doc;
  EXPECT_EQ(doc.UseMetaFileTextPositioning(), tpSetTextJustification);
  EXPECT_EQ(doc.UseMetaFileTextClipping(), tcClipReference);
  EXPECT_FLOAT_EQ(doc.KerningHScaleTop(), 101.0f);
  EXPECT_FLOAT_EQ(doc.KerningHScaleBottom(), 99.0f);
  TPdfPage* page = doc.AddPage();
  // AddPage returns the base type, so the cast is needed to see that the document created a page
  // of its own class.
  EXPECT_NE(dynamic_cast<TPdfPageGDI*>(page), nullptr);
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));
}

TEST(Document, EncryptionIsAttachedByEveryNewDoc) {
  auto enc = std::make_unique<TNullEncryption>();
  // Ownership moves into the document below; this pointer is good for as long as that document
  // lives.
  TNullEncryption* e = enc.get();
  TPdfDocument doc(false, 0, false, std::move(enc));
  // The constructor already builds a graph and attaches the encryption to it once, so the explicit
  // NewDoc makes 2.
  EXPECT_EQ(e->attached, 1);
  EXPECT_EQ(doc.Encryption(), e);
  doc.NewDoc();
  EXPECT_EQ(e->attached, 2);
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  // Encryption alone brings the identifier into the file, here without PDF/A: two strings of 32
  // hex digits, 16 bytes each.
  EXPECT_TRUE(std::regex_search(file, std::regex("/ID\\[<[0-9a-f]{32}> <[0-9a-f]{32}>\\]")));
}

}  // namespace
}  // namespace quillet::test
