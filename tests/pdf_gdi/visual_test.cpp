// The same figure drawn through the recording canvas and directly on the PDF canvas looks
// the same once rendered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gditestutil.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// The pixels of a grey-level rendering at 72 pixels per inch (a PGM file's samples).
std::string Render(const std::string& pdf, const TempDir& dir, const std::string& name) {
  std::string out;
  const std::string base = dir.File(name);
  EXPECT_EQ(
      RunCommand("pdftoppm -r 72 -gray -singlefile " + ShellQuote(pdf) + " " + ShellQuote(base),
                 &out),
      0)
      << out;
  const std::string pgm = ReadFile(base + ".pgm");
  // Header: "P5\n<w> <h>\n255\n".
  size_t at = 0;
  for (int lines = 0; lines < 3 && at < pgm.size(); ++at)
    if (pgm[at] == '\n') ++lines;
  return pgm.substr(at);
}

TEST(MetafileVisual, RecordedFigureMatchesTheDirectOne) {
  TempDir dir;
  // Device pixels at 96 per inch on a letter page: p pixels are 0.75 p points, y flipped.
  TPdfDocumentGDI recorded;
  recorded.SetDefaultPaperSize(psLetter);
  recorded.AddPage();
  TMetafileCanvas& m = *recorded.VCLCanvas();
  m.SetPen({PS_SOLID, 4, 0x000000});
  m.SetBrush({BS_SOLID, 0x0000FF, 0});
  m.Rectangle(100, 100, 401, 301);
  m.SetBrush({BS_SOLID, 0xFF0000, 0});
  m.Ellipse(500, 100, 701, 301);
  m.SetPen({PS_NULL, 1, 0});
  m.SetBrush({BS_SOLID, 0x00A000, 0});
  m.Polygon({{100, 500}, {400, 500}, {250, 700}});
  m.SetPen({PS_SOLID, 8, 0x808080});
  m.MoveTo(500, 500);
  m.LineTo(700, 700);
  const std::string a = dir.File("recorded.pdf");
  {
    TFileStream out(a, TFileStream::Mode::fmCreate);
    recorded.SaveToStream(&out);
  }
  TPdfDocument direct;
  direct.SetDefaultPaperSize(psLetter);
  direct.AddPage();
  TPdfCanvas& c = *direct.Canvas();
  auto x = [](float px) { return 0.75f * px; };
  auto y = [](float px) { return 792 - 0.75f * px; };
  c.SetLineWidth(3);
  c.SetRGBFillColor(0x0000FF);
  c.Rectangle(x(100), y(300), x(300), x(200));
  c.FillStroke();
  c.SetRGBFillColor(0xFF0000);
  c.Ellipse(x(500), y(300), x(200), x(200));
  c.FillStroke();
  c.SetRGBFillColor(0x00A000);
  c.MoveTo(x(100), y(500));
  c.LineTo(x(400), y(500));
  c.LineTo(x(250), y(700));
  c.Closepath();
  c.Fill();
  c.SetLineWidth(6);
  c.SetLineCap(lcRound_End);
  c.SetRGBStrokeColor(0x808080);
  c.MoveTo(x(500), y(500));
  c.LineTo(x(700), y(700));
  c.Stroke();
  const std::string b = dir.File("direct.pdf");
  {
    TFileStream out(b, TFileStream::Mode::fmCreate);
    direct.SaveToStream(&out);
  }
  ASSERT_TRUE(QpdfCheck(a));
  ASSERT_TRUE(QpdfCheck(b));
  const std::string pa = Render(a, dir, "a"), pb = Render(b, dir, "b");
  ASSERT_EQ(pa.size(), pb.size());
  ASSERT_EQ(pa.size(), 612u * 792u);
  size_t differing = 0, inked = 0;
  for (size_t i = 0; i < pa.size(); ++i) {
    const int da = static_cast<uint8_t>(pa[i]), db = static_cast<uint8_t>(pb[i]);
    if (db < 250) ++inked;
    if (std::abs(da - db) > 64) ++differing;
  }
  EXPECT_GT(inked, 50000u);  // the figure is there
  // Edges may fall a pixel apart (exclusive device edges): a thin margin of them only.
  EXPECT_LT(differing, inked / 50) << differing << " of " << inked;
}

