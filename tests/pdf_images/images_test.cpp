// Image XObjects: JPEG headers and bytes passed through, bitmaps of every format, reuse
// of identical bitmaps by their fingerprint, and what readers draw of them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimage.h"
#include "pdf/images/pdfimageregistry.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/crc32c.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/pdftestutil.h"

namespace quillet {
namespace {

using namespace test;

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The pattern as a bitmap of a format (indexed formats get the nearest palette colour).
std::unique_ptr<TBitmap> PatternBitmap(int w, int h, TPixelFormat format = pf24bit) {
  auto b = std::make_unique<TBitmap>(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      PatternPixel(x, y, rgb);
      b->SetPixel(x, y, rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
    }
  return b;
}

// A document with one page; the file is saved to dir/name and checked by both readers.
struct TSaved {
  std::string path;
  std::string file;
};
TSaved SaveChecked(TPdfDocument& doc, const TempDir& dir, const std::string& name) {
  TSaved s;
  s.file = SaveToBytes(doc);
  s.path = WriteTempFile(dir, name, s.file);
  EXPECT_TRUE(QpdfCheck(s.path)) << name;
  EXPECT_TRUE(MutoolClean(s.path)) << name;
  return s;
}

// The image dictionary of the XObject registered under name, as written.
std::string ImageDictionary(const std::string& file, TPdfDocument& doc, const std::string& name) {
  TPdfXObject* x = doc.GetXObject(name);
  if (!x) return "<none>";
  const std::string body = ObjectBody(file, x->ObjectNumber());
  return body.substr(0, body.find("stream"));
}

TEST(JpegHeader, ReadsFramesOfEveryKindAndRefusesTruncatedOnes) {
  struct Case {
    TJpegKind kind;
    int bits;
    uint8_t marker;
  };
  const Case cases[] = {{TJpegKind::baseline, 24, 0xC0},
                        {TJpegKind::progressive, 24, 0xC2},
                        {TJpegKind::grey, 8, 0xC0},
                        {TJpegKind::cmyk, 32, 0xC0},
                        {TJpegKind::arithmetic, 24, 0xC9}};
  for (const Case& c : cases) {
    const std::string jpeg = MakeJpeg(40, 30, c.kind);
    TJpegHeader h;
    ASSERT_TRUE(ReadJpegHeader(jpeg, h));
    EXPECT_EQ(h.Width, 40);
    EXPECT_EQ(h.Height, 30);
    EXPECT_EQ(h.Bits, c.bits);
    EXPECT_EQ(h.Precision, 8);
    EXPECT_EQ(h.FrameMarker, c.marker);
    EXPECT_EQ(h.Adobe, c.kind == TJpegKind::cmyk);
    int32_t w = 0, ht = 0, bits = 0;
    EXPECT_TRUE(ReadJpegHeader(jpeg, w, ht, bits));
    EXPECT_EQ(bits, c.bits);
    // Cut anywhere before the end of the frame header (marker, length, precision, size,
    // components): no header, and no read past the end.
    const size_t sof = jpeg.find(std::string("\xFF") + static_cast<char>(c.marker));
    for (size_t cut = 0; cut < sof + 10; ++cut)
      EXPECT_FALSE(ReadJpegHeader(std::string_view(jpeg).substr(0, cut), h)) << cut;
  }
  TJpegHeader h;
  EXPECT_FALSE(ReadJpegHeader("\xFF\xD9\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03", h));
  // Fill bytes before a marker and stand-alone markers are stepped over.
  std::string filled = MakeJpeg(16, 8, TJpegKind::grey);
  filled.insert(2, "\xFF\xFF\xFF\x01");
  EXPECT_TRUE(ReadJpegHeader(filled, h));
  EXPECT_EQ(h.Width, 16);
  // A byte other than FF where a marker belongs.
  std::string broken = MakeJpeg(16, 8, TJpegKind::grey);
  broken[2] = 0x00;
  EXPECT_FALSE(ReadJpegHeader(broken, h));
}

TEST(JpegDirect, BytesPassThroughWithTheirColourSpace) {
  struct Case {
    TJpegKind kind;
    const char* colorSpace;
  };
  const Case cases[] = {{TJpegKind::baseline, "/ColorSpace/DeviceRGB"},
                        {TJpegKind::progressive, "/ColorSpace/DeviceRGB"},
                        {TJpegKind::grey, "/ColorSpace/DeviceGray"},
                        {TJpegKind::cmyk, "/ColorSpace/DeviceCMYK"}};
  TempDir dir;
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    const std::string jpeg = MakeJpeg(64, 48, c.kind);
    const std::string path = WriteTempFile(dir, "in.jpg", jpeg);
    doc.AddXObject("Photo", TPdfImage::CreateJpegDirect(&doc, path, true));
    doc.Canvas()->DrawXObject(10, 10, 64, 48, "Photo");
    const TSaved s = SaveChecked(doc, dir, "direct.pdf");
    const std::string dict = ImageDictionary(s.file, doc, "Photo");
    EXPECT_NE(dict.find(c.colorSpace), std::string::npos) << dict;
    EXPECT_NE(dict.find("/Filter/DCTDecode"), std::string::npos) << dict;
    EXPECT_NE(dict.find("/Width 64/Height 48/BitsPerComponent 8"), std::string::npos) << dict;
    // Adobe-marked CMYK is stored inverted.
    EXPECT_EQ(dict.find("/Decode[1 0 1 0 1 0 1 0]") != std::string::npos, c.kind == TJpegKind::cmyk)
        << dict;
    EXPECT_NE(s.file.find("stream\n" + jpeg + "\nendstream"), std::string::npos);
    // The lossy page still shows the pattern: the CMYK one too, in its right colours.
    const int mean = MeanDifference(s.path, 10, 842 - 58, 64, 48, [&](int x, int y, uint8_t e[3]) {
      PatternPixel(x, y, e);
      if (c.kind == TJpegKind::grey) e[1] = e[2] = e[0];
    });
    // Readers turn CMYK into RGB through a printing model of their own: only near.
    EXPECT_LT(mean, c.kind == TJpegKind::cmyk ? 40 : 12) << c.colorSpace << " " << mean;
    const TRaster corner = RenderBox(s.path, 10 + 60, 842 - 58 + 4, 1, 1);  // red, not green
    ASSERT_FALSE(corner.rgb.empty());
    const uint8_t* mid = corner.at(2, 2);
    EXPECT_GT(mid[0], 200) << c.colorSpace;
    if (c.kind != TJpegKind::grey) {
      EXPECT_LT(mid[1], 60) << c.colorSpace;
    }
  }
}

TEST(JpegDirect, PdfA1TurnsCmykIntoRgb) {
  // Every way a JPEG reaches a PDF/A-1 file: direct bytes, a picture, a picture drawn
  // by its bytes.
  const std::string cmyk = MakeJpeg(64, 48, TJpegKind::cmyk);
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TempDir dir;
    TPdfDocument doc(false, 0, /*APDFA1=*/true);
    doc.AddPage();
    std::string name = "Photo";
    if (way == 0) {
      doc.AddXObject(name, TPdfImage::CreateJpegDirectFromBytes(&doc, cmyk, true));
    } else if (way == 1) {
      TJpegImage jpeg;
      jpeg.LoadFromBytes(cmyk);
      doc.AddXObject(name, std::make_unique<TPdfImage>(&doc, jpeg, true));
    } else {
      name = AddPicture(doc, cmyk);
    }
    doc.Canvas()->DrawXObject(10, 10, 64, 48, name);
    const TSaved s = SaveChecked(doc, dir, "pdfa.pdf");
    EXPECT_EQ(s.file.find("DeviceCMYK"), std::string::npos);
    const std::string dict = ImageDictionary(s.file, doc, name);
    EXPECT_NE(dict.find("/ColorSpace/DeviceRGB"), std::string::npos) << dict;
    EXPECT_EQ(dict.find("/Decode"), std::string::npos) << dict;
    EXPECT_EQ(dict.find("/DCTDecode"), std::string::npos) << dict;
    // Ink stored inverted, no black: the pattern's own colours.
    EXPECT_LT(MeanDifference(s.path, 10, 842 - 58, 64, 48, PatternPixel), 12);
  }
  // Outside PDF/A the bytes pass as they are.
  TPdfDocument plain;
  plain.AddPage();
  auto image = TPdfImage::CreateJpegDirectFromBytes(&plain, cmyk, true);
  EXPECT_EQ(image->Attributes()->PdfNameByName("ColorSpace")->Value(), "DeviceCMYK");
}

TEST(JpegDirect, UnreadableAndUnsupportedJpegRaisesAndAddsNothing) {
  std::string twelveBit = MakeJpeg(16, 16, TJpegKind::baseline);
  twelveBit[twelveBit.find("\xFF\xC0") + 4] = 12;
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF", "CreateJpegDirect: no readable JPEG start-of-frame segment"},
      {"GIF89a and more bytes", "CreateJpegDirect: no readable JPEG start-of-frame segment"},
      {twelveBit, "CreateJpegDirect: 12-bit JPEG is not supported"},
      {MakeJpeg(16, 16, TJpegKind::arithmetic),
       "CreateJpegDirect: arithmetic-coded JPEG is not supported"}};
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    const int32_t objects = doc.Xref()->ItemCount();
    TMemoryStream stream;
    stream.WriteBuffer(c.bytes);
    ExpectRaise<EPdfInvalidValue>([&] { TPdfImage::CreateJpegDirect(&doc, stream, false); },
                                  c.message);
    EXPECT_EQ(doc.Xref()->ItemCount(), objects);
    EXPECT_EQ(doc.XObjectList()->ItemCount(), 0);
  }
  // Extended sequential frames (C1) are read and kept; hierarchical ones (C5) are read
  // and refused.
  for (const char marker : {'\xC1', '\xC5'}) {
    std::string jpeg = MakeJpeg(16, 16, TJpegKind::baseline);
    jpeg[jpeg.find("\xFF\xC0") + 1] = marker;
    TJpegHeader h;
    ASSERT_TRUE(ReadJpegHeader(jpeg, h));
    EXPECT_EQ(h.FrameMarker, static_cast<uint8_t>(marker));
    TPdfDocument doc;
    if (marker == '\xC1') {
      EXPECT_EQ(TPdfImage::CreateJpegDirectFromBytes(&doc, jpeg, true)->PixelWidth(), 16);
    } else {
      ExpectRaise<EPdfInvalidValue>([&] { TPdfImage::CreateJpegDirectFromBytes(&doc, jpeg, true); },
                                    "CreateJpegDirect: hierarchical JPEG is not supported");
    }
  }
  TempDir dir;
  TPdfDocument doc;
  const std::string path = WriteTempFile(dir, "bad.jpg", "\xFF\xD8\xFF\xD9");
  ExpectRaise<EPdfInvalidValue>(
      [&] { TPdfImage::CreateJpegDirect(&doc, path, true); },
      "CreateJpegDirect: no readable JPEG start-of-frame segment (" + path + ")");
}

