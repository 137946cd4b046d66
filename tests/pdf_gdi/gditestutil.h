// Helpers for the metafile player's tests: record a drawing with the recording canvas,
// replay it onto a US-letter page at 96 pixels per inch (a device unit is 0.75 point, y
// flipped: MapX(x) = 0.75 x, MapY(y) = 792 - 0.75 y), and read what the page got.
#pragma once

#include <functional>
#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "platform/emf/metafile.h"

namespace quillet::test {

// The mapping a replay sets up for a metafile in device pixels: window and viewport of
// one unit, no world transform, devScale points per device unit.
inline void PixelMapping(TEmfDevice& d, float devScale) {
  d.SetWindow({}, {1, 1});
  d.SetViewport({}, {1, 1});
  d.SetWorld({});
  d.SetDeviceScale(devScale, devScale, 0, 0);
}

inline std::string Record(const std::function<void(TMetafileCanvas&)>& draw) {
  TMetafileCanvas c(816, 1056);
  draw(c);
  return c.Finish();
}

inline TEnhMetaFile Loaded(const std::string& bytes) {
  TEnhMetaFile mf;
  mf.LoadFromBytes(bytes);
  return mf;
}

// The content the replay wrote, without its enclosing "q" and "Q" lines (which must be
// there).
inline std::string Body(const std::string& content) {
  if (content.rfind("q\n", 0) != 0 || content.size() < 4 ||
      content.compare(content.size() - 2, 2, "Q\n") != 0)
    return "<not enclosed: " + content + ">";
  return content.substr(2, content.size() - 4);
}

struct Replayed {
  TPdfDocument doc;
  TEmfEnumResult result;
  std::string content;
};

inline std::string Content(TPdfDocument& doc) {
  TPdfCanvas& c = *doc.Canvas();
  return c.Contents() ? c.Contents()->Writer().ToPDFString() : std::string();
}

// Replays the bytes onto a fresh letter page of doc.
inline TEmfEnumResult ReplayInto(TPdfDocument& doc, const std::string& bytes) {
  doc.SetDefaultPaperSize(psLetter);
  doc.AddPage();
  return doc.Canvas()->RenderMetaFile(Loaded(bytes));
}

inline std::string ReplayBody(const std::function<void(TMetafileCanvas&)>& draw) {
  TPdfDocument doc;
  ReplayInto(doc, Record(draw));
  return Body(Content(doc));
}

}  // namespace quillet::test