// Text recorded as metafile records and the same text drawn with the PDF canvas.
TEST(MetafileVisual, RecordedTextMatchesTheDirectOne) {
  TempDir dir;
  struct Line {
    const char16_t* face;
    int32_t weight;
    int32_t top;
    std::u16string text;
  };
  const std::vector<Line> lines = {
      {u"Liberation Sans", 400, 100, u"Quillet draws text: \u00C6r\u00F8sk\u00F8bing"},
      {u"Liberation Serif", 700, 200,
       u"\u0391\u03B8\u03AE\u03BD\u03B1 \u041C\u043E\u0441\u043A\u0432\u0430"},
      {u"Liberation Mono", 400, 300, u"1,250.00 EUR"}};
  TPdfDocumentGDI recorded;
  recorded.SetDefaultPaperSize(psLetter);
  recorded.AddPage();
  TMetafileCanvas& m = *recorded.VCLCanvas();
  TPdfDocument direct;
  direct.SetDefaultPaperSize(psLetter);
  direct.AddPage();
  TPdfCanvas& c = *direct.Canvas();
  for (const Line& line : lines) {
    LOGFONTW lf;
    lf.lfHeight = -40;
    lf.lfWeight = line.weight;
    lf.lfFaceName = line.face;
    m.SetFont(lf);
    m.TextOut(100, line.top, line.text);
    // Top-aligned: the baseline is the face's ascent below the reference point.
    TEXTMETRICW tm;
    std::unique_ptr<TFontHandle> font = CreateFontIndirectW(lf);
    TMeasureDC dc;
    dc.SelectObject(font.get());
    dc.GetTextMetricsW(tm);
    c.SetFont(Utf16ToUtf8(line.face), 30,
              line.weight >= 700 ? TPdfFontStyles{pfsBold} : TPdfFontStyles{});
    c.TextOutW(75, 792 - 0.75f * static_cast<float>(line.top + tm.tmAscent), line.text.c_str());
  }
  const std::string a = dir.File("recorded.pdf"), b = dir.File("direct.pdf");
  {
    TFileStream out(a, TFileStream::Mode::fmCreate);
    recorded.SaveToStream(&out);
  }
  {
    TFileStream out(b, TFileStream::Mode::fmCreate);
    direct.SaveToStream(&out);
  }
  ASSERT_TRUE(QpdfCheck(a));
  ASSERT_TRUE(QpdfCheck(b));
  EXPECT_EQ(PdfToText(a), PdfToText(b));
  const std::string pa = Render(a, dir, "a"), pb = Render(b, dir, "b");
  ASSERT_EQ(pa.size(), pb.size());
  size_t differing = 0, inked = 0;
  for (size_t i = 0; i < pa.size(); ++i) {
    const int da = static_cast<uint8_t>(pa[i]), db = static_cast<uint8_t>(pb[i]);
    if (db < 128) ++inked;
    if (std::abs(da - db) > 128) ++differing;
  }
  EXPECT_GT(inked, 3000u);
  // Advances rounded to device units may scale a run by a percent.
  EXPECT_LT(differing, inked / 50) << differing << " of " << inked;
}

// A 1-bit bitmap in a bitmap record stays a 1-bit image (grey for black and white in
// either order, else indexed into its two colours) and looks like the same picture
// recorded at 24 bits.
TEST(MetafileVisual, MonochromeBitmapsStayOneBit) {
  TempDir dir;
  // 8 by 4 pixels in blocks of 2 by 2, rows top-down: 1100 1100, 1100 1100, 0011 0011, ...
  const std::string bits("\xCC\xCC\x33\x33", 4);
  struct Case {
    uint32_t color0, color1;  // 00BBGGRR
    const char* colorSpace;
    bool decode;  // inverted grey
  };
  const Case cases[] = {{0x000000, 0xFFFFFF, "/ColorSpace/DeviceGray", false},
                        {0xFFFFFF, 0x000000, "/ColorSpace/DeviceGray", true},
                        {0x0000FF, 0xFF0000, "/ColorSpace[/Indexed/DeviceRGB 1<", false}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.colorSpace);
    std::string rgb;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t c = (bits[y] >> (7 - x)) & 1 ? k.color1 : k.color0;
        rgb += {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16)};
      }
    const TRect dest{96, 96, 96 + 384, 96 + 192};  // 48 device pixels (36 points) a pixel
    auto save = [&](bool mono) {
      TPdfDocumentGDI doc;
      doc.SetDefaultPaperSize(psLetter);
      doc.AddPage();
      if (mono)
        doc.VCLCanvas()->StretchMonoBitmap(dest, 8, 4, bits, k.color0, k.color1);
      else
        doc.VCLCanvas()->StretchBitmap(dest, 8, 4, rgb);
      const std::string path = dir.File((mono ? "mono" : "rgb") + std::to_string(n) + ".pdf");
      TFileStream out(path, TFileStream::Mode::fmCreate);
      doc.SaveToStream(&out);
      return path;
    };
    const std::string mono = save(true), full = save(false);
    ++n;
    ASSERT_TRUE(QpdfCheck(mono));
    const std::string file = ReadFile(mono);
    EXPECT_NE(file.find(k.colorSpace), std::string::npos) << file.substr(0, 600);
    EXPECT_NE(file.find("/Width 8/Height 4/BitsPerComponent 1"), std::string::npos);
    EXPECT_EQ(file.find("/Decode[1 0]") != std::string::npos, k.decode);
    // Four rows of one byte each.
    EXPECT_NE(file.find("<</Length 4/Type/XObject/Subtype/Image"), std::string::npos);
    const std::string pm = Render(mono, dir, "m"), pf = Render(full, dir, "f");
    ASSERT_EQ(pm.size(), 612u * 792u);
    ASSERT_EQ(pm.size(), pf.size());
    size_t differing = 0;
    for (size_t i = 0; i < pm.size(); ++i)
      if (std::abs(static_cast<uint8_t>(pm[i]) - static_cast<uint8_t>(pf[i])) > 8) ++differing;
    EXPECT_EQ(differing, 0u);
    // The centres of the top-left block (colour 1) and the block below it (colour 0).
    auto grey = [&](int px, int py) { return static_cast<uint8_t>(pm[py * 612 + px]); };
    auto level = [](uint32_t c) {
      return (30 * (c & 0xFF) + 59 * (c >> 8 & 0xFF) + 11 * (c >> 16 & 0xFF)) / 100;
    };
    EXPECT_NEAR(grey(72 + 36, 72 + 36), level(k.color1), 8);
    EXPECT_NEAR(grey(72 + 36, 72 + 108), level(k.color0), 8);
  }
}

}  // namespace
}  // namespace quillet::test
