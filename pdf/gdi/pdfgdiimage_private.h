// Where the metafile player hands the bitmaps of bitmap records: to the document's image
// registry, which makes each image once.
#pragma once

#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "platform/emf/metafile.h"

namespace quillet {

class TPdfDocument;

// The image XObject of B (made, or reused for an identical bitmap); a bitmap with alpha
// gets a soft mask of it, raising the file to PDF 1.4 (in PDF/A-1, which allows none, it
// is composited onto white). Returns its name.
std::string MetafileBitmapImage(TPdfDocument& ADoc, const TMetafileBitmap& B);
// The same, drawn on the canvas's page into DrawAt (PDF units), clipped to ClipRc when one
// is given.
std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc);

}  // namespace quillet
