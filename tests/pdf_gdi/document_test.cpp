#include "pdf/gdi/pdfdocumentgdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gditestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "platform/base/exceptions.h"
#include "tests/pdf_navigation/navtestutil.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// A GDI document with uncompressed streams, so that the file shows each page's content.
struct GdiDoc {
  explicit GdiDoc(bool outlines = false) : doc(outlines) {
    doc.SetCompressionMethod(cmNone);
    doc.SetDefaultPaperSize(psLetter);
  }
  TPdfPage* Add() {
    TPdfPage* page = doc.AddPage();
    contents.push_back(doc.Canvas()->Contents()->ObjectNumber());
    return page;
  }
  // The content of page i (from 0) in the saved file.
  std::string PageContent(const std::string& file, size_t i) const {
    const std::string body = ObjectBody(file, contents.at(i));
    const size_t start = body.find("stream\n");
    const size_t end = body.rfind("endstream");
    if (start == std::string::npos || end == std::string::npos) return "<no stream>";
    std::string s = body.substr(start + 7, end - start - 7);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  TPdfDocumentGDI doc;
  std::vector<int> contents;
};

const std::string kBlack = "0 0 0 RG\n[] 0 d\n1 J\n0.75 w\n";
const std::string kLine = kBlack + "0 792 m\n7.5 792 l\nS\n";

void DrawLine(TMetafileCanvas* c) { c->LineTo(10, 0); }

TEST(GdiDocument, PagesWithoutRecordingSaveAsAPlainDocument) {
  // What the template document does: draw on the PDF canvas only.
  auto draw = [](TPdfDocument& doc) {
    doc.SetDefaultPaperSize(psLetter);
    for (int i = 0; i < 3; ++i) {
      doc.AddPage();
      doc.Canvas()->SetFont("Arial", 9, {}, -1, -1, false);
      doc.Canvas()->TextOut(72, 700, "Page text");
      doc.Canvas()->Rectangle(10, 10, 50, 50);
      doc.Canvas()->Stroke();
    }
  };
  TPdfDocument plain;
  draw(plain);
  TPdfDocumentGDI gdi;
  draw(gdi);
  const std::string a = SaveToBytes(plain), b = SaveToBytes(gdi);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(QpdfCheckBytes(b));
}

TEST(GdiDocument, CanvasSizes) {
  TPdfDocumentGDI doc;
  EXPECT_EQ(doc.VCLCanvasSize().cx, 0);
  EXPECT_EQ(doc.VCLCanvasSize().cy, 0);
  ExpectRaise<EPdfInvalidOperation>([&] { doc.VCLCanvas(); }, "GetPage");
  struct Case {
    TPDFPaperSize paper;
    int32_t dpi, cx, cy;
  };
  const Case cases[] = {{psLetter, 96, 816, 1056}, {psA4, 96, 793, 1123}, {psLetter, 72, 612, 792}};
  for (const Case& c : cases) {
    doc.SetScreenLogPixels(c.dpi);
    doc.SetDefaultPaperSize(c.paper);
    doc.AddPage();
    auto* page = static_cast<TPdfPageGDI*>(doc.RawPages().back());
    EXPECT_EQ(page->VCLCurrentCanvas(), nullptr);
    const TSize s = doc.VCLCanvasSize();  // asking starts a recording
    EXPECT_EQ(s.cx, c.cx);
    EXPECT_EQ(s.cy, c.cy);
    EXPECT_NE(page->VCLCurrentCanvas(), nullptr);
    EXPECT_EQ(doc.VCLCanvas(), page->VCLCurrentCanvas());
  }
}

TEST(GdiDocument, PageStatesAndTheSaveLoop) {
  GdiDoc d;
  d.doc.SetRenderPagesAhead(false);
  d.Add();
  d.doc.Canvas()->Rectangle(1, 2, 3, 4);  // on the PDF canvas first
  d.doc.Canvas()->Stroke();
  DrawLine(d.doc.VCLCanvas());
  auto* first = static_cast<TPdfPageGDI*>(d.doc.RawPages()[0]);
  EXPECT_TRUE(first->VCLMetaFileCompressed().empty());  // recording
  d.Add();                                              // the first one is stored
  EXPECT_FALSE(first->VCLMetaFileCompressed().empty());
  EXPECT_EQ(first->VCLCurrentCanvas(), nullptr);
  EXPECT_EQ(first->VCLCurrentMetaFile(), nullptr);
  d.doc.VCLCanvasSize();  // an empty recording on the second
  d.Add();                // the third never records
  const std::string file = SaveToBytes(d.doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_EQ(d.PageContent(file, 0), "1 2 3 4 re\nS\nq\n" + kLine + "Q\n");
  EXPECT_EQ(d.PageContent(file, 1), "q\nQ\n");
  EXPECT_EQ(d.PageContent(file, 2), "");
  // A second save does not replay the recordings into the contents again.
  EXPECT_TRUE(first->VCLRendered());
  EXPECT_EQ(first->VCLCurrentMetaFile(), nullptr);
}

// Recorded pages with deflate workers: the same file as with one thread, also when the
// pages were drawn on the PDF canvas too.
TEST(GdiDocument, SameFileWithCompressionThreads) {
  auto build = [](TPdfDocumentGDI& doc, int32_t threads) {
    doc.SetCompressionThreads(threads);
    doc.SetDefaultPaperSize(psLetter);
    for (int i = 0; i < 6; ++i) {
      doc.AddPage();
      for (int k = 0; k < 50; ++k) doc.Canvas()->Rectangle(k, k, 10, 10);
      doc.Canvas()->Stroke();
      TMetafileCanvas* c = doc.VCLCanvas();
      for (int k = 0; k < 200; ++k) c->LineTo(k * 3 + i, k % 7);
    }
  };
  TPdfDocumentGDI one, four;
  build(one, 1);
  build(four, 4);
  const std::string a = SaveToBytes(one), b = SaveToBytes(four);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(QpdfCheckBytes(a));
}

// Pages replayed as soon as the next one comes give the file that replaying them all at the
// save gives: drawings of every kind, pages that must wait (text, bitmaps, comments) among
// them, drawn on the PDF canvas too, with and without compression and deflate workers, and
// with the pages compacted as the save goes (which must leave the pages still to replay).
TEST(GdiDocument, RenderingAheadGivesTheSameFile) {
  auto vector = [](TMetafileCanvas& c, int i) {
    c.SaveDC();
    c.SetPen({PS_DASH, 2, 0x3366CCu + static_cast<uint32_t>(i)});
    c.SetBrush({BS_SOLID, 0x00FF00, 0});
    c.IntersectClipRect({10, 10, 500, 700});
    for (int k = 0; k < 60; ++k) {
      c.Rectangle(k * 3, k * 5 + i, k * 3 + 40, k * 5 + 30);
      c.Polygon({{k, 0}, {k + 30, 10}, {k + 15, 40}});
    }
    c.RestoreDC();
    c.SetWorldTransform({1.5f, 0, 0, 1.5f, 20, 30});
    c.Ellipse(0, 0, 100, 60);
    c.PolyBezier({{0, 0}, {10, 40}, {50, 40}, {60, 0}});
  };
  struct Page {
    bool direct;  // drawn on the PDF canvas first
    int kind;     // 0 nothing, 1 drawing, 2 size only, 3 text, 4 bitmap, 5 comment
  };
  const Page pages[] = {{true, 1},  {false, 0}, {false, 3}, {true, 1}, {false, 4},
                        {false, 2}, {false, 5}, {true, 0},  {false, 1}};
  auto build = [&](TPdfDocumentGDI& doc, bool ahead, TPdfCompressionMethod method,
                   int32_t threads) {
    doc.SetRenderPagesAhead(ahead);
    doc.SetCompressionMethod(method);
    doc.SetCompressionThreads(threads);
    doc.SetDefaultPaperSize(psLetter);
    int i = 0;
    for (const Page& p : pages) {
      doc.AddPage();
      if (p.direct) {
        doc.Canvas()->SetFont("Arial", 9, {}, -1, -1, false);
        doc.Canvas()->TextOut(72, 700, "Direct");
        doc.Canvas()->Rectangle(10, 10, 50, 50);
        doc.Canvas()->Stroke();
      }
      switch (p.kind) {
        case 1: vector(*doc.VCLCanvas(), i); break;
        case 2: doc.VCLCanvasSize(); break;
        case 3: {
          TMetafileCanvas* c = doc.VCLCanvas();
          LOGFONTW lf;
          lf.lfHeight = -16;
          lf.lfFaceName = u"Liberation Serif";
          c->SetFont(lf);
          c->TextOut(20, 40, u"Recorded text");
          break;
        }
        case 4:
          doc.VCLCanvas()->StretchBitmap({10, 10, 110, 60}, 2, 1,
                                         std::string("\xFF\0\0\0\0\xFF", 6));
          break;
        case 5: doc.VCLCanvas()->Comment(std::string("\x02", 1) + "mark"); break;
        default: break;
      }
      ++i;
    }
  };
  struct Mode {
    TPdfCompressionMethod method;
    int32_t threads;
    bool compact;
    bool direct;  // saved with SaveToStreamDirectBegin and End, no flush
  };
  auto save = [](TPdfDocumentGDI& doc, bool direct) {
    if (!direct) return SaveToBytes(doc);
    TMemoryStream out;
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    doc.SaveToStreamDirectEnd();
    return out.DataString();
  };
  for (const Mode m : {Mode{cmFlateDecode, 1, false, false}, Mode{cmNone, 1, false, false},
                       Mode{cmFlateDecode, 4, false, false}, Mode{cmFlateDecode, 1, true, false},
                       Mode{cmFlateDecode, 4, true, false}, Mode{cmNone, 4, true, false},
                       Mode{cmFlateDecode, 1, true, true}, Mode{cmFlateDecode, 4, false, true}}) {
    SCOPED_TRACE(testing::Message()
                 << m.method << " " << m.threads << " " << m.compact << " " << m.direct);
    TPdfDocumentGDI ahead, atSave;
    ahead.SetCompactFlushedPages(m.compact);
    build(ahead, true, m.method, m.threads);
    build(atSave, false, m.method, m.threads);
    // Only the pages that only draw were replayed ahead, and only when their content is
    // kept deflated; the others wait recorded.
    auto* first = static_cast<TPdfPageGDI*>(ahead.RawPages()[0]);
    EXPECT_EQ(first->VCLRendered(), m.method == cmFlateDecode);
    EXPECT_EQ(first->VCLMetaFileCompressed().empty(), m.method == cmFlateDecode);
    // Replayed ahead and compacted at once: finished for good.
    EXPECT_EQ(first->Compacted(), m.compact && m.method == cmFlateDecode);
    if (first->Compacted())
      ExpectRaise<EPdfInvalidOperation>([&] { ahead.Canvas()->SetPage(first); }, "SetPage");
    for (const size_t waiting : {2, 4, 6}) {
      const auto* page = static_cast<TPdfPageGDI*>(ahead.RawPages()[waiting]);
      EXPECT_FALSE(page->VCLRendered()) << waiting;
      EXPECT_FALSE(page->VCLMetaFileCompressed().empty()) << waiting;
      EXPECT_FALSE(page->Compacted()) << waiting;
    }
    const std::string a = save(ahead, m.direct), b = save(atSave, m.direct);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(QpdfCheckBytes(a));
  }
}

// A one-call save into memory of pages replayed ahead knows the size of what it is about
// to write: the stream gets that room first and never copies itself while it grows.
TEST(GdiDocument, OutputInMemoryIsNotCopiedAsItGrows) {
  class TMoveCounting : public TMemoryStream {
   public:
    size_t Write(const void* buffer, size_t count) override {
      const size_t n = TMemoryStream::Write(buffer, count);
      if (fLast && Memory() != fLast) ++fMoves;
      fLast = Memory();
      return n;
    }
    int fMoves = 0;

   private:
    const char* fLast = nullptr;
  };
  TPdfDocumentGDI doc;
  for (int i = 0; i < 40; ++i) {
    doc.AddPage();
    TMetafileCanvas* c = doc.VCLCanvas();
    for (int k = 0; k < 400; ++k) {
      c->SetPen({PS_SOLID, 1 + k % 3, static_cast<uint32_t>(k * 2654435761u) & 0xFFFFFF});
      c->LineTo((k * 37 + i) % 800, (k * 53) % 1000);
    }
  }
  TMoveCounting out;
  doc.SaveToStream(&out, FixedDate());
  EXPECT_GT(out.Size(), 200000);  // many writes of the save's buffer
  EXPECT_EQ(out.fMoves, 0);
  EXPECT_TRUE(QpdfCheckBytes(out.DataString()));
}

TEST(GdiDocument, NoPageSavesAnEmptyPageTree) {
  TPdfDocumentGDI doc;
  const std::string file = SaveToBytes(doc);
  EXPECT_NE(file.find("/Count 0"), std::string::npos);
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(GdiDocument, DirectFlushRendersTheCurrentRecording) {
  GdiDoc d;
  TMemoryStream out;
  d.doc.SaveToStreamDirectBegin(&out, FixedDate());
  d.Add();
  DrawLine(d.doc.VCLCanvas());
  d.doc.SaveToStreamDirectPageFlush();
  // Written by the flush: the page was rendered directly.
  EXPECT_GT(d.doc.Xref()->Items(d.contents[0])->ByteOffset(), 0);
  auto* page = static_cast<TPdfPageGDI*>(d.doc.RawPages()[0]);
  EXPECT_TRUE(page->VCLMetaFileCompressed().empty());
  EXPECT_EQ(page->VCLCurrentCanvas(), nullptr);
  d.doc.SaveToStreamDirectEnd();
  EXPECT_TRUE(QpdfCheckBytes(out.DataString()));
  EXPECT_EQ(d.PageContent(out.DataString(), 0), "q\n" + kLine + "Q\n");
}

// A page still recording when the next page came, or when the save ended, used to lose
// its drawing with the page-by-page protocol.
TEST(GdiDocument, DirectProtocolRendersStoredPages) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    GdiDoc d;
    d.doc.SetCompactFlushedPages(compact);
    TMemoryStream out;
    d.doc.SaveToStreamDirectBegin(&out, FixedDate());
    d.Add();
    DrawLine(d.doc.VCLCanvas());
    d.Add();  // page 1 stored, never flushed while current
    d.doc.VCLCanvas()->LineTo(20, 0);
    d.doc.SaveToStreamDirectPageFlush();
    d.Add();
    d.doc.VCLCanvas()->LineTo(30, 0);  // page 3: still recording at the end
    d.doc.SaveToStreamDirectEnd();
    const std::string file = out.DataString();
    EXPECT_TRUE(QpdfCheckBytes(file));
    EXPECT_EQ(d.PageContent(file, 0), "q\n" + kLine + "Q\n");
    EXPECT_EQ(d.PageContent(file, 1), "q\n" + kBlack + "0 792 m\n15 792 l\nS\nQ\n");
    EXPECT_EQ(d.PageContent(file, 2), "q\n" + kBlack + "0 792 m\n22.5 792 l\nS\nQ\n");
  }
}

// Pages finished as a long document goes (a letter after the other) are written by the
// next flush with their content, each drawn as it was recorded (a stored recording, a
// live one, the canvas back on an earlier page), and they and their content are freed
// soon after: the table keeps only their place.
TEST(GdiDocument, FinishedPagesAreWrittenByTheNextFlush) {
  GdiDoc d;
  d.doc.SetCompactFlushedPages(true);
  TMemoryStream out;
  d.doc.SaveToStreamDirectBegin(&out, FixedDate());
  std::vector<std::string> expected;
  std::vector<int32_t> pages;
  constexpr int kLetters = 4;
  for (int letter = 0; letter < kLetters; ++letter) {
    SCOPED_TRACE(letter);
    TPdfPage* first = d.Add();
    pages.push_back(first->ObjectNumber());
    DrawLine(d.doc.VCLCanvas());
    pages.push_back(d.Add()->ObjectNumber());  // the first page's recording is stored
    d.doc.VCLCanvas()->LineTo(20, 0);
    if (letter == 1) d.doc.Canvas()->SetPage(first);  // back on a page stored
    expected.push_back("q\n" + kLine + "Q\n");
    expected.push_back("q\n" + kBlack + "0 792 m\n15 792 l\nS\nQ\n");
    const int32_t before = static_cast<int32_t>(out.Size());
    d.doc.FinishPages();
    d.doc.SaveToStreamDirectPageFlush();
    for (size_t i = d.contents.size() - 2; i < d.contents.size(); ++i) {
      EXPECT_GE(d.doc.Xref()->Items(d.contents[i])->ByteOffset(), before) << i;
      EXPECT_GE(d.doc.Xref()->Items(pages[i])->ByteOffset(), before) << i;
    }
  }
  // Pages and content of the letters before the last, and of its first page, are gone
  // from the table.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.doc.Xref()->GetObject(d.contents[i]), nullptr) << i;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(d.doc.Xref()->GetObject(pages[i]), nullptr) << i;
    EXPECT_EQ(d.doc.RawPages()[i], nullptr) << i;
  }
  EXPECT_NE(d.doc.RawPages()[7], nullptr);  // the canvas's
  d.doc.SaveToStreamDirectEnd();
  const std::string file = out.DataString();
  EXPECT_TRUE(QpdfCheckBytes(file));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(d.PageContent(file, i), expected[i]) << i;
  EXPECT_NE(file.find("/Count 8"), std::string::npos);
}

