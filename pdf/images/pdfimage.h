// Image XObjects: bitmaps and pictures written as image streams, and JPEG bytes passed
// through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/objects/pdfobjects.h"

namespace quillet {

class TBitmap;
class TGraphic;
class TMemoryStream;
class TPdfDocument;

/// A 128-bit content fingerprint, read as two 64-bit halves or four 32-bit words.
struct THash128Rec {
  uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  uint64_t Lo() const { return c0 | (uint64_t{c1} << 32); }
  uint64_t Hi() const { return c2 | (uint64_t{c3} << 32); }
  /// Present when either half is not zero.
  bool Present() const { return Lo() != 0 || Hi() != 0; }
  bool operator==(const THash128Rec&) const = default;
};

/// What ReadJpegHeader finds in the first start-of-frame segment.
struct TJpegHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 0;  // components x 8
  int32_t Precision = 0;
  uint8_t FrameMarker = 0;  // C0..C3, C5..C7, C9..CB
  /// An Adobe APP14 segment came before the frame: four components are stored inverted.
  bool Adobe = false;
};

/// Scans the markers of JPEG bytes up to the first start-of-frame segment; false when the
/// bytes do not start with FF D8, a marker is expected where another byte stands, or the
/// data ends first. Only the first size - 8 bytes are scanned.
bool ReadJpegHeader(std::string_view AJpeg, TJpegHeader& AHeader);
bool ReadJpegHeader(std::string_view AJpeg, int32_t& AWidth, int32_t& AHeight, int32_t& ABits);

class TPdfImage : public TPdfXObject {
 public:
  /// An image of a picture: a JPEG picture is written as DCTDecode bytes (its own, or
  /// encoded anew at the document's ForceJPEGCompression quality), a bitmap as samples:
  /// 1, 4 and 8 bits per pixel as indexes into a 256-entry RGB palette, any other format
  /// as RGB. In a PDF/A-1 document a CMYK JPEG is written as RGB samples. Other pictures are drawn
  /// on a 24-bit bitmap first. Raises EPdfInvalidValue "TPdfImage" for an indexed bitmap whose
  /// palette has fewer than 256 entries once widened to 8 bits, and for a JPEG picture readers
  /// cannot show.
  TPdfImage(TPdfDocument* aDoc, const TGraphic& aImage, bool DontAddToFXref);
  /// A 1-bit bitmap at one bit per pixel: DeviceGray when its two palette entries are
  /// black and white (in either order), else indexed into those two colours. A fixed
  /// transparent colour equal to an entry masks that entry's pixels.
  static std::unique_ptr<TPdfImage> CreateBilevel(TPdfDocument* aDoc, const TBitmap& aBitmap,
                                                  bool DontAddToFXref);
  /// JPEG bytes embedded unchanged (from a file, or held in memory); in a PDF/A-1
  /// document a CMYK JPEG is decoded and written as an RGB bitmap instead. Raises
  /// EPdfInvalidValue naming the problem when the bytes have no readable start-of-frame
  /// segment, or are 12-bit, arithmetic-coded or of an unusual component count, which
  /// PDF readers cannot show.
  static std::unique_ptr<TPdfImage> CreateJpegDirect(TPdfDocument* aDoc,
                                                     const std::string& aJpegFileName,
                                                     bool DontAddToFXref);
  static std::unique_ptr<TPdfImage> CreateJpegDirect(TPdfDocument* aDoc,
                                                     const TMemoryStream& aJpegFile,
                                                     bool DontAddToFXref);
  /// The same for bytes the caller holds.
  static std::unique_ptr<TPdfImage> CreateJpegDirectFromBytes(TPdfDocument* aDoc,
                                                              std::string_view aJpeg,
                                                              bool DontAddToFXref);

  int32_t PixelWidth() const { return fPixelWidth; }
  int32_t PixelHeight() const { return fPixelHeight; }
  /// The fingerprint of the source bitmap; all zero when not computed. Set it before the
  /// image is registered: lookups index it then.
  const THash128Rec& Hash() const { return fHash; }
  void SetHash(const THash128Rec& AHash) { fHash = AHash; }

 private:
  struct TJpegDirect {};
  TPdfImage(TPdfDocument* aDoc, std::string_view aJpeg, bool DontAddToFXref, TJpegDirect);
  struct TBilevel {};
  TPdfImage(TPdfDocument* aDoc, const TBitmap& aBitmap, bool DontAddToFXref, TBilevel);
  void SetImageEntries(std::string_view AColorSpace, int32_t ABitsPerComponent = 8);

  int32_t fPixelHeight = 0;
  int32_t fPixelWidth = 0;
  THash128Rec fHash;
};

}  // namespace quillet
