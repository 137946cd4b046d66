/*
 * Draws picture bytes into a box on the current page, choosing the route by the detected kind.
 * Anything but a metafile goes straight to DrawPicture and reports nothing left out. An enhanced
 * metafile takes its size from its header's bounds, while a Windows metafile is first translated
 * into an enhanced one; both are then replayed through the document's canvas, and the records
 * skipped on the way become the result.
 */
#include "pdf/gdi/pdfpicture.h"

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/format.h"
#include "platform/emf/metafile.h"
#include "platform/emf/wmf.h"
#include "platform/pictures/pictures.h"

namespace quillet {

namespace {

// Plays AMetafile, whose device is AWidth by AHeight units, scaled into ABox.
std::vector<std::string> PlayInBox(TPdfDocument& ADoc, std::string AMetafile, int32_t AWidth,
                                   int32_t AHeight, const TPdfBox& ABox) {
  TEnhMetaFile mf;
  mf.LoadFromBytes(std::move(AMetafile));
  mf.SetWidth(AWidth);
  mf.SetHeight(AHeight);
  TPdfCanvas& canvas = *ADoc.Canvas();
  // The player's offsets run from the page's top-left corner and its scale is a multiple
  // of the document's pixel size.
  const float pixel = 72.0f / static_cast<float>(ADoc.ScreenLogPixels());
  // At 96 pixels per inch a pixel is 0.75 units, so a metafile 100 units wide in a box 150 wide
  // gets 150 / 100 / 0.75 = 2.
  const float scaleX = ABox.Width / static_cast<float>(AWidth) / pixel;
  const float scaleY = ABox.Height / static_cast<float>(AHeight) / pixel;
  const float top = static_cast<float>(canvas.Page()->PageHeight()) - (ABox.Top + ABox.Height);
  const TEmfEnumResult result = canvas.RenderMetaFile(mf, scaleX, scaleY, ABox.Left, top);
  std::vector<std::string> skipped = result.Errors;
  // Errors stops growing at kMaxErrors while Refused counts on, so the refusals without a text are
  // told as a number.
  if (result.Refused > result.Errors.size())
    skipped.push_back(Format("%u more records", result.Refused - result.Errors.size()));
  if (result.Stopped) skipped.push_back("the rest of the metafile");
  return skipped;
}

}  // namespace

std::vector<std::string> DrawPictureInBox(TPdfDocument& ADoc, std::string_view ABytes,
                                          const TPdfBox& ABox) {
  const TPictureKind kind = DetectPictureKind(ABytes);
  if (kind != pkWmf && kind != pkEmf) {
    DrawPicture(ADoc, ABytes, ABox);
    return {};
  }
  try {
    if (kind == pkEmf) {
      TEnhMetaFile probe;
      probe.LoadFromBytes(std::string(ABytes));
      const TRect& b = probe.Header().Bounds;
      // The bounds include both edges: left 0 and right 99 make 100 units.
      const int32_t w = b.right - b.left + 1, h = b.bottom - b.top + 1;
      if (w <= 0 || h <= 0) throw EMetafileError("enhanced metafile without a size");
      return PlayInBox(ADoc, std::string(ABytes), w, h, ABox);
    }
    TWmfTranslation wmf = TranslateWmf(ABytes);
    std::vector<std::string> skipped =
        PlayInBox(ADoc, std::move(wmf.Emf), wmf.Width, wmf.Height, ABox);
    // What the translation dropped is listed ahead of what the replay skipped.
    skipped.insert(skipped.begin(), wmf.NotPlayed.begin(), wmf.NotPlayed.end());
    return skipped;
  } catch (const EMetafileError& e) {
    throw EPdfInvalidValue(Format("DrawPictureInBox: %s", e.what()));
  }
}

}  // namespace quillet
