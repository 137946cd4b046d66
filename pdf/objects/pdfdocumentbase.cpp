#include "pdf/objects/pdfdocumentbase.h"

#include "pdf/objects/pdfxref.h"
#include "pdf/security/pdfencryption.h"

namespace quillet {

TPdfDocumentBase::TPdfDocumentBase() = default;
TPdfDocumentBase::~TPdfDocumentBase() = default;

}  // namespace quillet
