// The one way tests look inside a TPdfDocument: what no caller has business with but a
// test must pin (bookkeeping lists, the file identifier, a file format the API only
// reaches through viewer preferences). Everything else goes through the API and output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pdf/document/pdfdocument.h"
#include "pdf/navigation/pdfnavigation_private.h"

namespace quillet {

struct TPdfDocumentTestAccess {
  static TPdfFileFormat& FileFormat(TPdfDocument& d) { return d.fFileFormat; }
  static TPdfDictionary*& CurrentPages(TPdfDocument& d) { return d.FCurrentPages; }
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
  static std::array<uint8_t, 16>& FileID(TPdfDocument& d) { return d.fFileID; }
  // Attaches the security handler again, as NewDoc does (after changing the identifier).
  static void ReattachEncryption(TPdfDocument& d) {
    d.fEncryptionObject =
        d.fEncryption->AttachDocument({d.Xref(), d.Trailer()->Attributes(), d.fFileID});
  }
};

}  // namespace quillet
