#include "pdf/navigation/pdfdestination.h"

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/exceptions.h"
#include "platform/format.h"

namespace quillet {

namespace {
constexpr const char* kDestinationNames[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                             "FitR", "FitB", "FitBH", "FitBV"};
}

TPdfDestination::TPdfDestination(TPdfDocument* APdfDoc) : FDoc(APdfDoc) {
  if (!APdfDoc) throw EPdfInvalidOperation("TPdfDestination");
  FPage = APdfDoc->Canvas()->Page();
}

void TPdfDestination::SetZoom(float Value) {
  if (Value == FZoom) return;
  if (Value < 0) throw EPdfInvalidValue("Zoom<0");
  if (Value > 10) throw EPdfInvalidValue(Format("Zoom>%d", 10));
  FZoom = Value;
}

std::unique_ptr<TPdfArray> TPdfDestination::GetValue() const {
  auto a = std::make_unique<TPdfArray>(FDoc->Xref());
  a->AddItem(FPage);
  a->AddItem(std::make_unique<TPdfName>(kDestinationNames[FType]));
  auto num = [&](int32_t v) { a->AddItem(std::make_unique<TPdfNumber>(v)); };
  switch (FType) {
    case dtXYZ:
      num(Left());
      num(Top());
      a->AddItem(std::make_unique<TPdfReal>(FZoom < 0 ? 0 : FZoom));
      break;
    case dtFit:
    case dtFitB: break;
    case dtFitH:
    case dtFitBH: num(Top()); break;
    case dtFitV:
    case dtFitBV: num(Left()); break;
    case dtFitR:
      num(Left());
      num(Bottom());
      if (Right() < 0)
        a->AddItem(std::make_unique<TPdfNull>());
      else
        num(Right());
      if (Bottom() < 0)
        a->AddItem(std::make_unique<TPdfNull>());
      else
        num(Top());
      break;
  }
  return a;
}

void TPdfOutlineEntry::Save() {
  TPdfDictionary* d = FData;
  if (FParent) d->AddItem("Parent", FParent->FData);
  d->AddItem("Count", FOpened ? FCount : -FCount);
  d->AddItemTextString("Title", FTitle);
  if (FDest) d->AddItem("Dest", FDest->GetValue());
  if (FFirst) {
    FFirst->Save();
    d->AddItem("First", FFirst->FData);
  }
  if (FLast) d->AddItem("Last", FLast->FData);
  if (FPrev) d->AddItem("Prev", FPrev->FData);
  if (FNext) {
    FNext->Save();
    d->AddItem("Next", FNext->FData);
  }
}

TPdfOutlineRoot::TPdfOutlineRoot(TPdfDocument* ADoc) {
  FDoc = ADoc;
  FOpened = true;
  SetData(ADoc->Xref()->Register(std::make_unique<TPdfDictionary>(ADoc->Xref())));
}

void TPdfOutlineRoot::Save() {
  FData->AddItem("Count", FCount);
  if (FFirst) {
    FFirst->Save();
    FData->AddItem("First", FFirst->FData);
    FData->AddItem("Last", FLast->FData);
  }
}

}  // namespace quillet