TEST(CreateOrGetImage, IdenticalBitmapsShareOneImage) {
  TempDir dir;
  TPdfDocument doc;
  doc.SetCompressionMethod(cmNone);  // content streams readable in the file
  doc.AddPage();
  std::unique_ptr<TBitmap> a = PatternBitmap(64, 48);
  std::unique_ptr<TBitmap> copy = std::make_unique<TBitmap>(*a);
  const TPdfBox at1{10, 700, 64, 48}, at2{100, 700, 128, 96};
  const std::string n1 = doc.CreateOrGetImage(a.get(), &at1);
  const std::string n2 = doc.CreateOrGetImage(copy.get(), &at2);
  EXPECT_EQ(n1, "BrnImg0");
  EXPECT_EQ(n2, "BrnImg0");
  doc.AddPage();  // another page draws the same object
  EXPECT_EQ(doc.CreateOrGetImage(a.get(), &at1), "BrnImg0");
  // One pixel different: a new image.
  copy->SetPixel(63, 47, 0x123456);
  EXPECT_EQ(doc.CreateOrGetImage(copy.get(), &at2), "BrnImg1");
  // The same pixels in another shape are another image too.
  std::unique_ptr<TBitmap> tall = PatternBitmap(48, 64);
  EXPECT_EQ(doc.CreateOrGetImage(tall.get()), "BrnImg2");
  EXPECT_EQ(doc.GetXObjectImageName(BitmapFingerprint(*a), 64, 48), "BrnImg0");
  EXPECT_EQ(doc.GetXObjectImageName(BitmapFingerprint(*a), 48, 64), "");
  EXPECT_EQ(doc.GetXObjectImageName(THash128Rec{}, 64, 48), "");
  EXPECT_EQ(doc.CreateOrGetImage(nullptr, &at1), "");
  const TSaved s = SaveChecked(doc, dir, "reuse.pdf");
  EXPECT_EQ(Count(s.file, "/Subtype/Image"), 3u);
  EXPECT_EQ(Count(s.file, "/BrnImg0 Do"), 3u);
  // The page shows the pattern exactly where it was drawn, both times.
  EXPECT_LE(MaxDifference(s.path, 10, 842 - 748, 64, 48, PatternPixel), 2);
  // A new graph forgets every image.
  doc.NewDoc();
  EXPECT_EQ(doc.GetXObjectImageName(BitmapFingerprint(*a), 64, 48), "");
  doc.AddPage();
  EXPECT_EQ(doc.CreateOrGetImage(a.get()), "BrnImg0");
}

