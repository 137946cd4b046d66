// TPdfForm: an enhanced metafile as a form XObject: its replay in a content stream of its
// own, with its bounding box and its own font resources, that pages draw by name with the
// canvas's DrawXObject as often as they like while the file holds it once.
#pragma once

#include "pdf/objects/pdfobjects.h"
#include "platform/emf/metafile.h"

namespace quillet {

class TPdfDocumentGDI;

class TPdfForm : public TPdfXObject {
 public:
  /// Replays AMetaFile into the form, one metafile device unit per PDF unit, borrowing the
  /// document's canvas and binding it back to its page afterwards (also when the replay
  /// raises). The form is not registered: hand it to the document's AddXObject.
  TPdfForm(TPdfDocumentGDI* ADoc, const TEnhMetaFile& AMetaFile);

  /// The form's "Font" resources: every font its replay selected.
  TPdfDictionary* FontList() const { return FFontList; }
  /// How the replay went (records skipped as not fitting their layout).
  const TEmfEnumResult& RenderResult() const { return fRenderResult; }

 private:
  TPdfDictionary* FFontList = nullptr;
  TEmfEnumResult fRenderResult;
};

}  // namespace quillet
