// CRC-32C and the picture layer: bitmap formats and conversions, JPEG and PNG reading,
// and refusal of damaged, truncated and enormous pictures.
#include "platform/pictures/pictures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/base/crc32c.h"
#include "platform/io/streams.h"
#include "tests/pdf_images/imagetestutil.h"

namespace quillet {
namespace {

using test::MakeJpeg;
using test::MakePng;
using test::TJpegKind;

// Runs the general entry point and the table version on the same inputs, and the hardware version
// only where the processor has the instruction.
TEST(Crc32c, KnownValues) {
  // The check value of the Castagnoli CRC and the vectors of RFC 3720, B.4.
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  std::string ascending, descending;
  for (int i = 0; i < 32; ++i) {
    ascending += static_cast<char>(i);
    descending += static_cast<char>(31 - i);
  }
  const Case cases[] = {{"123456789", 0xE3069283},
                        {std::string(32, '\0'), 0x8A9136AA},
                        {std::string(32, '\xFF'), 0x62A8AB43},
                        {ascending, 0x46DD794E},
                        {descending, 0x113FDB5C},
                        {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32c(0, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
    EXPECT_EQ(Crc32cTable(0, c.bytes.data(), c.bytes.size()), c.crc);
    if (Crc32cHasHardware()) {
      EXPECT_EQ(Crc32cHardware(0, c.bytes.data(), c.bytes.size()), c.crc);
    }
  }
}

TEST(Crc32c, TableAndInstructionAgreeAndChain) {
  // A fixed seed gives the same bytes and start values in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string data(50000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // Odd offsets start the data at unaligned addresses. The furthest read ends at 7 + 49000, inside
  // the 50000 bytes.
  for (size_t offset : {0u, 1u, 3u, 7u})
    // Lengths around the instruction's three lanes of 4096 bytes too.
    for (size_t len :
         {0u, 1u, 7u, 8u, 9u, 63u, 64u, 1000u, 4096u, 12287u, 12288u, 12301u, 49000u}) {
      const char* p = data.data() + offset;
      const uint32_t start = static_cast<uint32_t>(rng());
      // The table version is the reference for every other result in this loop.
      const uint32_t table = Crc32cTable(start, p, len);
      if (Crc32cHasHardware()) {
        EXPECT_EQ(Crc32cHardware(start, p, len), table) << offset << "/" << len;
      }
      // Chained through its start value: the CRC of a then b is the CRC of a + b.
      const size_t cut = len / 3;
      // For lengths 0 and 1 the cut is 0, so chaining through an empty first part is covered as
      // well.
      EXPECT_EQ(Crc32c(Crc32c(start, p, cut), p + cut, len - cut), table);
      uint32_t a = start, b = start ^ 0x5A5A5A5A;
      // Two CRCs over the same bytes, each going on from its own start value, which is replaced by
      // the result. That is why b's start is written out again below.
      Crc32cPair(a, b, p, len);
      EXPECT_EQ(a, table);
      EXPECT_EQ(b, Crc32cTable(start ^ 0x5A5A5A5A, p, len));
    }
}

TEST(Crc32c, ShiftOverZeroBytesAndRowsFromZero) {
  std::mt19937 rng(11);
  std::string data(7 * 1003, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t len : {0u, 1u, 5u, 8u, 1003u}) {
    // Carries a register over len zero bytes, so it has to be built for the same length as the
    // rows.
    const TCrc32cShift shift(len);
    std::vector<uint32_t> raw(7);
    // Seven rows of len bytes, 1003 bytes apart, each giving a register begun at zero and not
    // inverted.
    Crc32cRawRows(p, 1003, len, 7, raw.data());
    for (int r = 0; r < 7; ++r) {
      const uint32_t start = static_cast<uint32_t>(rng());
      // From any start value, through the register from zero and the shift.
      EXPECT_EQ(Crc32c(start, p + r * 1003, len), ~(shift(~start) ^ raw[r])) << len << " " << r;
    }
  }
}

TEST(Bitmap, ScanLinesArePaddedTo32Bits) {
  struct Case {
    TPixelFormat format;
    int32_t width;
    size_t bytes;
  };
  // Rows round up to 4 bytes: 33 pixels at 1 bit need 5 bytes and take 8, five at 24 bits need 15
  // and take 16. pfDevice counts 4 bytes a pixel, and a width of 0 gives empty rows.
  const Case cases[] = {{pf1bit, 1, 4},   {pf1bit, 33, 8},  {pf4bit, 9, 8},  {pf8bit, 5, 8},
                        {pf15bit, 3, 8},  {pf16bit, 2, 4},  {pf24bit, 1, 4}, {pf24bit, 5, 16},
                        {pf32bit, 3, 12}, {pfDevice, 2, 8}, {pf24bit, 0, 0}};
  for (const Case& c : cases) {
    TBitmap b(c.width, 2, c.format);
    EXPECT_EQ(b.ScanLineSize(), c.bytes) << c.format << " " << c.width;
    // Rows follow each other in memory from the top down, with no gap.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), static_cast<ptrdiff_t>(c.bytes));
  }
}

TEST(Bitmap, PixelsKeepTheirColourInEveryFormat) {
  // Colours every format can hold exactly: the 15- and 16-bit ones use full channels.
  const TColor colours[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};
  // pf1bit cannot hold five colours and is checked apart below. The 4- and 8-bit formats store
  // indexes, so their initial palettes must contain all five.
  for (TPixelFormat f : {pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    TBitmap b(7, 3, f);
    for (int i = 0; i < 5; ++i) b.SetPixel(i, 1, colours[i]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Pixel(i, 1), colours[i]) << f << " " << i;
    EXPECT_EQ(b.Pixel(6, 2), 0u);  // new pixels are 0
  }
  TBitmap mono(9, 1, pf1bit);
  mono.SetPixel(8, 0, 0xFFFFFF);
  EXPECT_EQ(mono.ScanLine(0)[1], 0x80);  // the ninth pixel is the high bit of byte 1
  EXPECT_EQ(mono.PixelIndex(8, 0), 1);
  TBitmap word(1, 1, pf16bit);
  word.SetPixel(0, 0, 0x0000FF);  // red: the top five bits of the 5-6-5 word
  // Red alone is 0xF800, stored low byte first, so byte 1 holds the F8.
  EXPECT_EQ(word.ScanLine(0)[1], 0xF8);
}

// Going from 1 to 8 bits keeps each pixel's index and extends the palette; going to 24 bits
// replaces the index by the colour it stands for.
TEST(Bitmap, IndexesSurviveWideningAndColoursOtherConversions) {
  TBitmap mono(10, 2, pf1bit);
  mono.SetPalette({{10, 20, 30, 0}, {200, 100, 50, 0}});
  mono.SetPixelIndex(3, 1, 1);
  std::unique_ptr<TBitmap> wide = mono.ConvertTo(pf8bit);
  ASSERT_EQ(wide->Palette().size(), 256u);
  EXPECT_EQ(wide->Palette()[1].peRed, 200);
  EXPECT_EQ(wide->Palette()[2].peRed, 0);  // padded with black
  EXPECT_EQ(wide->PixelIndex(3, 1), 1);
  EXPECT_EQ(wide->PixelIndex(2, 1), 0);
  std::unique_ptr<TBitmap> rgb = mono.ConvertTo(pf24bit);
  // 200, 100, 50 is C8, 64, 32 in hex, and a TColor holds red in its lowest byte.
  EXPECT_EQ(rgb->Pixel(3, 1), 0x3264C8u);
  EXPECT_EQ(rgb->Pixel(0, 0), 0x1E140Au);
  // The 32-bit bitmap in the middle is a temporary that lives to the end of this statement, long
  // enough for the second conversion.
  std::unique_ptr<TBitmap> back = rgb->ConvertTo(pf32bit)->ConvertTo(pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(back->Pixel(x, y), rgb->Pixel(x, y));
}

TEST(Bitmap, DrawsClippedOntoAnother) {
  TBitmap canvas(4, 4, pf24bit);
  TBitmap spot(3, 3, pf8bit);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) spot.SetPixel(x, y, 0x0000FF);
  // Placed at column 2, row -1, the 3 by 3 spot covers columns 2 to 4 and rows -1 to 1. Only
  // columns 2 and 3 of rows 0 and 1 lie on the canvas, so its neighbours at (1, 0) and (2, 2) must
  // stay black.
  spot.Draw(canvas, 2, -1);
  EXPECT_EQ(canvas.Pixel(2, 0), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(3, 1), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(1, 0), 0u);
  EXPECT_EQ(canvas.Pixel(2, 2), 0u);
}

TEST(Bitmap, RefusesEnormousAndNegativeSizes) {
  EXPECT_THROW(TBitmap(1 << 15, 1 << 14, pf24bit), EPictureError);  // 2^29 pixels
  EXPECT_THROW(TBitmap(-1, 4, pf24bit), EPictureError);
  // A 24-bit bitmap stores colours, not indexes, and refuses a palette.
  EXPECT_THROW(TBitmap(2, 2, pf24bit).SetPalette({{}}), EPictureError);
  TBitmap four(1, 1, pf4bit);
  // Four bits address 16 entries, so 17 are one too many.
  EXPECT_THROW(four.SetPalette(std::vector<TPaletteEntry>(17)), EPictureError);
}

TEST(Jpeg, ReadsHeadersOfEveryKind) {
  struct Case {
    TJpegKind kind;
    int components;
    bool progressive, arithmetic, adobe;
  };
  const Case cases[] = {{TJpegKind::baseline, 3, false, false, false},
                        {TJpegKind::progressive, 3, true, false, false},
                        {TJpegKind::grey, 1, false, false, false},
                        {TJpegKind::cmyk, 4, false, false, true},
                        {TJpegKind::arithmetic, 3, false, true, false}};
  for (const Case& c : cases) {
    // Every kind is read for its header fields alone; nothing is decoded here, not even for the
    // arithmetic-coded file.
    const TJpegInfo info = ReadJpegInfo(MakeJpeg(64, 48, c.kind));
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_EQ(info.Components, c.components);
    EXPECT_EQ(info.Progressive, c.progressive);
    EXPECT_EQ(info.Arithmetic, c.arithmetic);
    EXPECT_EQ(info.AdobeMarker, c.adobe);
  }
}

TEST(Jpeg, DecodesEncodesAndKeepsItsBytes) {
  const std::string bytes = MakeJpeg(64, 48, TJpegKind::baseline, 95);
  TJpegImage jpeg;
  jpeg.LoadFromBytes(bytes);
  // Loading keeps the file's bytes as they are, which the unchanged save below relies on.
  EXPECT_EQ(jpeg.Data(), bytes);
  std::unique_ptr<TBitmap> b = jpeg.Decode();
  ASSERT_EQ(b->Width(), 64);
  // Lossy: on average close to the pattern (its sharp edges are where JPEG errs most).
  long total = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Filled as red, green, blue, while a TColor has red in its lowest byte, hence the shifts by
      // 8 and 16.
      uint8_t e[3];
      test::PatternPixel(x, y, e);
      const TColor c = b->Pixel(x, y);
      total += std::abs(int(c & 0xFF) - e[0]) + std::abs(int((c >> 8) & 0xFF) - e[1]) +
               std::abs(int((c >> 16) & 0xFF) - e[2]);
    }
  // The mean over all 9216 channel values; single pixels may be further off.
  EXPECT_LT(total / (64 * 48 * 3), 10);
  // Saved as loaded until a quality is set; then encoded anew at it.
  TMemoryStream same;
  jpeg.SaveToStream(same);
  EXPECT_EQ(same.DataString(), bytes);
  // From here on saving no longer returns the loaded bytes but a new encoding.
  jpeg.SetCompressionQuality(20);
  TMemoryStream lower;
  jpeg.SaveToStream(lower);
  EXPECT_NE(lower.DataString(), bytes);
  EXPECT_LT(lower.DataString().size(), bytes.size());
  EXPECT_EQ(ReadJpegInfo(lower.DataString()).Width, 64);
  // A bitmap assigned is encoded at the picture's quality.
  TJpegImage fromBitmap;
  // Set before Assign, so that the encoding made from the bitmap uses it.
  fromBitmap.SetCompressionQuality(60);
  fromBitmap.Assign(*b);
  // Compared byte for byte, so encoding must give the same result each time for the same bitmap
  // and quality.
  EXPECT_EQ(fromBitmap.Data(), EncodeJpeg(*b, 60));
}

TEST(Jpeg, DamagedTruncatedAndEnormousPicturesRaise) {
  const std::string bytes = MakeJpeg(64, 48, TJpegKind::baseline);
  EXPECT_THROW(ReadJpegInfo("not a jpeg"), EPictureError);
  EXPECT_THROW(ReadJpegInfo(bytes.substr(0, 20)), EPictureError);
  TJpegImage truncated;
  // Loading needs the header only and must succeed, so the missing data first shows in Decode.
  truncated.LoadFromBytes(bytes.substr(0, bytes.size() / 2));  // the header is complete
  try {
    truncated.Decode();
    ADD_FAILURE() << "truncated data decoded";
  } catch (const EPictureError& e) {
    EXPECT_STREQ(e.what(), "JPEG picture: truncated data");
  }
  // A header that claims 60000 x 60000 pixels is refused before anything is decoded.
  std::string huge = bytes;
  // The frame header's marker. After it come a 2-byte length and a precision byte, then height at
  // +5 and width at +7.
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // High byte first: EA 60 is 60000.
  huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xEA);
  huge[sof + 6] = huge[sof + 8] = static_cast<char>(0x60);
  TJpegImage big;
  // Loading itself has to raise; Decode is not reached.
  EXPECT_THROW(big.LoadFromBytes(huge), EPictureError);
  // The second argument sets a lower limit, which refuses even the intact picture.
  EXPECT_THROW(big.LoadFromBytes(bytes, 1000), EPictureError);
}

TEST(Png, DecodesColourAlphaAndSixteenBitFiles) {
  struct Case {
    bool alpha, sixteen;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    const TPngPicture png = LoadPng(MakePng(64, 48, c.alpha, c.sixteen));
    ASSERT_TRUE(png.Bitmap);
    EXPECT_EQ(png.HasAlpha, c.alpha);
    EXPECT_EQ(png.Bitmap->PixelFormat(), c.alpha ? pf32bit : pf24bit);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t e[3];
        test::PatternPixel(x, y, e);
        // The 16-bit file holds the pattern as linear light, so the expected value goes through
        // the sRGB curve: 128 becomes 188.
        if (c.sixteen)  // linear samples, which come back sRGB-encoded
          for (uint8_t& v : e) {
            const double l = v / 255.0;
            const double srgb = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            v = static_cast<uint8_t>(std::lround(srgb * 255));
          }
        const uint8_t* p = png.Bitmap->ScanLine(y) + x * (c.alpha ? 4 : 3);
        // The bitmap stores blue first, the pattern red first, hence 2 - k.
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[2 - k] - e[k]));
        if (c.alpha) {
          // Alpha falls from 255 in the first column to 0 in the last; column 1 has 255 - 4 = 251.
          EXPECT_EQ(p[3], 255 - x * 255 / 63);
        }
      }
    // 8-bit samples must come back exactly; the 16-bit ones may differ by 4 from the curve's
    // rounding.
    EXPECT_LE(worst, c.sixteen ? 4 : 0) << c.alpha << c.sixteen;
  }
}

