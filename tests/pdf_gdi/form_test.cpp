// Metafiles as form XObjects: the stream and its dictionary, the canvas borrowed and given
// back, and one object in the file for a form drawn on several pages.
#include <gtest/gtest.h>

#include <string>

#include "gditestutil.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfform.h"
#include "platform/base/exceptions.h"
#include "tests/support/pdfcanvastestaccess.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

TEnhMetaFile Drawing(int32_t w, int32_t h, const std::function<void(TMetafileCanvas&)>& draw) {
  TMetafileCanvas c(w, h);
  draw(c);
  return Loaded(c.Finish());
}

void DrawLabel(TMetafileCanvas& c) {
  LOGFONTW lf;
  lf.lfHeight = -20;
  lf.lfFaceName = u"Liberation Serif";
  c.SetFont(lf);
  c.SetPen({PS_SOLID, 1, 0});
  c.Rectangle(0, 0, 200, 100);
  c.TextOut(10, 10, u"Letterhead");
}

std::string Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return std::to_string(n);
}

TEST(MetafileForm, DictionaryAndEmptyStream) {
  TPdfDocumentGDI doc;
  auto form = std::make_unique<TPdfForm>(&doc, Drawing(200, 100, [](TMetafileCanvas&) {}));
  EXPECT_EQ(form->Writer().ToPDFString(), "q\nQ\n");
  doc.AddXObject("Frm0", std::move(form));
  doc.AddPage();
  doc.Canvas()->DrawXObject(0, 0, 1, 1, "Frm0");
  const std::string file = SaveToBytes(doc);
  ASSERT_TRUE(QpdfCheckBytes(file));
  EXPECT_NE(file.find("/Type/XObject/Subtype/Form/BBox[0 0 200 100]/Matrix [1 0 0 1 0 0]"
                      "/Resources<</Font<<>>/ProcSet[/PDF/Text/ImageC]>>"),
            std::string::npos)
      << file;
}

// Ink of the bounds outside the frame stays inside the form's box.
TEST(MetafileForm, TheBoxHoldsTheBoundsOutsideTheFrame) {
  TMetafileCanvas c(200, 100);
  c.LineTo(10, 10);
  std::string bytes = c.Finish();
  // Bounds from 20 units left of the frame to 30 below it.
  const int32_t bounds[4] = {-20, 0, 199, 129};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i)
      bytes[8 + 4 * static_cast<size_t>(k) + static_cast<size_t>(i)] =
          static_cast<char>(static_cast<uint32_t>(bounds[k]) >> (8 * i));
  TEnhMetaFile mf;
  mf.LoadFromBytes(bytes);
  TPdfDocumentGDI doc;
  doc.AddXObject("Frm0", std::make_unique<TPdfForm>(&doc, mf));
  doc.AddPage();
  doc.Canvas()->DrawXObject(0, 0, 1, 1, "Frm0");
  const std::string file = SaveToBytes(doc);
  ASSERT_TRUE(QpdfCheckBytes(file));
  EXPECT_NE(file.find("/BBox[-20 -30 200 100]"), std::string::npos) << file;
}

TEST(MetafileForm, TheCanvasIsGivenBack) {
  TPdfDocumentGDI doc;
  doc.SetDefaultPaperSize(psLetter);
  TPdfPage* page = doc.AddPage();
  TPdfCanvas& c = *doc.Canvas();
  const float factor = TPdfCanvasTestAccess::FFactor(c);
  TPdfStream* contents = c.Contents();
  c.MoveTo(1, 1);
  TPdfForm form(&doc, Drawing(200, 100, DrawLabel));
  EXPECT_EQ(c.Page(), page);
  EXPECT_EQ(c.Contents(), contents);
  EXPECT_EQ(TPdfCanvasTestAccess::FFactor(c), factor);
  c.LineTo(2, 2);
  EXPECT_EQ(contents->Writer().ToPDFString(), "1 1 m\n2 2 l\n");
  // The replay wrote the form's content, y flipped against its height, in its own units.
  const std::string body = form.Writer().ToPDFString();
  EXPECT_NE(body.find("0 1 199 99 re\n"), std::string::npos) << body;
  EXPECT_NE(body.find("(Letterhead) Tj"), std::string::npos) << body;
  EXPECT_EQ(form.FontList()->List().size(), 1u);

  // Without a page before, the canvas stays unbound.
  TPdfDocumentGDI unbound;
  TPdfForm again(&unbound, Drawing(200, 100, DrawLabel));
  ExpectRaise<EPdfInvalidOperation>([&] { unbound.Canvas()->Page(); }, "GetPage");
  EXPECT_EQ(unbound.Canvas()->Contents(), nullptr);
}

TEST(MetafileForm, ABitmapRaisesAndTheCanvasIsStillGivenBack) {
  TPdfDocumentGDI doc;
  TPdfPage* page = doc.AddPage();
  const TEnhMetaFile mf = Drawing(20, 20, [](TMetafileCanvas& c) {
    c.StretchBitmap({0, 0, 10, 10}, 1, 1, std::string("\xFF\x00\x00", 3));
  });
  ExpectRaise<EPdfInvalidValue>([&] { TPdfForm form(&doc, mf); }, "DrawXObject: no XObject");
  EXPECT_EQ(doc.Canvas()->Page(), page);
  EXPECT_EQ(TPdfCanvasTestAccess::FFactor(*doc.Canvas()),
            72.0f / static_cast<float>(doc.ScreenLogPixels()));
}

TEST(MetafileForm, DrawnOnThreePagesIsOneObject) {
  TempDir dir;
  TPdfDocumentGDI doc;
  // A form is drawn at its own size: one of its units is one unit of the page.
  doc.AddXObject("Frm0", std::make_unique<TPdfForm>(&doc, Drawing(200, 100, DrawLabel)));
  for (int i = 0; i < 3; ++i) {
    doc.AddPage();
    doc.Canvas()->DrawXObject(50, 600, 1, 1, "Frm0");
  }
  const std::string pdf = WriteTempFile(dir, "form.pdf", SaveToBytes(doc));
  ASSERT_TRUE(QpdfCheck(pdf));
  std::string json;
  ASSERT_EQ(RunCommand("qpdf --json --json-key=qpdf " + ShellQuote(pdf), &json), 0) << json;
  EXPECT_EQ(Count(json, "\"/Subtype\": \"/Form\""), "1") << json;
  // The form's own resources name its font; every page lists it too.
  EXPECT_EQ(Count(json, "\"/Font\": {\n"), "4") << json;
  const std::string text = PdfToText(pdf);
  EXPECT_EQ(Count(text, "Letterhead"), "3") << text;
  EXPECT_NE(PdfFonts(pdf).find("LiberationSerif"), std::string::npos);
}

}  // namespace
}  // namespace quillet::test
