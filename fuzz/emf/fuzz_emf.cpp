// Feeds arbitrary bytes as an enhanced metafile to the reader, replays it onto a page and
// saves the document. A bad file may raise the system's exceptions; nothing else may go
// wrong: no out-of-bounds read, no crash, no hang, and the save completes.
#include <cstddef>
#include <cstdint>

#include "fuzz/emf_input.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  TEnhMetaFile mf;
  if (!LoadFuzzedMetafile(mf, data, size)) return 0;
  TPdfDocument doc;
  doc.AddPage();
  try {
    doc.Canvas()->RenderMetaFile(mf);
  } catch (const Exception&) {
    // The replay ended: its graphics state was restored, the page is still sound.
  }
  TMemoryStream out;
  doc.SaveToStream(&out);
  return 0;
}
