/*
 * Packs pixels into padded scan lines and moves pictures between such bitmaps and JPEG, PNG or GIF
 * bytes. TBitmap is the meeting point: the decoders fill one, the JPEG encoder reads one, and
 * conversion and drawing go from one to another. A size found in a file header is compared with
 * the caller's pixel limit before the bitmap is allocated. libjpeg errors leave by longjmp and
 * become exceptions only once the Run functions have returned; the PNG and GIF readers rely on
 * small guard objects for cleanup. A JPEG picture delays encoding with two flags that its methods
 * must keep in step.
 */
#include "platform/pictures/pictures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <gif_lib.h>
#include <jerror.h>
#include <png.h>

#include "platform/base/format.h"
#include "platform/io/streams.h"

namespace quillet {

namespace {

void CheckSize(int64_t AWidth, int64_t AHeight, uint64_t AMaxPixels, const char* AWhat) {
  // Negative values must go first: cast to unsigned for the product below they would turn into
  // huge numbers. Zero passes, so an empty bitmap is allowed.
  if (AWidth < 0 || AHeight < 0)
    throw EPictureError(Format("%s: invalid size %dx%d", AWhat, static_cast<int>(AWidth),
                               static_cast<int>(AHeight)));
  if (static_cast<uint64_t>(AWidth) * static_cast<uint64_t>(AHeight) > AMaxPixels)
    throw EPictureError(Format("%s: %dx%d pixels is too large", AWhat, static_cast<int>(AWidth),
                               static_cast<int>(AHeight)));
}

// Doubles as the test for an indexed format: SetPalette, ConvertTo and Draw all take 0 to mean
// that pixels hold colours and not palette indexes.
int32_t FormatBits(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    default: return 0;  // not indexed
  }
}

constexpr TColor Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

std::vector<TPaletteEntry> DefaultPalette(TPixelFormat AFormat) {
  std::vector<TPaletteEntry> p;
  auto add = [&p](int r, int g, int b) {
    p.push_back(TPaletteEntry{static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                              static_cast<uint8_t>(b), 0});
  };
  if (AFormat == pf1bit) {
    add(0, 0, 0);
    add(255, 255, 255);
  } else if (AFormat == pf4bit) {
    static const uint8_t vga[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (const auto& c : vga) add(c[0], c[1], c[2]);
  } else if (AFormat == pf8bit) {
    // The index is split into three bits of red, three of green and two of blue, each stretched to
    // 0..255. Index 73 (binary 010 010 01) gives 2 * 255 / 7 = 72 for red and green and 1 * 255 /
    // 3 = 85 for blue.
    for (int i = 0; i < 256; ++i)
      add(((i >> 5) & 7) * 255 / 7, ((i >> 2) & 7) * 255 / 7, (i & 3) * 255 / 3);
  }
  return p;
}

}  // namespace

// ---- TBitmap ----

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat AFormat) : fFormat(AFormat) {
  // fFormat is already set by the initializer list, which SetSize needs to work out the length of
  // a scan line.
  fPalette = DefaultPalette(AFormat);
  SetSize(AWidth, AHeight);
}

