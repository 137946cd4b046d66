// Pictures: bitmaps in the classic device-independent pixel formats with their palette,
// conversion between formats, JPEG pictures that keep the bytes they were loaded from
// (libjpeg-turbo), PNG files read into bitmaps (libpng) and the first frame of GIF files
// (giflib). Nothing here knows PDF.
//
// Every picture from outside is checked before memory is set aside for it: a damaged,
// truncated or enormous one raises EPictureError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

namespace quillet {

class TStream;

/// A picture that cannot be read, decoded or encoded.
class EPictureError : public Exception {
 public:
  using Exception::Exception;
};

/// Pictures larger than this many pixels are refused.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

/// A colour as 00BBGGRR, red in the lowest byte.
using TColor = uint32_t;

/// Pixel formats. pfDevice and pfCustom stand for pixels the device chose; here they are
/// stored as 32-bit pixels without alpha.
enum TPixelFormat {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
enum TTransparentMode { tmAuto, tmFixed };

/// One palette entry, four bytes as the platform's palette calls give them.
struct TPaletteEntry {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};

class TBitmap;

/// Anything that can tell its size and draw itself on a bitmap.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  /// Draws the picture with its top-left corner at (X, Y) of ACanvas, clipped to it.
  virtual void Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const = 0;
};

/// A bitmap: scan lines from the top row down, each padded to a multiple of 32 bits.
/// Pixels of 24 and 32 bits are blue, green, red (and a fourth byte); 15-bit pixels are
/// 5-5-5 and 16-bit ones 5-6-5 little-endian words, blue in the low bits; indexed pixels
/// of 1 and 4 bits start at the high bits of their byte.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;
  /// Raises EPictureError for a negative size or more than kMaxPicturePixels pixels.
  TBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat AFormat = pf24bit);
  TBitmap(const TBitmap& AOther) = default;
  TBitmap& operator=(const TBitmap& AOther) = default;
  TBitmap(TBitmap&& AOther) noexcept = default;
  TBitmap& operator=(TBitmap&& AOther) noexcept = default;

  int32_t Width() const override { return fWidth; }
  int32_t Height() const override { return fHeight; }
  TPixelFormat PixelFormat() const { return fFormat; }
  /// Bits each pixel takes in a scan line (16 for 15-bit pixels, 32 for device pixels).
  static int32_t StorageBits(TPixelFormat AFormat);
  /// Bytes of a scan line of AWidth pixels: (AWidth * bits + 31) / 32 * 4.
  static size_t ScanLineSize(int32_t AWidth, int32_t ABits);
  size_t ScanLineSize() const { return ScanLineSize(fWidth, StorageBits(fFormat)); }
  uint8_t* ScanLine(int32_t Row) { return fPixels.data() + Row * ScanLineSize(); }
  const uint8_t* ScanLine(int32_t Row) const { return fPixels.data() + Row * ScanLineSize(); }

  /// A new size: every pixel becomes 0 (the first palette entry, or black).
  void SetSize(int32_t AWidth, int32_t AHeight);
  /// Converts the pixels to the new format in place (see ConvertTo).
  void SetPixelFormat(TPixelFormat AFormat);
  /// A copy in another format. Indexed pixels keep their index when the palette grows
  /// (1 or 4 bits to 8, the palette padded with black to the new size); other conversions
  /// go through the pixel's colour, to the nearest palette entry for indexed formats.
  /// A new indexed format without a palette to keep gets the default one (see Palette).
  std::unique_ptr<TBitmap> ConvertTo(TPixelFormat AFormat) const;

  /// The palette of an indexed bitmap: 2, 16 or 256 entries by default (black and white;
  /// the sixteen classic colours; 3-3-2 levels of red, green and blue); none otherwise.
  const std::vector<TPaletteEntry>& Palette() const { return fPalette; }
  /// Replaces the palette (at most 2^bits entries, else EPictureError).
  void SetPalette(std::vector<TPaletteEntry> APalette);
  /// Copies up to ACount entries from AStart into AEntries; returns how many it copied.
  int32_t GetPaletteEntries(int32_t AStart, int32_t ACount, TPaletteEntry* AEntries) const;

  /// The colour of a pixel, and setting one (indexed formats take the nearest entry).
  TColor Pixel(int32_t X, int32_t Y) const;
  void SetPixel(int32_t X, int32_t Y, TColor AColor);
  /// The palette index of a pixel of an indexed bitmap.
  uint8_t PixelIndex(int32_t X, int32_t Y) const;
  void SetPixelIndex(int32_t X, int32_t Y, uint8_t AIndex);

  /// Transparency: setting a colour makes the mode fixed.
  TTransparentMode TransparentMode() const { return fTransparentMode; }
  void SetTransparentMode(TTransparentMode AMode) { fTransparentMode = AMode; }
  TColor TransparentColor() const { return fTransparentColor; }
  void SetTransparentColor(TColor AColor) {
    fTransparentColor = AColor;
    fTransparentMode = tmFixed;
  }
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool AValue) { fTransparent = AValue; }

  void Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const override;

 private:
  uint8_t NearestIndex(TColor AColor) const;

  int32_t fWidth = 0;
  int32_t fHeight = 0;
  TPixelFormat fFormat = pf24bit;
  std::vector<uint8_t> fPixels;
  std::vector<TPaletteEntry> fPalette;
  TTransparentMode fTransparentMode = tmAuto;
  TColor fTransparentColor = 0;
  bool fTransparent = false;
};

