// What the document's navigation calls work on: the outline tree's root and last entry,
// the named bookmarks and the links still waiting for theirs. The document owns one for
// each object graph and forwards its outline, bookmark, link, annotation and optional
// content calls here.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/document/pdfdocument.h"

namespace quillet {

class TPdfNavigation {
 public:
  // Made by NewDoc for the new graph; with outlines on, the root joins the catalog.
  explicit TPdfNavigation(TPdfDocument& ADoc);

  TPdfOutlineRoot* OutlineRoot() const { return fOutlineRoot; }
  // Completes the outline tree's dictionaries before the final save.
  void SaveOutlines();

  TPdfDestination* CreateDestination();
  void CreateBookMark(float TopPosition, const RawUtf8& aBookmarkName);
  TPdfDictionary* CreateLink(const TPdfRect& ARect, const RawUtf8& aBookmarkName,
                             TPdfAnnotationBorder BorderStyle, int32_t BorderWidth);
  TPdfDictionary* CreateHyperLink(const TPdfRect& ARect, const RawUtf8& url,
                                  TPdfAnnotationBorder BorderStyle, int32_t BorderWidth);
  TPdfDictionary* CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect& ARect,
                                   TPdfAnnotationBorder BorderStyle, int32_t BorderWidth);
  TPdfOutlineEntry* CreateOutline(std::u16string_view Title, int32_t Level, float TopPosition);
  // Saves early every entry that nothing can change any more: all but the last one made
  // and its ancestors. With `release`, they are freed, and their dictionaries once written.
  void FinishOutlines(bool release);
  TPdfOptionalContentGroup* CreateOptionalContentGroup(TPdfOptionalContentGroup* ParentContentGroup,
                                                       std::u16string_view Title, bool Visible);
  void CreateOptionalContentRadioGroup(const std::vector<TPdfOptionalContentGroup*>& ContentGroups);

  // The bookkeeping, for observers.
  TPdfOutlineEntry* LastOutline() const { return fLastOutline; }
  const std::vector<std::pair<RawUtf8, TPdfDestination*>>& BookMarks() const { return fBookMarks; }
  const std::vector<std::pair<RawUtf8, TPdfDictionary*>>& MissingBookmarks() const {
    return fMissingBookmarks;
  }

 private:
  TPdfDocument& fDoc;
  TPdfOutlineRoot* fOutlineRoot = nullptr;  // kept with the graph
  TPdfOutlineEntry* fLastOutline = nullptr;
  // Entries made and not saved early, in the order they were made.
  std::vector<TPdfOutlineEntry*> fOpenOutlines;
  bool fFreedOutlines = false;
  // Named bookmarks and the links still waiting for theirs (objects not owned).
  std::vector<std::pair<RawUtf8, TPdfDestination*>> fBookMarks;
  std::vector<std::pair<RawUtf8, TPdfDictionary*>> fMissingBookmarks;
};

}  // namespace quillet
