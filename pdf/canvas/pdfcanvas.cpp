#include "pdf/canvas/pdfcanvas.h"

#include "pdf/document/pdfdocument.h"
#include "platform/exceptions.h"

namespace quillet {

TPdfCanvas::TPdfCanvas(TPdfDocument* APdfDoc) : FDoc(APdfDoc) {
  FFactor = 72.0f / static_cast<float>(APdfDoc->FScreenLogPixels);
  FFactorX = FFactorY = FFactor;
}

void TPdfCanvas::SetPage(TPdfPage* APage) {
  FPage = APage;
  FPageFontList = APage ? dynamic_cast<TPdfDictionary*>(APage->GetResources("Font")) : nullptr;
  FContents = APage ? dynamic_cast<TPdfStream*>(APage->ValueByName("Contents")) : nullptr;
  FFactor = 72.0f / static_cast<float>(FDoc->FScreenLogPixels);
}

TPdfPage* TPdfCanvas::Page() const {
  if (!FPage) throw EPdfInvalidOperation("GetPage");
  return FPage;
}

TPdfDocument* TPdfCanvas::Doc() const {
  if (!FDoc) throw EPdfInvalidOperation("GetDoc");
  return FDoc;
}

}  // namespace quillet
