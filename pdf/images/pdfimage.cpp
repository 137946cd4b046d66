/*
 * Builds image XObjects from pictures: JPEG bytes are stored as they are under DCTDecode, one-bit
 * bitmaps can stay at one bit, and other pictures become rows of palette indexes or RGB triples.
 * Each constructor fills the attribute dictionary and sends the pixel data to the object's Writer.
 * JPEG bytes that are to be embedded unchanged first pass JpegProblem, which relies on
 * ReadJpegHeader for size, components and the Adobe mark. The static factories pick the
 * specialised constructors through tag arguments and, under PDF/A-1, turn CMYK JPEGs into RGB.
 */
#include "pdf/images/pdfimage.h"

#include <array>

#include "pdf/document/pdfdocument.h"
#include "pdf/objects/pdfwrite.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"

namespace quillet {

namespace {

// The lookup table of an indexed colour space: 256 RGB entries. Written as the hex
// string "<RRGGBB RRGGBB ...>"; in an encrypted file, where every string is encrypted,
// as an encrypted literal string instead.
class TPdfImagePalette : public TPdfObject {
 public:
  explicit TPdfImagePalette(std::string ARgb) : fRgb(std::move(ARgb)) {}
  void WriteBody(TPdfWrite& W) override {
    TPdfObject::WriteBody(W);
    if (W.Doc()->Cipher()) {
      W.Add('(').AddEscapeContent(fRgb).Add(')');
      return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    // Two brackets, and seven characters for each three-byte entry (six digits and a space): 256
    // entries need 2 + 768 / 3 * 7 = 1794.
    text.reserve(2 + fRgb.size() / 3 * 7);
    text += '<';
    for (size_t i = 0; i < fRgb.size(); ++i) {
      const auto b = static_cast<uint8_t>(fRgb[i]);
      text += hex[b >> 4];
      text += hex[b & 15];
      if (i % 3 == 2) text += ' ';
    }
    text += '>';
    W.Add(text);
  }
  // Both written forms carry their own delimiters, angle brackets or parentheses.
  bool IsSelfDelimited() const override { return true; }

 private:
  std::string fRgb;
};

// JPEG stores its numbers high byte first: 0x01 0x2C gives 300.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The gaps matter: 0xC4 introduces Huffman tables and 0xC8 is reserved, so neither may be read as
// a frame header although both lie among the frame markers.
bool IsFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB);
}

// Why JPEG bytes cannot be passed to PDF readers, or empty when they can.
std::string JpegProblem(std::string_view AJpeg, TJpegHeader& AHeader) {
  if (!ReadJpegHeader(AJpeg, AHeader))
    return "CreateJpegDirect: no readable JPEG start-of-frame segment";
  if (AHeader.Precision != 8)
    return Format("CreateJpegDirect: %d-bit JPEG is not supported",
                  static_cast<int>(AHeader.Precision));
  // The order of the two marker tests counts: once 0xC9 and above are gone, 0xC5 and above can
  // only mean the hierarchical frames 0xC5 to 0xC7.
  if (AHeader.FrameMarker >= 0xC9)
    return "CreateJpegDirect: arithmetic-coded JPEG is not supported";
  if (AHeader.FrameMarker >= 0xC5) return "CreateJpegDirect: hierarchical JPEG is not supported";
  if (AHeader.Width <= 0 || AHeader.Height <= 0)
    return Format("CreateJpegDirect: invalid JPEG size %dx%d", static_cast<int>(AHeader.Width),
                  static_cast<int>(AHeader.Height));
  // Bits is eight times the component count, so this lets through 1, 3 and 4 components; a file
  // with two has 16 and is refused.
  if (AHeader.Bits != 8 && AHeader.Bits != 24 && AHeader.Bits != 32)
    return Format("CreateJpegDirect: JPEG with %d components is not supported",
                  static_cast<int>(AHeader.Bits / 8));
  return std::string();
}

// The fallback to DeviceRGB is meant for 24 bits; callers run JpegProblem first, which leaves only
// 8, 24 and 32.
const char* ColorSpaceOfBits(int32_t ABits) {
  return ABits == 8 ? "DeviceGray" : ABits == 32 ? "DeviceCMYK" : "DeviceRGB";
}

// /Indexed /DeviceRGB over the given palette entries.
std::unique_ptr<TPdfArray> IndexedRGB(const TPaletteEntry* entries, size_t count) {
  std::string rgb;
  rgb.reserve(3 * count);
  for (size_t k = 0; k < count; ++k) {
    rgb += static_cast<char>(entries[k].peRed);
    rgb += static_cast<char>(entries[k].peGreen);
    rgb += static_cast<char>(entries[k].peBlue);
  }
  auto colorSpace = std::make_unique<TPdfArray>(nullptr);
  colorSpace->AddItem(std::make_unique<TPdfName>("Indexed"));
  colorSpace->AddItem(std::make_unique<TPdfName>("DeviceRGB"));
  // An indexed space states its highest index, not its size: 255 for 256 entries, 1 for two.
  colorSpace->AddItem(std::make_unique<TPdfNumber>(static_cast<int32_t>(count) - 1));
  colorSpace->AddItem(std::make_unique<TPdfImagePalette>(std::move(rgb)));
  return colorSpace;
}

}  // namespace

