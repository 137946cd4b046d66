// Helpers for the canvas tests: a document with one page, the text the canvas wrote into
// its content stream, and saving to a file for the PDF readers.
#pragma once

#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "platform/streams.h"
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

// Saves the document into dir and returns the path.
inline std::string SaveDoc(TPdfDocument& doc, const TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  TFileStream out(path, TFileStream::Mode::fmCreate);
  doc.SaveToStream(&out);
  return path;
}

}  // namespace quillet::test
