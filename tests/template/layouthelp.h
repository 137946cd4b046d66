// Laying out small templates with a known width function, and reading back what the
// layout recorded.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "template/kxdocument.h"
#include "template/kxdrawlater_private.h"
#include "template/kxlists_private.h"
#include "template/kxnode_private.h"

namespace quillet::test {

// Every byte measures `perbyte` points, whatever the size and weight.
inline auto PerByte(double perbyte) {
  return [perbyte](const std::string& word, int32_t, bool) {
    return perbyte * static_cast<double>(word.size());
  };
}

// A word as the layout recorded it.
struct Placed {
  std::string text;
  int32_t x, y, page;
  bool operator==(const Placed&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << "{\"" << p.text << "\", " << p.x << ", " << p.y << ", p" << p.page << "}";
}

// The text records in recording order.
inline std::vector<Placed> Words(const TKXPDFDocument& doc) {
  std::vector<Placed> out;
  for (const TKXDrawLater& r : doc.drawlatertable()) {
    if (r.x2 <= 0 && !r.text.empty()) out.push_back({r.text, r.x, r.y, r.page});
  }
  return out;
}

// The line records (x2 > 0) and the right-edge records of the column lines.
inline std::vector<const TKXDrawLater*> Lines(const TKXPDFDocument& doc) {
  std::vector<const TKXDrawLater*> out;
  for (const TKXDrawLater& r : doc.drawlatertable())
    if (r.text.empty() && !r.picture) out.push_back(&r);
  return out;
}

// Moves the flow of a document just laid out down to `y` on its page, with a line advance
// of 12 points; with `lowest`, `y` is also the lowest point recorded so far (an empty mark
// is recorded there).
inline void FlowAt(TKXPDFDocument& doc, int32_t y, bool lowest = false) {
  doc.NewLine(doc.cury() - y - 3);
  if (lowest) doc.AddDeferredPicture(doc.tempcurpage(), doc.leftmargin(), y, "", 0, 0);
}

// The body of an OpenDocument content part around `styles` and `body`.
inline std::string Content(const std::string& styles, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "office:version=\"1.3\"><office:automatic-styles>" +
         styles + "</office:automatic-styles><office:body><office:text>" + body +
         "</office:text></office:body></office:document-content>";
}

// A document with the demonstration-like settings, laid out from `xml` with widths
// from `measure`.
template <class Measure>
std::unique_ptr<TKXPDFDocument> LayOut(const std::string& xml, Measure measure,
                                       bool fixedsize = false) {
  auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->SetPaperSize(psLetter);
  doc->Settings().font = "Arial";
  doc->Settings().fontsize = 9;
  doc->Settings().fixedfontsize = fixedsize;
  doc->replacements().SetValue("salutation", "Dr");
  doc->replacements().SetValue("firstname", "Arlen");
  doc->replacements().SetValue("surname", "Vossberg");
  doc->replacements().SetValue("employeeid", "123345");
  doc->replacements().SetValue("street", "41 Larchmont Road");
  doc->replacements().SetValue("city", "Eastholm");
  doc->SetTree(ParseXMLText(xml));
  doc->Settings().WordMeasure = measure;
  doc->GeneratePDF();
  return doc;
}

inline std::unique_ptr<TKXPDFDocument> LayOut(const std::string& xml) {
  return LayOut(xml, PerByte(5));
}

}  // namespace quillet::test
