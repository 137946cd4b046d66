#include "pdf/objects/pdfdocumentbase.h"

#include "package/zlibhelpers.h"
#include "pdf/objects/pdfxref.h"

namespace quillet {

TPdfDocumentBase::TPdfDocumentBase() = default;
TPdfDocumentBase::~TPdfDocumentBase() = default;

TDeflater& TPdfDocumentBase::Deflater() {
  // The stream level with zlib framing: what every FlateDecode stream of the engine is
  // written with. The thread's, kept from one document to the next.
  return ThreadDeflater(kStreamDeflateLevel, true);
}

}  // namespace quillet
