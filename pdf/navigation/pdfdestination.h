// Explicit destinations (a page and a view of it) and the outline tree. The document
// makes the outline root when it uses outlines; entries below it are added by callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdf/document/pdfwrapper.h"

namespace quillet {

class TPdfDocument;
class TPdfPage;

enum TPdfDestinationType { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

class TPdfDestination : public TPdfPersistent {
 public:
  // Bound to the document's current page. Raises EPdfInvalidOperation "TPdfDestination"
  // without a document and "GetPage" without a current page.
  explicit TPdfDestination(TPdfDocument* APdfDoc);

  // [page-reference /Type values...] as a direct array.
  std::unique_ptr<TPdfArray> GetValue() const;

  TPdfDestinationType DestinationType() const { return FType; }
  void SetDestinationType(TPdfDestinationType Value) { FType = Value; }
  TPdfDocument* Doc() const { return FDoc; }
  TPdfPage* Page() const { return FPage; }
  int32_t Left() const { return FValues[0]; }
  int32_t Top() const { return FValues[1]; }
  int32_t Right() const { return FValues[2]; }
  int32_t Bottom() const { return FValues[3]; }
  // Negative values are stored as -1.
  void SetLeft(int32_t Value) { SetElement(0, Value); }
  void SetTop(int32_t Value) { SetElement(1, Value); }
  void SetRight(int32_t Value) { SetElement(2, Value); }
  void SetBottom(int32_t Value) { SetElement(3, Value); }
  float Zoom() const { return FZoom; }
  // Raises EPdfInvalidValue "Zoom<0" below 0 and "Zoom>10" above 10.
  void SetZoom(float Value);

  TPdfDocument* FDoc;
  TPdfPage* FPage;
  TPdfDestinationType FType = dtXYZ;
  int32_t FValues[4] = {0, 0, 0, 0};
  float FZoom = 1.0f;
  std::unique_ptr<TPdfPersistent> FReference;

 private:
  void SetElement(int i, int32_t Value) {
    if (Value != FValues[i]) FValues[i] = Value < 0 ? -1 : Value;
  }
};

class TPdfOutlineEntry : public TPdfDictionaryWrapper {
 public:
  // Writes the entry and, through First and Next, the entries after it into their
  // dictionaries.
  virtual void Save();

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
};

// The root of the outline tree: opened, level 0, its dictionary registered in the
// document's table (the catalog's /Outlines).
class TPdfOutlineRoot : public TPdfOutlineEntry {
 public:
  explicit TPdfOutlineRoot(TPdfDocument* ADoc);
  void Save() override;
};

}  // namespace quillet