TEST(CreateOrGetImage, FingerprintChainsTwoCrcsOverPaletteAndRows) {
  // Worked by hand from the table CRC: c0 and c1 run on from their start values over
  // each buffer, c2 and c3 add them up after each one.
  TBitmap b(5, 2, pf4bit);
  b.SetPixelIndex(4, 1, 9);
  uint32_t c0 = 0, c1 = 0x5376F6B9, c2 = 0x932688C1, c3 = 0xBA0A537D;
  auto add = [&](const void* p, size_t n) {
    c0 = Crc32cTable(c0, p, n);
    c1 = Crc32cTable(c1, p, n);
    c2 += c0;
    c3 += c1;
  };
  add(b.Palette().data(), 16 * 4);
  add(b.ScanLine(0), 4);  // (5 x 4 + 31) / 32 x 4
  add(b.ScanLine(1), 4);
  const THash128Rec h = BitmapFingerprint(b);
  EXPECT_EQ(h.c0, c0);
  EXPECT_EQ(h.c1, c1);
  EXPECT_EQ(h.c2, c2);
  EXPECT_EQ(h.c3, c3);
  EXPECT_EQ(h.Lo(), c0 | (uint64_t{c1} << 32));
  // Large bitmaps take another way to the same fingerprint.
  for (const TPixelFormat f : {pf24bit, pf8bit, pf32bit}) {
    std::unique_ptr<TBitmap> big = PatternBitmap(301, 257, f);
    uint32_t d0 = 0, d1 = 0x5376F6B9, d2 = 0x932688C1, d3 = 0xBA0A537D;
    auto more = [&](const void* p, size_t n) {
      d0 = Crc32cTable(d0, p, n);
      d1 = Crc32cTable(d1, p, n);
      d2 += d0;
      d3 += d1;
    };
    if (!big->Palette().empty()) more(big->Palette().data(), big->Palette().size() * 4);
    for (int y = 0; y < 257; ++y) more(big->ScanLine(y), big->ScanLineSize());
    EXPECT_EQ(BitmapFingerprint(*big), (THash128Rec{d0, d1, d2, d3})) << f;
  }
  // A 15-bit bitmap whose last pixel differs is another picture: whole stored rows count.
  TBitmap a15(3, 1, pf15bit), b15(3, 1, pf15bit);
  b15.SetPixel(2, 0, 0xFFFFFF);
  EXPECT_NE(BitmapFingerprint(a15), BitmapFingerprint(b15));
  // A device bitmap is switched to 24 bits first.
  TBitmap device(3, 3, pfDevice);
  BitmapFingerprint(device);
  EXPECT_EQ(device.PixelFormat(), pf24bit);
}

