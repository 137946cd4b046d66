#include "pdf/navigation/pdfdestination.h"

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

namespace {
constexpr const char* kDestinationNames[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                             "FitR", "FitB", "FitBH", "FitBV"};
}

// ---- TPdfDestination ----

TPdfDestination::TPdfDestination(TPdfDocument* APdfDoc) : FDoc(APdfDoc) {
  if (!APdfDoc) throw EPdfInvalidOperation("TPdfDestination");
  FPage = APdfDoc->Canvas()->Page();
  FPageNumber = FPage->ObjectNumber();
}

int32_t TPdfDestination::MediaBoxElement(int i) const {
  // A compacted page has given up its media box but kept its size.
  if (FPage->Compacted()) return i == 2 ? FPage->PageWidth() : FPage->PageHeight();
  if (TPdfArray* box = FPage->PdfArrayByName("MediaBox"); box && box->ItemCount() == 4)
    if (auto* n = dynamic_cast<TPdfNumber*>(box->Items(i))) return n->Value();
  return static_cast<int32_t>(i == 2 ? FDoc->DefaultPageWidth() : FDoc->DefaultPageHeight());
}

int32_t TPdfDestination::PageWidth() const { return MediaBoxElement(2); }

int32_t TPdfDestination::PageHeight() const { return MediaBoxElement(3); }

void TPdfDestination::SetZoom(float Value) {
  if (Value == FZoom) return;
  if (Value < 0) throw EPdfInvalidValue("Zoom<0");
  if (Value > 10) throw EPdfInvalidValue(Format("Zoom>%d", 10));
  FZoom = Value;
}

std::unique_ptr<TPdfArray> TPdfDestination::GetValue() const {
  auto a = std::make_unique<TPdfArray>(FDoc->Xref());
  a->AddItem(std::make_unique<TPdfVirtualObject>(FPageNumber));
  a->AddItem(std::make_unique<TPdfName>(kDestinationNames[FType]));
  auto num = [&](int32_t v) { a->AddItem(std::make_unique<TPdfNumber>(v)); };
  // Right and Top of a rectangle view are left open (null) when unset (negative).
  auto numOrNull = [&](int32_t v) {
    if (v < 0)
      a->AddItem(std::make_unique<TPdfNull>());
    else
      num(v);
  };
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
      numOrNull(Right());
      numOrNull(Top());
      break;
  }
  return a;
}

// ---- TPdfOutlineEntry ----

TPdfOutlineEntry::TPdfOutlineEntry(TPdfOutlineEntry* AParent, int32_t TopPosition) {
  if (!AParent) throw EPdfInvalidValue("CreateEntry");
  FDoc = AParent->FDoc;
  FParent = AParent;
  // Checked before anything is made, so a refused entry leaves nothing behind.
  if (TopPosition >= 0 && !FDoc->Canvas()->CurrentPage())
    throw EPdfInvalidOperation("TPdfDocument.Document is null");
  SetData(FDoc->Xref()->Register(std::make_unique<TPdfDictionary>(FDoc->Xref())));
  FNumber = Data()->ObjectNumber();
  if (TopPosition >= 0) {
    FDest = FDoc->CreateDestination();
    FDest->SetDestinationType(dtXYZ);
    FDest->SetZoom(0);
    FDest->SetLeft(0);
    FDest->SetTop(TopPosition);
  }
}

TPdfOutlineEntry* TPdfOutlineEntry::Create(TPdfOutlineEntry* AParent, int32_t TopPosition) {
  auto entry = std::make_unique<TPdfOutlineEntry>(AParent, TopPosition);
  TPdfDocument* doc = entry->FDoc;
  return doc->Keep(std::move(entry));
}

TPdfOutlineEntry* TPdfOutlineEntry::AddChild(int32_t TopPosition) {
  // The child first: when it is refused, no count has changed.
  TPdfOutlineEntry* child = Create(this, TopPosition);
  for (TPdfOutlineEntry* e = this; e; e = e->FParent) ++e->FCount;
  if (FLast) {
    FLast->FNext = child;
    child->FPrev = FLast;
  } else {
    FFirst = child;
  }
  FLast = child;
  return child;
}

namespace {

// A reference to the dictionary of an entry by its number, which stays when the
// dictionary itself has been written and freed.
void AddReference(TPdfDictionary* d, std::string_view key, const TPdfOutlineEntry* entry) {
  if (entry) d->AddItem(key, std::make_unique<TPdfVirtualObject>(entry->Number()));
}

}  // namespace

void TPdfOutlineEntry::SaveKeys() {
  TPdfDictionary* d = Data();
  AddReference(d, "Parent", FParent);
  d->AddItem("Count", FOpened ? FCount : -FCount);
  d->AddItemTextString("Title", FTitle);
  if (FDest) d->AddItem("Dest", FDest->GetValue());
  AddReference(d, "First", FFirst);
  AddReference(d, "Last", FLast);
  AddReference(d, "Prev", FPrev);
  AddReference(d, "Next", FNext);
}

void TPdfOutlineEntry::SaveEntry() {
  SaveKeys();
  if (FFirst) FFirst->Save();
}

void TPdfOutlineEntry::Save() {
  // Siblings in a loop rather than by recursion: a long list stays off the stack.
  for (TPdfOutlineEntry* e = this; e; e = e->FNext)
    if (!e->FSavedEarly) e->SaveEntry();
}

void TPdfOutlineEntry::SaveEarly(bool release) {
  if (FSavedEarly) return;
  SaveKeys();
  Data()->ForceSaveNow();
  FSavedEarly = true;
  if (!release) return;
  FDoc->FreeOnceWritten(FNumber);
  std::u16string().swap(FTitle);
}

// ---- TPdfOutlineRoot ----

TPdfOutlineRoot::TPdfOutlineRoot(TPdfDocument* ADoc) {
  FDoc = ADoc;
  FOpened = true;
  SetData(ADoc->Xref()->Register(std::make_unique<TPdfDictionary>(ADoc->Xref())));
  FNumber = Data()->ObjectNumber();
}

void TPdfOutlineRoot::Save() {
  Data()->AddItem("Count", FCount);
  if (FFirst) {
    FFirst->Save();
    AddReference(Data(), "First", FFirst);
    AddReference(Data(), "Last", FLast);
  }
}

// The catalog's open action is a destination: written with the navigation.
void TPdfCatalog::SaveOpenAction() {
  if (FOpenAction)
    Data()->AddItem("OpenAction", FOpenAction->GetValue());
  else
    Data()->RemoveItem("OpenAction");
}

}  // namespace quillet
