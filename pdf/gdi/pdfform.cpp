/*
 * Turns a metafile into a reusable drawing by pointing the document's canvas at a temporary page
 * and at the form's own stream, replaying the records there, and then giving the canvas back. The
 * fonts the replay selects land in a dictionary that ends up in the form's resources. The form's
 * entries are added after the replay, so an exception during it leaves the constructor before they
 * exist.
 */
#include "pdf/gdi/pdfform.h"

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
  // The resources take ownership below and move into the attributes at the end; the dictionary
  // object itself stays put, so this pointer remains valid.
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
  // Declared after page and resources, so it is destroyed before them and the canvas lets go of
  // both in time, also on an exception.
  struct TGiveBack {
    TPdfCanvas& canvas;
    TPdfPage* previous;
    ~TGiveBack() {
      if (previous) {
        canvas.SetPage(previous);
      } else {
        // With no page to return to, the pointers are cleared, since page dies with this
        // constructor.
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
  a.AddItem("BBox", std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>{0, 0, w, h}));
  a.AddItem("Matrix", std::make_unique<TPdfRawText>("[1 0 0 1 0 0]"));
  a.AddItem("Resources", std::move(resources));
}

}  // namespace quillet
