// Helpers of the picture tests: JPEG, PNG and GIF files of known pixels made with libjpeg,
// libpng and giflib themselves, pages rendered by pdftoppm, and mutool's reader as a second check.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace quillet::test {

// A colour pattern with sharp edges and smooth parts: what a test picture shows.
inline void PatternPixel(int x, int y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(x * 255 / 63);
  rgb[1] = static_cast<uint8_t>(y * 255 / 47);
  rgb[2] = ((x / 8 + y / 8) & 1) ? 220 : 30;
}

enum class TJpegKind { baseline, progressive, grey, cmyk, arithmetic };

// A JPEG of the pattern. CMYK files carry the Adobe marker (libjpeg writes it for CMYK)
// and store the inverted values, as such files do.
inline std::string MakeJpeg(int w, int h, TJpegKind kind, int quality = 90) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  int comps = 3;
  c.in_color_space = JCS_RGB;
  if (kind == TJpegKind::grey) {
    comps = 1;
    c.in_color_space = JCS_GRAYSCALE;
  } else if (kind == TJpegKind::cmyk) {
    comps = 4;
    c.in_color_space = JCS_CMYK;
  }
  c.input_components = comps;
  jpeg_set_defaults(&c);
  if (kind == TJpegKind::cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
  jpeg_set_quality(&c, quality, TRUE);
  if (kind == TJpegKind::progressive) jpeg_simple_progression(&c);
  if (kind == TJpegKind::arithmetic) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * comps);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      PatternPixel(x, y, rgb);
      uint8_t* p = row.data() + x * comps;
      if (comps == 1) {
        p[0] = rgb[0];
      } else if (comps == 3) {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
      } else {  // inverted CMYK, K = 0 (stored 255)
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = 255;
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

// A PNG of the pattern; with alpha, the alpha falls from 255 at the left to 0 at the right.
inline std::string MakePng(int w, int h, bool alpha, bool sixteenBit = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (sixteenBit) image.format |= PNG_FORMAT_FLAG_LINEAR;
  const int comps = alpha ? 4 : 3;
  std::vector<uint16_t> wide;
  std::vector<uint8_t> narrow;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      PatternPixel(x, y, rgb);
      const uint8_t a = static_cast<uint8_t>(255 - x * 255 / (w > 1 ? w - 1 : 1));
      for (int k = 0; k < comps; ++k) {
        const uint8_t v = k < 3 ? rgb[k] : a;
        narrow.push_back(v);
        wide.push_back(static_cast<uint16_t>(v * 257));
      }
    }
  png_alloc_size_t size = 0;
  const void* pixels = sixteenBit ? static_cast<const void*>(wide.data()) : narrow.data();
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr)) return {};
  bytes.resize(size);
  return bytes;
}

// A GIF made with giflib: a screen of Width x Height, its first frame at (Left, Top) of
// FrameWidth x FrameHeight (0: the screen's) with pixel indexes GifIndex(x, y) of the
// frame, over the four colours of kGifColours.
struct TGifSpec {
  int Width = 12, Height = 8;
  int Left = 0, Top = 0, FrameWidth = 0, FrameHeight = 0;
  int Transparent = -1;  // the index the graphic control block makes transparent
  bool Interlace = false;
  bool SecondFrame = false;  // a second frame of index 0 everywhere follows
};
inline constexpr uint8_t kGifColours[4][3] = {
    {200, 30, 30}, {30, 160, 40}, {20, 40, 200}, {240, 240, 20}};
inline int GifIndex(int x, int y) { return (x / 3 + y) % 4; }

inline std::string MakeGif(const TGifSpec& spec) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* b, int n) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), n);
        return n;
      },
      &error);
  if (!gif) return {};
  GifColorType colours[4];
  for (int i = 0; i < 4; ++i)
    colours[i] = {kGifColours[i][0], kGifColours[i][1], kGifColours[i][2]};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, spec.Width, spec.Height, 2, 0, map);
  const int fw = spec.FrameWidth ? spec.FrameWidth : spec.Width;
  const int fh = spec.FrameHeight ? spec.FrameHeight : spec.Height;
  for (int frame = 0; frame < (spec.SecondFrame ? 2 : 1); ++frame) {
    if (spec.Transparent >= 0) {
      const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(spec.Transparent)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, spec.Left, spec.Top, fw, fh, spec.Interlace, nullptr);
    std::vector<std::vector<GifPixelType>> rows(static_cast<size_t>(fh));
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x)
        rows[y].push_back(frame ? 0 : static_cast<GifPixelType>(GifIndex(x, y)));
    if (spec.Interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < fh; y += step[p]) EGifPutLine(gif, rows[y].data(), fw);
    } else {
      for (int y = 0; y < fh; ++y) EGifPutLine(gif, rows[y].data(), fw);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// An RGB raster read from a binary PPM.
struct TRaster {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
};

inline TRaster ReadPpm(const std::string& bytes) {
  TRaster r;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return TRaster{};
  r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  return r;
}

// Pages are compared at four pixels per point, each picture pixel by the rendered pixel
// at its centre: a reader's smoothing of edges then plays no part.
constexpr int kRenderScale = 4;

// A box of the first page of a PDF (points from the top-left corner) rendered by pdftoppm.
inline TRaster RenderBox(const std::string& pdfPath, int left, int top, int w, int h) {
  const std::string out = pdfPath + ".box";
  const int s = kRenderScale;
  RunCommand("pdftoppm -q -r " + std::to_string(72 * s) + " -f 1 -l 1 -x " +
             std::to_string(left * s) + " -y " + std::to_string(top * s) + " -W " +
             std::to_string(w * s) + " -H " + std::to_string(h * s) + " -singlefile " +
             ShellQuote(pdfPath) + " " + ShellQuote(out));
  return ReadPpm(ReadFile(out + ".ppm"));
}

using TExpected = std::function<void(int, int, uint8_t[3])>;

// The colour differences between each pixel of a w x h picture drawn one point per pixel
// at (left, top) of the page and the expected colours: the largest and the mean.
inline std::pair<int, int> Differences(const std::string& pdfPath, int left, int top, int w, int h,
                                       const TExpected& expected) {
  const TRaster r = RenderBox(pdfPath, left, top, w, h);
  const int s = kRenderScale;
  if (r.width < w * s || r.height < h * s || w * h == 0) return {1000, 1000};
  int worst = 0;
  long total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t e[3];
      expected(x, y, e);
      const uint8_t* p = r.at(x * s + s / 2, y * s + s / 2);
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(p[k] - e[k]);
        worst = std::max(worst, d);
        total += d;
      }
    }
  return {worst, static_cast<int>(total / (3L * w * h))};
}
inline int MaxDifference(const std::string& pdfPath, int left, int top, int w, int h,
                         const TExpected& expected) {
  return Differences(pdfPath, left, top, w, h, expected).first;
}
inline int MeanDifference(const std::string& pdfPath, int left, int top, int w, int h,
                          const TExpected& expected) {
  return Differences(pdfPath, left, top, w, h, expected).second;
}

// mutool's reader draws every page without a word on stderr (the note that this build
// of mutool has no colour management is about mutool, not the file).
inline ::testing::AssertionResult MutoolClean(const std::string& pdfPath) {
  std::string output;
  const int rc = RunCommand(
      "mutool draw -q -o /dev/null " + ShellQuote(pdfPath) + " 2>&1 >/dev/null", &output);
  std::string rest;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line != "warning: ICC support is not available" && !line.empty()) rest += line + "\n";
  if (rc == 0 && rest.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "mutool (" << rc << "): " << rest;
}

}  // namespace quillet::test
