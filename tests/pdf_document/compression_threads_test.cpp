// Streams deflated on worker threads: the file is byte for byte the one written on the
// calling thread, with one save and with page flushes, and a flush writes what the one
// before it took.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doctestutil.h"
#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// A fixed file identifier instead of the random one, so that two encrypted documents
// are written alike: the trailer's /ID and the document key follow it.
void FixFileID(TPdfDocument& doc) {
  std::array<uint8_t, 16> id;
  id.fill(0x5A);
  doc.SetFileIDSeedDigest(id);
  doc.NewDoc();
  std::string hex = "<";
  for (int i = 0; i < 16; ++i) hex += "5a";
  hex += '>';
  TPdfArray* ids = doc.Trailer()->Attributes()->PdfArrayByName("ID");
  ASSERT_NE(ids, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<TPdfRawText*>(ids->Items(i))->Value(), hex);
}

struct TCase {
  const char* name;
  bool pdf15;
  bool encrypted;
  bool embedded;  // TrueType fonts embedded (subsets)
  bool flushes;
};

// Standard and TrueType text and line art on a number of pages;
// one page stays under 100 content bytes, so its stream is written as it is.
void DrawPage(TPdfDocument& doc, int p) {
  TPdfCanvas* c = doc.Canvas();
  if (p == 3) {
    c->SetFont("Helvetica", 10);
    c->TextOut(72, 700, "short");
    return;
  }
  for (int l = 0; l < 30; ++l) {
    c->SetFont(l % 3 ? "Helvetica" : "Arial", 10,
               l % 2 ? TPdfFontStyles{pfsBold} : TPdfFontStyles{});
    c->TextOut(72, static_cast<float>(740 - 20 * l),
               "Page " + std::to_string(p) + " line " + std::to_string(l) + " caf\xE9 (net)");
  }
  c->MoveTo(50, 50);
  c->LineTo(static_cast<float>(100 + p * 10), 80);
  c->Stroke();
}

// One more line on an earlier page, then back to the last one.
void DrawOnEarlierPage(TPdfDocument& doc, int p) {
  TPdfCanvas* c = doc.Canvas();
  TPdfPage* last = c->Page();
  c->SetPage(doc.RawPages()[static_cast<size_t>(p)]);
  c->SetFont("Helvetica", 10);
  c->TextOut(72, 30, "Added later to page " + std::to_string(p));
  c->SetPage(last);
}

std::string Write(const TCase& k, int threads, bool compact = false) {
  auto encryption =
      k.encrypted ? TPdfEncryption::New(elRC4_128, u"", u"owner", TPdfEncryptionPermissions::All())
                  : nullptr;
  TPdfDocument doc(false, 1252, false, std::move(encryption));
  if (k.encrypted) FixFileID(doc);
  if (k.pdf15) doc.SetGeneratePDF15File(true);
  doc.SetEmbeddedTTF(k.embedded);
  doc.SetCompressionThreads(threads);
  doc.SetCompactFlushedPages(compact);
  doc.Info()->SetCreationDate(FixedDate());
  doc.Info()->SetTitle(u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC");  // a UTF-16 string
  TMemoryStream out;
  constexpr int kPages = 9;
  if (k.flushes) {
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    // Flushes that take several streams, some ready at once (page 3's is not deflated)
    // and pages among them.
    for (int p = 0; p < kPages; ++p) {
      doc.AddPage();
      // A string in the page itself, encrypted with the page's own key.
      if (p == 1) doc.Canvas()->Page()->AddItemTextString("Note", u"\u00C9t\u00E9 page 1");
      DrawPage(doc, p);
      if (p == 5) doc.RawPages()[1]->ForceSaveNow();  // held back at its flush, not now
      if (p == 5) DrawOnEarlierPage(doc, 4);
      if (p % 3 == 0 || p == 7) doc.SaveToStreamDirectPageFlush(p == 3);
      if (p == 7) doc.SaveToStreamDirectPageFlush();  // nothing new
    }
    doc.SaveToStreamDirectEnd();
  } else {
    for (int p = 0; p < kPages; ++p) {
      doc.AddPage();
      DrawPage(doc, p);
      if (p == 5) DrawOnEarlierPage(doc, 2);  // its content was put aside at AddPage
    }
    doc.SaveToStream(&out, FixedDate());
  }
  return out.DataString();
}

TEST(CompressionThreads, SameBytesAsOnTheCallingThread) {
  const TCase cases[] = {
      {"1.3 one save", false, false, false, false},
      {"1.3 flushes", false, false, false, true},
      {"1.3 embedded, flushes", false, false, true, true},
      {"1.5 one save", true, false, false, false},
      {"1.5 embedded, one save", true, false, true, false},
      {"1.5 flushes", true, false, false, true},
      {"encrypted 1.4 one save", false, true, false, false},
      {"encrypted 1.4 embedded, flushes", false, true, true, true},
      {"encrypted 1.5 flushes", true, true, false, true},
      {"encrypted 1.5 embedded, one save", true, true, true, false},
  };
  TempDir dir;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string one = Write(k, 1);
    EXPECT_EQ(Write(k, 4), one);
    EXPECT_EQ(Write(k, 2), one);
    // Compacting finished pages at the flushes changes no byte either.
    EXPECT_EQ(Write(k, 1, true), one);
    EXPECT_EQ(Write(k, 4, true), one);
    const std::string path = WriteTempFile(dir, "threads.pdf", one);
    EXPECT_TRUE(QpdfCheck(path));
    const std::string text = PdfToText(path);
    EXPECT_NE(text.find("Page 8 line 29 caf\xC3\xA9 (net)"), std::string::npos);
    EXPECT_NE(text.find("Page 0 line 0"), std::string::npos);
    EXPECT_NE(text.find(k.flushes ? "Added later to page 4" : "Added later to page 2"),
              std::string::npos);
    EXPECT_EQ(PdfFonts(path).find(" yes ") != std::string::npos, k.embedded) << PdfFonts(path);
  }
}

