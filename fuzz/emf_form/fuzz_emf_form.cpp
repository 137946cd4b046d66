// Feeds arbitrary bytes as an enhanced metafile to a form XObject, draws the form on a
// page and saves the document. A bad file may raise the system's exceptions; nothing else
// may go wrong, and the canvas must be bound to its page again afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/emf_input.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfform.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  TEnhMetaFile mf;
  if (!LoadFuzzedMetafile(mf, data, size)) return 0;
  TPdfDocumentGDI doc;
  TPdfPage* page = doc.AddPage();
  try {
    doc.AddXObject("Frm0", std::make_unique<TPdfForm>(&doc, mf));
    doc.Canvas()->DrawXObject(0, 0, 1, 1, "Frm0");
  } catch (const Exception&) {
    // The form was not made; the page is still sound.
  }
  if (doc.Canvas()->Page() != page) std::abort();
  TMemoryStream out;
  doc.SaveToStream(&out);
  return 0;
}
