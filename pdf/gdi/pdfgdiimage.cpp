#include "pdf/gdi/pdfgdiimage_private.h"

#include <cstring>

#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/pictures/pictures.h"

namespace quillet {

std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc) {
  // The document's image registry makes the image once and reuses it for the same bitmap.
  if (B.Monochrome) {
    // Kept at one bit per pixel, with its two colours.
    TBitmap bitmap(B.Width, B.Height, pf1bit);
    std::vector<TPaletteEntry> palette(2);
    for (int i = 0; i < 2; ++i)
      palette[i] = {static_cast<uint8_t>(B.Palette[i]), static_cast<uint8_t>(B.Palette[i] >> 8),
                    static_cast<uint8_t>(B.Palette[i] >> 16), 0};
    bitmap.SetPalette(std::move(palette));
    const size_t row = B.RowBytes();
    for (int32_t y = 0; y < B.Height; ++y)
      std::memcpy(bitmap.ScanLine(y), B.Pixels.data() + row * static_cast<size_t>(y), row);
    if (B.TransparentColor != -1)
      bitmap.SetTransparentColor(static_cast<TColor>(B.TransparentColor));
    return CreateOrGetBilevelImage(ADoc, &bitmap, &DrawAt, ClipRc);
  }
  TBitmap bitmap(B.Width, B.Height, pf24bit);
  const auto* src = reinterpret_cast<const uint8_t*>(B.Pixels.data());
  for (int32_t y = 0; y < B.Height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < B.Width; ++x, src += 3) {
      row[3 * x] = src[2];  // blue, green, red
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[0];
    }
  }
  if (B.TransparentColor != -1) bitmap.SetTransparentColor(static_cast<TColor>(B.TransparentColor));
  return ADoc.CreateOrGetImage(&bitmap, &DrawAt, ClipRc);
}

}  // namespace quillet