TEST(GdiDocument, ARecordThatRaisesIsSkippedAndTheSaveGoesOn) {
  GdiDoc d;
  d.Add();
  TMetafileCanvas* c = d.doc.VCLCanvas();
  for (int i = 0; i < 40; ++i) c->SaveDC();
  c->LineTo(10, 0);
  EXPECT_NO_THROW(d.Add());
  TMemoryStream out;
  EXPECT_NO_THROW(d.doc.SaveToStream(&out, FixedDate()));
  auto* page = static_cast<TPdfPageGDI*>(d.doc.RawPages()[0]);
  EXPECT_EQ(page->VCLCurrentMetaFile(), nullptr);
  // The saves past the 31st are skipped; the line after them is drawn.
  EXPECT_NE(out.DataString().find(" l\nS\n"), std::string::npos);
}

// A second save would find the recordings replayed and the contents written away: it is
// refused, after a one-call save (pages replayed ahead or at the save) and after a
// page-by-page one.
TEST(GdiDocument, ASecondSaveIsRefused) {
  struct Case {
    bool ahead, pageByPage;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.ahead << c.pageByPage);
    TPdfDocumentGDI doc;
    doc.SetRenderPagesAhead(c.ahead);
    TMemoryStream out;
    if (c.pageByPage) doc.SaveToStreamDirectBegin(&out, FixedDate());
    for (int i = 0; i < 3; ++i) {
      doc.AddPage();
      for (int k = 0; k < 80; ++k) doc.VCLCanvas()->LineTo(k * 7, k * 3 + i);
      if (c.pageByPage) doc.SaveToStreamDirectPageFlush();
    }
    if (c.pageByPage)
      doc.SaveToStreamDirectEnd();
    else
      doc.SaveToStream(&out, FixedDate());
    EXPECT_TRUE(QpdfCheckBytes(out.DataString()));
    TMemoryStream again;
    ExpectRaise<EPdfInvalidOperation>([&] { doc.SaveToStream(&again, FixedDate()); },
                                      "SaveToStreamDirectBegin: the document was saved already");
    EXPECT_EQ(again.Size(), 0);
  }
}

