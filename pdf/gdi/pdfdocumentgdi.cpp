#include "pdf/gdi/pdfdocumentgdi.h"

#include "pdf/security/pdfencryption.h"

namespace quillet {

std::unique_ptr<TPdfPage> TPdfPageGDI::Make(TPdfPageOwner* AOwner) {
  return std::make_unique<TPdfPageGDI>(AOwner);
}

TPdfDocumentGDI::TPdfDocumentGDI(bool AUseOutlines, int32_t ACodePage, bool APDFA1,
                                 std::unique_ptr<TPdfEncryption> AEncryption)
    : TPdfDocument(AUseOutlines, ACodePage, APDFA1, std::move(AEncryption)) {
  fTPdfPageClass = &TPdfPageGDI::Make;
}

}  // namespace quillet
