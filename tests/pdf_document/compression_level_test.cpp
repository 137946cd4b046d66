// The deflate level of a document: every FlateDecode stream it writes (content, fonts,
// images, object streams, metafile pages), on the calling thread and on the workers, is
// deflated at that level; a higher level gives a file no larger with the same content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "platform/base/exceptions.h"
#include "platform/pictures/pictures.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

struct TStreamData {
  int32_t object;
  bool deflated;
  bool xref;         // the cross-reference stream, whose offsets differ with the level
  std::string data;  // as the file holds it
};

// Every stream of a written file, in file order: its object number, whether it is
// FlateDecode and its data (its /Length bytes after "stream").
std::vector<TStreamData> Streams(const std::string& file) {
  std::vector<TStreamData> out;
  const std::string open = "\nstream\n";
  for (size_t at = file.find(open); at != std::string::npos; at = file.find(open, at + 1)) {
    const size_t head = file.rfind(" 0 obj\n", at);
    const size_t lineStart = file.rfind('\n', head) + 1;
    const std::string dict = file.substr(head, at - head);
    const size_t length = dict.find("/Length ");
    if (length == std::string::npos) {
      ADD_FAILURE() << "no /Length in " << dict;
      return out;
    }
    const size_t n = std::strtoul(dict.c_str() + length + 8, nullptr, 10);
    out.push_back({std::atoi(file.c_str() + lineStart),
                   dict.find("/Filter/FlateDecode") != std::string::npos,
                   dict.find("/Type/XRef") != std::string::npos, file.substr(at + open.size(), n)});
  }
  return out;
}

std::string Inflate(const std::string& data) {
  TMemoryStream out;
  UnCompressStream(data.data(), data.size(), &out, nullptr, true);
  return out.DataString();
}

// What libdeflate gives for `content` at `level`, zlib-framed, with a fresh compressor.
std::string DeflateAt(const std::string& content, int level) {
  TDeflater d(level, true);
  const size_t n = d.Compress(content.data(), content.size());
  return std::string(d.Data(), n);
}

struct TCase {
  const char* name;
  bool gdi;       // a metafile-backed document, its pages recorded
  bool pdf15;     // object streams and a cross-reference stream
  bool embedded;  // a TrueType subset embedded
  bool flushes;
  int32_t threads;
};

std::unique_ptr<TBitmap> Gradient() {
  auto b = std::make_unique<TBitmap>(48, 32, pf24bit);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      b->SetPixel(x, y, (x * 5) | ((y * 7) << 8) | (((x + y) * 3) << 16));
  return b;
}

void DrawPage(TPdfDocument& doc, const TCase& k, int p) {
  if (k.gdi) {
    TMetafileCanvas* c = static_cast<TPdfDocumentGDI&>(doc).VCLCanvas();
    for (int i = 0; i < 12; ++i) {
      c->Rectangle(10 + i * 3, 10 + i * 5 + p, 60 + i * 3, 40 + i * 5);
      c->Ellipse(i, 100 + i * 4, 80 + i * 2, 150 + p);
    }
    return;
  }
  TPdfCanvas* c = doc.Canvas();
  for (int l = 0; l < 40; ++l) {
    c->SetFont(k.embedded && l % 2 ? "Arial" : "Helvetica", 10, {}, -1, -1, false);
    c->TextOut(72, static_cast<float>(760 - 18 * l),
               "Page " + std::to_string(p) + " line " + std::to_string(l) + ": deflate level");
  }
  if (p == 0) {
    std::unique_ptr<TBitmap> b = Gradient();
    const TPdfBox at{300, 600, 96, 64};
    doc.CreateOrGetImage(b.get(), &at);
  }
}

std::string Write(const TCase& k, int32_t level) {
  std::unique_ptr<TPdfDocument> doc =
      k.gdi ? std::make_unique<TPdfDocumentGDI>() : std::make_unique<TPdfDocument>();
  doc->SetCompressionLevel(level);
  doc->SetCompressionThreads(k.threads);
  if (k.pdf15) doc->SetGeneratePDF15File(true);
  doc->SetEmbeddedTTF(k.embedded);
  doc->Info()->SetCreationDate(FixedDate());
  TMemoryStream out;
  constexpr int kPages = 5;
  if (k.flushes) doc->SaveToStreamDirectBegin(&out, FixedDate());
  for (int p = 0; p < kPages; ++p) {
    doc->AddPage();
    DrawPage(*doc, k, p);
    if (k.flushes) doc->SaveToStreamDirectPageFlush();
  }
  if (k.flushes)
    doc->SaveToStreamDirectEnd();
  else
    doc->SaveToStream(&out, FixedDate());
  return out.DataString();
}

