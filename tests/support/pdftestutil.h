// The read-back helper of the PDF engine's tests: a document saved on a fixed date, as
// bytes or as a file for the PDF readers, and its objects found again in the bytes.
#pragma once

#include <string>

#include "pdf/document/pdfdocument.h"
#include "platform/base/datetime.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet::test {

// 28 January 2020 09:30:05, the modification date the tests force.
inline TDateTime FixedDate() { return EncodeDateTime(2020, 1, 28, 9, 30, 5); }

// The whole file SaveToStream writes, with FixedDate as its modification date.
inline std::string SaveToBytes(TPdfDocument& doc) {
  TMemoryStream out;
  doc.SaveToStream(&out, FixedDate());
  return out.DataString();
}

// The same bytes written as `name` in dir; returns the path.
inline std::string SaveToFile(TPdfDocument& doc, const TempDir& dir, const std::string& name) {
  return WriteTempFile(dir, name, SaveToBytes(doc));
}

// The offset of object n's "n 0 obj" line, or npos.
inline size_t ObjectOffset(const std::string& file, int n) {
  const size_t at = file.find("\n" + std::to_string(n) + " 0 obj\n");
  return at == std::string::npos ? at : at + 1;
}

namespace detail {
// The bytes from start up to the "\nendobj\n" found after from.
inline std::string BodyUpToEndobj(const std::string& file, size_t start, size_t from) {
  const size_t end = file.find("\nendobj\n", from);
  return file.substr(start, end - start);
}
}  // namespace detail

// The body of object n as the file holds it (between "n 0 obj\n" and "\nendobj\n"), or
// "<missing>".
inline std::string ObjectBody(const std::string& file, int n) {
  const size_t at = ObjectOffset(file, n);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + std::to_string(n).size() + 7;  // past "n 0 obj\n"
  return detail::BodyUpToEndobj(file, start, start);
}

// The body of the first object whose dictionary contains `key`, or "<missing>".
inline std::string ObjectWith(const std::string& file, const std::string& key) {
  const size_t at = file.find(key);
  if (at == std::string::npos) return "<missing>";
  const size_t start = file.rfind(" 0 obj\n", at) + 7;
  return detail::BodyUpToEndobj(file, start, at);
}

}  // namespace quillet::test
