// The document's image registry: images found again by the fingerprint of the bitmap or
// picture file they were made from, so that identical ones become one image object; and
// the one-call entry that draws a JPEG or PNG file on the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimage.h"

namespace quillet {

class TBitmap;
struct TPdfBox;

/// The fingerprint of a bitmap: two CRC-32C chains over its palette (when it has one)
/// and every scan line, each buffer added into the other two words. A device or custom
/// format bitmap is switched to 24 bits first.
THash128Rec BitmapFingerprint(TBitmap& B);
/// The same scheme over one buffer of bytes.
THash128Rec BytesFingerprint(std::string_view ABytes);

class TPdfImageRegistry {
 public:
  /// Made by the document on first use (TPdfDocument::ImageRegistry).
  explicit TPdfImageRegistry(TPdfDocument* ADoc) : fDoc(ADoc) {}

  /// The name of the first image in the document's XObject list (registration order) with
  /// that pixel size and present fingerprint, or empty; its "Name" entry decides, as the
  /// list says. Images registered since the last call are indexed first, so a lookup
  /// costs the same however many are registered.
  std::string FindImage(const THash128Rec& AHash, int32_t AWidth, int32_t AHeight);
  /// CreateOrGetImage of the document; with ABilevel, a 1-bit bitmap made anew is written
  /// at one bit per pixel (TPdfImage::CreateBilevel).
  std::string CreateOrGet(TBitmap* B, const TPdfBox* DrawAt, const TPdfBox* ClipRc, bool ABilevel);
  /// "BrnImg" and the number of registered XObjects.
  std::string NextImageName() const;

  /// Picture files by the fingerprint and size of their bytes.
  std::string FindPicture(std::string_view ABytes, THash128Rec& AHash) const;
  void AddPicture(const THash128Rec& AHash, size_t ASize, std::string AName);

 private:
  struct TKey {
    THash128Rec Hash;
    int64_t A = 0, B = 0;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey& k) const {
      uint64_t h = k.Hash.Lo() * 0x9E3779B97F4A7C15ull ^ k.Hash.Hi();
      h ^= static_cast<uint64_t>(k.A) * 0xC2B2AE3D27D4EB4Full + static_cast<uint64_t>(k.B);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  void CatchUp();

  TPdfDocument* fDoc;
  /// Entries of the XObject list below this index are in fImages.
  int32_t fScanned = 0;
  /// The first image of each key and its name, as the list held them when indexed.
  struct TFound {
    const TPdfImage* Image;
    std::string Name;
  };
  std::unordered_map<TKey, TFound, TKeyHash> fImages;
  std::unordered_map<TKey, std::string, TKeyHash> fPictures;
};

/// CreateOrGetImage, with a 1-bit bitmap that is not found written at one bit per pixel
/// instead of as an 8-bit indexed image: what the metafile player's monochrome bitmaps
/// become.
std::string CreateOrGetBilevelImage(TPdfDocument& ADoc, TBitmap* B, const TPdfBox* DrawAt,
                                    const TPdfBox* ClipRc);

/// The resource name of the image of a JPEG, PNG or GIF picture held in ABytes, made once
/// for identical bytes in a document. JPEG bytes are embedded unchanged; a PNG is decoded
/// to a bitmap, and its alpha channel becomes a soft mask where the document allows one
/// (PDF 1.4 or later, not PDF/A-1), or is composited onto white otherwise; the first frame
/// of a GIF becomes an indexed image, its transparent colour a colour-key mask. Raises
/// EPdfInvalidValue "AddPicture: ..." naming the problem for bytes that are none of these
/// or cannot be read.
std::string AddPicture(TPdfDocument& ADoc, std::string_view ABytes);
/// AddPicture, then drawn scaled into ABox (lower-left corner Left, Top and the size, in
/// PDF units) on the canvas's page; returns the name.
std::string DrawPicture(TPdfDocument& ADoc, std::string_view ABytes, const TPdfBox& ABox);
/// The same for a file; errors name the file.
std::string DrawPictureFile(TPdfDocument& ADoc, const std::string& AFileName, const TPdfBox& ABox);

}  // namespace quillet
