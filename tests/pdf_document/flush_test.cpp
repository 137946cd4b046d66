// Page flushes over many pages, and the face list that is made on first use.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "doctestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/navigation/pdfdestination.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

std::vector<int> ObjectOrder(const std::string& file) {
  std::vector<int> order;
  const std::regex obj("\n(\\d+) 0 obj\n");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), obj); it != std::sregex_iterator();
       ++it)
    order.push_back(std::stoi((*it)[1]));
  return order;
}

// An object held back at one flush and released before the next is written by that one,
// in number order among the new objects; what a flush wrote is never written again.
TEST(PageFlush, HeldBackObjectsReleasedLaterGoAtTheNextFlush) {
  TPdfDocument doc;
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out, FixedDate());
  doc.AddPage();  // page 4, contents 5
  doc.SaveToStreamDirectPageFlush();
  doc.AddPage();                      // page 6, contents 7
  doc.RawPages()[0]->ForceSaveNow();  // page 4 no longer waits for the end
  doc.SaveToStreamDirectPageFlush();
  doc.SaveToStreamDirectPageFlush();  // nothing new
  doc.AddPage();                      // page 8, contents 9
  doc.RawPages()[1]->ForceSaveNow();
  doc.SaveToStreamDirectPageFlush(true);  // pages 6 and 8 with contents 9, by number
  doc.SaveToStreamDirectEnd();
  const std::string file = out.DataString();
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_EQ(ObjectOrder(file), (std::vector<int>{5, 4, 7, 6, 8, 9, 1, 2, 3}));
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(static_cast<size_t>(doc.Xref()->Items(n)->ByteOffset()), ObjectOffset(file, n)) << n;
}

TEST(PageFlush, ManyPagesEachWrittenOnce) {
  constexpr int kPages = 300;
  // Compacting the finished pages at each flush changes no byte.
  auto write = [](bool compact) {
    TPdfDocument doc;
    doc.SetCompactFlushedPages(compact);
    doc.Info()->SetCreationDate(FixedDate());  // two runs a second apart stay alike
    TMemoryStream out;
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    for (int p = 0; p < kPages; ++p) {
      doc.AddPage();
      doc.Canvas()->Contents()->Writer().Add("0 0 m " + std::to_string(p) + " 100 l S\n");
      // Some pages larger than what compacted pages share their room with.
      if (p % 100 == 7)
        doc.Canvas()->Page()->AddItem(
            "PieceInfo", std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>(2000, p)));
      doc.SaveToStreamDirectPageFlush(p % 3 == 0);
    }
    doc.SaveToStreamDirectEnd();
    return out.DataString();
  };
  const std::string file = write(false);
  EXPECT_TRUE(QpdfCheckBytes(file));
  std::vector<int> order = ObjectOrder(file);
  EXPECT_EQ(order.size(), static_cast<size_t>(3 + 2 * kPages));
  std::sort(order.begin(), order.end());
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  EXPECT_NE(file.find("/Count 300"), std::string::npos);
  EXPECT_EQ(write(true), file);
}

// A document with outlines, a link to a later bookmark and a landscape page, written page
// by page with or without compaction.
std::string WritePagesWithOutlines(
    bool compact, const std::function<void(TPdfDocument&, TPdfDestination*)>& check) {
  TPdfDocument doc(true);
  doc.SetCompactFlushedPages(compact);
  doc.Info()->SetCreationDate(FixedDate());
  TMemoryStream out;
  doc.SaveToStreamDirectBegin(&out, FixedDate());
  TPdfDestination* first = nullptr;
  for (int p = 0; p < 4; ++p) {
    doc.AddPage();
    if (p == 0) doc.Canvas()->Page()->SetPageLandscape(true);
    if (p == 0) first = doc.CreateDestination();
    doc.Canvas()->SetFont("Helvetica", 12);
    doc.Canvas()->TextOut(72, 500, "Text of page " + std::to_string(p));
    doc.CreateOutline(u"Page " + Utf8ToUtf16(std::to_string(p)), 1, 100);
    if (p == 0) doc.CreateLink(TPdfRect{72, 520, 200, 490}, "last");
    if (p == 3) doc.CreateBookMark(300, "last");
    doc.SaveToStreamDirectPageFlush();
  }
  check(doc, first);
  doc.SaveToStreamDirectEnd();
  return out.DataString();
}

TEST(CompactFlushedPages, SameFileAndFinishedPagesClosed) {
  const std::string kept = WritePagesWithOutlines(false, [](TPdfDocument& doc, TPdfDestination*) {
    EXPECT_FALSE(doc.RawPages()[0]->Compacted());
  });
  const std::string compacted =
      WritePagesWithOutlines(true, [](TPdfDocument& doc, TPdfDestination* destination) {
        TPdfPage* first = doc.RawPages()[0];
        EXPECT_EQ(destination->PageHeight(), 595);  // the size the page had, not the default
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(doc.RawPages()[i]->Compacted()) << i;
        EXPECT_FALSE(doc.RawPages()[3]->Compacted());  // the current page stays as it is
        EXPECT_EQ(first->PageWidth(), 842);            // A4 turned
        EXPECT_EQ(first->PageHeight(), 595);
        EXPECT_EQ(first->ValueByName("Contents"), nullptr);
        // The written content stream of a finished page is freed.
        const int32_t contents = first->ObjectNumber() + 1;
        EXPECT_EQ(dynamic_cast<TPdfStream*>(doc.Xref()->GetObject(contents)), nullptr);
        // Nothing added to a compacted page could reach the file: refused.
        ExpectRaise<EPdfInvalidOperation>([&] { first->AddItem("Rotate", 90); }, "AddItem");
        ExpectRaise<EPdfInvalidOperation>([&] { first->SetPageWidth(100); }, "SetPageWidth");
        ExpectRaise<EPdfInvalidOperation>([&] { first->SetPageLandscape(false); }, "SetPageHeight");
        ExpectRaise<EPdfInvalidOperation>([&] { doc.Canvas()->SetPage(first); }, "SetPage");
        EXPECT_EQ(doc.Canvas()->Page(), doc.RawPages()[3]);
      });
  EXPECT_EQ(compacted, kept);
  TempDir dir;
  const std::string path = WriteTempFile(dir, "compacted.pdf", compacted);
  EXPECT_TRUE(QpdfCheck(path));
  const std::string text = PdfToText(path);
  for (int p = 0; p < 4; ++p)
    EXPECT_NE(text.find("Text of page " + std::to_string(p)), std::string::npos) << p;
  EXPECT_NE(compacted.find("/MediaBox[0 0 842 595]"), std::string::npos);
}

