/*
 * Finds or makes the image objects of a document, so that identical bitmaps and identical picture
 * files share one. Source data is reduced to a 128-bit fingerprint. Bitmaps are looked up in
 * fImages, an index that CatchUp extends from the document's XObject list at each lookup, and
 * picture files in fPictures, which is filled after a picture has been added. On a miss the image
 * is built, registered under a name taken from the length of the list, and drawn by that name. A
 * fingerprint has to be set before its image is registered, because the index walks past images
 * without one.
 */
#include "pdf/images/pdfimageregistry.h"

#include <memory>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "platform/base/crc32c.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"

namespace quillet {

namespace {

// The two CRC chains start from different values, so c0 and c1 never agree over the same bytes.
constexpr THash128Rec kFingerprintStart{0, 0x5376F6B9, 0x932688C1, 0xBA0A537D};

// The sums in c2 and c3 are taken once per buffer and wrap at 32 bits, so the result depends on
// how the data is split as well as on the data. The row loops in BitmapFingerprint therefore have
// to add exactly once per scan line.
void AddToFingerprint(THash128Rec& h, const void* ABuffer, size_t ALength) {
  Crc32cPair(h.c0, h.c1, ABuffer, ALength);
  h.c2 += h.c0;
  h.c3 += h.c1;
}

}  // namespace

THash128Rec BitmapFingerprint(TBitmap& B) {
  // This changes the caller's bitmap, which stays at 24 bits afterwards.
  if (B.PixelFormat() == pfDevice || B.PixelFormat() == pfCustom) B.SetPixelFormat(pf24bit);
  THash128Rec h = kFingerprintStart;
  const std::vector<TPaletteEntry>& palette = B.Palette();
  // Without the palette, two indexed bitmaps with equal indexes but different colours would share
  // a fingerprint.
  if (!palette.empty()) AddToFingerprint(h, palette.data(), palette.size() * sizeof(TPaletteEntry));
  // Whole stored scan lines: 15-bit pixels take 16 bits, so every pixel counts.
  const size_t line = B.ScanLineSize();
  const auto rows = static_cast<size_t>(B.Height());
  // The size alone picks the branch, so equal bitmaps take the same one. At 24 bits, 100 x 100
  // pixels make 300 x 100 = 30000 bytes and go row by row, while 200 x 200 make 120000, above the
  // limit of 65536, and go on below.
  if (line * rows < (size_t{64} << 10) || rows < 3) {
    for (size_t y = 0; y < rows; ++y)
      AddToFingerprint(h, B.ScanLine(static_cast<int32_t>(y)), line);
    return h;
  }
  // A large bitmap: each row's CRC from zero once (rows side by side), and both chains
  // carried over the row length: one pass over the pixels instead of two.
  const TCrc32cShift shift(line);
  std::vector<uint32_t> raw(rows);
  // Only the address of row 0 is passed, so the rows must lie one after another in memory, one
  // scan line size apart.
  Crc32cRawRows(B.ScanLine(0), line, line, rows, raw.data());
  for (const uint32_t r : raw) {
    // A CRC is linear: carrying the running value over a row's length and XORing in the row's CRC
    // from zero equals feeding the row's bytes. The inversions undo and restore the complement in
    // which the value is kept.
    h.c0 = ~(shift(~h.c0) ^ r);
    h.c1 = ~(shift(~h.c1) ^ r);
    h.c2 += h.c0;
    h.c3 += h.c1;
  }
  return h;
}

THash128Rec BytesFingerprint(std::string_view ABytes) {
  THash128Rec h = kFingerprintStart;
  AddToFingerprint(h, ABytes.data(), ABytes.size());
  return h;
}

// ---- TPdfImageRegistry ----

void TPdfHelperDeleter::operator()(TPdfImageRegistry* ARegistry) const { delete ARegistry; }

TPdfImageRegistry& TPdfDocument::ImageRegistry() {
  // The registry starts with nothing indexed, but images registered before this moment are still
  // found, since the first lookup walks the list from its start.
  if (!fImageRegistry) fImageRegistry.reset(new TPdfImageRegistry(this));
  return *fImageRegistry;
}

void TPdfImageRegistry::CatchUp() {
  const TPdfArray* list = fDoc->XObjectList();
  if (!list) return;
  for (; fScanned < list->ItemCount(); ++fScanned) {
    const auto* image = dynamic_cast<const TPdfImage*>(list->Items(fScanned));
    // Other XObjects, and images made while reuse is off, are passed for good: fScanned moves on,
    // and a fingerprint set later goes unnoticed until the index is rebuilt.
    if (!image || !image->Hash().Present() || !image->Attributes()) continue;
    // The first one registered wins, as a walk of the list would find it.
    TPdfName* name = image->Attributes()->PdfNameByName("Name");
    // An image without a "Name" entry is indexed with an empty name, which callers of FindImage
    // take as not found.
    fImages.try_emplace(TKey{image->Hash(), image->PixelWidth(), image->PixelHeight()},
                        TFound{image, name ? name->Value() : std::string()});
  }
}

std::string TPdfImageRegistry::FindImage(const THash128Rec& AHash, int32_t AWidth,
                                         int32_t AHeight) {
  if (!AHash.Present()) return std::string();
  const TKey key{AHash, AWidth, AHeight};
  // The second pass runs only when the first hit an image that no longer carries the fingerprint
  // it was indexed under. The rebuilt index holds current fingerprints, so two passes are enough.
  for (int pass = 0; pass < 2; ++pass) {
    CatchUp();
    const auto found = fImages.find(key);
    if (found == fImages.end()) return std::string();
    const TPdfImage* image = found->second.Image;
    if (image->Hash() == AHash && image->PixelWidth() == AWidth && image->PixelHeight() == AHeight)
      return found->second.Name;
    // An image whose fingerprint changed after it was registered: index afresh.
    fImages.clear();
    fScanned = 0;
  }
  return std::string();
}

// With three XObjects in the list the name is BrnImg3. Two calls without a registration between
// them return the same name, so each name has to be registered before the next is asked for.
std::string TPdfImageRegistry::NextImageName() const {
  const TPdfArray* list = fDoc->XObjectList();
  return Format("BrnImg%d", static_cast<int>(list ? list->ItemCount() : 0));
}

std::string TPdfImageRegistry::FindPicture(std::string_view ABytes, THash128Rec& AHash) const {
  // The fingerprint is handed back on a miss too, so the caller can pass it to AddPicture without
  // hashing the bytes again.
  AHash = BytesFingerprint(ABytes);
  const auto found = fPictures.find(TKey{AHash, static_cast<int64_t>(ABytes.size()), 0});
  if (found == fPictures.end()) return std::string();
  // Still registered under that name (a new graph starts a new registry).
  return fDoc->GetXObject(found->second) ? found->second : std::string();
}

void TPdfImageRegistry::AddPicture(const THash128Rec& AHash, size_t ASize, std::string AName) {
  fPictures.emplace(TKey{AHash, static_cast<int64_t>(ASize), 0}, std::move(AName));
}

// ---- document operations ----

std::string TPdfDocument::GetXObjectImageName(const THash128Rec& Hash, int32_t Width,
                                              int32_t Height) {
  return ImageRegistry().FindImage(Hash, Width, Height);
}

std::string TPdfDocument::CreateOrGetImage(TBitmap* B, const TPdfBox* DrawAt,
                                           const TPdfBox* ClipRc) {
  return ImageRegistry().CreateOrGet(B, DrawAt, ClipRc, false);
}

std::string CreateOrGetBilevelImage(TPdfDocument& ADoc, TBitmap* B, const TPdfBox* DrawAt,
                                    const TPdfBox* ClipRc) {
  return ADoc.ImageRegistry().CreateOrGet(B, DrawAt, ClipRc, true);
}

std::string TPdfImageRegistry::CreateOrGet(TBitmap* B, const TPdfBox* DrawAt, const TPdfBox* ClipRc,
                                           bool ABilevel) {
  if (!B) return std::string();
  TPdfDocument* doc = fDoc;
  THash128Rec hash;
  std::string name;
  // With reuse off, the fingerprint stays all zero. The image is then made anew each time, and
  // CatchUp leaves it out of the index.
  if (!doc->ForceNoBitmapReuse()) {
    hash = BitmapFingerprint(*B);
    name = FindImage(hash, B->Width(), B->Height());
  }
  if (name.empty()) {
    name = NextImageName();
    if (doc->ForceJPEGCompression() != 0) {
      // Encoded anew at the forced quality; already managed by the table.
      TJpegImage jpeg;
      jpeg.Assign(*B);
      auto image = std::make_unique<TPdfImage>(doc, jpeg, false);
      image->SetHash(hash);
      doc->RegisterXObject(doc->Xref()->Register(std::move(image)), name);
    } else {
      // ABilevel matters only here: a bitmap found above is returned in whatever form it was first
      // written, and forced JPEG compression takes precedence.
      auto image = ABilevel && B->PixelFormat() == pf1bit
                       ? TPdfImage::CreateBilevel(doc, *B, true)
                       : std::make_unique<TPdfImage>(doc, *B, true);
      image->SetHash(hash);
      doc->AddXObject(name, std::move(image));
    }
  }
  // Without DrawAt the image is only made or found, and the caller draws it by name.
  if (DrawAt) {
    if (ClipRc)
      doc->Canvas()->DrawXObjectEx(DrawAt->Left, DrawAt->Top, DrawAt->Width, DrawAt->Height,
                                   ClipRc->Left, ClipRc->Top, ClipRc->Width, ClipRc->Height, name);
    else
      doc->Canvas()->DrawXObject(DrawAt->Left, DrawAt->Top, DrawAt->Width, DrawAt->Height, name);
  }
  return name;
}

// ---- picture files ----

namespace {

// A soft mask of the alpha bytes of a 32-bit bitmap, managed by the document's table.
TPdfXObject* MakeSoftMask(TPdfDocument& ADoc, const TBitmap& ABitmap) {
  TPdfXObject* mask = TPdfXObject::Create(&ADoc);
  TPdfDictionary* a = mask->Attributes();
  a->AddItem("Type", "XObject");
  a->AddItem("Subtype", "Image");
  a->AddItem("Width", ABitmap.Width());
  a->AddItem("Height", ABitmap.Height());
  a->AddItem("ColorSpace", "DeviceGray");
  a->AddItem("BitsPerComponent", 8);
  TPdfWrite& w = mask->Writer();
  std::string row(static_cast<size_t>(ABitmap.Width()), '\0');
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* p = ABitmap.ScanLine(y);
    // Alpha is the last of a pixel's four bytes, so pixel 2 is read from byte 11. The bitmap must
    // be 32-bit. Each mask row is exactly Width bytes, without padding.
    for (int32_t x = 0; x < ABitmap.Width(); ++x) row[x] = static_cast<char>(p[4 * x + 3]);
    w.Add(row);
  }
  return mask;
}

// The colours of a straight-alpha 32-bit bitmap over white, as a 24-bit bitmap.
std::unique_ptr<TBitmap> OverWhite(const TBitmap& ABitmap) {
  auto out = std::make_unique<TBitmap>(ABitmap.Width(), ABitmap.Height(), pf24bit);
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* s = ABitmap.ScanLine(y);
    uint8_t* d = out->ScanLine(y);
    for (int32_t x = 0; x < ABitmap.Width(); ++x, s += 4, d += 3) {
      const unsigned alpha = s[3];
      // Adding 127 rounds to the nearest value: a channel of 1 at alpha 128 gives 128 + 32385 +
      // 127 = 32640, and 32640 / 255 = 128, where plain truncation would give 127. Alpha 0 gives
      // white and alpha 255 keeps the colour.
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>((s[k] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return out;
}

// What `load` decodes; a picture that cannot be read raises the registry's error.
template <class TLoad>
auto LoadOrRaise(TLoad load) {
  try {
    return load();
  } catch (const EPictureError& e) {
    throw EPdfInvalidValue(Format("AddPicture: %s", e.what()));
  }
}

}  // namespace

std::string AddPicture(TPdfDocument& ADoc, std::string_view ABytes) {
  TPdfImageRegistry& registry = ADoc.ImageRegistry();
  THash128Rec hash;
  std::string name = registry.FindPicture(ABytes, hash);
  if (!name.empty()) return name;
  name = registry.NextImageName();
  switch (DetectPictureKind(ABytes)) {
    case pkJpeg: {
      std::unique_ptr<TPdfImage> image;
      try {
        image = TPdfImage::CreateJpegDirectFromBytes(&ADoc, ABytes, true);
      } catch (const EPdfInvalidValue& e) {
        throw EPdfInvalidValue(Format("AddPicture: %s", e.what()));
      }
      ADoc.AddXObject(name, std::move(image));
      break;
    }
    case pkPng: {
      const TPngPicture png = LoadOrRaise([&] { return LoadPng(ABytes); });
      std::unique_ptr<TPdfImage> image;
      if (!png.HasAlpha) {
        image = std::make_unique<TPdfImage>(&ADoc, *png.Bitmap, true);
      } else if (!ADoc.PDFA1() && ADoc.FileFormat() >= pdf14) {
        // Written as RGB without the fourth byte, which the soft mask carries.
        image = std::make_unique<TPdfImage>(&ADoc, *png.Bitmap, true);
        image->Attributes()->AddItem("SMask", MakeSoftMask(ADoc, *png.Bitmap));
      } else {
        // The composited bitmap is gone at the end of this statement, so the image must take its
        // samples while it is constructed.
        image = std::make_unique<TPdfImage>(&ADoc, *OverWhite(*png.Bitmap), true);
      }
      ADoc.AddXObject(name, std::move(image));
      break;
    }
    case pkGif: {
      const TGifPicture gif = LoadOrRaise([&] { return LoadGif(ABytes); });
      auto image = std::make_unique<TPdfImage>(&ADoc, *gif.Bitmap, true);
      if (gif.TransparentIndex >= 0) {
        // The transparent index as a colour-key mask: kept in PDF 1.3 and PDF/A-1 alike.
        auto mask = std::make_unique<TPdfArray>(nullptr);
        // A colour-key mask holds a lowest and a highest value per component. An indexed image has
        // one component, so index 5 is written as [5 5].
        mask->AddItem(std::make_unique<TPdfNumber>(gif.TransparentIndex));
        mask->AddItem(std::make_unique<TPdfNumber>(gif.TransparentIndex));
        image->Attributes()->AddItem("Mask", std::move(mask));
      }
      ADoc.AddXObject(name, std::move(image));
      break;
    }
    default: throw EPdfInvalidValue("AddPicture: not a JPEG, PNG or GIF picture");
  }
  // Reached only once the image is registered: bytes that raised an error are not remembered, and
  // a later call tries them again.
  registry.AddPicture(hash, ABytes.size(), name);
  return name;
}

std::string DrawPicture(TPdfDocument& ADoc, std::string_view ABytes, const TPdfBox& ABox) {
  std::string name = AddPicture(ADoc, ABytes);
  ADoc.Canvas()->DrawXObject(ABox.Left, ABox.Top, ABox.Width, ABox.Height, name);
  return name;
}

std::string DrawPictureFile(TPdfDocument& ADoc, const std::string& AFileName, const TPdfBox& ABox) {
  // Reading stays outside the try, so an error from it passes on unchanged; only errors about the
  // picture itself get the file name appended.
  const std::string bytes = ReadFileBytes(AFileName);
  try {
    return DrawPicture(ADoc, bytes, ABox);
  } catch (const EPdfInvalidValue& e) {
    throw EPdfInvalidValue(Format("%s (%s)", e.what(), AFileName));
  }
}

}  // namespace quillet