TEST(CreateOrGetImage, ForceNoBitmapReuseNamesEveryDrawing) {
  TPdfDocument doc;
  doc.AddPage();
  doc.SetForceNoBitmapReuse(true);
  std::unique_ptr<TBitmap> a = PatternBitmap(8, 8);
  EXPECT_EQ(doc.CreateOrGetImage(a.get()), "BrnImg0");
  EXPECT_EQ(doc.CreateOrGetImage(a.get()), "BrnImg1");
  auto* image = dynamic_cast<TPdfImage*>(doc.GetXObject("BrnImg1"));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->Hash().Present());
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_EQ(Count(file, "/Subtype/Image"), 2u);
}

TEST(CreateOrGetImage, FirstRegisteredImageWinsAndItsNameDecides) {
  TPdfDocument doc;
  doc.AddPage();
  std::unique_ptr<TBitmap> a = PatternBitmap(8, 8);
  const THash128Rec hash = BitmapFingerprint(*a);
  // Two images with the same fingerprint registered by hand: the first one is found.
  for (const char* name : {"First", "Second"}) {
    auto image = std::make_unique<TPdfImage>(&doc, *a, true);
    image->SetHash(hash);
    doc.AddXObject(name, std::move(image));
  }
  EXPECT_EQ(doc.GetXObjectImageName(hash, 8, 8), "First");
  EXPECT_EQ(doc.CreateOrGetImage(a.get()), "First");
  // Many registered images: each found by its own fingerprint.
  for (int i = 0; i < 500; ++i) {
    TBitmap b(4, 4, pf24bit);
    b.SetPixel(i % 4, 0, static_cast<TColor>(i + 1));
    EXPECT_EQ(doc.CreateOrGetImage(&b), "BrnImg" + std::to_string(i + 2));
  }
  TBitmap again(4, 4, pf24bit);
  again.SetPixel(1, 0, 2);
  EXPECT_EQ(doc.CreateOrGetImage(&again), "BrnImg3");
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));
}

