// Pictures in letters: frames placed in the flow, drawn from the package, identical ones
// written once, and missing or unreadable ones reported and skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/images/pdfimageregistry.h"
#include "platform/pictures/pictures.h"
#include "template/kxdrawlater_private.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/wmfbuilder.h"
#include "tests/template/layouthelp.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

using namespace test;

std::string Frame(const std::string& href, const std::string& anchor, const std::string& w,
                  const std::string& h) {
  return "<draw:frame draw:name=\"F\" text:anchor-type=\"" + anchor + "\" svg:width=\"" + w +
         "\" svg:height=\"" + h + "\"><draw:image xlink:href=\"" + href +
         "\" xlink:type=\"simple\"><svg:title>not laid out</svg:title></draw:image></draw:frame>";
}

struct TLetter {
  TempDir dir;
  std::unique_ptr<TKXPDFDocument> doc;
  std::string pdf;
};

// Loads a package of content.xml and the pictures, lays it out (5 points a byte) and saves.
void Convert(TLetter& l, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& pictures) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", Content("", body)}};
  for (const auto& p : pictures) entries.push_back(p);
  const std::string path = WriteTempFile(l.dir, "letter.odt", MakePackage(entries));
  l.doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  l.doc->SetPaperSize(psLetter);
  l.doc->Settings().font = "Arial";
  l.doc->LoadFromODT(path);
  l.doc->Settings().WordMeasure = PerByte(5);
  l.doc->GeneratePDF();
  l.pdf = l.dir.File("letter.pdf");
  ASSERT_TRUE(l.doc->SaveToFile(l.pdf));
  EXPECT_TRUE(QpdfCheck(l.pdf));
  EXPECT_TRUE(MutoolClean(l.pdf));
}

std::vector<const TKXDrawLater*> Pictures(const TKXPDFDocument& doc) {
  std::vector<const TKXDrawLater*> out;
  for (const TKXDrawLater& r : doc.drawlatertable())
    if (r.picture) out.push_back(&r);
  return out;
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(LetterPictures, FramesTakeTheirPlaceInTheFlow) {
  TLetter l;
  const std::string png = MakePng(64, 48, false);
  Convert(l,
          "<text:p>" + Frame("Pictures/a.png", "paragraph", "1in", "0.5in") + "</text:p>" +
              "<text:p>Look " + Frame("./Pictures/a.png", "as-char", "2.54cm", "36pt") +
              " here</text:p><text:p>Below</text:p>",
          {{"Pictures/a.png", png}});
  EXPECT_TRUE(l.doc->picturesskipped().empty());
  const auto pictures = Pictures(*l.doc);
  ASSERT_EQ(pictures.size(), 2u);
  // The first line of the page (756 - 12 = 744), at the left margin, 72 by 36 points.
  EXPECT_EQ(pictures[0]->x, 36);
  EXPECT_EQ(pictures[0]->y, 744);
  EXPECT_FLOAT_EQ(pictures[0]->pw, 72);
  EXPECT_FLOAT_EQ(pictures[0]->ph, 36);
  // The next line is below the picture: 744 - (36 + 3); the as-char picture follows
  // "Look " (25 points) and the words go on after it.
  EXPECT_EQ(pictures[1]->x, 36 + 25);
  EXPECT_EQ(pictures[1]->y, 705);
  EXPECT_FLOAT_EQ(pictures[1]->pw, 72);
  const std::vector<Placed> words = Words(*l.doc);
  std::vector<Placed> text;
  for (const Placed& p : words)
    if (p.text.find("Pictures") == std::string::npos) text.push_back(p);
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0], (Placed{"Look ", 36, 705, 0}));
  // (" here" starts with a space: the flow first moves by two spaces' width, as ever.)
  EXPECT_EQ(text[1], (Placed{" here", 36 + 25 + 72 + 10, 705, 0}));
  EXPECT_EQ(text[2], (Placed{"Below", 36, 705 - 39, 0}));
  // The image's title is not text of the letter.
  const std::string pdfText = PdfToText(l.pdf);
  EXPECT_EQ(pdfText.find("not laid out"), std::string::npos);
  // Both frames draw the same picture: one image object.
  const std::string file = ReadFile(l.pdf);
  EXPECT_EQ(Count(file, "/Subtype/Image"), 1u);
  // The paragraph picture is on the page at its frame's place, pixel for pixel at 72 dpi
  // scaled to 72 by 36 points.
  const TRaster box = RenderBox(l.pdf, 36, 792 - 744, 72, 36);
  ASSERT_EQ(box.width, 72 * kRenderScale);
  const TPngPicture decoded = LoadPng(png);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Source pixel (x, y) covers 4.5 by 3 device pixels per point times the scale.
      const double sx = 72.0 * kRenderScale / 64, sy = 36.0 * kRenderScale / 48;
      const uint8_t* p = box.at(static_cast<int>((x + 0.5) * sx), static_cast<int>((y + 0.5) * sy));
      const TColor c = decoded.Bitmap->Pixel(x, y);
      worst =
          std::max({worst, std::abs(p[0] - int(c & 0xFF)), std::abs(p[1] - int((c >> 8) & 0xFF)),
                    std::abs(p[2] - int((c >> 16) & 0xFF))});
    }
  EXPECT_LE(worst, 2);
}

