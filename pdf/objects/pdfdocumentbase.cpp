#include "pdf/objects/pdfdocumentbase.h"

#include "package/zlibhelpers.h"
#include "pdf/objects/pdfxref.h"

namespace quillet {

TPdfDocumentBase::TPdfDocumentBase() = default;
TPdfDocumentBase::~TPdfDocumentBase() = default;

TDeflater& TPdfDocumentBase::Deflater() {
  // Level 7 with zlib framing: what every FlateDecode stream of the engine is written with.
  if (!fDeflater) fDeflater = std::make_unique<TDeflater>(7, true);
  return *fDeflater;
}

}  // namespace quillet