TEST(CompressionLevel, EveryStreamIsDeflatedAtTheDocumentsLevel) {
  const TCase cases[] = {
      {"one save, 1 thread", false, false, false, false, 1},
      {"one save, 4 workers", false, false, false, false, 4},
      {"flushes, 1 thread", false, false, false, true, 1},
      {"flushes, 3 workers", false, false, false, true, 3},
      {"1.5, embedded subset, one save", false, true, true, false, 1},
      {"1.5, embedded subset, flushes, 4 workers", false, true, true, true, 4},
      {"metafile pages, one save", true, false, false, false, 1},
      {"metafile pages, flushes, 2 workers", true, false, false, true, 2},
  };
  TempDir dir;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string fast = Write(k, 1), small = Write(k, 12);
    EXPECT_LE(small.size(), fast.size());
    const std::vector<TStreamData> a = Streams(fast), b = Streams(small);
    ASSERT_EQ(a.size(), b.size());
    int deflated = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE("object " + std::to_string(a[i].object));
      ASSERT_EQ(a[i].object, b[i].object);
      ASSERT_EQ(a[i].deflated, b[i].deflated);
      if (!a[i].deflated) {
        if (!a[i].xref) {
          EXPECT_EQ(a[i].data, b[i].data);
        }
        continue;
      }
      ++deflated;
      const std::string content = Inflate(a[i].data);
      EXPECT_EQ(Inflate(b[i].data), content);
      EXPECT_EQ(a[i].data, DeflateAt(content, 1));
      EXPECT_EQ(b[i].data, DeflateAt(content, 12));
    }
    // Pages, the image, the font file and the object streams.
    EXPECT_GE(deflated, k.gdi ? 5 : 6 + (k.embedded ? 1 : 0) + (k.pdf15 ? 1 : 0));
    for (const std::string* file : {&fast, &small}) {
      const std::string path = WriteTempFile(dir, "level.pdf", *file);
      EXPECT_TRUE(QpdfCheck(path));
      if (!k.gdi) {
        EXPECT_NE(PdfToText(path).find("Page 4 line 39: deflate level"), std::string::npos);
        EXPECT_EQ(PdfFonts(path).find(" yes ") != std::string::npos, k.embedded);
      }
    }
  }
}

// Each thread keeps a compressor per level: documents at different levels made side by
// side on one thread each get their own level.
TEST(CompressionLevel, DocumentsAtDifferentLevelsSideBySide) {
  const TCase k{"side by side", false, false, false, false, 1};
  const std::string alone1 = Write(k, 1), alone9 = Write(k, 9);
  ASSERT_NE(alone1, alone9);
  TPdfDocument one, nine;
  nine.SetCompressionLevel(9);
  for (TPdfDocument* d : {&one, &nine}) d->Info()->SetCreationDate(FixedDate());
  for (int p = 0; p < 5; ++p)
    for (TPdfDocument* d : {&one, &nine}) {
      d->AddPage();
      DrawPage(*d, k, p);
    }
  EXPECT_EQ(SaveToBytes(one), alone1);
  EXPECT_EQ(SaveToBytes(nine), alone9);
  EXPECT_TRUE(QpdfCheckBytes(alone1));
  EXPECT_TRUE(QpdfCheckBytes(alone9));
}

// A level set after pages were finished applies to the streams deflated after it; the
// file is still the same with and without workers.
TEST(CompressionLevel, ChangedMidDocumentSameBytesOnEveryThreadCount) {
  auto write = [](int32_t threads) {
    TPdfDocument doc;
    doc.SetCompressionThreads(threads);
    doc.Info()->SetCreationDate(FixedDate());
    const TCase k{"changed", false, false, false, false, threads};
    for (int p = 0; p < 6; ++p) {
      if (p == 3) doc.SetCompressionLevel(12);
      doc.AddPage();
      DrawPage(doc, k, p);
    }
    return SaveToBytes(doc);
  };
  const std::string one = write(1);
  EXPECT_EQ(write(4), one);
  EXPECT_EQ(write(2), one);
  for (const TStreamData& s : Streams(one)) {
    if (!s.deflated) continue;
    const std::string content = Inflate(s.data);
    EXPECT_TRUE(s.data == DeflateAt(content, 1) || s.data == DeflateAt(content, 12)) << s.object;
  }
  EXPECT_TRUE(QpdfCheckBytes(one));
}

TEST(CompressionLevel, DefaultAndRange) {
  TPdfDocument doc;
  EXPECT_EQ(doc.CompressionLevel(), 1);
  for (int bad : {0, -1, 13, 100}) {
    try {
      doc.SetCompressionLevel(bad);
      ADD_FAILURE() << bad;
    } catch (const EPdfInvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), "SetCompressionLevel: " + std::to_string(bad) +
                                           " is not a deflate level from 1 to 12");
    }
  }
  EXPECT_EQ(doc.CompressionLevel(), 1);
  for (int good : {12, 1, 6}) {
    doc.SetCompressionLevel(good);
    EXPECT_EQ(doc.CompressionLevel(), good);
  }
}

}  // namespace
}  // namespace quillet::test