TEST(Png, DamagedTruncatedAndEnormousFilesRaise) {
  const std::string bytes = MakePng(64, 48, false);
  // The signature alone, with no chunk after it.
  EXPECT_THROW(LoadPng("\x89PNG\r\n\x1A\n"), EPictureError);
  // Takes away the 12-byte end chunk and the 18 bytes before it.
  EXPECT_THROW(LoadPng(bytes.substr(0, bytes.size() - 30)), EPictureError);
  std::string damaged = bytes;
  damaged[damaged.size() / 2] ^= 0x55;  // the data's CRC no longer matches
  EXPECT_THROW(LoadPng(damaged), EPictureError);
  // IHDR claims 40000 x 40000 pixels (its CRC made right): refused before decoding.
  std::string huge = bytes;
  const uint8_t size[8] = {0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40};
  // Width and height start at 16, after the signature (8), the chunk's length (4) and its type
  // (4). They are stored high byte first: 9C 40 is 40000.
  for (int i = 0; i < 8; ++i) huge[16 + i] = static_cast<char>(size[i]);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  EXPECT_THROW(LoadPng(huge), EPictureError);
  EXPECT_THROW(LoadPng(bytes, 100), EPictureError);
  EXPECT_EQ(DetectPictureKind(bytes), pkPng);
  EXPECT_EQ(DetectPictureKind(MakeJpeg(8, 8, TJpegKind::grey)), pkJpeg);
  EXPECT_EQ(DetectPictureKind("BM6\0\0\0"), pkUnknown);
}

