// The PDF document that the template document is drawn into: a GDI-backed document of
// the PDF engine. Every use of the base by the template engine goes through this header.
#pragma once

#include "pdf/gdi/pdfdocumentgdi.h"

namespace quillet {

using TKXDocumentBase = TPdfDocumentGDI;

}  // namespace quillet