TEST(BitmapImage, EveryFormatIsWrittenAsItsRowsShow) {
  struct Case {
    TPixelFormat format;
    const char* colorSpace;
    int tolerance;  // of the rendered page against the bitmap's own colours
  };
  const Case cases[] = {{pf1bit, "/ColorSpace[/Indexed/DeviceRGB 255<", 0},
                        {pf4bit, "/ColorSpace[/Indexed/DeviceRGB 255<", 0},
                        {pf8bit, "/ColorSpace[/Indexed/DeviceRGB 255<", 0},
                        {pf15bit, "/ColorSpace/DeviceRGB", 0},
                        {pf16bit, "/ColorSpace/DeviceRGB", 0},
                        {pf24bit, "/ColorSpace/DeviceRGB", 0},
                        {pf32bit, "/ColorSpace/DeviceRGB", 0},
                        {pfDevice, "/ColorSpace/DeviceRGB", 0}};
  TempDir dir;
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    std::unique_ptr<TBitmap> b = PatternBitmap(64, 48, c.format);
    // What the page must show: the bitmap's colours before the image is made.
    const TBitmap expected = *b->ConvertTo(pf24bit);
    const TPdfBox at{20, 842 - 20 - 48, 64, 48};
    const std::string name = doc.CreateOrGetImage(b.get(), &at);
    const TSaved s = SaveChecked(doc, dir, "format.pdf");
    const std::string dict = ImageDictionary(s.file, doc, name);
    EXPECT_NE(dict.find(c.colorSpace), std::string::npos) << c.format << dict;
    EXPECT_NE(dict.find("/Width 64/Height 48/BitsPerComponent 8"), std::string::npos) << dict;
    EXPECT_EQ(dict.find("/Mask"), std::string::npos) << dict;
    EXPECT_EQ(dict.find("/SMask"), std::string::npos) << dict;
    if (dict.find("Indexed") != std::string::npos) {
      // 256 entries "RRGGBB " between the angle brackets: 1794 characters.
      const size_t open = dict.find("255<") + 3;
      EXPECT_EQ(dict.find('>', open) - open + 1, 1794u);
      EXPECT_TRUE(std::regex_search(dict, std::regex("255<(?:[0-9A-F]{6} ){256}>\\]")));
    }
    EXPECT_LE(MaxDifference(s.path, 20, 20, 64, 48,
                            [&](int x, int y, uint8_t e[3]) {
                              const TColor col = expected.Pixel(x, y);
                              e[0] = col & 0xFF;
                              e[1] = (col >> 8) & 0xFF;
                              e[2] = (col >> 16) & 0xFF;
                            }),
              c.tolerance)
        << c.format;
  }
}