using test::GifIndex;
using test::kGifColours;
using test::MakeGif;
using test::TGifSpec;

// The palette colour of a pixel of a decoded GIF.
std::array<uint8_t, 3> GifColour(const TGifPicture& gif, int x, int y) {
  // Looks the index up in the bitmap's palette, so tests compare colours and do not depend on how
  // the palette is ordered.
  const TPaletteEntry& e = gif.Bitmap->Palette()[gif.Bitmap->PixelIndex(x, y)];
  return {e.peRed, e.peGreen, e.peBlue};
}

TEST(Gif, DecodesTheFirstFrameInEveryLayout) {
  struct Case {
    const char* name;
    TGifSpec spec;
  };
  // With 19 rows each of the four interlace passes has rows to fill: 3, 2, 5 and 9. The second
  // frame must leave the result as the first one made it.
  const Case cases[] = {
      {"plain", {}},
      {"interlaced", {.Width = 5, .Height = 19, .Interlace = true}},
      {"with a second frame", {.SecondFrame = true}},
      {"transparent", {.Transparent = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TGifPicture gif = LoadGif(MakeGif(c.spec));
    ASSERT_TRUE(gif.Bitmap);
    EXPECT_EQ(gif.Bitmap->PixelFormat(), pf8bit);
    EXPECT_EQ(gif.Bitmap->Width(), c.spec.Width);
    EXPECT_EQ(gif.Bitmap->Height(), c.spec.Height);
    EXPECT_EQ(gif.TransparentIndex, c.spec.Transparent);
    for (int y = 0; y < c.spec.Height; ++y)
      for (int x = 0; x < c.spec.Width; ++x) {
        const auto* want = kGifColours[GifIndex(x, y)];
        // ASSERT stops at the first wrong pixel instead of reporting every one.
        ASSERT_EQ(GifColour(gif, x, y), (std::array<uint8_t, 3>{want[0], want[1], want[2]}))
            << x << "," << y;
      }
  }
  // A frame smaller than the screen: the rest of the screen takes the transparent index.
  const TGifPicture framed = LoadGif(MakeGif({.Width = 10,
                                              .Height = 6,
                                              .Left = 4,
                                              .Top = 2,
                                              .FrameWidth = 3,
                                              .FrameHeight = 2,
                                              .Transparent = 3}));
  EXPECT_EQ(framed.Bitmap->PixelIndex(0, 0), 3);
  EXPECT_EQ(framed.Bitmap->PixelIndex(9, 5), 3);
  // The frame covers columns 4 to 6 and rows 2 to 3. Its own pixels count from its corner, so (6,
  // 3) on the screen is its last one, (2, 1).
  EXPECT_EQ(framed.Bitmap->PixelIndex(4, 2), GifIndex(0, 0));
  EXPECT_EQ(framed.Bitmap->PixelIndex(6, 3), GifIndex(2, 1));
}

TEST(Gif, DamagedTruncatedAndEnormousFilesRaise) {
  const std::string bytes = MakeGif({});
  EXPECT_THROW(LoadGif(bytes.substr(0, 6)), EPictureError);
  EXPECT_THROW(LoadGif(bytes.substr(0, bytes.size() - 6)), EPictureError);
  EXPECT_THROW(LoadGif("GIF89a"), EPictureError);
  // The screen claims 60000 x 60000 pixels.
  std::string huge = bytes;
  // The screen size follows the 6-byte signature, low byte first, the other way round from JPEG:
  // 60 EA is 60000.
  huge[6] = huge[8] = static_cast<char>(0x60);
  huge[7] = huge[9] = static_cast<char>(0xEA);
  EXPECT_THROW(LoadGif(huge), EPictureError);
  EXPECT_THROW(LoadGif(bytes, 50), EPictureError);
  // A screen and no frame.
  EXPECT_THROW(LoadGif(bytes.substr(0, 6 + 7 + 12) + ";"), EPictureError);
}

TEST(Pictures, KindsByTheirFirstBytes) {
  // Strings with zero bytes are built with explicit lengths, as a plain literal would end at the
  // first zero. For EMF, 4 + 36 bytes put the signature at offset 40; the case with one letter
  // changed shows that the leading record type is not enough.
  const std::pair<std::string, TPictureKind> cases[] = {
      {test::MakePng(2, 2, false), pkPng},
      {test::MakeJpeg(8, 8, test::TJpegKind::grey), pkJpeg},
      {"GIF87a....", pkGif},
      {"GIF89a....", pkGif},
      {std::string("\xD7\xCD\xC6\x9A", 4) + std::string(40, '\0'), pkWmf},
      {std::string("\x01\0\x09\0\0\x03", 6) + std::string(12, '\0'), pkWmf},
      {std::string("\x01\0\0\0", 4) + std::string(36, '\0') + " EMF", pkEmf},
      {std::string("\x01\0\0\0", 4) + std::string(36, '\0') + " EMX", pkUnknown},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", pkUnknown},
      {"BM6", pkUnknown},
      {"", pkUnknown},
  };
  // Prints the size on failure, since the bytes themselves may be binary.
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(DetectPictureKind(bytes), kind) << bytes.size();
}

}  // namespace
}  // namespace quillet
