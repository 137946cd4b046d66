// The one way tests look inside a TPdfDocument, read only: what no caller has business
// with but a test must pin (bookkeeping lists, kept objects). Everything else goes
// through the API and output.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "pdf/document/pdfdocument.h"
#include "pdf/navigation/pdfnavigation_private.h"

namespace quillet {

struct TPdfDocumentTestAccess {
  // Objects kept alive with the graph (TPdfDocument::Keep).
  static const std::vector<std::unique_ptr<TPdfPersistent>>& Kept(const TPdfDocument& d) {
    return d.FObjectList;
  }
  static TPdfOutlineEntry* LastOutline(const TPdfDocument& d) {
    return d.fNavigation->LastOutline();
  }
  static const std::vector<std::pair<RawUtf8, TPdfDestination*>>& BookMarks(const TPdfDocument& d) {
    return d.fNavigation->BookMarks();
  }
  static const std::vector<std::pair<RawUtf8, TPdfDictionary*>>& MissingBookmarks(
      const TPdfDocument& d) {
    return d.fNavigation->MissingBookmarks();
  }
};

}  // namespace quillet