int32_t TBitmap::StorageBits(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

size_t TBitmap::ScanLineSize(int32_t AWidth, int32_t ABits) {
  // Rounds the bits up to whole 32-bit words, then counts bytes. Five 24-bit pixels are 120 bits:
  // (120 + 31) / 32 = 4 words, so 16 bytes for 15 bytes of pixels.
  return (static_cast<size_t>(AWidth) * static_cast<size_t>(ABits) + 31) / 32 * 4;
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  // Throws before any field changes, so a refused size leaves the old picture as it was.
  CheckSize(AWidth, AHeight, kMaxPicturePixels, "Bitmap");
  fWidth = AWidth;
  fHeight = AHeight;
  // ScanLineSize() reads fWidth and fFormat, so both must hold their new values by now. The old
  // pixels are not carried over.
  fPixels.assign(ScanLineSize() * static_cast<size_t>(AHeight), 0);
}

void TBitmap::SetPalette(std::vector<TPaletteEntry> APalette) {
  const int32_t bits = FormatBits(fFormat);
  // A format that is not indexed refuses even an empty palette. A palette shorter than 2^bits is
  // accepted; Pixel then reads the indexes beyond its end as black.
  if (bits == 0 || APalette.size() > (size_t{1} << bits))
    throw EPictureError("Bitmap: palette does not fit the pixel format");
  fPalette = std::move(APalette);
}

int32_t TBitmap::GetPaletteEntries(int32_t AStart, int32_t ACount, TPaletteEntry* AEntries) const {
  // Once AStart is known to lie inside the palette, the subtraction below leaves at least one
  // entry to copy.
  if (AStart < 0 || ACount <= 0 || static_cast<size_t>(AStart) >= fPalette.size()) return 0;
  const int32_t n = std::min<int32_t>(ACount, static_cast<int32_t>(fPalette.size()) - AStart);
  std::copy_n(fPalette.begin() + AStart, n, AEntries);
  return n;
}

// X and Y are not checked; the caller keeps them inside the bitmap. In a 1-bit row, pixel 10 is in
// byte 10 >> 3 = 1 and is shifted down by 7 - 2 = 5, as the leftmost pixel has the highest bit.
uint8_t TBitmap::PixelIndex(int32_t X, int32_t Y) const {
  const uint8_t* row = ScanLine(Y);
  switch (fFormat) {
    case pf1bit: return (row[X >> 3] >> (7 - (X & 7))) & 1;
    case pf4bit: return (X & 1) ? (row[X >> 1] & 0x0F) : (row[X >> 1] >> 4);
    case pf8bit: return row[X];
    default: return 0;
  }
}

// Changes only the bits of this one pixel, since its neighbours share the byte in 1-bit and 4-bit
// rows. Index bits that do not fit the format are dropped, and formats that are not indexed ignore
// the call.
void TBitmap::SetPixelIndex(int32_t X, int32_t Y, uint8_t AIndex) {
  uint8_t* row = ScanLine(Y);
  switch (fFormat) {
    case pf1bit: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (X & 7));
      row[X >> 3] = (AIndex & 1) ? (row[X >> 3] | bit) : (row[X >> 3] & ~bit);
      break;
    }
    case pf4bit:
      if (X & 1)
        row[X >> 1] = static_cast<uint8_t>((row[X >> 1] & 0xF0) | (AIndex & 0x0F));
      else
        row[X >> 1] = static_cast<uint8_t>((row[X >> 1] & 0x0F) | (AIndex << 4));
      break;
    case pf8bit: row[X] = AIndex; break;
    default: break;
  }
}

TColor TBitmap::Pixel(int32_t X, int32_t Y) const {
  const uint8_t* row = ScanLine(Y);
  switch (fFormat) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
      const uint8_t i = PixelIndex(X, Y);
      // The palette may be shorter than the format allows, so an index past its end gives black
      // instead of a read outside the vector.
      if (i >= fPalette.size()) return 0;
      const TPaletteEntry& e = fPalette[i];
      return Rgb(e.peRed, e.peGreen, e.peBlue);
    }
    case pf15bit: {
      // The word is put together from single bytes, so the result does not depend on the byte
      // order or alignment rules of the machine.
      const uint32_t w = row[2 * X] | (row[2 * X + 1] << 8);
      // Five bits are scaled so that 31 becomes exactly 255; a level of 16 becomes 16 * 255 / 31 =
      // 131. SetPixel rounds so that such a value returns to its level.
      const uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
      return Rgb(r * 255 / 31, g * 255 / 31, b * 255 / 31);
    }
    case pf16bit: {
      const uint32_t w = row[2 * X] | (row[2 * X + 1] << 8);
      const uint32_t r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
      return Rgb(r * 255 / 31, g * 255 / 63, b * 255 / 31);
    }
    case pf24bit: return Rgb(row[3 * X + 2], row[3 * X + 1], row[3 * X]);
    default: return Rgb(row[4 * X + 2], row[4 * X + 1], row[4 * X]);
  }
}