// 1-bit bitmaps through the one-bit entry: one bit per pixel, grey for black and white in
// either order, else indexed into the two colours; a transparent colour equal to an entry
// masks it; the page shows the bitmap's colours.
TEST(BilevelImage, TwoColoursAtOneBitPerPixel) {
  struct Case {
    TPaletteEntry c0, c1;
    int32_t transparent;  // 00BBGGRR, -1 for none
    const char* colorSpace;
    const char* decode;
    const char* mask;
  };
  const TPaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0}, red{255, 0, 0, 0},
      teal{0, 128, 128, 0};
  const Case cases[] = {
      {black, white, -1, "/ColorSpace/DeviceGray", nullptr, nullptr},
      {white, black, -1, "/ColorSpace/DeviceGray", "/Decode[1 0]", nullptr},
      {red, teal, -1, "/ColorSpace[/Indexed/DeviceRGB 1<FF0000 008080 >]", nullptr, nullptr},
      {red, teal, 0x808000, "/ColorSpace[/Indexed", nullptr, "/Mask[1 1]"},
      {black, white, 0x000000, "/ColorSpace/DeviceGray", nullptr, "/Mask[0 0]"},
      {black, white, 0x0000FF, "/ColorSpace/DeviceGray", nullptr, nullptr},  // no entry
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorSpace);
    TPdfDocument doc;
    doc.AddPage();
    // 13 pixels a row: two bytes, the second partly used.
    TBitmap b(13, 6, pf1bit);
    b.SetPalette({c.c0, c.c1});
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 13; ++x) b.SetPixelIndex(x, y, (x / 2 + y) % 2);
    if (c.transparent != -1) b.SetTransparentColor(static_cast<TColor>(c.transparent));
    const TPdfBox at{20, 842 - 20 - 6, 13, 6};
    const std::string name = CreateOrGetBilevelImage(doc, &b, &at, nullptr);
    // The same bitmap again: the same image.
    EXPECT_EQ(CreateOrGetBilevelImage(doc, &b, nullptr, nullptr), name);
    const TSaved s = SaveChecked(doc, dir, "bilevel.pdf");
    const std::string dict = ImageDictionary(s.file, doc, name);
    EXPECT_NE(dict.find(c.colorSpace), std::string::npos) << dict;
    EXPECT_NE(dict.find("<</Length 12/"), std::string::npos) << dict;  // 6 rows of 2 bytes
    EXPECT_NE(dict.find("/Width 13/Height 6/BitsPerComponent 1"), std::string::npos) << dict;
    EXPECT_EQ(dict.find("/Decode") != std::string::npos, c.decode != nullptr) << dict;
    if (c.decode) {
      EXPECT_NE(dict.find(c.decode), std::string::npos) << dict;
    }
    EXPECT_EQ(dict.find("/Mask") != std::string::npos, c.mask != nullptr) << dict;
    if (c.mask) {
      EXPECT_NE(dict.find(c.mask), std::string::npos) << dict;
      continue;
    }
    EXPECT_EQ(MaxDifference(s.path, 20, 20, 13, 6,
                            [&](int x, int y, uint8_t e[3]) {
                              const TPaletteEntry& p = (x / 2 + y) % 2 ? c.c1 : c.c0;
                              e[0] = p.peRed, e[1] = p.peGreen, e[2] = p.peBlue;
                            }),
              0);
  }
  // Other formats take the ordinary way.
  TPdfDocument doc;
  doc.AddPage();
  std::unique_ptr<TBitmap> rgb = PatternBitmap(4, 4);
  const std::string name = CreateOrGetBilevelImage(doc, rgb.get(), nullptr, nullptr);
  const std::string file = SaveToBytes(doc);
  EXPECT_NE(ImageDictionary(file, doc, name).find("/ColorSpace/DeviceRGB"), std::string::npos);
}

// A picture that is neither a bitmap nor a JPEG: it draws the pattern on what it is given.
class TPatternPicture : public TGraphic {
 public:
  int32_t Width() const override { return 64; }
  int32_t Height() const override { return 48; }
  void Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const override {
    PatternBitmap(64, 48)->Draw(ACanvas, X, Y);
  }
};

TEST(BitmapImage, AnyPictureIsDrawnOnABitmapFirst) {
  TempDir dir;
  TPdfDocument doc;
  doc.AddPage();
  doc.AddXObject("Drawn", std::make_unique<TPdfImage>(&doc, TPatternPicture(), true));
  doc.Canvas()->DrawXObject(20, 842 - 20 - 48, 64, 48, "Drawn");
  const TSaved s = SaveChecked(doc, dir, "picture.pdf");
  EXPECT_NE(ImageDictionary(s.file, doc, "Drawn").find("/ColorSpace/DeviceRGB"), std::string::npos);
  EXPECT_EQ(MaxDifference(s.path, 20, 20, 64, 48, PatternPixel), 0);
}

