#include "pdf/fonts/pdffont.h"

#include "pdf/objects/pdfxref.h"

namespace quillet {

TPdfFont::TPdfFont(TPdfXref* AXref, std::string AName) : fName(std::move(AName)) {
  SetData(AXref->Register(std::make_unique<TPdfDictionary>(AXref)));
}

int32_t TPdfFont::GetAnsiCharWidth(std::string_view, int32_t) const { return 0; }

}  // namespace quillet
