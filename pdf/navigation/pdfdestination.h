// Explicit destinations (a page and a view of it) and the outline tree. The document
// makes the outline root when it uses outlines; entries below it are added by callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pdf/document/pdfnavigationkinds.h"
#include "pdf/objects/pdfwrapper.h"

namespace quillet {

class TPdfDocument;
class TPdfPage;

class TPdfDestination : public TPdfPersistent {
 public:
  /// Bound to the document's current page. Raises EPdfInvalidOperation "TPdfDestination"
  /// without a document and "GetPage" without a current page.
  explicit TPdfDestination(TPdfDocument* APdfDoc);

  /// [page-reference /Type values...] as a direct array.
  std::unique_ptr<TPdfArray> GetValue() const;

  TPdfDestinationType DestinationType() const { return FType; }
  void SetDestinationType(TPdfDestinationType Value) { FType = Value; }
  TPdfDocument* Doc() const { return FDoc; }
  /// The page, which a document that frees finished pages (TPdfDocument::FinishPages) may
  /// have freed: the value names it by number, and the sizes below need it.
  TPdfPage* Page() const { return FPage; }
  int32_t Left() const { return FValues[0]; }
  int32_t Top() const { return FValues[1]; }
  int32_t Right() const { return FValues[2]; }
  int32_t Bottom() const { return FValues[3]; }
  /// Negative values are stored as -1.
  void SetLeft(int32_t Value) { SetElement(0, Value); }
  void SetTop(int32_t Value) { SetElement(1, Value); }
  void SetRight(int32_t Value) { SetElement(2, Value); }
  void SetBottom(int32_t Value) { SetElement(3, Value); }
  /// The page's media box size, or the document's default page size without one.
  int32_t PageWidth() const;
  int32_t PageHeight() const;
  float Zoom() const { return FZoom; }
  /// Raises EPdfInvalidValue "Zoom<0" below 0 and "Zoom>10" above 10.
  void SetZoom(float Value);
  TPdfPersistent* Reference() const { return FReference.get(); }
  void SetReference(std::unique_ptr<TPdfPersistent> Value) { FReference = std::move(Value); }

 private:
  TPdfDocument* FDoc;
  TPdfPage* FPage;
  int32_t FPageNumber;
  TPdfDestinationType FType = dtXYZ;
  int32_t FValues[4] = {0, 0, 0, 0};
  float FZoom = 1.0f;
  std::unique_ptr<TPdfPersistent> FReference;

  void SetElement(int i, int32_t Value) {
    if (Value != FValues[i]) FValues[i] = Value < 0 ? -1 : Value;
  }
  int32_t MediaBoxElement(int i) const;
};

class TPdfOutlineEntry : public TPdfDictionaryWrapper {
 public:
  /// A bare entry, linked by its owner.
  TPdfOutlineEntry() = default;
  /// An entry below AParent with its dictionary registered in the document's table; a
  /// TopPosition of 0 or more gives it an XYZ destination at that height on the current
  /// page. Raises EPdfInvalidValue "CreateEntry" without a parent and
  /// EPdfInvalidOperation "TPdfDocument.Document is null" for a destination without a
  /// current page. Not linked into the tree (AddChild does that).
  TPdfOutlineEntry(TPdfOutlineEntry* AParent, int32_t TopPosition);
  /// The same, owned by the parent's document.
  static TPdfOutlineEntry* Create(TPdfOutlineEntry* AParent, int32_t TopPosition);

  /// A new last child; this entry and every ancestor count one descendant more.
  TPdfOutlineEntry* AddChild(int32_t TopPosition);

  /// Writes the entry, its descendants and its later siblings into their dictionaries
  /// (those written early excepted).
  virtual void Save();
  /// Writes this entry's own keys now and lets the next page flush write its dictionary,
  /// for an entry that nothing changes any more: its later sibling, if any, is made, and
  /// no entry will be added below it. With `release`, the dictionary is freed once written
  /// (the document's navigation then frees the entry as well).
  void SaveEarly(bool release);
  bool SavedEarly() const { return FSavedEarly; }
  /// The number of its dictionary.
  int32_t Number() const { return FNumber; }
  /// Frees an entry saved early: the entries next to it in the tree no longer link to it
  /// (their keys still name it). Its own entries below it must have gone first.
  static void Free(TPdfOutlineEntry* AEntry);
  /// This entry's own keys into its dictionary, once (its children's are their own).
  void SaveKeys();

  TPdfDocument* Doc() const { return FDoc; }
  TPdfOutlineEntry* Parent() const { return FParent; }
  TPdfOutlineEntry* Next() const { return FNext; }
  TPdfOutlineEntry* Prev() const { return FPrev; }
  TPdfOutlineEntry* First() const { return FFirst; }
  TPdfOutlineEntry* Last() const { return FLast; }
  TPdfDestination* Dest() const { return FDest; }
  void SetDest(TPdfDestination* Value) { FDest = Value; }
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(std::u16string Value) { FTitle = std::move(Value); }
  bool Opened() const { return FOpened; }
  void SetOpened(bool Value) { FOpened = Value; }
  TPdfPersistent* Reference() const { return FReference.get(); }
  void SetReference(std::unique_ptr<TPdfPersistent> Value) { FReference = std::move(Value); }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t Value) { FLevel = Value; }
  /// The number of its descendants.
  int32_t Count() const { return FCount; }

 protected:
  /// Tests look inside through their one accessor (tests/support).
  friend struct TPdfOutlineTestAccess;

  TPdfOutlineEntry* FParent = nullptr;
  TPdfOutlineEntry* FNext = nullptr;
  TPdfOutlineEntry* FPrev = nullptr;
  TPdfOutlineEntry* FFirst = nullptr;
  TPdfOutlineEntry* FLast = nullptr;
  TPdfDestination* FDest = nullptr;
  TPdfDocument* FDoc = nullptr;
  std::u16string FTitle;
  bool FOpened = false;
  int32_t FCount = 0;  // all descendants
  std::unique_ptr<TPdfPersistent> FReference;
  int32_t FLevel = 0;
  /// Its dictionary's number and those of the entries its keys name (0: none), which
  /// stay when those entries have been written and freed.
  int32_t FNumber = 0;
  int32_t FParentNumber = 0, FFirstNumber = 0, FLastNumber = 0, FPrevNumber = 0, FNextNumber = 0;
  bool FSaved = false;  // its keys are in its dictionary
  bool FSavedEarly = false;
  /// Its place among the objects the document keeps, and the destination it made.
  size_t FKept = 0;
  std::unique_ptr<TPdfDestination> FOwnDest;

 private:
  /// This entry's own keys, then its children's through First.
  void SaveEntry();
};

/// The root of the outline tree: opened, level 0, its dictionary registered in the
/// document's table (the catalog's /Outlines).
class TPdfOutlineRoot : public TPdfOutlineEntry {
 public:
  explicit TPdfOutlineRoot(TPdfDocument* ADoc);
  void Save() override;
};

}  // namespace quillet