TEST(GdiDocument, CommentsMakeOutlinesBookmarksAndLinks) {
  TempDir dir;
  GdiDoc d(true);
  auto comment = [](TMetafileCanvas* c, uint8_t kind, const std::string& payload) {
    c->Comment(std::string(1, static_cast<char>(kind)) + payload);
  };
  auto rect = [](int32_t l, int32_t t, int32_t r, int32_t b) {
    std::string s;
    for (const int32_t v : {l, t, r, b})
      for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    return s;
  };
  d.Add();
  TMetafileCanvas* c = d.doc.VCLCanvas();
  c->MoveTo(0, 100);  // the vertical position comes from the current position
  comment(c, pgcOutline, std::string("\x01", 1) + "  Chapter one \n");
  comment(c, pgcBookmark, "one");
  comment(c, pgcLink, rect(0, 0, 100, 20) + "two");
  comment(c, pgcLinkNoBorder, rect(0, 40, 100, 60) + "one");
  comment(c, pgcLink, rect(0, 0, 100, 20));  // no name: ignored
  comment(c, pgcOutline, "");                // too short: ignored
  // An EMF+ record: ignored like any other comment.
  c->Comment(std::string("EMF+\x01\x40\x00\x00", 8));
  d.Add();
  c = d.doc.VCLCanvas();
  c->MoveTo(0, 200);
  comment(c, pgcOutline, std::string("\x01", 1) + "Chapter two");
  comment(c, pgcBookmark, "two");
  const std::string path = dir.File("nav.pdf");
  {
    TFileStream out(path, TFileStream::Mode::fmCreate);
    d.doc.SaveToStream(&out, FixedDate());
  }
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_EQ(QpdfJsonView(path, "outlines"),
            "root 2\nChapter one|0|p1 XYZ 0 717 0\nChapter two|0|p2 XYZ 0 642 0\n");
  EXPECT_EQ(QpdfJsonView(path, "annots"),
            "p1 Link rect=[0, 777.75, 74.25, 792] bs=- dest=p2 XYZ 0 642 0 uri=-\n"
            "p1 Link rect=[0, 747.75, 74.25, 762] bs=/W=0 dest=p1 XYZ 0 717 0 uri=-\n");
}

}  // namespace
}  // namespace quillet::test
