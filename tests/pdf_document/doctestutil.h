// Helpers for the document tests: saving to bytes and reading objects back out of them.
#pragma once

#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/security/pdfencryption.h"
#include "platform/streams.h"

namespace quillet::test {

// 28 January 2020 09:30:05, the modification date the tests force.
inline TDateTime FixedDate() { return EncodeDateTime(2020, 1, 28, 9, 30, 5); }

inline std::string SaveToBytes(TPdfDocument& doc) {
  TMemoryStream out;
  doc.SaveToStream(&out, FixedDate());
  return out.DataString();
}

// The body of object n as the file holds it (between "n 0 obj\n" and "\nendobj\n"), or
// "<missing>".
inline std::string ObjectBody(const std::string& file, int n) {
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t at = file.find(head);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + head.size();
  const size_t end = file.find("\nendobj\n", start);
  return file.substr(start, end - start);
}

// The offset of the "n 0 obj" line, or npos.
inline size_t ObjectOffset(const std::string& file, int n) {
  const size_t at = file.find("\n" + std::to_string(n) + " 0 obj\n");
  return at == std::string::npos ? at : at + 1;
}

// An encryption object that does nothing, to switch the encrypted paths on.
class TNullEncryption : public TPdfEncryption {
 public:
  void EncryptBuffer(const uint8_t* BufIn, uint8_t* BufOut, int32_t Count) override {
    for (int32_t i = 0; i < Count; ++i) BufOut[i] = BufIn[i];
  }
  void AttachDocument(TPdfDocument* aDoc) override {
    TPdfEncryption::AttachDocument(aDoc);
    ++attached;
  }
  int attached = 0;
};

}  // namespace quillet::test
