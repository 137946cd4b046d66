// The metafile player's pattern brushes, palettes and alpha-blended bitmaps, drawn by a
// reader: each case's page is rendered and the centre of each device pixel compared with
// what GDI paints there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gditestutil.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// A bitmap header (BITMAPINFOHEADER) with a colour table of ATable's bytes.
std::string BitmapInfo(int32_t w, int32_t h, uint16_t bits, const std::string& ATable = {}) {
  std::string out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&out](uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h)), u16(1), u16(bits);
  u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
  return out + ATable;
}

// A pattern brush record (monochrome or DIB pattern) of a bitmap, made and selected.
void PatternBrush(TMetafileCanvas& c, uint32_t type, uint32_t usage, const std::string& bmi,
                  const std::string& bits) {
  const uint32_t handle = c.Writer().NewHandle();
  c.Writer()
      .Begin(type)
      .U32(handle)
      .U32(usage)
      .U32(32)
      .U32(static_cast<uint32_t>(bmi.size()))
      .U32(32 + static_cast<uint32_t>(bmi.size()))
      .U32(static_cast<uint32_t>(bits.size()))
      .Raw(bmi)
      .Raw(bits)
      .Align();
  c.Writer().Begin(EMR_SELECTOBJECT).U32(handle);
}

// A block transfer of a whole w x h bitmap to (x, y), its own size: a stretch-DIB record,
// or with ABlend an alpha-blending one.
void Blit(TMetafileCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t usage,
          const std::string& bmi, const std::string& bits, int64_t ABlend = -1) {
  const uint32_t bmiSize = static_cast<uint32_t>(bmi.size());
  const uint32_t bitsSize = static_cast<uint32_t>(bits.size());
  if (ABlend < 0) {
    TEmfWriter& r = c.Writer().Begin(EMR_STRETCHDIBITS).Rect({x, y, x + w, y + h});
    r.I32(x).I32(y).I32(0).I32(0).I32(w).I32(h);
    r.U32(80).U32(bmiSize).U32(80 + bmiSize).U32(bitsSize).U32(usage).U32(SRCCOPY).I32(w).I32(h);
  } else {
    TEmfWriter& r = c.Writer().Begin(EMR_ALPHABLEND).Rect({x, y, x + w, y + h});
    r.I32(x).I32(y).I32(w).I32(h).U32(static_cast<uint32_t>(ABlend)).I32(0).I32(0);
    r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(usage);
    r.U32(108).U32(bmiSize).U32(108 + bmiSize).U32(bitsSize).I32(w).I32(h);
  }
  c.Writer().Raw(bmi).Raw(bits).Align();
}

// Rendered pixels a device pixel, each way: a reader's resampling of a tile stays inside
// the device pixel whose centre is read.
constexpr int kScale = 10;

// A bit-block transfer of a whole w x h bitmap to (x, y) by ARop, or with a mask bitmap
// a masked one; no bitmap at all with empty bits.
void BitBlt(TMetafileCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t ARop,
            const std::string& bmi, const std::string& bits, const std::string& maskBmi = {},
            const std::string& maskBits = {}) {
  const bool masked = !maskBits.empty();
  const uint32_t head = masked ? 128 : 100;
  const uint32_t bmiSize = static_cast<uint32_t>(bmi.size());
  const uint32_t bitsSize = static_cast<uint32_t>(bits.size());
  TEmfWriter& r = c.Writer().Begin(masked ? EMR_MASKBLT : EMR_BITBLT).Rect({x, y, x + w, y + h});
  r.I32(x).I32(y).I32(w).I32(h).U32(ARop).I32(0).I32(0);
  r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(DIB_RGB_COLORS);
  if (bits.empty())
    r.U32(0).U32(0).U32(0).U32(0);
  else
    r.U32(head).U32(bmiSize).U32(head + bmiSize).U32(bitsSize);
  if (masked) {
    const uint32_t at = head + bmiSize + bitsSize;
    r.I32(0).I32(0).U32(DIB_RGB_COLORS);
    r.U32(at).U32(static_cast<uint32_t>(maskBmi.size()));
    r.U32(at + static_cast<uint32_t>(maskBmi.size())).U32(static_cast<uint32_t>(maskBits.size()));
  }
  r.Raw(bmi).Raw(bits).Raw(maskBmi).Raw(maskBits).Align();
}

