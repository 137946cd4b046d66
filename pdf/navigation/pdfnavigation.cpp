// The document's navigation operations: destinations, bookmarks and the links waiting
// for them, annotations, hyperlinks and outline entries, made by its navigation helper;
// the document's calls forward here.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/navigation/pdfdestination.h"
#include "pdf/navigation/pdfnavigation_private.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

// ---- the document's forwards ----

void TPdfHelperDeleter::operator()(TPdfNavigation* ANavigation) const { delete ANavigation; }

// Replaces any earlier helper, so bookmark names, waiting links and the outline position start
// empty with each object graph. The constructor reads the document's catalog, which must therefore
// exist before this call.
void TPdfDocument::StartNavigation() { fNavigation.reset(new TPdfNavigation(*this)); }

void TPdfDocument::SaveOutlines() { fNavigation->SaveOutlines(); }

// The document's fCompactFlushedPages decides whether finished entries are freed as well as saved.
void TPdfDocument::FinishOutlines() { fNavigation->FinishOutlines(fCompactFlushedPages); }

TPdfOutlineRoot* TPdfDocument::OutlineRoot() const {
  // The option is tested first, so a caller gets an exception rather than the null root that the
  // helper holds when outlines are off.
  if (!FUseOutlines) throw EPdfInvalidOperation("TPdfDocument.Document is null");
  return fNavigation->OutlineRoot();
}

TPdfDestination* TPdfDocument::CreateDestination() { return fNavigation->CreateDestination(); }

void TPdfDocument::CreateBookMark(float TopPosition, const RawUtf8& aBookmarkName) {
  fNavigation->CreateBookMark(TopPosition, aBookmarkName);
}

TPdfDictionary* TPdfDocument::CreateLink(const TPdfRect& ARect, const RawUtf8& aBookmarkName,
                                         TPdfAnnotationBorder BorderStyle, int32_t BorderWidth) {
  return fNavigation->CreateLink(ARect, aBookmarkName, BorderStyle, BorderWidth);
}

TPdfDictionary* TPdfDocument::CreateHyperLink(const TPdfRect& ARect, const RawUtf8& url,
                                              TPdfAnnotationBorder BorderStyle,
                                              int32_t BorderWidth) {
  return fNavigation->CreateHyperLink(ARect, url, BorderStyle, BorderWidth);
}

TPdfDictionary* TPdfDocument::CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect& ARect,
                                               TPdfAnnotationBorder BorderStyle,
                                               int32_t BorderWidth) {
  return fNavigation->CreateAnnotation(AType, ARect, BorderStyle, BorderWidth);
}

TPdfOutlineEntry* TPdfDocument::CreateOutline(std::u16string_view Title, int32_t Level,
                                              float TopPosition) {
  return fNavigation->CreateOutline(Title, Level, TopPosition);
}

TPdfOptionalContentGroup* TPdfDocument::CreateOptionalContentGroup(
    TPdfOptionalContentGroup* ParentContentGroup, std::u16string_view Title, bool Visible) {
  return fNavigation->CreateOptionalContentGroup(ParentContentGroup, Title, Visible);
}

void TPdfDocument::CreateOptionalContentRadioGroup(
    const std::vector<TPdfOptionalContentGroup*>& ContentGroups) {
  fNavigation->CreateOptionalContentRadioGroup(ContentGroups);
}

// ---- TPdfNavigation ----

TPdfNavigation::TPdfNavigation(TPdfDocument& ADoc) : fDoc(ADoc) {
  // fOutlineRoot stays null here; SaveOutlines and CreateOutline rely on that to do nothing when
  // outlines are off.
  if (!fDoc.UseOutlines()) return;
  fOutlineRoot = fDoc.Keep(std::make_unique<TPdfOutlineRoot>(&fDoc));
  // The catalog gets only a reference by object number, so the root's dictionary has to be an
  // indirect object by now.
  fDoc.Root()->Data()->AddItem("Outlines", fOutlineRoot->Data());
}

void TPdfNavigation::SaveOutlines() {
  if (!fOutlineRoot) return;
  // Once entries were freed, the tree no longer reaches every one left: those are listed.
  if (fFreedOutlines)
    for (TPdfOutlineEntry* e : fOpenOutlines) e->SaveKeys();
  fOutlineRoot->Save();
}