void TBitmap::SetPixel(int32_t X, int32_t Y, TColor AColor) {
  uint8_t* row = ScanLine(Y);
  const uint32_t r = AColor & 0xFF, g = (AColor >> 8) & 0xFF, b = (AColor >> 16) & 0xFF;
  switch (fFormat) {
    case pf1bit:
    case pf4bit:
    case pf8bit: SetPixelIndex(X, Y, NearestIndex(AColor)); break;
    case pf15bit: {
      // Adding 127 rounds to the nearest level: 131 gives (131 * 31 + 127) / 255 = 16, the level
      // Pixel expands to 131. Without it the division would give 15, and pixels would darken with
      // each pass through Pixel and SetPixel.
      const uint32_t w =
          ((r * 31 + 127) / 255 << 10) | ((g * 31 + 127) / 255 << 5) | ((b * 31 + 127) / 255);
      row[2 * X] = static_cast<uint8_t>(w);
      row[2 * X + 1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case pf16bit: {
      const uint32_t w =
          ((r * 31 + 127) / 255 << 11) | ((g * 63 + 127) / 255 << 5) | ((b * 31 + 127) / 255);
      row[2 * X] = static_cast<uint8_t>(w);
      row[2 * X + 1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case pf24bit:
      row[3 * X] = static_cast<uint8_t>(b);
      row[3 * X + 1] = static_cast<uint8_t>(g);
      row[3 * X + 2] = static_cast<uint8_t>(r);
      break;
    // The fourth byte is left as it is, so setting the colour of a 32-bit pixel does not touch a
    // stored alpha value.
    default:
      row[4 * X] = static_cast<uint8_t>(b);
      row[4 * X + 1] = static_cast<uint8_t>(g);
      row[4 * X + 2] = static_cast<uint8_t>(r);
      break;
  }
}

// Scans the palette for the smallest squared distance in red, green and blue. On a tie the lowest
// index wins, and an empty palette gives 0. The scan runs for every pixel that SetPixel writes to
// an indexed bitmap, which makes those conversions the slow ones.
uint8_t TBitmap::NearestIndex(TColor AColor) const {
  const int r = AColor & 0xFF, g = (AColor >> 8) & 0xFF, b = (AColor >> 16) & 0xFF;
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (size_t i = 0; i < fPalette.size(); ++i) {
    const int dr = fPalette[i].peRed - r, dg = fPalette[i].peGreen - g, db = fPalette[i].peBlue - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

std::unique_ptr<TBitmap> TBitmap::ConvertTo(TPixelFormat AFormat) const {
  if (AFormat == fFormat) return std::make_unique<TBitmap>(*this);
  auto out = std::make_unique<TBitmap>();
  out->fFormat = AFormat;
  out->fTransparentMode = fTransparentMode;
  out->fTransparentColor = fTransparentColor;
  out->fTransparent = fTransparent;
  const int32_t fromBits = FormatBits(fFormat), toBits = FormatBits(AFormat);
  // True when each index still fits, as from 4 bits to 8. From 8 bits to 4 it is false, and pixels
  // are matched by colour against the default palette.
  const bool keepIndexes = fromBits > 0 && toBits >= fromBits;
  if (keepIndexes) {
    out->fPalette = fPalette;
    out->fPalette.resize(size_t{1} << toBits);
  } else {
    out->fPalette = DefaultPalette(AFormat);
  }
  // Must follow the assignment of out->fFormat, from which SetSize takes the row length. It also
  // zeroes the pixels, which the copy from 24 to 32 bits relies on for its fourth byte.
  out->SetSize(fWidth, fHeight);
  for (int32_t y = 0; y < fHeight; ++y) {
    if (keepIndexes) {
      for (int32_t x = 0; x < fWidth; ++x) out->SetPixelIndex(x, y, PixelIndex(x, y));
    } else if (fFormat == pf32bit && AFormat == pf24bit) {
      const uint8_t* s = ScanLine(y);
      uint8_t* d = out->ScanLine(y);
      // Both formats start with blue, green, red, so three bytes are copied and the fourth source
      // byte is skipped.
      for (int32_t x = 0; x < fWidth; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
    } else if (fFormat == pf24bit && AFormat == pf32bit) {
      const uint8_t* s = ScanLine(y);
      uint8_t* d = out->ScanLine(y);
      for (int32_t x = 0; x < fWidth; ++x, s += 3, d += 4) std::memcpy(d, s, 3);
    } else {
      for (int32_t x = 0; x < fWidth; ++x) out->SetPixel(x, y, Pixel(x, y));
    }
  }
  return out;
}

void TBitmap::SetPixelFormat(TPixelFormat AFormat) {
  if (AFormat == fFormat) return;
  // The conversion is built apart and moved in at the end, so if it throws, this bitmap keeps its
  // old pixels and format. Transparency settings survive because ConvertTo copies them.
  std::unique_ptr<TBitmap> converted = ConvertTo(AFormat);
  *this = std::move(*converted);
}

void TBitmap::Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const {
  // The bounds are in source coordinates. For a bitmap 10 wide drawn at X = -3 on a canvas 5 wide,
  // x0 is 3 and x1 is min(10, 5 + 3) = 8, so columns 3 to 7 land on canvas columns 0 to 4.
  const int32_t x0 = std::max(0, -X), y0 = std::max(0, -Y);
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(fWidth, int64_t{ACanvas.fWidth} - X));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(fHeight, int64_t{ACanvas.fHeight} - Y));
  // When the canvas palette begins with the same colours as this one, indexes can be copied as
  // they are. That avoids the nearest-colour search and keeps apart entries that have equal
  // colours. The size test has to come before std::equal, which reads as many canvas entries as
  // this palette has.
  const bool sameIndexes =
      FormatBits(fFormat) > 0 && FormatBits(ACanvas.fFormat) > 0 &&
      fPalette.size() <= ACanvas.fPalette.size() &&
      std::equal(fPalette.begin(), fPalette.end(), ACanvas.fPalette.begin(),
                 [](const TPaletteEntry& a, const TPaletteEntry& b) {
                   return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
                 });
  for (int32_t y = y0; y < y1; ++y) {
    if (fFormat == pf24bit && ACanvas.fFormat == pf24bit) {
      std::memcpy(ACanvas.ScanLine(y + Y) + 3 * (x0 + X), ScanLine(y) + 3 * x0,
                  3 * static_cast<size_t>(x1 - x0));
      continue;
    }
    for (int32_t x = x0; x < x1; ++x) {
      if (sameIndexes)
        ACanvas.SetPixelIndex(x + X, y + Y, PixelIndex(x, y));
      else
        ACanvas.SetPixel(x + X, y + Y, Pixel(x, y));
    }
  }
}

// ---- JPEG through libjpeg ----

namespace {

// libjpeg reports errors through a callback that must not return: it jumps back to the
// setjmp of the call in progress. The state lives in this structure (not in locals of
// the function that calls setjmp), so nothing is left undefined after the jump.
struct TJpegError {
  // Must stay the first member: the callbacks get a pointer to mgr and cast it back to the whole
  // structure.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// The message is formatted first, while the decoder or encoder state still exists; the code at the
// setjmp then destroys that state. The jump runs no destructors, so no object that needs one may
// live in the frames it crosses.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces libjpeg's own handler, which would print to stderr. Other warnings and trace messages
// are dropped here, so a file with minor damage can still decode.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  // Warnings (level -1): only the end of the data coming too soon counts, as a
  // truncated file is then decoded with made-up grey rows.
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void InitJpegError(TJpegError& err) {
  // Fills in the whole manager, so the two callbacks have to be installed after it.
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegEmitMessage;
  err.message[0] = 0;
  err.truncated = false;
}

// The callers keep this on the heap, outside the function that calls setjmp, so its fields are
// still well defined after a jump.
struct TJpegDecode {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  TJpegInfo info;
  uint64_t maxPixels;
  TBitmap* target;  // none: header only
  // Set for refusals made here and not by libjpeg; RaiseJpeg prefers it to err.message.
  const char* failure;
};

// True on success; d->err.message or d->failure tells why not.
bool RunJpegDecode(TJpegDecode* d, const uint8_t* data, size_t size) {
  d->failure = nullptr;
  InitJpegError(d->err);
  d->cinfo.err = &d->err.mgr;
  // Set up before the first libjpeg call, because even creating the decoder can report an error.
  // After a jump only d is used, a parameter that never changes in this function.
  if (setjmp(d->err.jump)) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_create_decompress(&d->cinfo);
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&d->cinfo, JPEG_APP0 + 14, 0);
  jpeg_read_header(&d->cinfo, TRUE);
  d->info.Width = static_cast<int32_t>(d->cinfo.image_width);
  d->info.Height = static_cast<int32_t>(d->cinfo.image_height);
  d->info.Components = d->cinfo.num_components;
  d->info.Precision = d->cinfo.data_precision;
  d->info.Progressive = d->cinfo.progressive_mode != 0;
  d->info.Arithmetic = d->cinfo.arith_code != 0;
  d->info.AdobeMarker = d->cinfo.saw_Adobe_marker != 0;
  // Checked straight after the header, before jpeg_start_decompress sets aside its working memory.
  if (static_cast<uint64_t>(d->info.Width) * static_cast<uint64_t>(d->info.Height) > d->maxPixels) {
    d->failure = "too large";
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  // The target has to be a 24-bit bitmap of the size given in the header; the loop below writes
  // its rows without checking. With no target the function stops after the header, so data cut off
  // later goes unnoticed until a real decode.
  if (d->target) {
    // Progressive files keep every coefficient until the end: bound what that may take.
    d->cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<uint64_t>(d->maxPixels * 16 + (uint64_t{64} << 20),
                           static_cast<uint64_t>(std::numeric_limits<long>::max())));
    // libjpeg turns grey and YCbCr data into RGB itself but offers no conversion from four
    // components to RGB, so those are fetched as CMYK and converted in the loop.
    const bool cmyk = d->cinfo.num_components == 4;
    d->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d->cinfo);
    const int channels = d->cinfo.output_components;
    // From libjpeg's own pool, freed with the decoder also when it jumps out.
    JSAMPARRAY rows =
        (*d->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_IMAGE,
                                      d->cinfo.output_width * static_cast<JDIMENSION>(channels), 1);
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
      const auto y = static_cast<int32_t>(d->cinfo.output_scanline);
      // If the loop ends early here, jpeg_finish_decompress raises an error for the missing rows,
      // so a partly filled bitmap does not count as success.
      if (jpeg_read_scanlines(&d->cinfo, rows, 1) != 1) break;
      uint8_t* out = d->target->ScanLine(y);
      for (JDIMENSION x = 0; x < d->cinfo.output_width; ++x) {
        const JSAMPLE* p = rows[0] + x * channels;
        if (cmyk) {
          // Inverted CMYK (what Adobe-marked files hold) is the common kind.
          int c = p[0], m = p[1], ye = p[2], k = p[3];
          if (!d->info.AdobeMarker) {
            c = 255 - c;
            m = 255 - m;
            ye = 255 - ye;
            k = 255 - k;
          }
          // With inverted values each ink acts as a light level that black scales down: c = 200
          // and k = 128 give red 200 * 128 / 255 = 100. A file without the marker that stores 55
          // and 127 reaches the same numbers through the subtraction above.
          out[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
          out[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
          out[3 * x] = static_cast<uint8_t>(ye * k / 255);
        } else {
          // libjpeg delivers red first, while a scan line stores blue first.
          out[3 * x + 2] = p[0];
          out[3 * x + 1] = p[1];
          out[3 * x] = p[2];
        }
      }
    }
    // When the data run out libjpeg supplies an end marker of its own and carries on, so only the
    // flag from JpegEmitMessage shows that rows were invented.
    if (d->err.truncated) {
      d->failure = "truncated data";
      jpeg_destroy_decompress(&d->cinfo);
      return false;
    }
    jpeg_finish_decompress(&d->cinfo);
  }
  jpeg_destroy_decompress(&d->cinfo);
  return true;
}

// Throws from outside the function with the setjmp, after libjpeg has been cleaned up, so no
// exception has to pass through C code.
[[noreturn]] void RaiseJpeg(const TJpegDecode& d) {
  throw EPictureError(Format("JPEG picture: %s", d.failure ? d.failure : d.err.message));
}

struct TJpegEncode {
  jpeg_compress_struct cinfo;
  TJpegError err;
  unsigned char* out;
  unsigned long outSize;
};

bool RunJpegEncode(TJpegEncode* e, const TBitmap* source, int quality) {
  InitJpegError(e->err);
  e->cinfo.err = &e->err.mgr;
  // A null buffer of size zero makes jpeg_mem_dest allocate its own and enlarge it as needed.
  // jpeg_destroy_compress does not free it; that is left to EncodeJpeg.
  e->out = nullptr;
  e->outSize = 0;
  if (setjmp(e->err.jump)) {
    jpeg_destroy_compress(&e->cinfo);
    return false;
  }
  jpeg_create_compress(&e->cinfo);
  jpeg_mem_dest(&e->cinfo, &e->out, &e->outSize);
  e->cinfo.image_width = static_cast<JDIMENSION>(source->Width());
  e->cinfo.image_height = static_cast<JDIMENSION>(source->Height());
  e->cinfo.input_components = 3;
  e->cinfo.in_color_space = JCS_RGB;
  // Chooses the file's colour space from in_color_space, so the input fields come before it. It
  // also resets the quantization tables, so the quality has to be set after it.
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  // Comes from libjpeg's pool, so jpeg_destroy_compress frees it on the error path too, where the
  // destructor of a vector would not run.
  JSAMPARRAY rows = (*e->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&e->cinfo),
                                                  JPOOL_IMAGE, e->cinfo.image_width * 3, 1);
  JSAMPROW row = rows[0];
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    const auto y = static_cast<int32_t>(e->cinfo.next_scanline);
    // A direct path for the common format, swapping blue and red. Other formats go through Pixel,
    // which looks up palettes and widens 15-bit and 16-bit colours; a fourth byte is not used.
    if (source->PixelFormat() == pf24bit) {
      const uint8_t* s = source->ScanLine(y);
      for (int32_t x = 0; x < source->Width(); ++x) {
        row[3 * x] = s[3 * x + 2];
        row[3 * x + 1] = s[3 * x + 1];
        row[3 * x + 2] = s[3 * x];
      }
    } else {
      for (int32_t x = 0; x < source->Width(); ++x) {
        const TColor c = source->Pixel(x, y);
        row[3 * x] = static_cast<JSAMPLE>(c & 0xFF);
        row[3 * x + 1] = static_cast<JSAMPLE>((c >> 8) & 0xFF);
        row[3 * x + 2] = static_cast<JSAMPLE>((c >> 16) & 0xFF);
      }
    }
    jpeg_write_scanlines(&e->cinfo, rows, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  return true;
}

}  // namespace

TJpegInfo ReadJpegInfo(std::string_view ABytes) {
  auto d = std::make_unique<TJpegDecode>();
  // No pixel limit applies here; LoadFromBytes compares the result with its own limit. Empty input
  // fails inside libjpeg and ends as an EPictureError.
  d->maxPixels = std::numeric_limits<uint64_t>::max();
  d->target = nullptr;
  if (!RunJpegDecode(d.get(), reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size()))
    RaiseJpeg(*d);
  return d->info;
}

std::string EncodeJpeg(const TBitmap& ASource, int32_t AQuality) {
  if (ASource.Width() <= 0 || ASource.Height() <= 0 || ASource.Width() > 65500 ||
      ASource.Height() > 65500)
    throw EPictureError(Format("JPEG picture: cannot encode %dx%d pixels",
                               static_cast<int>(ASource.Width()),
                               static_cast<int>(ASource.Height())));
  auto e = std::make_unique<TJpegEncode>();
  const bool ok = RunJpegEncode(e.get(), &ASource, std::clamp(AQuality, 1, 100));
  std::string result;
  // The length is final only after jpeg_finish_compress has flushed the last bytes, so the buffer
  // is read on success alone.
  if (ok) result.assign(reinterpret_cast<const char*>(e->out), e->outSize);
  free(e->out);  // jpeg_mem_dest's buffer
  if (!ok) throw EPictureError(Format("JPEG picture: %s", e->err.message));
  return result;
}

void TJpegImage::LoadFromBytes(std::string ABytes, uint64_t AMaxPixels) {
  // The header is read and checked before any member changes, so a failed load keeps the previous
  // picture. Pixels are not decoded here; damage behind the header shows up in Decode.
  TJpegInfo info = ReadJpegInfo(ABytes);
  CheckSize(info.Width, info.Height, AMaxPixels, "JPEG picture");
  fData = std::move(ABytes);
  fInfo = info;
  // A bitmap left from an earlier Assign would otherwise be what Encode and SaveToStream work
  // from.
  fSource.reset();
  fDataStale = false;
  fQualityChanged = false;
}

void TJpegImage::LoadFromFile(const std::string& AFileName) {
  // Adds the file name to picture errors; exceptions of other types pass through unchanged.
  try {
    LoadFromBytes(ReadFileBytes(AFileName));
  } catch (const EPictureError& e) {
    throw EPictureError(Format("%s: %s", AFileName, e.what()));
  }
}

void TJpegImage::Assign(const TBitmap& ASource) {
  // A copy of its own, so later changes to ASource do not alter what gets encoded.
  fSource = std::make_shared<const TBitmap>(ASource);
  fData.clear();
  // A provisional header, enough for Width and Height to answer without encoding. EnsureData
  // replaces it with the real one.
  fInfo = TJpegInfo{};
  fInfo.Width = ASource.Width();
  fInfo.Height = ASource.Height();
  fInfo.Components = 3;
  fDataStale = true;
  // The pending encoding will use whatever fQuality holds at that time, so there is nothing to
  // redo.
  fQualityChanged = false;
}

// Runs the encoding that Assign put off. fDataStale implies that fSource is set, as Assign sets
// both and LoadFromBytes clears both. The flag is cleared last, so a failed encoding is tried
// again on the next call. It changes mutable members from const methods, so threads that share a
// picture need a lock even for reading.
void TJpegImage::EnsureData() const {
  if (!fDataStale) return;
  fData = EncodeJpeg(*fSource, fQuality);
  fInfo = ReadJpegInfo(fData);
  fDataStale = false;
}

int32_t TJpegImage::Width() const { return fInfo.Width; }
int32_t TJpegImage::Height() const { return fInfo.Height; }
const TJpegInfo& TJpegImage::Info() const {
  EnsureData();
  return fInfo;
}
const std::string& TJpegImage::Data() const {
  EnsureData();
  return fData;
}

void TJpegImage::SetCompressionQuality(int32_t AQuality) {
  fQuality = std::clamp(AQuality, 1, 100);
  // If encoding is still pending, EnsureData will pick up the new quality. Otherwise the bytes
  // were made at another setting, and SaveToStream has to encode again, even when the value set
  // equals the old one.
  fQualityChanged = !fDataStale;
}

void TJpegImage::SaveInternalToStream(TStream& AStream) const { AStream.WriteBuffer(Data()); }

void TJpegImage::SaveToStream(TStream& AStream) {
  if (fQualityChanged && !Empty()) {
    // The decoded pixels are kept, so several quality changes in a row all encode from the same
    // bitmap and do not add loss upon loss.
    if (!fSource) fSource = std::shared_ptr<const TBitmap>(Decode());
    fData = EncodeJpeg(*fSource, fQuality);
    fInfo = ReadJpegInfo(fData);
    fDataStale = false;
    fQualityChanged = false;
  }
  SaveInternalToStream(AStream);
}

// Leaves the stored bytes and quality alone. For a loaded picture without a kept bitmap, each call
// decodes again.
std::string TJpegImage::Encode(int32_t AQuality) const {
  if (fSource) return EncodeJpeg(*fSource, AQuality);
  return EncodeJpeg(*Decode(), AQuality);
}

std::unique_ptr<TBitmap> TJpegImage::Decode(uint64_t AMaxPixels) const {
  // Before the first encoding this returns the assigned pixels without JPEG loss. Once the bytes
  // exist, they are decoded instead, so colours may differ slightly from the bitmap assigned.
  if (fSource && fDataStale) return fSource->ConvertTo(pf24bit);
  if (fData.empty()) throw EPictureError("JPEG picture: empty");
  // Checked again because this limit may be lower than the one used at loading, and the bitmap is
  // allocated before libjpeg runs. The TBitmap constructor also applies kMaxPicturePixels, so a
  // higher AMaxPixels does not lift that bound.
  CheckSize(fInfo.Width, fInfo.Height, AMaxPixels, "JPEG picture");
  auto bitmap = std::make_unique<TBitmap>(fInfo.Width, fInfo.Height, pf24bit);
  auto d = std::make_unique<TJpegDecode>();
  d->maxPixels = AMaxPixels;
  d->target = bitmap.get();
  if (!RunJpegDecode(d.get(), reinterpret_cast<const uint8_t*>(fData.data()), fData.size()))
    RaiseJpeg(*d);
  return bitmap;
}

void TJpegImage::Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const {
  // The decoded bitmap is not kept, so every call pays for a full decode; to draw repeatedly, hold
  // on to the result of Decode.
  Decode()->Draw(ACanvas, X, Y);
}

// ---- PNG through libpng's simplified reader ----

TPngPicture LoadPng(std::string_view ABytes, uint64_t AMaxPixels) {
  png_image image;
  // libpng expects the structure zeroed, with only the version filled in, before reading begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, ABytes.data(), ABytes.size()))
    throw EPictureError(Format("PNG picture: %s", image.message));
  // From here on the reader holds memory of its own until finished or freed.
  struct TFree {
    png_image* p;
    ~TFree() { png_image_free(p); }
  } release{&image};
  // The limit comes from the caller and may be very large, so each side is also tested against
  // int32_t, the type the bitmap constructor takes.
  if (image.width == 0 || image.height == 0 ||
      static_cast<uint64_t>(image.width) * image.height > AMaxPixels ||
      image.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      image.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    throw EPictureError(
        Format("PNG picture: %ux%u pixels is too large or empty", image.width, image.height));
  TPngPicture result;
  // Must be read before the next line overwrites image.format with the layout wanted. libpng then
  // converts grey, palette and 16-bit files to 8-bit blue, green, red, matching the scan lines.
  result.HasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = result.HasAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  result.Bitmap = std::make_unique<TBitmap>(static_cast<int32_t>(image.width),
                                            static_cast<int32_t>(image.height),
                                            result.HasAlpha ? pf32bit : pf24bit);
  // The padded row length has to be passed: a 24-bit row of 5 pixels takes 16 bytes, not 15. A
  // positive stride fills the rows from the top down.
  const auto stride = static_cast<png_int_32>(result.Bitmap->ScanLineSize());
  if (!png_image_finish_read(&image, nullptr, result.Bitmap->ScanLine(0), stride, nullptr))
    throw EPictureError(Format("PNG picture: %s", image.message));
  return result;
}

namespace {

// giflib reads through this from the bytes in memory.
struct TGifSource {
  std::string_view Bytes;
  // Never passes the end of Bytes, because ReadGifBytes advances it by no more than what remains.
  size_t At = 0;
};

// At the end of the data it returns fewer bytes than asked for, which giflib takes as a read
// error.
int ReadGifBytes(GifFileType* AGif, GifByteType* ABuffer, int ACount) {
  auto* source = static_cast<TGifSource*>(AGif->UserData);
  const size_t n =
      std::min(static_cast<size_t>(std::max(ACount, 0)), source->Bytes.size() - source->At);
  std::memcpy(ABuffer, source->Bytes.data() + source->At, n);
  source->At += n;
  return static_cast<int>(n);
}

[[noreturn]] void RaiseGif(int AError) {
  const char* text = GifErrorString(AError);
  throw EPictureError(Format("GIF picture: %s", text ? text : "cannot be read"));
}

}  // namespace

TGifPicture LoadGif(std::string_view ABytes, uint64_t AMaxPixels) {
  // Declared before the guard below, so it outlives the giflib handle that points to it.
  TGifSource source{ABytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGifBytes, &error);
  if (!gif) RaiseGif(error);
  struct TClose {
    GifFileType* p;
    ~TClose() {
      int ignored = 0;
      DGifCloseFile(p, &ignored);
    }
  } close{gif};
  TGifPicture result;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) RaiseGif(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) throw EPictureError("GIF picture: no frame");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) RaiseGif(gif->Error);
      // The graphic control block of the frame that follows: flags, delay, index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
        result.TransparentIndex = block[4];
      // The remaining blocks of an extension must be read through to the end, or the next record
      // type would be taken from the middle of its data.
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) RaiseGif(gif->Error);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) RaiseGif(gif->Error);
    const GifImageDesc& frame = gif->Image;
    // A frame's own colour table takes precedence over the one for the whole file.
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || colors->ColorCount <= 0 || colors->ColorCount > 256)
      throw EPictureError("GIF picture: no colour table");
    // A frame that sticks out enlarges the picture: on a screen 100 wide, a frame at 90 with a
    // width of 20 makes it 110. The 64-bit sums cannot overflow.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > AMaxPixels)
      throw EPictureError(Format("GIF picture: %dx%d pixels is too large or empty", width, height));
    // Always 256 entries, so any 8-bit index has a colour even when the file's table is shorter.
    std::vector<TPaletteEntry> palette(256);
    for (int i = 0; i < colors->ColorCount; ++i)
      palette[static_cast<size_t>(i)] = {colors->Colors[i].Red, colors->Colors[i].Green,
                                         colors->Colors[i].Blue, 0};
    // An index outside the colour table counts as no transparency, so the fill below falls back to
    // the background colour.
    if (result.TransparentIndex >= colors->ColorCount) result.TransparentIndex = -1;
    auto bitmap = std::make_unique<TBitmap>(static_cast<int32_t>(width),
                                            static_cast<int32_t>(height), pf8bit);
    bitmap->SetPalette(std::move(palette));
    const auto fill = static_cast<uint8_t>(
        result.TransparentIndex >= 0
            ? result.TransparentIndex
            : (gif->SBackGroundColor < colors->ColorCount ? gif->SBackGroundColor : 0));
    // A frame that covers the whole picture overwrites every pixel, so the fill is needed only
    // when some lie outside it.
    if (frame.Left != 0 || frame.Top != 0 || frame.Width != width || frame.Height != height)
      for (int32_t y = 0; y < bitmap->Height(); ++y)
        std::memset(bitmap->ScanLine(y), fill, static_cast<size_t>(width));
    // Interlaced frames come in four passes of rows.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0;
      const int step = frame.Interlace ? kStep[pass] : 1;
      // For an interlaced frame of 9 rows the passes visit 0 and 8, then 4, then 2 and 6, then 1,
      // 3, 5 and 7, so each row is read once.
      for (int row = start; row < frame.Height; row += step) {
        // Width and height were made to include the frame's right and bottom edges, so the pixels
        // read here stay inside the row.
        uint8_t* line = bitmap->ScanLine(frame.Top + row) + frame.Left;
        if (DGifGetLine(gif, line, frame.Width) == GIF_ERROR) RaiseGif(gif->Error);
      }
    }
    result.Bitmap = std::move(bitmap);
    return result;
  }
}