TEST(BitmapImage, PalettesAndTransparentColours) {
  // An 8-bit bitmap whose palette is short cannot be written.
  TPdfDocument doc;
  doc.AddPage();
  TBitmap shortPalette(4, 4, pf8bit);
  shortPalette.SetPalette(std::vector<TPaletteEntry>(16));
  ExpectRaise<EPdfInvalidValue>([&] { doc.CreateOrGetImage(&shortPalette); }, "TPdfImage");
  // A fixed transparent colour of a 24-bit bitmap becomes a colour-key mask.
  std::unique_ptr<TBitmap> keyed = PatternBitmap(8, 8);
  keyed->SetTransparentColor(0x203040);
  const std::string name = doc.CreateOrGetImage(keyed.get());
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  const std::string dict = ImageDictionary(file, doc, name);
  EXPECT_NE(dict.find("/Mask[64 64 48 48 32 32]"), std::string::npos) << dict;
  // A 32-bit bitmap with the same colour keeps no mask: only 24-bit ones get it.
  TPdfDocument other;
  other.AddPage();
  std::unique_ptr<TBitmap> wide = PatternBitmap(8, 8, pf32bit);
  wide->SetTransparentColor(0x203040);
  const std::string wideName = other.CreateOrGetImage(wide.get());
  const std::string wideFile = SaveToBytes(other);
  EXPECT_TRUE(QpdfCheckBytes(wideFile));
  EXPECT_EQ(ImageDictionary(wideFile, other, wideName).find("/Mask"), std::string::npos);
}