// Walks the segments from the start-of-image marker to the first frame header and stops there,
// without decoding pixels. AHeader is reset first, so a failed call leaves no values of an earlier
// picture in it.
bool ReadJpegHeader(std::string_view AJpeg, TJpegHeader& AHeader) {
  AHeader = TJpegHeader{};
  const auto* p = reinterpret_cast<const uint8_t*>(AJpeg.data());
  const size_t size = AJpeg.size();
  // The size test also keeps the unsigned subtraction below from wrapping round.
  if (size < 10 || p[0] != 0xFF || p[1] != 0xD8) return false;
  const size_t limit = size - 8;  // a frame header needs 8 bytes after its marker
  size_t i = 2;
  while (i < limit && p[i] == 0xFF) {
    uint8_t marker = p[++i];
    while (marker == 0xFF && i + 1 < limit) marker = p[++i];  // fill bytes
    ++i;                                                      // past the marker
    if (marker == 0xFF) return false;
    // These markers stand alone, so the next marker is expected right here, where i already
    // points.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;  // no length
    if (i + 2 > size) return false;
    const size_t length = Be16(p + i);
    if (IsFrameMarker(marker)) {
      if (i + 8 > size) return false;
      // length, precision, height, width, components
      AHeader.Precision = p[i + 2];
      AHeader.Height = Be16(p + i + 3);
      AHeader.Width = Be16(p + i + 5);
      AHeader.Bits = p[i + 7] * 8;
      AHeader.FrameMarker = marker;
      return true;
    }
    // The length counts its own two bytes, so a smaller one is malformed, and a zero would not
    // move the scan forward at all.
    if (length < 2) return false;
    // Seven is the two length bytes plus the five letters. The mark is noticed only in a segment
    // ahead of the frame header, since the scan returns there.
    if (marker == 0xEE && length >= 7 && i + 7 <= size && AJpeg.substr(i + 2, 5) == "Adobe")
      AHeader.Adobe = true;
    // For example, a first segment with its marker at 2 has its length at 4; a length of 16 puts
    // the next marker at 20.
    i += length;
  }
  return false;
}

// The three outputs are assigned on failure too, so callers must go by the result and not by old
// values left in them.
bool ReadJpegHeader(std::string_view AJpeg, int32_t& AWidth, int32_t& AHeight, int32_t& ABits) {
  TJpegHeader header;
  const bool ok = ReadJpegHeader(AJpeg, header);
  AWidth = header.Width;
  AHeight = header.Height;
  ABits = header.Bits;
  return ok;
}

// An empty AColorSpace means that the caller has already added the entry itself, as the palette
// and bitmap routes do.
void TPdfImage::SetImageEntries(std::string_view AColorSpace, int32_t ABitsPerComponent) {
  if (!AColorSpace.empty()) FAttributes->AddItem("ColorSpace", AColorSpace);
  FAttributes->AddItem("Width", fPixelWidth);
  FAttributes->AddItem("Height", fPixelHeight);
  FAttributes->AddItem("BitsPerComponent", ABitsPerComponent);
}