TPictureKind DetectPictureKind(std::string_view ABytes) {
  // Reads a little-endian word without checking the length, so each use must come after a size
  // test. The casts keep bytes above 127 from being sign-extended.
  const auto u16 = [ABytes](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(ABytes[at]) |
                                 static_cast<uint8_t>(ABytes[at + 1]) << 8);
  };
  if (ABytes.size() >= 3 && ABytes.substr(0, 3) == "\xFF\xD8\xFF") return pkJpeg;
  if (ABytes.size() >= 8 && ABytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return pkPng;
  if (ABytes.size() >= 6 && (ABytes.substr(0, 6) == "GIF87a" || ABytes.substr(0, 6) == "GIF89a"))
    return pkGif;
  if (ABytes.size() >= 4 && ABytes.substr(0, 4) == "\xD7\xCD\xC6\x9A") return pkWmf;
  // Cannot be confused with the enhanced header tested below: that one begins 01 00 00 00, so its
  // second word is 0 and not 9.
  if (ABytes.size() >= 18 && (u16(0) == 1 || u16(0) == 2) && u16(2) == 9 &&
      (u16(4) == 0x0100 || u16(4) == 0x0300))
    return pkWmf;
  // The length is given explicitly because the zero bytes would otherwise end the literal after
  // its first character.
  if (ABytes.size() >= 44 && ABytes.substr(0, 4) == std::string_view("\x01\0\0\0", 4) &&
      ABytes.substr(40, 4) == " EMF")
    return pkEmf;
  return pkUnknown;
}

}  // namespace quillet
