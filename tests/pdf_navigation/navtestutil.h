// Helpers for the navigation tests: writing objects and documents to bytes, and reading
// the written file back through qpdf's JSON with a small script.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pdf/document/pdfdocument.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {

// The syntax one object writes where it is used; "<none>" for no object.
inline std::string Written(TPdfDocument& doc, TPdfObject* obj) {
  if (!obj) return "<none>";
  TMemoryStream m;
  TPdfWrite w(&doc, &m);
  obj->WriteTo(w);
  return w.ToPDFString();
}

// Runs tests/pdf_navigation/pdfnav.py in one of its modes ("outlines", "annots") on the
// qpdf JSON of a file and returns what it prints; a failing qpdf or script fails the test.
inline std::string QpdfJsonView(const std::string& path, const std::string& mode) {
  std::string out;
  const std::string script = SourcePath("tests/pdf_navigation/pdfnav.py");
  const int rc = RunCommand(
      "qpdf --json=2 " + ShellQuote(path) + " | python3 " + ShellQuote(script) + " " + mode, &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

}  // namespace quillet::test