struct Pixels {
  int width = 0, height = 0;
  std::string rgb;
  // The colour (0xRRGGBB) at the centre of device pixel (x, y).
  uint32_t at(int x, int y) const {
    const size_t cx = static_cast<size_t>(kScale * x + kScale / 2);
    const size_t cy = static_cast<size_t>(kScale * y + kScale / 2);
    const size_t i = 3 * (cy * static_cast<size_t>(width) + cx);
    return static_cast<uint32_t>(static_cast<uint8_t>(rgb[i]) << 16 |
                                 static_cast<uint8_t>(rgb[i + 1]) << 8 |
                                 static_cast<uint8_t>(rgb[i + 2]));
  }
};

// The drawing replayed, saved (the file must pass qpdf) and its top-left w x h device
// pixels rendered, kScale by kScale each.
Pixels Render(const TempDir& dir, const std::function<void(TMetafileCanvas&)>& draw, int w, int h,
              std::string* body = nullptr) {
  TPdfDocument doc;
  const TEmfEnumResult r = ReplayInto(doc, Record(draw));
  EXPECT_EQ(r.Refused, 0u) << (r.Errors.empty() ? "" : r.Errors[0]);
  if (body) *body = Body(Content(doc));
  const std::string path = dir.File("page.pdf");
  {
    TFileStream out(path, TFileStream::Mode::fmCreate);
    doc.SaveToStream(&out);
  }
  EXPECT_TRUE(QpdfCheck(path));
  RunCommand("pdftoppm -q -r " + std::to_string(96 * kScale) +
             " -aa no -aaVector no -x 0 -y 0 -W " + std::to_string(w * kScale) + " -H " +
             std::to_string(h * kScale) + " -singlefile " + ShellQuote(path) + " " +
             ShellQuote(dir.File("page")));
  const std::string ppm = ReadFile(dir.File("page.ppm"));
  Pixels p;
  // "P6\nW H\n255\n" then the samples.
  size_t at = 0;
  auto field = [&]() {
    while (at < ppm.size() && (ppm[at] == ' ' || ppm[at] == '\n')) ++at;
    size_t end = at;
    while (end < ppm.size() && ppm[end] != ' ' && ppm[end] != '\n') ++end;
    std::string f = ppm.substr(at, end - at);
    at = end;
    return f;
  };
  if (field() != "P6") return p;
  p.width = std::stoi(field());
  p.height = std::stoi(field());
  field();
  p.rgb = ppm.substr(at + 1);
  if (p.rgb.size() < 3 * static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) p.width = 0;
  return p;
}

// Renders a drawing over a blue square under the top-left device pixels, drawn first.
Pixels RenderOverBlue(const TempDir& dir, const std::function<void(TMetafileCanvas&)>& draw) {
  return Render(
      dir,
      [&](TMetafileCanvas& c) {
        c.SetPen({PS_NULL, 1, 0});
        c.SetBrush({BS_SOLID, 0xFF0000, 0});
        c.Rectangle(0, 0, 5, 5);
        draw(c);
      },
      4, 4);
}

// Two-by-two 24-bit bits, bottom row first, rows padded to four bytes: the top row red
// and blue, the bottom row green and white (blue, green, red bytes).
const std::string kQuad = std::string("\x00\xFF\x00\xFF\xFF\xFF\x00\x00", 8) +
                          std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8);

