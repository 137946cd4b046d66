// Feeds arbitrary bytes to the GIF reader and, when a frame comes out, draws it as a
// picture and saves the document. Pictures are bounded to 2^20 pixels here so that a
// claimed size cannot make the run slow; the reader's own bound is the same check with a
// larger limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const TGifPicture gif = LoadGif(bytes, uint64_t{1} << 20);
    if (!gif.Bitmap || gif.Bitmap->Width() <= 0 || gif.Bitmap->PixelFormat() != pf8bit ||
        gif.TransparentIndex > 255)
      __builtin_trap();
    TPdfDocument doc;
    doc.AddPage();
    DrawPicture(doc, bytes, TPdfBox{10, 10, 100, 100});
    TMemoryStream out;
    doc.SaveToStream(&out);
  } catch (const EPictureError&) {
  } catch (const EPdfInvalidValue&) {
  }
  return 0;
}
