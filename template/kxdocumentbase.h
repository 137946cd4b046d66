// The PDF document that the template document is drawn into. Until the PDF engine's
// document class is available this is a stand-in with the few members the template
// engine uses; every use of the base goes through this header.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// Paper sizes, portrait, in the engine's order.
enum TPDFPaperSize { psA4, psA5, psA3, psA2, psA1, psA0, psLetter, psLegal, psUserDefined };

// 32-bit colour 00BBGGRR (red in the lowest byte).
using TPdfColor = int32_t;

class TKXDocumentBase {
 public:
  TKXDocumentBase(bool AUseOutlines, int32_t ACodePage, bool APDFA1)
      : FUseOutlines(AUseOutlines), FCodePage(ACodePage), fPDFA1(APDFA1) {}
  virtual ~TKXDocumentBase() = default;
  TKXDocumentBase(const TKXDocumentBase&) = delete;
  TKXDocumentBase& operator=(const TKXDocumentBase&) = delete;

  // Pages added afterwards get this size.
  void SetDefaultPaperSize(TPDFPaperSize AValue) {
    static const uint32_t kSizes[][2] = {{595, 842},   {419, 595},   {842, 1190}, {1190, 1683},
                                         {1683, 2382}, {2382, 3369}, {612, 792},  {612, 1008}};
    FDefaultPaperSize = AValue;
    if (AValue != psUserDefined) {
      FDefaultPageWidth = kSizes[AValue][0];
      FDefaultPageHeight = kSizes[AValue][1];
    }
  }
  TPDFPaperSize DefaultPaperSize() const { return FDefaultPaperSize; }
  uint32_t DefaultPageWidth() const { return FDefaultPageWidth; }
  uint32_t DefaultPageHeight() const { return FDefaultPageHeight; }

  // Writes the document; true on success. The stand-in writes nothing.
  bool SaveToFile(const std::string& aFileName) {
    (void)aFileName;
    return true;
  }

 protected:
  bool FUseOutlines;
  int32_t FCodePage;
  bool fPDFA1;
  TPDFPaperSize FDefaultPaperSize = psA4;
  uint32_t FDefaultPageWidth = 595;
  uint32_t FDefaultPageHeight = 842;
};

}  // namespace quillet
