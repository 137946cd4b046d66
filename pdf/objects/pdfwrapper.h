// Typed access to a dictionary of the object graph: the catalog, the info dictionary,
// fonts and outline entries are such wrappers around an indirect dictionary.
#pragma once

#include "pdf/objects/pdfobjects.h"

namespace quillet {

/// Anything the document keeps alive with its object graph (wrappers, destinations).
class TPdfPersistent {
 public:
  TPdfPersistent() = default;
  virtual ~TPdfPersistent() = default;
  TPdfPersistent(const TPdfPersistent&) = delete;
  TPdfPersistent& operator=(const TPdfPersistent&) = delete;
};

class TPdfDictionaryWrapper : public TPdfPersistent {
 public:
  /// The wrapped dictionary: an indirect object owned by the cross-reference table.
  TPdfDictionary* Data() const { return FData; }
  /// Attaching a dictionary holds it back until the final save.
  void SetData(TPdfDictionary* AData) {
    FData = AData;
    if (AData) AData->HoldBackUntilTheEnd();
  }
  /// True while no dictionary is attached (callers rely on this sense of the name).
  bool HasData() const { return FData == nullptr; }

 private:
  TPdfDictionary* FData = nullptr;
};

}  // namespace quillet
