#include "pdf/gdi/pdfform.h"

#include <algorithm>
#include <memory>

#include "pdf/gdi/pdfdocumentgdi.h"

namespace quillet {

TPdfForm::TPdfForm(TPdfDocumentGDI* ADoc, const TEnhMetaFile& AMetaFile)
    : TPdfXObject(ADoc, false) {
  const int32_t w = AMetaFile.Width(), h = AMetaFile.Height();
  // Only its height is read, by the canvas's vertical mapping; it joins no document.
  TPdfPageGDI page(ADoc);
  page.SetPageHeight(h);

  auto resources = std::make_unique<TPdfDictionary>(ADoc->Xref());
  auto fonts = std::make_unique<TPdfDictionary>(ADoc->Xref());
  FFontList = fonts.get();
  resources->AddItem("Font", std::move(fonts));
  resources->AddItem("ProcSet", TPdfArray::CreateNames(ADoc->Xref(), {"PDF", "Text", "ImageC"}));

  TPdfCanvas& canvas = *ADoc->Canvas();
  TPdfPage* const previous = canvas.FPage;
  canvas.FPage = &page;
  canvas.FPageFontList = FFontList;
  canvas.FContents = this;
  canvas.FFactor = 1;
  // Text state starts afresh in a form's content, as on a new page.
  page.SetFont(nullptr);
  struct TGiveBack {
    TPdfCanvas& canvas;
    TPdfPage* previous;
    ~TGiveBack() {
      if (previous) {
        canvas.SetPage(previous);
      } else {
        canvas.FPage = nullptr;
        canvas.FPageFontList = nullptr;
        canvas.FContents = nullptr;
      }
    }
  } giveBack{canvas, previous};
  fRenderResult =
      canvas.RenderMetaFile(AMetaFile, 1, 0, 0, 0, tpSetTextJustification, 99, 101, tcAlwaysClip);

  TPdfDictionary& a = *Attributes();
  a.AddItem("Type", "XObject");
  a.AddItem("Subtype", "Form");
  // The frame, grown to the header's bounds (in the same device units; y runs up from the
  // metafile's height), so that ink just outside the frame is kept.
  int32_t x0 = 0, y0 = 0, x1 = w, y1 = h;
  const TRect& b = AMetaFile.Header().Bounds;
  if (b.right >= b.left && b.bottom >= b.top) {
    auto held = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, -1000000, 1000000));
    };
    x0 = std::min(x0, held(b.left));
    x1 = std::max(x1, held(int64_t{b.right} + 1));
    y0 = std::min(y0, held(int64_t{h} - b.bottom - 1));
    y1 = std::max(y1, held(int64_t{h} - b.top));
  }
  a.AddItem("BBox", std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>{x0, y0, x1, y1}));
  a.AddItem("Matrix", std::make_unique<TPdfRawText>("[1 0 0 1 0 0]"));
  a.AddItem("Resources", std::move(resources));
}

}  // namespace quillet
