// Feeds arbitrary bytes to the picture readers: the JPEG marker scan of image XObjects
// and the pass-through image made from it, libjpeg's header reader and decoder, and the
// PNG decoder. Pictures are bounded to 2^20 pixels here so that a claimed size cannot
// make the run slow; the readers' own bound is the same check with a larger limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimage.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/exceptions.h"
#include "platform/pictures/pictures.h"

namespace {

constexpr uint64_t kFuzzPixels = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TJpegHeader header;
  // Sizes are read as unsigned 16-bit numbers.
  if (ReadJpegHeader(bytes, header) && (header.Width < 0 || header.Height < 0)) __builtin_trap();
  try {
    TPdfDocument doc;
    auto image = TPdfImage::CreateJpegDirectFromBytes(&doc, bytes, true);
    if (image->PixelWidth() != header.Width || image->PixelHeight() != header.Height)
      __builtin_trap();  // the image takes the scan's size
  } catch (const EPdfInvalidValue&) {
  }
  try {
    TJpegImage jpeg;
    jpeg.LoadFromBytes(std::string(bytes), kFuzzPixels);
    std::unique_ptr<TBitmap> b = jpeg.Decode(kFuzzPixels);
    if (b->Width() != jpeg.Width() || b->Height() != jpeg.Height()) __builtin_trap();
  } catch (const EPictureError&) {
  }
  try {
    TPngPicture png = LoadPng(bytes, kFuzzPixels);
    if (!png.Bitmap || png.Bitmap->Width() <= 0) __builtin_trap();
  } catch (const EPictureError&) {
  }
  return 0;
}