// A page tree that grows in nodes of four: each full node is written at the flush after
// it filled and freed, the tree the catalog names at the end counts every page, and each
// page is where it was added. Up to four pages, the one node of a flat tree.
TEST(PageTree, GrowsInNodesWrittenAsTheyFill) {
  struct Case {
    int pages;
    int nodes;  // /Type/Pages objects in the file
  };
  for (const Case c :
       {Case{3, 1}, Case{4, 1}, Case{5, 3}, Case{16, 5}, Case{17, 8}, Case{70, 26}}) {
    SCOPED_TRACE(c.pages);
    TPdfDocument doc;
    doc.SetCompactFlushedPages(true);
    doc.SetPageTreeNodeSize(4);
    const int32_t firstNode = doc.CurrentPages()->ObjectNumber();
    TMemoryStream out;
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    for (int i = 0; i < c.pages; ++i) {
      doc.AddPage();
      doc.Canvas()->SetFont("Helvetica", 12, {}, -1, -1, false);
      doc.Canvas()->TextOut(72, 700, "Page " + std::to_string(i + 1));
      doc.FinishPages();
      doc.SaveToStreamDirectPageFlush();
    }
    if (c.pages > 8) {
      EXPECT_EQ(doc.Xref()->GetObject(firstNode), nullptr);
    }
    doc.SaveToStreamDirectEnd();
    TempDir dir;
    const std::string path = WriteTempFile(dir, "tree.pdf", out.DataString());
    ASSERT_TRUE(QpdfCheck(path));
    std::string npages;
    EXPECT_EQ(RunCommand("qpdf --show-npages " + ShellQuote(path), &npages), 0);
    EXPECT_EQ(npages, std::to_string(c.pages) + "\n");
    const std::string file = out.DataString();
    size_t nodes = 0;
    for (size_t at = 0; (at = file.find("/Type/Pages", at)) != std::string::npos; ++at) ++nodes;
    EXPECT_EQ(nodes, static_cast<size_t>(c.nodes));
    std::string text;
    EXPECT_EQ(RunCommand("pdftotext -layout " + ShellQuote(path) + " -", &text), 0);
    size_t from = 0;
    for (int i = 1; i <= c.pages; ++i) {
      const std::string page = "Page " + std::to_string(i) + "\n";
      const size_t found = text.find(page, from);
      ASSERT_NE(found, std::string::npos) << i;
      from = found + page.size();
    }
  }
  TPdfDocument late;
  late.AddPage();
  ExpectRaise<EPdfInvalidValue>([&] { late.SetPageTreeNodeSize(4); }, "SetPageTreeNodeSize");
  TPdfDocument one;
  ExpectRaise<EPdfInvalidValue>([&] { one.SetPageTreeNodeSize(1); }, "SetPageTreeNodeSize");
}

TEST(FaceList, MadeOnFirstUse) {
  TPdfDocument doc;
  EXPECT_FALSE(doc.Fonts().Faces().Collected());  // a document alone asks the system nothing
  doc.SetStandardFontsReplace(true);
  doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 9);
  doc.Canvas()->SetFont("Arial", 10, {pfsBold});  // replaced by Helvetica-Bold
  doc.Canvas()->TextOut(72, 700, "Standard fonts only");
  const std::string file = SaveToBytes(doc);
  EXPECT_FALSE(doc.Fonts().Faces().Collected());
  EXPECT_NE(file.find("/BaseFont/Helvetica-Bold"), std::string::npos);
  ASSERT_NE(doc.Canvas()->SetFont("DejaVu Sans", 9), nullptr);  // a TrueType face
  EXPECT_TRUE(doc.Fonts().Faces().Collected());
  EXPECT_GE(doc.TrueTypeFontIndexOf("Arial"), 0);

  TPdfDocument other;  // every way of reading makes the list
  EXPECT_FALSE(other.Fonts().Faces().empty());
  TPdfDocument third;
  EXPECT_EQ(
      third.FontFallBackName(),
      third.Fonts().FallBackIndex() < 0
          ? std::u16string()
          : Utf8ToUtf16(third.Fonts().Faces()[static_cast<size_t>(third.Fonts().FallBackIndex())]));
}

TEST(FaceList, ValuesSetBeforeTheListIsMadeStay) {
  TPdfDocument doc;
  doc.Fonts().SetFallBackIndex(0);  // makes the list first, so that its own value does not win
  EXPECT_TRUE(doc.Fonts().Faces().Collected());
  EXPECT_EQ(doc.Fonts().FallBackIndex(), 0);
  TPdfDocument replaced;
  replaced.Fonts().SetFaces({"Alpha", "Beta"});
  EXPECT_EQ(replaced.TrueTypeFontIndexOf("beta"), 1);
  EXPECT_EQ(replaced.Fonts().Faces().size(), 2u);
}

}  // namespace
}  // namespace quillet::test
