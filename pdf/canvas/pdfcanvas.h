// TPdfCanvas: the drawing surface of a document. It appends content-stream operators to
// the page bound to it. This header holds its data model and page binding.
#pragma once

#include <cstdint>

#include "platform/codepage.h"
#include "platform/fonts.h"

namespace quillet {

class TPdfDictionary;
class TPdfDocument;
class TPdfOptionalContentGroup;
class TPdfPage;
class TPdfStream;

// A rectangle in PDF units (annotations take it as given, y upwards).
struct TPdfRect {
  float Left, Top, Right, Bottom;
};

// How replayed metafile text is positioned and clipped.
enum TPdfCanvasRenderMetaFileTextPositioning {
  tpKerningFromAveragePosition,
  tpSetTextJustification,
  tpExactTextCharacterPositining
};
enum TPdfCanvasRenderMetaFileTextClipping {
  tcClipReference,
  tcClipExplicit,
  tcAlwaysClip,
  tcNeverClip
};

class TPdfCanvas {
 public:
  explicit TPdfCanvas(TPdfDocument* APdfDoc);
  virtual ~TPdfCanvas() = default;
  TPdfCanvas(const TPdfCanvas&) = delete;
  TPdfCanvas& operator=(const TPdfCanvas&) = delete;

  // Binds the canvas to APage (none unbinds it): its "Font" resources and its contents.
  virtual void SetPage(TPdfPage* APage);

  // The current page's content stream, or none (operators then write nothing).
  TPdfStream* Contents() const { return FContents; }
  // Raise EPdfInvalidOperation "GetPage" / "GetDoc" when unbound.
  TPdfPage* Page() const;
  TPdfDocument* Doc() const;
  bool RightToLeftText() const { return fRightToLeftText; }
  void SetRightToLeftText(bool Value) { fRightToLeftText = Value; }

  // Optional content
  // Opens a marked-content section of the content stream for Group ("/OC /ocN BDC",
  // with ocN listed in the page's /Properties resources), or an untagged one for none
  // ("/OC BMC"). Nothing is written without a content stream or when the document does
  // not use optional content. Raises EPdfInvalidValue "BeginMarkedContent" for a group
  // that is not an object of this document. Sections nest; the caller balances them.
  void BeginMarkedContent(TPdfOptionalContentGroup* Group = nullptr);
  // Closes the innermost section ("EMC").
  void EndMarkedContent();

  TPdfStream* FContents = nullptr;
  TPdfPage* FPage = nullptr;
  TPdfDictionary* FPageFontList = nullptr;
  TPdfDocument* FDoc;
  float FFactor = 0;
  float FFactorX = 0, FFactorY = 0;
  float FOffsetX = 0, FOffsetY = 0;
  float FOffsetXDef = 0, FOffsetYDef = 0;
  float FWorldFactorX = 0, FWorldFactorY = 0;
  float FWorldOffsetX = 0, FWorldOffsetY = 0;
  float FDevScaleX = 1, FDevScaleY = 1;
  TSize FWinSize, FViewSize;
  TPoint FWinOrg, FViewOrg;
  int32_t FMappingMode = 1;
  TRect FEmfBounds;
  TPoint FPrinterPxPerInch;
  bool FNewPath = false;
  bool fRightToLeftText = false;
  TPdfCanvasRenderMetaFileTextPositioning fUseMetaFileTextPositioning = tpSetTextJustification;
  TPdfCanvasRenderMetaFileTextClipping fUseMetaFileTextClipping = tcClipReference;
  float fKerningHScaleBottom = 99.0f;
  float fKerningHScaleTop = 101.0f;
  RawUtf8 FPreviousRasterFontName;
  int32_t FPreviousRasterFontIndex = 0;
};

}  // namespace quillet
