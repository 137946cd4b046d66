/*
 * Builds the destination arrays and the outline dictionaries of a document. Entries are linked
 * both by pointers, for walking the tree, and by object numbers, which the written keys use and
 * which stay valid once an entry has been freed. AddChild links entries and keeps the counts, and
 * Save later copies each entry's state into its dictionary. SaveEarly does this ahead of time for
 * a finished entry, after which Free may drop it. Since an entry's keys are written once, its
 * title, count and neighbours have to be final by then.
 */
#include "pdf/navigation/pdfdestination.h"

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

namespace {
// GetValue indexes this table by destination type, so its order has to follow the values of
// TPdfDestinationType.
constexpr const char* kDestinationNames[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                             "FitR", "FitB", "FitBH", "FitBV"};
}

// ---- TPdfDestination ----

TPdfDestination::TPdfDestination(TPdfDocument* APdfDoc) : FDoc(APdfDoc) {
  if (!APdfDoc) throw EPdfInvalidOperation("TPdfDestination");
  FPage = APdfDoc->Canvas()->Page();
  FPageNumber = FPage->ObjectNumber();
}

// Only 2 (width) and 3 (height) are meaningful for i. A box without exactly four items, or whose
// item is not a TPdfNumber, falls back to the document's default page size.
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

// An XYZ destination with left 0, top 700 and zoom 0 gives the page reference, /XYZ, 0, 700 and 0.
// The page is named by the number taken at construction, so FPage is not touched here.
std::unique_ptr<TPdfArray> TPdfDestination::GetValue() const {
  auto a = std::make_unique<TPdfArray>(FDoc->Xref());
  a->AddItem(std::make_unique<TPdfVirtualObject>(FPageNumber));
  a->AddItem(std::make_unique<TPdfName>(kDestinationNames[FType]));
  auto num = [&](int32_t v) { a->AddItem(std::make_unique<TPdfNumber>(v)); };
  // Right and Top of a rectangle view are left open (null) when unset (negative).
  auto numOrNull = [&](int32_t v) {
    // The values start at 0, so null appears only after a setter was given a negative number.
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
  FParentNumber = AParent->FNumber;
  if (TopPosition >= 0) {
    // FOwnDest owns the destination while FDest is the pointer that gets written. SetDest replaces
    // only the latter and takes no ownership.
    FOwnDest = std::make_unique<TPdfDestination>(FDoc);
    FDest = FOwnDest.get();
    FDest->SetDestinationType(dtXYZ);
    // In PDF, zoom 0 leaves the reader's current magnification unchanged.
    FDest->SetZoom(0);
    FDest->SetLeft(0);
    FDest->SetTop(TopPosition);
  }
}

TPdfOutlineEntry* TPdfOutlineEntry::Create(TPdfOutlineEntry* AParent, int32_t TopPosition) {
  auto entry = std::make_unique<TPdfOutlineEntry>(AParent, TopPosition);
  TPdfDocument* doc = entry->FDoc;
  TPdfOutlineEntry* kept = doc->Keep(std::move(entry));
  // Keep has just appended the entry, so its index is the count less one. Free hands this index to
  // Forget.
  kept->FKept = doc->KeptCount() - 1;
  return kept;
}

void TPdfOutlineEntry::Free(TPdfOutlineEntry* AEntry) {
  if (!AEntry || !AEntry->FSavedEarly) return;
  // Only pointers are cleared. The number fields of the neighbours remain, so keys written later
  // still name this entry.
  if (TPdfOutlineEntry* p = AEntry->FParent) {
    if (p->FFirst == AEntry) p->FFirst = nullptr;
    if (p->FLast == AEntry) p->FLast = nullptr;
  }
  if (AEntry->FPrev) AEntry->FPrev->FNext = nullptr;
  if (AEntry->FNext) AEntry->FNext->FPrev = nullptr;
  for (TPdfOutlineEntry* c = AEntry->FFirst; c; c = c->FNext) c->FParent = nullptr;
  // This comes last, because the steps above still read the entry that is given up here.
  AEntry->FDoc->Forget(AEntry->FKept);
}

TPdfOutlineEntry* TPdfOutlineEntry::AddChild(int32_t TopPosition) {
  // The child first: when it is refused, no count has changed.
  TPdfOutlineEntry* child = Create(this, TopPosition);
  // Adding an entry below a first-level one raises that entry's count and the root's by one each.
  for (TPdfOutlineEntry* e = this; e; e = e->FParent) ++e->FCount;
  // The number is tested, not the pointer, because the last child may have been freed. The new
  // child then has no FPrev but still names its predecessor by number.
  if (FLastNumber) {
    if (FLast) {
      FLast->FNext = child;
      FLast->FNextNumber = child->FNumber;
    }
    child->FPrev = FLast;
    child->FPrevNumber = FLastNumber;
  } else {
    FFirst = child;
    FFirstNumber = child->FNumber;
  }
  FLast = child;
  FLastNumber = child->FNumber;
  return child;
}

namespace {

// A reference to the dictionary of an entry by its number (none for 0), which stays when
// the entry has been written and freed.
void AddReference(TPdfDictionary* d, std::string_view key, int32_t number) {
  if (number > 0) d->AddItem(key, std::make_unique<TPdfVirtualObject>(number));
}

}  // namespace

void TPdfOutlineEntry::SaveKeys() {
  if (FSaved) return;
  FSaved = true;
  TPdfDictionary* d = Data();
  AddReference(d, "Parent", FParentNumber);
  // A negative count marks a closed entry in PDF: with three descendants it writes -3, and 3 when
  // opened.
  d->AddItem("Count", FOpened ? FCount : -FCount);
  d->AddItemTextString("Title", FTitle);
  // The array is built now rather than when the destination was set, so a destination passed to
  // SetDest must live until the entry is saved.
  if (FDest) d->AddItem("Dest", FDest->GetValue());
  AddReference(d, "First", FFirstNumber);
  AddReference(d, "Last", FLastNumber);
  AddReference(d, "Prev", FPrevNumber);
  AddReference(d, "Next", FNextNumber);
}

void TPdfOutlineEntry::SaveEntry() {
  SaveKeys();
  // Recursion goes one call deeper per level of the tree, since Save walks the siblings.
  if (FFirst) FFirst->Save();
}

void TPdfOutlineEntry::Save() {
  // Siblings in a loop rather than by recursion: a long list stays off the stack.
  for (TPdfOutlineEntry* e = this; e; e = e->FNext)
    if (!e->FSaved) e->SaveEntry();
}

void TPdfOutlineEntry::SaveEarly(bool release) {
  if (FSavedEarly) return;
  // The keys must be in the dictionary before it is marked for writing. Save passes over this
  // entry afterwards, along with whatever hangs below it, so its descendants have to be saved
  // early themselves.
  SaveKeys();
  Data()->ForceSaveNow();
  FSavedEarly = true;
  if (release) FDoc->FreeOnceWritten(FNumber);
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
  // The number still shows that there are children when the first one has been freed; the
  // references are then written without descending.
  if (FFirstNumber) {
    if (FFirst) FFirst->Save();
    AddReference(Data(), "First", FFirstNumber);
    AddReference(Data(), "Last", FLastNumber);
  }
}

// The catalog's open action is a destination: written with the navigation.
void TPdfCatalog::SaveOpenAction() {
  // Removing the key keeps an earlier save's action from staying in the catalog once the open
  // action is cleared.
  if (FOpenAction)
    Data()->AddItem("OpenAction", FOpenAction->GetValue());
  else
    Data()->RemoveItem("OpenAction");
}

}  // namespace quillet