// Takes one of three routes: a JPEG is embedded, re-encoded first when the document forces a
// quality; a bitmap of up to 8 bits per pixel becomes palette indexes; the rest becomes RGB
// triples. The size comes from the picture on each route.
TPdfImage::TPdfImage(TPdfDocument* aDoc, const TGraphic& aImage, bool DontAddToFXref)
    : TPdfXObject(aDoc, DontAddToFXref) {
  fPixelWidth = aImage.Width();
  fPixelHeight = aImage.Height();
  FAttributes->AddItem("Type", "XObject");
  FAttributes->AddItem("Subtype", "Image");

  const auto* jpeg = dynamic_cast<const TJpegImage*>(&aImage);
  // PDF/A-1 has an RGB output intent and no DeviceCMYK: a CMYK JPEG is decoded to RGB
  // and written as a bitmap below.
  if (jpeg && aDoc->PDFA1() && aDoc->ForceJPEGCompression() == 0 && jpeg->Info().Components == 4)
    jpeg = nullptr;
  if (jpeg) {
    const int32_t quality = aDoc->ForceJPEGCompression();
    std::string encoded;
    std::string_view bytes;
    std::string colorSpace = "DeviceRGB";
    if (quality != 0) {
      encoded = jpeg->Encode(quality);  // always three components
      bytes = encoded;
    } else {
      bytes = jpeg->Data();
      TJpegHeader header;
      const std::string problem = JpegProblem(bytes, header);
      if (!problem.empty()) throw EPdfInvalidValue(problem);
      // The colour space of the bytes themselves: grey and CMYK pictures too.
      colorSpace = ColorSpaceOfBits(header.Bits);
      // In Adobe-marked CMYK data 255 stands for no ink, while DeviceCMYK takes 0 for it; the
      // reversed ranges swap the two without touching the JPEG bytes.
      if (header.Bits == 32 && header.Adobe)
        FAttributes->AddItem("Decode", TPdfArray::CreateReals(nullptr, {1, 0, 1, 0, 1, 0, 1, 0}));
    }
    SetFilter("DCTDecode");
    Writer().Add(bytes.data(), bytes.size());
    SetImageEntries(colorSpace);
    return;
  }

  // Any other picture is worked on as a bitmap.
  std::unique_ptr<TBitmap> temporary;
  const TBitmap* bitmap = dynamic_cast<const TBitmap*>(&aImage);
  // From here bitmap only points at the pixels, while temporary owns whatever copy was drawn or
  // converted and must outlive the writing of the rows.
  if (!bitmap) {
    temporary = std::make_unique<TBitmap>(fPixelWidth, fPixelHeight, pf24bit);
    aImage.Draw(*temporary, 0, 0);
    bitmap = temporary.get();
  }
  TPdfWrite& w = Writer();
  const TPixelFormat format = bitmap->PixelFormat();
  if (format == pf1bit || format == pf4bit || format == pf8bit) {
    // One byte per pixel is needed, because the rows below are written as fPixelWidth bytes of
    // 8-bit indexes.
    if (format != pf8bit) {
      temporary = bitmap->ConvertTo(pf8bit);
      bitmap = temporary.get();
    }
    std::array<TPaletteEntry, 256> entries;
    // A full palette is demanded, so that every possible byte value has a colour in the table.
    if (bitmap->GetPaletteEntries(0, 256, entries.data()) != 256)
      throw EPdfInvalidValue("TPdfImage");
    FAttributes->AddItem("ColorSpace", IndexedRGB(entries.data(), entries.size()));
    // Rows are written one by one at the pixel width, which leaves out any padding at the end of a
    // scan line.
    for (int32_t y = 0; y < fPixelHeight; ++y)
      w.Add(reinterpret_cast<const char*>(bitmap->ScanLine(y)), static_cast<size_t>(fPixelWidth));
    SetImageEntries("");
    return;
  }

  if (format != pf24bit && format != pf32bit) {
    temporary = bitmap->ConvertTo(pf24bit);
    bitmap = temporary.get();
  }
  FAttributes->AddItem("ColorSpace", "DeviceRGB");
  // Blue-green-red pixels turned into red-green-blue, a row at a time.
  const int step = bitmap->PixelFormat() == pf32bit ? 4 : 3;
  std::string row(static_cast<size_t>(fPixelWidth) * 3, '\0');
  for (int32_t y = 0; y < fPixelHeight; ++y) {
    const uint8_t* p = bitmap->ScanLine(y);
    char* d = row.data();
    // With a step of 4 the fourth byte of a 32-bit pixel is passed over, so no alpha reaches the
    // file.
    for (int32_t x = 0; x < fPixelWidth; ++x, p += step, d += 3) {
      d[0] = static_cast<char>(p[2]);
      d[1] = static_cast<char>(p[1]);
      d[2] = static_cast<char>(p[0]);
    }
    w.Add(row);
  }
  // A colour key mask gives a lowest and highest value per component; equal pairs hide exactly one
  // colour. TColor keeps red in its low byte, so 0x0000FF yields 255 255 0 0 0 0.
  if (bitmap->PixelFormat() == pf24bit && bitmap->TransparentMode() == tmFixed) {
    const TColor c = bitmap->TransparentColor();
    const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    FAttributes->AddItem("Mask", TPdfArray::CreateReals(nullptr, {r, r, g, g, b, b}));
  }
  SetImageEntries("");
}

