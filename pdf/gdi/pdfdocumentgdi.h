// TPdfDocumentGDI: a document whose pages can also be drawn as metafiles. This holds
// its settings and page class; the metafile recording and replay build on it.
#pragma once

#include <memory>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"

namespace quillet {

class TPdfPageGDI : public TPdfPage {
 public:
  using TPdfPage::TPdfPage;
  static std::unique_ptr<TPdfPage> Make(TPdfPageOwner* AOwner);

  // The finished recording, compressed; empty while nothing was recorded.
  std::string fVCLMetaFileCompressed;
  TSize fVCLCanvasSize;
};

class TPdfDocumentGDI : public TPdfDocument {
 public:
  explicit TPdfDocumentGDI(bool AUseOutlines = false, int32_t ACodePage = 0, bool APDFA1 = false,
                           std::unique_ptr<TPdfEncryption> AEncryption = nullptr);

  TPdfCanvasRenderMetaFileTextPositioning UseMetaFileTextPositioning() const {
    return fUseMetaFileTextPositioning;
  }
  void SetUseMetaFileTextPositioning(TPdfCanvasRenderMetaFileTextPositioning Value) {
    fUseMetaFileTextPositioning = Value;
  }
  TPdfCanvasRenderMetaFileTextClipping UseMetaFileTextClipping() const {
    return fUseMetaFileTextClipping;
  }
  void SetUseMetaFileTextClipping(TPdfCanvasRenderMetaFileTextClipping Value) {
    fUseMetaFileTextClipping = Value;
  }
  float KerningHScaleTop() const { return fKerningHScaleTop; }
  void SetKerningHScaleTop(float Value) { fKerningHScaleTop = Value; }
  float KerningHScaleBottom() const { return fKerningHScaleBottom; }
  void SetKerningHScaleBottom(float Value) { fKerningHScaleBottom = Value; }

  TPdfCanvasRenderMetaFileTextPositioning fUseMetaFileTextPositioning = tpSetTextJustification;
  TPdfCanvasRenderMetaFileTextClipping fUseMetaFileTextClipping = tcClipReference;
  float fKerningHScaleTop = 101.0f;
  float fKerningHScaleBottom = 99.0f;
};

}  // namespace quillet