// The stream data of object n in a written file.
std::string StreamData(const std::string& file, int32_t n) {
  const std::string body = ObjectBody(file, n);
  const size_t start = body.find("\nstream\n");
  const size_t end = body.rfind("\nendstream");
  if (start == std::string::npos || end == std::string::npos) return "<no stream>";
  return body.substr(start + 8, end - start - 8);
}

// A finished page's content is put aside deflated at AddPage (on the calling thread or
// on the workers); drawing on that page again takes it back. Every page's content is
// then what was drawn on it, in the order drawn, as a document that keeps it whole shows.
TEST(CompressionThreads, ContentPutAsideAtAddPageIsAsDrawn) {
  auto write = [](TPdfCompressionMethod method, int threads, std::vector<int32_t>& contents) {
    TPdfDocument doc;
    doc.SetCompressionMethod(method);
    doc.SetCompressionThreads(threads);
    doc.Info()->SetCreationDate(FixedDate());
    for (int p = 0; p < 6; ++p) {
      doc.AddPage();
      DrawPage(doc, p);
      if (p >= 2) DrawOnEarlierPage(doc, p - 2);  // deflated since, or kept (page 3)
      if (p == 4) DrawOnEarlierPage(doc, 0);      // twice
    }
    contents.clear();
    for (TPdfPage* page : doc.RawPages())
      contents.push_back(page->ValueByName("Contents")->ObjectNumber());
    return SaveToBytes(doc);
  };
  std::vector<int32_t> plainContents;
  const std::string plain = write(cmNone, 1, plainContents);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    std::vector<int32_t> contents;
    const std::string file = write(cmFlateDecode, threads, contents);
    ASSERT_EQ(contents, plainContents);
    for (size_t p = 0; p < contents.size(); ++p) {
      SCOPED_TRACE(p);
      const std::string drawn = StreamData(plain, contents[p]);
      const std::string data = StreamData(file, contents[p]);
      if (p == 3) {  // under 100 bytes even with the line added: written as it is
        EXPECT_EQ(data, drawn);
        continue;
      }
      TMemoryStream inflated;
      UnCompressStream(data.data(), data.size(), &inflated, nullptr, true);
      EXPECT_EQ(inflated.DataString(), drawn);
    }
    EXPECT_TRUE(QpdfCheckBytes(file));
  }
}

// With workers, what one flush took is on the stream, with its offset, once the next
// flush returns; with one thread, once the flush itself returns.
TEST(CompressionThreads, FlushWritesWhatTheFlushBeforeTook) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TPdfDocument doc;
    doc.SetCompressionThreads(threads);
    TMemoryStream out;
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    std::vector<int32_t> contents;
    for (int p = 0; p < 40; ++p) {
      doc.AddPage();
      DrawPage(doc, p);
      contents.push_back(doc.Canvas()->Contents()->ObjectNumber());
      doc.SaveToStreamDirectPageFlush();
      // The stream this flush took may still be on a worker.
      const size_t written = threads == 1 ? contents.size() : contents.size() - 1;
      for (size_t i = 0; i < written; ++i)
        EXPECT_GT(doc.Xref()->Items(contents[i])->ByteOffset(), 0)
            << "page " << p << ", stream of page " << i;
    }
    doc.SaveToStreamDirectEnd();
    EXPECT_TRUE(QpdfCheckBytes(out.DataString()));
  }
}

// A document dropped in the middle of a save, with streams still on the workers.
TEST(CompressionThreads, DocumentFreedWithDeflationUnderWay) {
  TMemoryStream out;
  {
    TPdfDocument doc;
    doc.SetCompressionThreads(3);
    doc.SaveToStreamDirectBegin(&out, FixedDate());
    for (int p = 0; p < 6; ++p) {
      doc.AddPage();
      for (int i = 0; i < 40; ++i) DrawPage(doc, p);
      doc.SaveToStreamDirectPageFlush();
    }
  }
  TPdfDocument after;  // the workers serve the next document
  after.SetCompressionThreads(3);
  after.AddPage();
  DrawPage(after, 0);
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(after)));
}

TEST(CompressionThreads, Range) {
  TPdfDocument doc;
  EXPECT_EQ(doc.CompressionThreads(), 1);
  for (int bad : {0, -1, 65}) {
    try {
      doc.SetCompressionThreads(bad);
      ADD_FAILURE() << bad;
    } catch (const EPdfInvalidValue& e) {
      EXPECT_STREQ(e.what(), "SetCompressionThreads");
    }
  }
  doc.SetCompressionThreads(64);
  EXPECT_EQ(doc.CompressionThreads(), 64);
}

}  // namespace
}  // namespace quillet::test