// Embeds the bytes unchanged. The header is judged before anything is written, so unsupported data
// raises EPdfInvalidValue and no image comes into being.
TPdfImage::TPdfImage(TPdfDocument* aDoc, std::string_view aJpeg, bool DontAddToFXref, TJpegDirect)
    : TPdfXObject(aDoc, DontAddToFXref) {
  TJpegHeader header;
  const std::string problem = JpegProblem(aJpeg, header);
  if (!problem.empty()) throw EPdfInvalidValue(problem);
  fPixelWidth = header.Width;
  fPixelHeight = header.Height;
  FAttributes->AddItem("Type", "XObject");
  FAttributes->AddItem("Subtype", "Image");
  SetFilter("DCTDecode");
  Writer().Add(aJpeg.data(), aJpeg.size());
  // Four components are CMYK; Adobe-marked files store them inverted.
  if (header.Bits == 32 && header.Adobe)
    FAttributes->AddItem("Decode", TPdfArray::CreateReals(nullptr, {1, 0, 1, 0, 1, 0, 1, 0}));
  SetImageEntries(ColorSpaceOfBits(header.Bits));
}

// Keeps the bitmap at one bit per pixel and expresses its two colours through the colour space, so
// the bits can be copied as they are. Other pixel formats are refused.
TPdfImage::TPdfImage(TPdfDocument* aDoc, const TBitmap& aBitmap, bool DontAddToFXref, TBilevel)
    : TPdfXObject(aDoc, DontAddToFXref) {
  if (aBitmap.PixelFormat() != pf1bit) throw EPdfInvalidValue("TPdfImage");
  fPixelWidth = aBitmap.Width();
  fPixelHeight = aBitmap.Height();
  FAttributes->AddItem("Type", "XObject");
  FAttributes->AddItem("Subtype", "Image");
  // The count returned by GetPaletteEntries is not looked at, so black and white stand for
  // whatever it leaves unfilled.
  TPaletteEntry entries[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  aBitmap.GetPaletteEntries(0, 2, entries);
  auto is = [](const TPaletteEntry& e, uint8_t v) {
    return e.peRed == v && e.peGreen == v && e.peBlue == v;
  };
  const bool blackWhite = is(entries[0], 0) && is(entries[1], 255);
  const bool whiteBlack = is(entries[0], 255) && is(entries[1], 0);
  if (blackWhite || whiteBlack) {
    FAttributes->AddItem("ColorSpace", "DeviceGray");
    // DeviceGray reads 0 as black; with a white first entry the reversed Decode range makes 0
    // white, and the bits stay as they are.
    if (whiteBlack) FAttributes->AddItem("Decode", TPdfArray::CreateReals(nullptr, {1, 0}));
  } else {
    FAttributes->AddItem("ColorSpace", IndexedRGB(entries, 2));
  }
  // The mask here names a palette index, not a colour, as it is compared with the stored samples
  // before Decode applies. With a white-first palette and white transparent, index 0 matches and
  // the mask is 0 0. If neither entry matches, no mask is written.
  if (aBitmap.TransparentMode() == tmFixed) {
    const TColor c = aBitmap.TransparentColor();
    for (int i = 0; i < 2; ++i) {
      const TColor e = entries[i].peRed | entries[i].peGreen << 8 | entries[i].peBlue << 16;
      if (e == (c & 0xFFFFFF)) {
        FAttributes->AddItem("Mask", TPdfArray::CreateReals(nullptr, {double(i), double(i)}));
        break;
      }
    }
  }
  // Rows of whole bytes; the bits after the last pixel of a row are ignored by readers.
  const size_t row = (static_cast<size_t>(fPixelWidth) + 7) / 8;
  TPdfWrite& w = Writer();
  // A width of 13 pixels gives (13 + 7) / 8 = 2 bytes per row.
  for (int32_t y = 0; y < fPixelHeight; ++y)
    w.Add(reinterpret_cast<const char*>(aBitmap.ScanLine(y)), row);
  SetImageEntries("", 1);
}

// The tag selects the one-bit constructor; the general one would widen the same bitmap to 8 bits
// and a 256-entry palette.
std::unique_ptr<TPdfImage> TPdfImage::CreateBilevel(TPdfDocument* aDoc, const TBitmap& aBitmap,
                                                    bool DontAddToFXref) {
  return std::unique_ptr<TPdfImage>(new TPdfImage(aDoc, aBitmap, DontAddToFXref, TBilevel{}));
}

std::unique_ptr<TPdfImage> TPdfImage::CreateJpegDirectFromBytes(TPdfDocument* aDoc,
                                                                std::string_view aJpeg,
                                                                bool DontAddToFXref) {
  TJpegHeader header;
  // Bytes with an unreadable header fall through to the direct constructor, which raises the error
  // that names the problem.
  if (aDoc->PDFA1() && ReadJpegHeader(aJpeg, header) && header.Bits == 32) {
    // DeviceCMYK has no place under PDF/A-1's RGB output intent: decoded to RGB.
    TJpegImage jpeg;
    try {
      jpeg.LoadFromBytes(std::string(aJpeg));
    } catch (const EPictureError& e) {
      // Decoding errors are turned into EPdfInvalidValue, the type the direct route raises too.
      throw EPdfInvalidValue(Format("CreateJpegDirect: %s", e.what()));
    }
    // The general constructor ends in RGB either way: it writes decoded pixels, or re-encodes to
    // three components when a JPEG quality is forced.
    return std::make_unique<TPdfImage>(aDoc, jpeg, DontAddToFXref);
  }
  return std::unique_ptr<TPdfImage>(new TPdfImage(aDoc, aJpeg, DontAddToFXref, TJpegDirect{}));
}

std::unique_ptr<TPdfImage> TPdfImage::CreateJpegDirect(TPdfDocument* aDoc,
                                                       const TMemoryStream& aJpegFile,
                                                       bool DontAddToFXref) {
  return CreateJpegDirectFromBytes(aDoc, aJpegFile.View(), DontAddToFXref);
}

std::unique_ptr<TPdfImage> TPdfImage::CreateJpegDirect(TPdfDocument* aDoc,
                                                       const std::string& aJpegFileName,
                                                       bool DontAddToFXref) {
  // Reading happens outside the try block, so an error from it passes on without the file name
  // being added here.
  const std::string bytes = ReadFileBytes(aJpegFileName);
  try {
    return CreateJpegDirectFromBytes(aDoc, bytes, DontAddToFXref);
  } catch (const EPdfInvalidValue& e) {
    throw EPdfInvalidValue(Format("%s (%s)", e.what(), aJpegFileName));
  }
}

}  // namespace quillet
