// Pages and deferred drawing: the layout records words and lines on logical pages; the
// pages are made and the words drawn once the walk is over.
#include <memory>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/fonts/pdffontresolver.h"
#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "template/kxlayout_private.h"

namespace quillet {

void TKXLayout::NewPage() {
  pdf_.AddPage();
  // Every page starts with this font and colour, when the document's font is that face:
  // all text is drawn in the document's font, so another face would be a font that
  // draws nothing (and, embedded, one without widths or glyphs).
  TPdfFontResolver& resolver = pdf_.Fonts().Resolver();
  const TPdfFontChoice start = resolver.Resolve("Arial", {}, -1, false);
  const TPdfFontChoice own = resolver.Resolve(settings_.font, {}, -1, false);
  if (start.StandardFamily == own.StandardFamily && start.Face == own.Face &&
      start.Style == own.Style && start.CharSet == own.CharSet)
    pdf_.Canvas()->SetFont("Arial", 9, {}, -1, -1, false);
  pdf_.Canvas()->SetRGBStrokeColor(0);
  fontheight = 9;
  lineheight = fontheight + 3;
}

// The last page drawn on and the lowest point on it, for what follows the deferred items.
void TKXLayout::NoteLowestPoint(int32_t page, int32_t y) {
  if (page > lastpage) {
    lastpage = page;
    lasty = y;
  } else if (lasty > y || lasty == 0) {
    lasty = y;
  }
}

void TKXLayout::AddDeferredText(int32_t page, int32_t x, int32_t y, std::string text, bool bold,
                                int32_t size, bool unicode) {
  if (text.empty()) return;
  if (drawlatertable.Count() >= settings_.Limits.MaxWords)
    throw Exception(Format("Error: more than %u words to lay out", settings_.Limits.MaxWords));
  deferredtextbytes += text.size();
  if (deferredtextbytes > settings_.Limits.MaxText)
    throw Exception(
        Format("Error: more than %u bytes of text to lay out", settings_.Limits.MaxText));
  drawlatertable.Add(TKXDrawLater{.page = page,
                                  .text = std::move(text),
                                  .bold = bold,
                                  .unicode = unicode,
                                  .fontsize = size,
                                  .x = x,
                                  .y = y});
  NoteLowestPoint(page, y);
}

void TKXLayout::AddDeferredLine(int32_t page, int32_t x, int32_t y, int32_t x2, int32_t y2,
                                TPdfColor col) {
  TKXDrawLater& record = drawlatertable.Add(TKXDrawLater{});
  record.page = page;
  record.x = x;
  record.y = y;
  record.x2 = x2;
  record.y2 = y2;
  record.col = col;
  if (x2 > 0 && page > lastpage) {
    lastpage = page;
    lasty = y;
  }
}

void TKXLayout::AddDeferredPicture(int32_t page, int32_t x, int32_t y, std::string name,
                                   float width, float height) {
  TKXDrawLater& record = drawlatertable.Add(TKXDrawLater{});
  record.page = page;
  record.text = std::move(name);
  record.x = x;
  record.y = y;
  record.picture = true;
  record.pw = width;
  record.ph = height;
  NoteLowestPoint(page, y);
}

void TKXLayout::DrawDeferred() {
  if (lastpage < 0) return;
  // The records of each page in recording order, found in one pass over the list
  // rather than one pass per page.
  const size_t pages = static_cast<size_t>(lastpage) + 1;
  std::vector<size_t> start(pages + 1, 0);
  for (const TKXDrawLater& r : drawlatertable) {
    int32_t p = r.page;
    if (p >= 0 && p <= lastpage) ++start[static_cast<size_t>(p) + 1];
  }
  for (size_t p = 0; p < pages; ++p) start[p + 1] += start[p];
  std::vector<const TKXDrawLater*> bypage(start[pages]);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const TKXDrawLater& r : drawlatertable) {
      int32_t p = r.page;
      if (p >= 0 && p <= lastpage) bypage[next[static_cast<size_t>(p)]++] = &r;
    }
  }
  for (size_t p = 0; p < pages; ++p) {
    if (p > 0) NewPage();
    for (size_t k = start[p]; k < start[p + 1]; ++k) {
      const TKXDrawLater* r = bypage[k];
      if (r->picture) {
        DrawDeferredPicture(*r);
        continue;
      }
      if (r->x2 > 0) continue;  // lines are kept but not drawn
      int32_t size = settings_.fontsize;
      if (!settings_.fixedfontsize && r->fontsize > 0) size = r->fontsize;
      SelectFont(size, r->bold);
      const auto x = static_cast<float>(r->x);
      const auto y = static_cast<float>(static_cast<int64_t>(r->y) - size + 3);
      if (r->unicode)
        pdf_.Canvas()->TextOutW(x, y, Utf8ToUtf16(r->text).c_str());
      else
        pdf_.Canvas()->TextOut(x, y, r->text);
    }
  }
}

}  // namespace quillet
