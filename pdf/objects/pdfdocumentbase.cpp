#include "pdf/objects/pdfdocumentbase.h"

#include "package/zlibhelpers.h"
#include "pdf/objects/pdfxref.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

TPdfDocumentBase::TPdfDocumentBase() : fCompressionLevel(kDefaultStreamDeflateLevel) {}
TPdfDocumentBase::~TPdfDocumentBase() = default;

void TPdfDocumentBase::SetCompressionLevel(int32_t Value) {
  if (Value < kMinStreamDeflateLevel || Value > kMaxStreamDeflateLevel)
    throw EPdfInvalidValue(Format("SetCompressionLevel: %d is not a deflate level from %d to %d",
                                  Value, kMinStreamDeflateLevel, kMaxStreamDeflateLevel));
  fCompressionLevel = Value;
}

TDeflater& TPdfDocumentBase::Deflater() {
  // The document's level with zlib framing: what every FlateDecode stream of the engine
  // is written with. The thread's, kept from one document to the next.
  return ThreadDeflater(fCompressionLevel, true);
}

}  // namespace quillet