TEST(LetterPictures, WideAsCharPictureWrapsAndTallOneStartsANewPage) {
  TLetter l;
  const std::string jpeg = MakeJpeg(32, 32, TJpegKind::baseline);
  // 100 letters (500 points) leave 40 points: a 60-point picture goes to the next line.
  Convert(l,
          "<text:p>" + std::string(100, 'x') + Frame("Pictures/p.jpg", "as-char", "60pt", "20pt") +
              "</text:p>" + "<text:p>" + Frame("Pictures/p.jpg", "paragraph", "100pt", "700pt") +
              "</text:p>",
          {{"Pictures/p.jpg", jpeg}});
  const auto pictures = Pictures(*l.doc);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->x, 36);
  EXPECT_EQ(pictures[0]->y, 744 - 15);
  EXPECT_EQ(pictures[0]->page, 0);
  EXPECT_EQ(pictures[1]->page, 1);
  EXPECT_EQ(pictures[1]->y, 756);
  // JPEG bytes are embedded unchanged, once.
  const std::string file = ReadFile(l.pdf);
  EXPECT_EQ(Count(file, "stream\n" + jpeg + "\nendstream"), 1u);
}

TEST(LetterPictures, MissingAndUnreadablePicturesAreReportedAndSkipped) {
  TLetter l;
  const std::string png = MakePng(16, 16, true);
  Convert(l,
          "<text:p>A" + Frame("Pictures/none.png", "paragraph", "1in", "1in") + "</text:p>" +
              "<text:p>B" + Frame("Pictures/text.png", "paragraph", "1in", "1in") + "</text:p>" +
              "<text:p>C" + Frame("Pictures/cut.png", "paragraph", "1in", "1in") + "</text:p>" +
              "<text:p>D" + Frame("http://example.com/x.png", "paragraph", "1in", "1in") +
              "</text:p>" + "<text:p>E" + Frame("Pictures/ok.png", "paragraph", "1in", "") +
              "</text:p><text:p>F</text:p>",
          {{"Pictures/text.png", "hello"},
           {"Pictures/cut.png", png.substr(0, png.size() / 2)},
           {"Pictures/ok.png", png}});
  const std::vector<std::string> expected = {
      "Pictures/none.png (not in the package)",
      "Pictures/text.png (not a JPEG, PNG, GIF, WMF or EMF picture)",
      "http://example.com/x.png (not in the package)",
      "Pictures/ok.png (the frame has no size)",
  };
  ASSERT_EQ(l.doc->picturesskipped().size(), 5u);
  // Known at layout, in layout order; the damaged one only when it is drawn, at the end.
  EXPECT_EQ(l.doc->picturesskipped()[0], expected[0]);
  EXPECT_EQ(l.doc->picturesskipped()[1], expected[1]);
  EXPECT_EQ(l.doc->picturesskipped()[2], expected[2]);
  EXPECT_EQ(l.doc->picturesskipped()[3], expected[3]);
  EXPECT_EQ(l.doc->picturesskipped()[4].rfind("Pictures/cut.png (AddPicture: PNG picture: ", 0), 0u)
      << l.doc->picturesskipped()[4];
  // The letter is still written with all its text, and without images.
  const std::string text = PdfToText(l.pdf);
  for (const char* word : {"A", "B", "C", "D", "E", "F"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  EXPECT_EQ(Count(ReadFile(l.pdf), "/Subtype/Image"), 0u);
}

// The office suite writes an SVG picture with a PNG (or other) fallback in the same frame:
// the fallback is drawn. GIF and WMF pictures are drawn as the others; a WMF's records
// that have no counterpart are named.
TEST(LetterPictures, FallbacksGifAndWmfPicturesAreDrawn) {
  TLetter l;
  const std::string png = MakePng(16, 16, false);
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>";
  const std::string both =
      "<draw:frame draw:name=\"S\" text:anchor-type=\"paragraph\" svg:width=\"1in\" "
      "svg:height=\"1in\"><draw:image xlink:href=\"Pictures/logo.svg\" "
      "draw:mime-type=\"image/svg+xml\"/><draw:image xlink:href=\"Pictures/logo.png\" "
      "draw:mime-type=\"image/png\"/></draw:frame>";
  const std::string svgOnly =
      "<draw:frame draw:name=\"T\" text:anchor-type=\"paragraph\" svg:width=\"1in\" "
      "svg:height=\"1in\"><draw:image xlink:href=\"Pictures/alone.svg\"/></draw:frame>";
  test::TWmfBuilder wmf(true, 0, 0, 100, 100, 100);
  wmf.Record(0x02FC, {0, 0xFF, 0, 0}).Record(0x012D, {0}).Record(0x041B, {90, 90, 10, 10});
  wmf.Record(0x06FF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Convert(l,
          "<text:p>A" + both + "</text:p><text:p>B" + svgOnly + "</text:p><text:p>C" +
              Frame("Pictures/anim.gif", "paragraph", "1in", "0.5in") + "</text:p><text:p>D" +
              Frame("Pictures/drawing.wmf", "paragraph", "1in", "1in") + "</text:p>",
          {{"Pictures/logo.svg", svg},
           {"Pictures/logo.png", png},
           {"Pictures/alone.svg", svg},
           {"Pictures/anim.gif", MakeGif({.Transparent = 0, .SecondFrame = true})},
           {"Pictures/drawing.wmf", wmf.Bytes()}});
  const std::vector<std::string> expected = {
      "Pictures/alone.svg (not a JPEG, PNG, GIF, WMF or EMF picture)",
      "Pictures/drawing.wmf (drawn without META_CREATEREGION)"};
  EXPECT_EQ(l.doc->picturesskipped(), expected);
  const auto pictures = Pictures(*l.doc);
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0]->text, "Pictures/logo.png");
  EXPECT_EQ(pictures[1]->text, "Pictures/anim.gif");
  EXPECT_EQ(pictures[2]->text, "Pictures/drawing.wmf");
  const std::string file = ReadFile(l.pdf);
  EXPECT_EQ(Count(file, "/Subtype/Image"), 2u);  // the PNG and the GIF; the WMF is drawn
  EXPECT_NE(file.find("/Mask[0 0]"), std::string::npos);
}

TEST(LetterPictures, FlatXmlHoldsItsPictureInline) {
  TempDir dir;
  const std::string png = MakePng(8, 8, false);
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < png.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(png[i]) << 16;
    if (i + 1 < png.size()) v |= static_cast<uint8_t>(png[i + 1]) << 8;
    if (i + 2 < png.size()) v |= static_cast<uint8_t>(png[i + 2]);
    encoded += b64[(v >> 18) & 63];
    encoded += b64[(v >> 12) & 63];
    encoded += i + 1 < png.size() ? b64[(v >> 6) & 63] : '=';
    encoded += i + 2 < png.size() ? b64[v & 63] : '=';
    if (i % 57 == 54) encoded += "\n";
  }
  const std::string xml =
      Content("",
              "<text:p><draw:frame draw:name=\"Logo\" text:anchor-type=\"paragraph\" "
              "svg:width=\"1in\" svg:height=\"1in\"><draw:image><office:binary-data>" +
                  encoded + "</office:binary-data></draw:image></draw:frame></text:p>");
  const std::string path = WriteTempFile(dir, "flat.fodt", xml);
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.Settings().font = "Arial";
  doc.LoadFromXMLFile(path);
  doc.Settings().WordMeasure = PerByte(5);
  doc.GeneratePDF();
  EXPECT_TRUE(doc.picturesskipped().empty());
  ASSERT_EQ(Pictures(doc).size(), 1u);
  EXPECT_EQ(Pictures(doc)[0]->text, "Logo");
  const std::string pdf = dir.File("flat.pdf");
  ASSERT_TRUE(doc.SaveToFile(pdf));
  EXPECT_TRUE(QpdfCheck(pdf));
  EXPECT_EQ(Count(ReadFile(pdf), "/Subtype/Image"), 1u);
}

}  // namespace
}  // namespace quillet