TEST(BitmapImage, ForcedJpegQualityReencodesEveryBitmap) {
  TempDir dir;
  TPdfDocument doc;
  doc.AddPage();
  doc.SetForceJPEGCompression(40);
  std::unique_ptr<TBitmap> b = PatternBitmap(64, 48);
  const TPdfBox at{20, 842 - 20 - 48, 64, 48};
  const std::string name = doc.CreateOrGetImage(b.get(), &at);
  EXPECT_EQ(doc.CreateOrGetImage(b.get()), name);  // reused all the same
  const TSaved s = SaveChecked(doc, dir, "forced.pdf");
  const std::string dict = ImageDictionary(s.file, doc, name);
  EXPECT_NE(dict.find("/ColorSpace/DeviceRGB"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Filter/DCTDecode"), std::string::npos) << dict;
  // The bytes are libjpeg's encoding at quality 40.
  EXPECT_NE(s.file.find("stream\n" + EncodeJpeg(*b, 40) + "\nendstream"), std::string::npos);
  EXPECT_EQ(Count(s.file, "/Subtype/Image"), 1u);
}

TEST(BitmapImage, PaletteOfAnEncryptedFileIsEncrypted) {
  TempDir dir;
  TPdfDocument doc(false, 1252, false,
                   TPdfEncryption::New(elRC4_128, u"", u"owner", TPdfEncryptionPermissions::All()));
  doc.AddPage();
  std::unique_ptr<TBitmap> b = PatternBitmap(64, 48, pf8bit);
  const TBitmap expected = *b->ConvertTo(pf24bit);
  const TPdfBox at{20, 842 - 20 - 48, 64, 48};
  doc.CreateOrGetImage(b.get(), &at);
  const TSaved s = SaveChecked(doc, dir, "encrypted.pdf");
  // Decrypted by the reader, the palette gives the bitmap's colours back.
  EXPECT_LE(MaxDifference(s.path, 20, 20, 64, 48,
                          [&](int x, int y, uint8_t e[3]) {
                            const TColor col = expected.Pixel(x, y);
                            e[0] = col & 0xFF;
                            e[1] = (col >> 8) & 0xFF;
                            e[2] = (col >> 16) & 0xFF;
                          }),
            2);
}

TEST(PictureFiles, PngAndJpegFilesAreDrawnAndReused) {
  struct Case {
    TPdfFileFormat format;
    bool pdfa;
    bool softMask;
  };
  const Case cases[] = {{pdf13, false, false}, {pdf14, false, true}, {pdf14, true, false}};
  TempDir dir;
  const std::string png = MakePng(64, 48, true);
  const std::string pngPath = WriteTempFile(dir, "alpha.png", png);
  const std::string jpeg = MakeJpeg(64, 48, TJpegKind::progressive);
  for (const Case& c : cases) {
    TPdfDocument doc(false, 1252, c.pdfa);
    if (c.format == pdf14 && !c.pdfa) doc.SetGeneratePDF15File(false);
    doc.AddPage();
    const TPdfBox at{20, 842 - 20 - 48, 64, 48};
    const std::string name = DrawPictureFile(doc, pngPath, at);
    EXPECT_EQ(DrawPicture(doc, png, TPdfBox{200, 600, 32, 24}), name);  // same bytes
    const std::string photo = DrawPicture(doc, jpeg, TPdfBox{100, 600, 64, 48});
    EXPECT_NE(photo, name);
    const TSaved s = SaveChecked(doc, dir, "files.pdf");
    const std::string dict = ImageDictionary(s.file, doc, name);
    EXPECT_EQ(dict.find("/SMask") != std::string::npos, c.softMask) << dict;
    EXPECT_EQ(Count(s.file, "/Subtype/Image"), c.softMask ? 3u : 2u);
    EXPECT_NE(s.file.find("stream\n" + jpeg + "\nendstream"), std::string::npos);
    // Over the white page the picture looks the same either way.
    EXPECT_LE(MaxDifference(s.path, 20, 20, 64, 48,
                            [](int x, int y, uint8_t e[3]) {
                              PatternPixel(x, y, e);
                              const int a = 255 - x * 255 / 63;
                              for (int k = 0; k < 3; ++k) e[k] = (e[k] * a + 255 * (255 - a)) / 255;
                            }),
              3)
        << c.format << c.pdfa;
  }
}

// A GIF's first frame is drawn as an indexed image; its transparent colour is a
// colour-key mask, which PDF 1.3 and PDF/A-1 keep: a red square under it shows through.
TEST(PictureFiles, GifFramesAreDrawnWithTheirTransparency) {
  TempDir dir;
  const test::TGifSpec spec{.Width = 24, .Height = 16, .Transparent = 1, .SecondFrame = true};
  const std::string gif = test::MakeGif(spec);
  for (const bool pdfa : {false, true}) {
    TPdfDocument doc(false, 1252, pdfa);
    doc.AddPage();
    doc.Canvas()->SetRGBFillColor(0x0000FF);  // red: 00BBGGRR
    doc.Canvas()->Rectangle(20, 842 - 20 - 16, 24, 16);
    doc.Canvas()->Fill();
    const std::string name = DrawPicture(doc, gif, TPdfBox{20, 842 - 20 - 16, 24, 16});
    EXPECT_EQ(DrawPicture(doc, gif, TPdfBox{100, 600, 48, 32}), name);  // one image
    const TSaved s = SaveChecked(doc, dir, "gif.pdf");
    EXPECT_TRUE(test::MutoolClean(s.path));
    const std::string dict = ImageDictionary(s.file, doc, name);
    EXPECT_NE(dict.find("/Mask[1 1]"), std::string::npos) << dict;
    EXPECT_EQ(Count(s.file, "/Subtype/Image"), 1u);
    EXPECT_LE(MaxDifference(s.path, 20, 20, 24, 16,
                            [](int x, int y, uint8_t e[3]) {
                              const int i = test::GifIndex(x, y);
                              for (int k = 0; k < 3; ++k)
                                e[k] = i == 1 ? (k == 0 ? 255 : 0) : test::kGifColours[i][k];
                            }),
              3)
        << pdfa;
  }
}

TEST(PictureFiles, BytesOfAnotherKindOrDamagedRaise) {
  TPdfDocument doc;
  doc.AddPage();
  ExpectRaise<EPdfInvalidValue>([&] { AddPicture(doc, "BM6...."); },
                                "AddPicture: not a JPEG, PNG or GIF picture");
  const std::string gif = MakeGif({});
  EXPECT_THROW(AddPicture(doc, gif.substr(0, gif.size() - 8)), EPdfInvalidValue);
  const std::string png = MakePng(16, 16, false);
  EXPECT_THROW(AddPicture(doc, png.substr(0, png.size() - 20)), EPdfInvalidValue);
  ExpectRaise<EPdfInvalidValue>(
      [&] { AddPicture(doc, "\xFF\xD8\xFF\xD9 no frame"); },
      "AddPicture: CreateJpegDirect: no readable JPEG start-of-frame segment");
  EXPECT_EQ(doc.XObjectList()->ItemCount(), 0);
}

}  // namespace
}  // namespace quillet