TEST(MetafilePatterns, PatternBrushesTileFromTheBrushOrigin) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(TMetafileCanvas&)> brush;
    // The colours of device pixels (0, 0), (1, 0), (0, 1) and (1, 1), and again two along.
    uint32_t expected[4];
  };
  const std::vector<Case> cases = {
      {"a DIB pattern brush tiles its bitmap",
       [](TMetafileCanvas& c) {
         PatternBrush(c, EMR_CREATEDIBPATTERNBRUSHPT, DIB_RGB_COLORS, BitmapInfo(2, 2, 24), kQuad);
       },
       {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF}},
      {"the brush origin moves the tiles",
       [](TMetafileCanvas& c) {
         c.Writer().Begin(EMR_SETBRUSHORGEX).I32(1).I32(0);
         PatternBrush(c, EMR_CREATEDIBPATTERNBRUSHPT, DIB_RGB_COLORS, BitmapInfo(2, 2, 24), kQuad);
       },
       {0x0000FF, 0xFF0000, 0xFFFFFF, 0x00FF00}},
      {"a monochrome brush paints its 0 bits in the text colour, its 1 bits in the background's",
       [](TMetafileCanvas& c) {
         c.SetTextColor(0x0000FF);  // red
         c.SetBkColor(0x00FFFF);    // yellow
         // Rows 10 and 01 (bottom row first), black and white in the bitmap's own table.
         PatternBrush(c, EMR_CREATEMONOBRUSH, DIB_RGB_COLORS,
                      BitmapInfo(2, 2, 1, std::string("\0\0\0\0\xFF\xFF\xFF\0", 8)),
                      std::string("\x40\0\0\0\x80\0\0\0", 8));
       },
       {0xFFFF00, 0xFF0000, 0xFF0000, 0xFFFF00}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string body;
    const Pixels p = Render(
        dir,
        [&](TMetafileCanvas& c) {
          c.SetPen({PS_NULL, 1, 0});
          k.brush(c);
          c.Rectangle(0, 0, 40, 40);
        },
        8, 8, &body);
    EXPECT_NE(body.find("/Pattern cs /EmfPattern0 scn\n"), std::string::npos) << body;
    ASSERT_GT(p.width, 0);
    for (int tile = 0; tile < 4; tile += 2) {
      EXPECT_EQ(p.at(tile, 0), k.expected[0]);
      EXPECT_EQ(p.at(tile + 1, 0), k.expected[1]);
      EXPECT_EQ(p.at(tile, 1), k.expected[2]);
      EXPECT_EQ(p.at(tile + 1, tile + 1), k.expected[3]);
    }
  }
}

TEST(MetafilePatterns, PaletteIndexedBitmapsTakeTheSelectedPalette) {
  TempDir dir;
  // One row of two 8-bit pixels, indexes 0 and 1; the table holds palette indexes 1 and 0.
  const std::string bmi = BitmapInfo(2, 1, 8, std::string("\x01\x00\x00\x00", 4));
  const std::string bits("\x00\x01\x00\x00", 4);
  std::string body;
  const Pixels p = Render(
      dir,
      [&](TMetafileCanvas& c) {
        // Before a palette is selected, the default one: index 0 black, index 1 dark red.
        Blit(c, 0, 0, 2, 1, DIB_PAL_COLORS, bmi, bits);
        const uint32_t palette = c.Writer().NewHandle();
        c.Writer()
            .Begin(EMR_CREATEPALETTE)
            .U32(palette)
            .U16(0x300)
            .U16(2)
            .U32(0x0000FF)   // red
            .U32(0x00FF00);  // green
        c.Writer().Begin(EMR_SELECTPALETTE).U32(palette);
        Blit(c, 0, 1, 2, 1, DIB_PAL_COLORS, bmi, bits);
      },
      4, 4, &body);
  ASSERT_GT(p.width, 0);
  EXPECT_EQ(p.at(0, 0), 0x800000u) << body;
  EXPECT_EQ(p.at(1, 0), 0x000000u);
  EXPECT_EQ(p.at(0, 1), 0x00FF00u);
  EXPECT_EQ(p.at(1, 1), 0xFF0000u);
}

TEST(MetafilePatterns, AlphaBlendingDrawsThroughASoftMask) {
  TempDir dir;
  // Two 32-bit pixels, premultiplied: half-transparent red and fully opaque green.
  const std::string bmi = BitmapInfo(2, 1, 32);
  const std::string bits("\x00\x00\x80\x80\x00\xFF\x00\xFF", 8);
  struct Case {
    const char* name;
    uint32_t blend;  // operation, flags, constant alpha, alpha format
    uint32_t left, right;
  };
  const Case cases[] = {
      {"the bitmap's own alpha", 0x01FF0000, 0x800080, 0x00FF00},
      {"and half the constant alpha", 0x01800000, 0x4000C0, 0x008080},
      {"the constant alpha alone", 0x00800000, 0x400080, 0x008080},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Pixels p = RenderOverBlue(
        dir, [&](TMetafileCanvas& c) { Blit(c, 0, 0, 2, 1, DIB_RGB_COLORS, bmi, bits, k.blend); });
    ASSERT_GT(p.width, 0);
    auto near = [](uint32_t a, uint32_t b) {
      for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > 3)
          return false;
      return true;
    };
    EXPECT_TRUE(near(p.at(0, 0), k.left)) << std::hex << p.at(0, 0);
    EXPECT_TRUE(near(p.at(1, 0), k.right)) << std::hex << p.at(1, 0);
    EXPECT_EQ(p.at(0, 1), 0x0000FFu);
  }
}

