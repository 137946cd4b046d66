// Helpers for the canvas tests: a document with one page and the text the canvas wrote
// into its content stream (saving and reading back: tests/support/pdftestutil.h).
#pragma once

#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {

// Everything written so far into the current page's content stream.
inline std::string StreamText(TPdfCanvas& canvas) {
  return canvas.Contents() ? canvas.Contents()->Writer().ToPDFString() : std::string();
}

// A document whose canvas is bound to a fresh page.
struct PageDoc {
  PageDoc() { doc.AddPage(); }
  TPdfCanvas& canvas() { return *doc.Canvas(); }
  std::string Text() { return StreamText(canvas()); }
  TPdfDocument doc;
};

}  // namespace quillet::test
