// Helpers shared by the PDF engine's tests: saving a document to bytes on a fixed date
// and reading one object's body back out of the written file.
#pragma once

#include <string>

#include "pdf/document/pdfdocument.h"
#include "platform/datetime.h"
#include "platform/streams.h"

namespace quillet::test {

// 28 January 2020 09:30:05, the modification date the tests force.
inline TDateTime FixedDate() { return EncodeDateTime(2020, 1, 28, 9, 30, 5); }

// The whole file SaveToStream writes, with FixedDate as its modification date.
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

}  // namespace quillet::test
