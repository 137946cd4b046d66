// Where the metafile player hands the bitmaps of bitmap records: to the document's image
// registry, which makes each image once.
#pragma once

#include "pdf/canvas/pdfcanvas.h"
#include "platform/emf/metafile.h"

namespace quillet {

class TPdfDocument;

// The image XObject of B (made, or reused for an identical bitmap), drawn on the canvas's
// page into DrawAt (PDF units), clipped to ClipRc when one is given. Returns its name.
std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc);

}  // namespace quillet