namespace {

// Indexed by the TPdfAnnotationBorder value, so the order must follow that enumeration and a new
// style needs its name here.
constexpr const char* kBorderStyleNames[] = {"S", "D", "B", "I", "U"};

// A whole position already rounded or truncated, saturated into 32 bits; a position that
// is not a number is refused with the operation's name.
int32_t WholePosition(double Value, const char* Operation) {
  // Tested before the limits: NaN compares false with both and would reach the cast, whose result
  // is undefined for it.
  if (std::isnan(Value)) throw EPdfInvalidValue(Operation);
  // Casting a double outside the 32-bit range is undefined too, so 3e9 becomes 2147483647 here,
  // and infinities end at the same limits.
  if (Value >= 2147483647.0) return INT32_MAX;
  if (Value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

}  // namespace

TPdfDestination* TPdfNavigation::CreateDestination() {
  return fDoc.Keep(std::make_unique<TPdfDestination>(&fDoc));
}

void TPdfNavigation::CreateBookMark(float TopPosition, const RawUtf8& aBookmarkName) {
  // The page, the name and the position are all checked before anything is made, so a refused call
  // leaves no bookmark behind.
  if (!fDoc.Canvas()->CurrentPage()) throw EPdfInvalidOperation("TPdfDocument.Document is null");
  // Names are compared byte for byte, so two that differ only in case are different bookmarks.
  const bool known = std::any_of(fBookMarks.begin(), fBookMarks.end(),
                                 [&](const auto& b) { return b.first == aBookmarkName; });
  if (aBookmarkName.empty() || known)
    throw EPdfInvalidValue(Format("Duplicated or void bookmark name \"%s\"", aBookmarkName));
  // nearbyint rounds halves to even in the default rounding mode.
  const int32_t top = WholePosition(std::nearbyint(TopPosition), "CreateBookMark");
  TPdfDestination* dest = CreateDestination();
  dest->SetDestinationType(dtXYZ);
  // In an XYZ destination, zoom 0 tells the reader to keep its current magnification.
  dest->SetZoom(0);
  dest->SetLeft(0);
  dest->SetTop(top);
  // Recorded for links made later; those made earlier are completed by the loop below.
  fBookMarks.emplace_back(aBookmarkName, dest);
  // Every link that waited for this name gets its destination and stops waiting.
  for (size_t i = fMissingBookmarks.size(); i-- > 0;) {
    // Going backwards, an erase moves only items already visited. With links waiting for a, b, a
    // and the bookmark a, items 2 and 0 go and b stays.
    if (fMissingBookmarks[i].first != aBookmarkName) continue;
    fMissingBookmarks[i].second->AddItem("Dest", dest->GetValue());
    fMissingBookmarks.erase(fMissingBookmarks.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// A link may come before its bookmark: it then waits in fMissingBookmarks until CreateBookMark
// adds its /Dest. If that name is never made, the annotation stays without a destination.
TPdfDictionary* TPdfNavigation::CreateLink(const TPdfRect& ARect, const RawUtf8& aBookmarkName,
                                           TPdfAnnotationBorder BorderStyle, int32_t BorderWidth) {
  TPdfDictionary* annot = CreateAnnotation(asLink, ARect, BorderStyle, BorderWidth);
  auto found = std::find_if(fBookMarks.begin(), fBookMarks.end(),
                            [&](const auto& b) { return b.first == aBookmarkName; });
  if (found != fBookMarks.end())
    annot->AddItem("Dest", found->second->GetValue());
  else
    fMissingBookmarks.emplace_back(aBookmarkName, annot);
  return annot;
}

TPdfDictionary* TPdfNavigation::CreateHyperLink(const TPdfRect& ARect, const RawUtf8& url,
                                                TPdfAnnotationBorder BorderStyle,
                                                int32_t BorderWidth) {
  TPdfDictionary* annot = CreateAnnotation(asLink, ARect, BorderStyle, BorderWidth);
  auto made = std::make_unique<TPdfDictionary>(fDoc.Xref());
  // Held back like the annotation itself, because entries are still added after registration and
  // AddItem throws once a dictionary has been compacted.
  made->HoldBackUntilTheEnd();
  // The table owns the dictionary from here on; the plain pointer is only for filling it in.
  TPdfDictionary* action = fDoc.Xref()->Register(std::move(made));
  action->AddItem("S", "URI");
  // A text string object: its writer escapes every delimiter of the outside text.
  action->AddItemTextUTF8("URI", url);
  // The action is an indirect object, so the annotation stores a reference to it.
  annot->AddItem("A", action);
  return annot;
}

TPdfDictionary* TPdfNavigation::CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect& ARect,
                                                 TPdfAnnotationBorder BorderStyle,
                                                 int32_t BorderWidth) {
  TPdfPage* page = fDoc.Canvas()->Page();  // "GetPage" before anything is made
  auto made = std::make_unique<TPdfDictionary>(fDoc.Xref());
  // Callers go on adding entries after this returns, and a waiting link may get its /Dest many
  // pages later, so the dictionary must not be written early.
  made->HoldBackUntilTheEnd();
  TPdfDictionary* annot = fDoc.Xref()->Register(std::move(made));
  annot->AddItem("Type", "Annot");
  // Every type but asTextNotes is written as a link.
  annot->AddItem("Subtype", AType == asTextNotes ? "Text" : "Link");
  annot->AddItem("F", 4);  // printed
  // A solid border one unit wide is the PDF default and needs no /BS. Otherwise only what differs
  // is written: a solid border of width 3 gives just /W 3.
  if (BorderStyle != abSolid || BorderWidth != 1) {
    auto bs = std::make_unique<TPdfDictionary>(fDoc.Xref());
    if (BorderStyle != abSolid) bs->AddItem("S", kBorderStyleNames[BorderStyle]);
    if (BorderWidth != 1) bs->AddItem("W", BorderWidth);
    annot->AddItem("BS", std::move(bs));
  }
  // PDF accepts any two diagonally opposite corners, so Top may come before Bottom.
  annot->AddItem("Rect", TPdfArray::CreateReals(
                             fDoc.Xref(), {ARect.Left, ARect.Top, ARect.Right, ARect.Bottom}));
  // The array is made with the page's first annotation and looked up again afterwards, since the
  // page has taken ownership of it.
  TPdfArray* annots = page->PdfArrayByName("Annots");
  if (!annots) {
    page->AddItem("Annots", std::make_unique<TPdfArray>(fDoc.Xref()));
    annots = page->PdfArrayByName("Annots");
  }
  annots->AddItem(annot);
  return annot;
}

TPdfOutlineEntry* TPdfNavigation::CreateOutline(std::u16string_view Title, int32_t Level,
                                                float TopPosition) {
  TPdfOutlineEntry* parent;
  // Only the first entry starts at the root. With outlines off there is never a last entry, so
  // each call returns null and callers must expect that.
  if (!fLastOutline) {
    if (!fDoc.UseOutlines()) return nullptr;
    QUILLET_ASSERT(fOutlineRoot);
    parent = fOutlineRoot;
  } else {
    // Up from the previous entry to the nearest one of a lower level (the root at last).
    parent = fLastOutline;
    while (Level <= parent->Level() && parent->Parent()) parent = parent->Parent();
  }
  // With levels 1, 2, 2, 1, the third entry climbs from the second to the first and becomes its
  // child, while the fourth climbs to the root. The position is truncated, so 99.9 gives 99 where
  // CreateBookMark would give 100; NaN throws before a child is added.
  TPdfOutlineEntry* entry =
      parent->AddChild(WholePosition(std::trunc(TopPosition), "CreateOutline"));
  entry->SetTitle(std::u16string(Title));
  // The next call compares its own level with this one to find its parent. A jump from 1 to 5
  // still nests only one step deeper.
  entry->SetLevel(Level);
  fLastOutline = entry;
  fOpenOutlines.push_back(entry);
  return entry;
}

void TPdfNavigation::FinishOutlines(bool release) {
  // New entries join the last one or one of its ancestors: the others are complete, each
  // with its later sibling known or none to come.
  auto open = [&](const TPdfOutlineEntry* e) {
    // The walk includes the last entry itself, so that one always stays open.
    for (const TPdfOutlineEntry* a = fLastOutline; a; a = a->Parent())
      if (a == e) return true;
    return false;
  };
  // Entries that stay open are moved to the front in place; kept never passes the entry being
  // read, so nothing unread is overwritten.
  size_t kept = 0;
  std::vector<TPdfOutlineEntry*> saved;
  for (TPdfOutlineEntry* e : fOpenOutlines) {
    if (open(e)) {
      fOpenOutlines[kept++] = e;
    } else {
      e->SaveEarly(release);
      saved.push_back(e);
    }
  }
  fOpenOutlines.resize(kept);
  // Without release the saved entries stay in the tree and no flag is needed.
  if (!release || saved.empty()) return;
  // Entries below another come after it: freed first.
  for (size_t i = saved.size(); i-- > 0;) TPdfOutlineEntry::Free(saved[i]);
  // Tells SaveOutlines to go through fOpenOutlines itself; it stays set for the life of this
  // helper.
  fFreedOutlines = true;
}

}  // namespace quillet
