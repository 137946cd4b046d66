// Optional content: the groups listed in the catalog's /OCProperties and the canvas's
// marked-content sections that tie page content to them.
#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/navigation/pdfnavigation_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// The array that lists Parent's children in A: the array right after Parent (made when
// missing), searched first among A's own items, then depth first in its nested arrays.
TPdfArray* ChildList(TPdfArray* A, TPdfObject* Parent) {
  // Items() resolves a reference to its registered object, so comparing pointers finds a group
  // although the array holds only its number.
  for (int32_t i = 0; i < A->ItemCount(); ++i) {
    if (A->Items(i) != Parent) continue;
    // The PDF order array puts a group's children in an array right after it: [P [C]] yields the
    // inner array, while [P Q] first becomes [P [] Q].
    if (i + 1 < A->ItemCount())
      if (auto* next = dynamic_cast<TPdfArray*>(A->Items(i + 1))) return next;
    A->InsertItem(i + 1, std::make_unique<TPdfArray>(A->ObjectMgr()));
    return static_cast<TPdfArray*>(A->Items(i + 1));
  }
  for (int32_t i = 0; i < A->ItemCount(); ++i)
    if (auto* nested = dynamic_cast<TPdfArray*>(A->Items(i)))
      if (TPdfArray* found = ChildList(nested, Parent)) return found;
  // Parent is not listed at this level or below.
  return nullptr;
}

}  // namespace

TPdfOptionalContentGroup* TPdfNavigation::CreateOptionalContentGroup(
    TPdfOptionalContentGroup* ParentContentGroup, std::u16string_view Title, bool Visible) {
  if (!fDoc.UseOptionalContent()) return nullptr;
  // Registered as an indirect object because /Order, /OFF and /OCGs all refer to the same group.
  TPdfOptionalContentGroup* group =
      fDoc.Xref()->Register(std::make_unique<TPdfOptionalContentGroup>(fDoc.Xref()));
  group->AddItem("Type", "OCG");
  group->AddItemTextString("Name", Title);
  TPdfDictionary* properties = fDoc.Root()->Data()->PdfDictionaryByName("OCProperties");
  if (!properties) return group;
  if (TPdfDictionary* config = properties->PdfDictionaryByName("D")) {
    TPdfArray* target = config->PdfArrayByName("Order");
    // A parent missing from the order gives null: the new group is then left out of /Order but
    // still listed in /OCGs.
    if (ParentContentGroup && target) target = ChildList(target, ParentContentGroup);
    if (target) target->AddItem(group);
    // Groups count as visible unless /OFF names them.
    if (!Visible)
      if (TPdfArray* off = config->PdfArrayByName("OFF")) off->AddItem(group);
  }
  if (TPdfArray* ocgs = properties->PdfArrayByName("OCGs")) ocgs->AddItem(group);
  return group;
}

void TPdfNavigation::CreateOptionalContentRadioGroup(
    const std::vector<TPdfOptionalContentGroup*>& ContentGroups) {
  if (!fDoc.UseOptionalContent() || ContentGroups.empty()) return;
  TPdfDictionary* properties = fDoc.Root()->Data()->PdfDictionaryByName("OCProperties");
  TPdfDictionary* config = properties ? properties->PdfDictionaryByName("D") : nullptr;
  TPdfArray* radioGroups = config ? config->PdfArrayByName("RBGroups") : nullptr;
  if (!radioGroups) return;
  auto groups = std::make_unique<TPdfArray>(fDoc.Xref());
  // Null groups are skipped, and a set with none left is not added at all.
  for (TPdfOptionalContentGroup* g : ContentGroups)
    if (g) groups->AddItem(g);
  if (groups->ItemCount() > 0) radioGroups->AddItem(std::move(groups));
}

void TPdfCanvas::BeginMarkedContent(TPdfOptionalContentGroup* Group) {
  // EndMarkedContent tests the same two conditions, so sections stay balanced as long as neither
  // changes in between.
  if (!FContents || !FDoc->UseOptionalContent()) return;
  TPdfWrite& W = FContents->Writer();
  // A section is opened even without a group, so that the matching EMC has something to close.
  if (!Group) {
    W.Add("/OC BMC\n");
    return;
  }
  // The resource must name this very group, not whatever has its number here.
  if (Group->ObjectType() != otIndirectObject ||
      FDoc->Xref()->GetObject(Group->ObjectNumber()) != Group)
    throw EPdfInvalidValue("BeginMarkedContent");
  // Object 12 gives "oc12". The name is the same at every use, and AddItem replaces an equal key,
  // so a group used twice on a page has one resource entry.
  const std::string name = "oc" + std::to_string(Group->ObjectNumber());
  if (TPdfDictionary* resources = FPage ? FPage->PdfDictionaryByName("Resources") : nullptr) {
    TPdfDictionary* properties = resources->PdfDictionaryByName("Properties");
    if (!properties) {
      resources->AddItem("Properties", std::make_unique<TPdfDictionary>(FDoc->Xref()));
      properties = resources->PdfDictionaryByName("Properties");
    }
    properties->AddItem(name, Group);
  }
  W.Add("/OC /").Add(name).Add(" BDC\n");
}

void TPdfCanvas::EndMarkedContent() {
  // Closes the innermost open section, so calls must pair with BeginMarkedContent on the same
  // content stream.
  if (FContents && FDoc->UseOptionalContent()) FContents->Writer().Add("EMC\n");
}

}  // namespace quillet
