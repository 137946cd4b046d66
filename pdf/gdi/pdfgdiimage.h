// Where the metafile player hands the bitmaps of bitmap records: one function, so that
// the image registry of the document can take over without the player changing.
#pragma once

#include "pdf/canvas/pdfcanvas.h"
#include "platform/metafile.h"

namespace quillet {

class TPdfDocument;

// Makes an image XObject of B and draws it on the canvas's page into DrawAt (PDF units),
// clipped to ClipRc when one is given. Returns the image's resource name.
std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc);

}  // namespace quillet