/// The frame header of a JPEG file as libjpeg reads it.
struct TJpegInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
  int32_t Precision = 8;
  bool Progressive = false;
  bool Arithmetic = false;
  /// An Adobe APP14 segment: such files store CMYK inverted.
  bool AdobeMarker = false;
};

/// A JPEG picture. It keeps the bytes it was loaded from (or encoded from a bitmap) and
/// writes them unchanged with SaveInternalToStream; SaveToStream encodes anew at
/// CompressionQuality when the quality was set since.
class TJpegImage : public TGraphic {
 public:
  TJpegImage() = default;
  /// Checks the header; raises EPictureError for bytes libjpeg cannot read or a picture
  /// over AMaxPixels.
  void LoadFromBytes(std::string ABytes, uint64_t AMaxPixels = kMaxPicturePixels);
  void LoadFromFile(const std::string& AFileName);
  /// Takes a copy of the bitmap, encoded at CompressionQuality when its bytes are first
  /// asked for.
  void Assign(const TBitmap& ASource);

  int32_t Width() const override;
  int32_t Height() const override;
  const TJpegInfo& Info() const;
  bool Empty() const { return fData.empty() && !fSource; }
  /// The bytes loaded, or those of the assigned bitmap.
  const std::string& Data() const;

  /// 1 to 100 (90 by default); values outside are clamped.
  int32_t CompressionQuality() const { return fQuality; }
  void SetCompressionQuality(int32_t AQuality);

  void SaveInternalToStream(TStream& AStream) const;
  void SaveToStream(TStream& AStream);
  /// The picture encoded at AQuality, from the bitmap it was assigned or decoded anew.
  std::string Encode(int32_t AQuality) const;

  /// Decodes to a new 24-bit bitmap; raises EPictureError for damaged or truncated data.
  std::unique_ptr<TBitmap> Decode(uint64_t AMaxPixels = kMaxPicturePixels) const;
  void Draw(TBitmap& ACanvas, int32_t X, int32_t Y) const override;

 private:
  void EnsureData() const;

  mutable std::string fData;
  mutable TJpegInfo fInfo;
  int32_t fQuality = 90;
  bool fQualityChanged = false;
  /// The assigned bitmap; fData is encoded from it on first use when fDataStale.
  std::shared_ptr<const TBitmap> fSource;
  mutable bool fDataStale = false;
};

/// Reads the frame header of JPEG bytes with libjpeg; raises EPictureError.
TJpegInfo ReadJpegInfo(std::string_view ABytes);
/// Encodes a bitmap (any format, taken as colours) as a baseline RGB JPEG at AQuality.
std::string EncodeJpeg(const TBitmap& ASource, int32_t AQuality);

/// A PNG file decoded: a 24-bit bitmap, or a 32-bit one whose fourth byte is the alpha
/// channel (straight, not premultiplied) when the file has transparency.
struct TPngPicture {
  std::unique_ptr<TBitmap> Bitmap;
  bool HasAlpha = false;
};
/// Raises EPictureError for bytes that are not a complete, readable PNG or a picture
/// over AMaxPixels.
TPngPicture LoadPng(std::string_view ABytes, uint64_t AMaxPixels = kMaxPicturePixels);

/// The first frame of a GIF file on the picture's logical screen: an 8-bit bitmap with the
/// frame's colour table (padded with black to 256 entries), and the index its graphic
/// control block makes transparent (-1 for none). Pixels of the screen outside the frame
/// take the transparent index, or else the background colour's.
struct TGifPicture {
  std::unique_ptr<TBitmap> Bitmap;
  int32_t TransparentIndex = -1;
};
/// Raises EPictureError for bytes that are not a readable GIF with a frame and a colour
/// table, or a picture over AMaxPixels. Frames after the first are not read.
TGifPicture LoadGif(std::string_view ABytes, uint64_t AMaxPixels = kMaxPicturePixels);

enum TPictureKind { pkUnknown, pkJpeg, pkPng, pkGif, pkWmf, pkEmf };
/// From the first bytes: FF D8 FF for JPEG, the eight-byte signature for PNG, "GIF87a" or
/// "GIF89a", a Windows metafile's placeable key (D7 CD C6 9A) or its plain header (type 1
/// or 2, nine words), an enhanced metafile's header record with its " EMF" signature.
TPictureKind DetectPictureKind(std::string_view ABytes);

}  // namespace quillet