// The bitmap records' raster operations a PDF can draw: the two halves of a masked copy,
// a mask bitmap, and the fills without a bitmap.
TEST(MetafilePatterns, MaskedCopiesKeepWhatIsUnderTheirMask) {
  TempDir dir;
  // One row of two 24-bit pixels (blue, green, red bytes), padded to eight bytes.
  auto row = [](const char* two) { return std::string(two, 6) + std::string(2, '\0'); };
  const std::string bmi = BitmapInfo(2, 1, 24);
  const std::string mono = BitmapInfo(2, 1, 1, std::string("\0\0\0\0\xFF\xFF\xFF\0", 8));
  struct Case {
    const char* name;
    std::function<void(TMetafileCanvas&)> draw;
    uint32_t left, right;
  };
  const std::vector<Case> cases = {
      {"a white-and-black mask AND-ed, then the sprite on black OR-ed",
       [&](TMetafileCanvas& c) {
         BitBlt(c, 0, 0, 2, 1, SRCAND, bmi, row("\xFF\xFF\xFF\x00\x00\x00"));
         BitBlt(c, 0, 0, 2, 1, SRCPAINT, bmi, row("\x00\x00\x00\x00\xFF\x00"));
       },
       0x0000FF, 0x00FF00},
      {"a mask bitmap's 1 pixels copy the source, its 0 pixels keep the page",
       [&](TMetafileCanvas& c) {
         BitBlt(c, 0, 0, 2, 1, SRCCOPY, bmi, row("\x00\x00\xFF\x00\xFF\x00"), mono,
                std::string("\x80\0\0\0", 4));
       },
       0xFF0000, 0x0000FF},
      {"blackness and whiteness without a bitmap",
       [&](TMetafileCanvas& c) {
         BitBlt(c, 0, 0, 1, 1, BLACKNESS, {}, {});
         BitBlt(c, 1, 0, 1, 1, WHITENESS, {}, {});
       },
       0x000000, 0xFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Pixels p = RenderOverBlue(dir, k.draw);
    ASSERT_GT(p.width, 0);
    EXPECT_EQ(p.at(0, 0), k.left);
    EXPECT_EQ(p.at(1, 0), k.right);
  }
}

// Setting DIB bits to the device draws the source rectangle at its own size.
TEST(MetafilePatterns, DibitsToTheDeviceDrawAtTheirOwnSize) {
  TempDir dir;
  const std::string bmi = BitmapInfo(2, 2, 24);
  const Pixels p = Render(
      dir,
      [&](TMetafileCanvas& c) {
        const uint32_t n = static_cast<uint32_t>(bmi.size());
        TEmfWriter& r = c.Writer().Begin(EMR_SETDIBITSTODEVICE).Rect({1, 1, 3, 3});
        r.I32(1).I32(1).I32(0).I32(0).I32(2).I32(2);
        r.U32(76).U32(n).U32(76 + n).U32(static_cast<uint32_t>(kQuad.size()));
        r.U32(DIB_RGB_COLORS).U32(0).U32(2).Raw(bmi).Raw(kQuad);
      },
      4, 4);
  ASSERT_GT(p.width, 0);
  EXPECT_EQ(p.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(p.at(1, 1), 0xFF0000u);
  EXPECT_EQ(p.at(2, 1), 0x0000FFu);
  EXPECT_EQ(p.at(1, 2), 0x00FF00u);
  EXPECT_EQ(p.at(2, 2), 0xFFFFFFu);
  EXPECT_EQ(p.at(3, 3), 0xFFFFFFu);
}

}  // namespace
}  // namespace quillet::test
