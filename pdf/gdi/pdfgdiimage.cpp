#include "pdf/gdi/pdfgdiimage_private.h"

#include <cstring>

#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/pictures/pictures.h"

namespace quillet {

namespace {

// A 24-bit bitmap of B's pixels; with AOverWhite its alpha composited onto white.
TBitmap RgbBitmap(const TMetafileBitmap& B, bool AOverWhite) {
  TBitmap bitmap(B.Width, B.Height, pf24bit);
  const auto* src = reinterpret_cast<const uint8_t*>(B.Pixels.data());
  const auto* alpha = reinterpret_cast<const uint8_t*>(B.Alpha.data());
  for (int32_t y = 0; y < B.Height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < B.Width; ++x, src += 3) {
      const unsigned a = AOverWhite ? *alpha++ : 255;
      for (int k = 0; k < 3; ++k)  // blue, green, red
        row[3 * x + k] = static_cast<uint8_t>((src[2 - k] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return bitmap;
}

// The image of a bitmap with alpha: its colours, and its alpha as a soft mask.
std::string MaskedImage(TPdfDocument& ADoc, const TMetafileBitmap& B) {
  const TBitmap rgb = RgbBitmap(B, false);
  auto image = std::make_unique<TPdfImage>(&ADoc, rgb, true);
  TPdfXObject* mask = TPdfXObject::Create(&ADoc);
  TPdfDictionary* a = mask->Attributes();
  a->AddItem("Type", "XObject");
  a->AddItem("Subtype", "Image");
  a->AddItem("Width", B.Width);
  a->AddItem("Height", B.Height);
  a->AddItem("ColorSpace", "DeviceGray");
  a->AddItem("BitsPerComponent", 8);
  mask->Writer().Add(B.Alpha);
  image->Attributes()->AddItem("SMask", mask);
  std::string name = ADoc.ImageRegistry().NextImageName();
  ADoc.AddXObject(name, std::move(image));
  return name;
}

}  // namespace

std::string MetafileBitmapImage(TPdfDocument& ADoc, const TMetafileBitmap& B) {
  if (!B.Alpha.empty()) {
    // A soft mask needs PDF 1.4, to which the file is raised; PDF/A-1 allows none.
    if (!ADoc.PDFA1()) {
      if (ADoc.FileFormat() < pdf14) ADoc.SetFileFormat(pdf14);
      return MaskedImage(ADoc, B);
    }
    TBitmap white = RgbBitmap(B, true);
    return ADoc.CreateOrGetImage(&white);
  }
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
    return CreateOrGetBilevelImage(ADoc, &bitmap, nullptr, nullptr);
  }
  TBitmap bitmap = RgbBitmap(B, false);
  if (B.TransparentColor != -1) bitmap.SetTransparentColor(static_cast<TColor>(B.TransparentColor));
  return ADoc.CreateOrGetImage(&bitmap);
}

std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc) {
  std::string name = MetafileBitmapImage(ADoc, B);
  TPdfCanvas& canvas = *ADoc.Canvas();
  if (ClipRc)
    canvas.DrawXObjectEx(DrawAt.Left, DrawAt.Top, DrawAt.Width, DrawAt.Height, ClipRc->Left,
                         ClipRc->Top, ClipRc->Width, ClipRc->Height, name);
  else
    canvas.DrawXObject(DrawAt.Left, DrawAt.Top, DrawAt.Width, DrawAt.Height, name);
  return name;
}

}  // namespace quillet
