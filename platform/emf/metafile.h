// Enhanced metafiles (EMF): a metafile object holding EMF bytes with its frame, bounds
// and pixel size; a checked record enumerator; a decoder for the device-independent
// bitmaps of bitmap records; and a recording canvas that writes EMF records. Our own
// reader and writer of the published EMF layout: records are read in place (no copy, no
// allocation per record) after their sizes and counts are checked against the record
// and the buffer. Nothing here knows PDF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/geometry.h"
#include "platform/fonts/fonts.h"
#include "platform/io/streams.h"

namespace quillet {

/// A metafile or one of its records that does not fit the published layout.
class EMetafileError : public Exception {
 public:
  using Exception::Exception;
};

/// Record types, by their published names.
enum TEmfRecordType : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETCOLORADJUSTMENT = 23,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_SETMETARGN = 28,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ANGLEARC = 41,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_SELECTPALETTE = 48,
  EMR_CREATEPALETTE = 49,
  EMR_SETPALETTEENTRIES = 50,
  EMR_REALIZEPALETTE = 52,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_POLYDRAW = 56,
  EMR_SETARCDIRECTION = 57,
  EMR_SETMITERLIMIT = 58,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_FILLRGN = 71,
  EMR_PAINTRGN = 74,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_MASKBLT = 78,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_POLYDRAW16 = 92,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
  EMR_SETICMMODE = 98,
  EMR_SMALLTEXTOUT = 108,
  EMR_ALPHABLEND = 114,
  EMR_SETLAYOUT = 115,
  EMR_TRANSPARENTBLT = 116,
  EMR_GRADIENTFILL = 118,
};

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
/// Stock objects are selected by these handles (the top bit set).
constexpr uint32_t ENHMETA_STOCK_OBJECT = 0x80000000u;
enum TStockObject : uint32_t {
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH = 1,
  GRAY_BRUSH = 2,
  DKGRAY_BRUSH = 3,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
};

/// Pen styles and end caps/joins (the bits of a pen's style).
constexpr uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
                   PS_NULL = 5, PS_INSIDEFRAME = 6;
constexpr uint32_t PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200;
constexpr uint32_t PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000;
constexpr uint32_t PS_GEOMETRIC = 0x10000;
/// Mapping modes.
constexpr int32_t MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5,
                  MM_TWIPS = 6, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
/// Brush styles.
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERNPT = 6;
/// How a bitmap's colour table reads: colours, or indexes into the selected palette.
constexpr uint32_t DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;
/// Raster operations of the bitmap records.
constexpr uint32_t SRCCOPY = 0x00CC0020u, PATCOPY = 0x00F00021u, SRCAND = 0x008800C6u,
                   SRCPAINT = 0x00EE0086u, BLACKNESS = 0x00000042u, WHITENESS = 0x00FF0062u;

struct TEmfXForm {
  float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};

/// What the header record says about the picture.
struct TEmfHeaderInfo {
  TRect Bounds;  // device units, inclusive
  TRect Frame;   // 0.01 mm, inclusive
  uint32_t Bytes = 0;
  uint32_t Records = 0;
  uint16_t Handles = 0;
  TSize Device;              // reference device in pixels
  TSize Millimeters;         // reference device in millimetres
  TSize Micrometers;         // the same in micrometres, 0 when the header is an older one
  uint32_t PixelFormat = 0;  // size of the pixel format descriptor, 0 when absent
};

/// One record of a metafile, checked: its type's fixed part and every count and offset
/// it carries lie inside Size bytes. The readers still refuse to read past the record,
/// returning 0 there, so that a caller's mistake cannot read out of bounds either.
struct TEmfRecord {
  uint32_t Type = 0;
  uint32_t Size = 0;              // whole record, with its 8-byte type and size
  const uint8_t* Data = nullptr;  // the record's first byte (its type)
  uint32_t Index = 0;             // 0 for the header
  size_t Offset = 0;              // in the metafile

  uint32_t U32(size_t at) const;
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint16_t U16(size_t at) const;
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint8_t U8(size_t at) const { return at < Size ? Data[at] : 0; }
  float F32(size_t at) const;
  TPoint Point(size_t at) const { return {I32(at), I32(at + 4)}; }
  TPoint Point16(size_t at) const { return {I16(at), I16(at + 2)}; }
  TRect Rect(size_t at) const { return {I32(at), I32(at + 4), I32(at + 8), I32(at + 12)}; }
  TEmfXForm XForm(size_t at) const;
  /// Bytes [at, at + n) of the record, or an empty view when they do not all lie inside.
  std::string_view Bytes(size_t at, size_t n) const;
};

/// The header record's fields; the optional later ones only where the record holds them.
TEmfHeaderInfo ReadEmfHeader(const TEmfRecord& AHeader);

/// Receives the records of an enumeration. Record() may raise: the enumeration then ends
/// and the exception goes on to the caller.
class TEmfRecordSink {
 public:
  virtual ~TEmfRecordSink() = default;
  virtual void Record(const TEmfRecord& R) = 0;
};

/// How an enumeration went. Records that did not fit their layout were not handed on; the
/// enumeration goes on after them as long as their size field still frames the next
/// record, and stops otherwise.
struct TEmfEnumResult {
  uint32_t Records = 0;  // handed on
  uint32_t Refused = 0;
  bool Stopped = false;  // a record's frame was broken: what followed was not read
  /// The drawing is in EMF+ records only (comments the player does not draw): no record
  /// drew anything.
  bool OnlyEmfPlus = false;
  /// What was drawn otherwise than the file asks (a raster operation a PDF cannot mix).
  std::vector<std::string> Notes;
  /// The first refusals (at most kMaxErrors), each naming the record and its offset.
  std::vector<std::string> Errors;
  static constexpr size_t kMaxErrors = 20;
};

/// The layout of a record type as the checker bounds it and the player reads it: its fixed
/// part, and for a poly record where its point count and points lie. Types the player does
/// not read have a fixed part of 8 bytes and no array.
struct TEmfRecordLayout {
  uint32_t Type = 0;
  uint32_t MinSize = 8;
  uint32_t CountAt = 0;  // 0: no point array
  uint32_t ItemsAt = 0;
  uint32_t ItemSize = 0;  // bytes of a point: 8, or 4 in the 16-bit records
};
const TEmfRecordLayout& EmfRecordLayout(uint32_t AType);

/// The layout check of one record (type and size already framed): a text for what does
/// not fit, or empty when it fits.
std::string CheckEmfRecord(const TEmfRecord& R);

class TEnhMetaFile {
 public:
  TEnhMetaFile() = default;

  /// Takes EMF bytes; raises EMetafileError when they do not start with a header record.
  void LoadFromBytes(std::string ABytes);
  void LoadFromStream(TStream& AStream);
  void LoadFromFile(const std::string& APath);
  void SaveToStream(TStream& AStream) const;
  const std::string& Bytes() const { return fBytes; }
  bool Empty() const { return fBytes.empty(); }
  void Clear();

  const TEmfHeaderInfo& Header() const { return fHeader; }
  /// Size in pixels of the screen (96 per inch): from the frame once loaded, or set.
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  void SetWidth(int32_t Value) { fWidth = Value; }
  void SetHeight(int32_t Value) { fHeight = Value; }

  /// The bytes compressed with LZ4, their length in front (4 bytes, little-endian).
  std::string Compressed() const;
  /// Restores bytes kept by Compressed(); raises EMetafileError when they are damaged.
  void LoadFromCompressed(std::string_view ACompressed);

  /// Hands every record, header first, to ASink, in a loop; stops after the end-of-file
  /// record or at the end of the bytes.
  TEmfEnumResult Enumerate(TEmfRecordSink& ASink) const;

 private:
  std::string fBytes;
  TEmfHeaderInfo fHeader;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
};

/// A bitmap taken out of a bitmap record, rows top-down: three bytes (red, green, blue)
/// per pixel; or, Monochrome when the source had one bit per pixel, one bit per pixel
/// (the first in the high bit, each row (Width + 7) / 8 bytes, unused bits 0) indexing
/// the two colours of Palette.
struct TMetafileBitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  bool Monochrome = false;
  uint32_t Palette[2] = {0x000000, 0xFFFFFF};  // 00BBGGRR, when Monochrome
  int32_t TransparentColor = -1;               // 00BBGGRR, -1 for none
  std::string Pixels;
  /// One opacity byte a pixel (rows as Pixels), or empty for an opaque bitmap.
  std::string Alpha;
  /// Bytes of a row of Pixels.
  size_t RowBytes() const {
    return Monochrome ? (static_cast<size_t>(Width) + 7) / 8 : static_cast<size_t>(Width) * 3;
  }
};

/// The largest bitmap a record may ask for, in pixels: larger ones are refused rather
/// than allocated.
constexpr int64_t kMaxMetafileBitmapPixels = int64_t{1} << 24;

/// Decodes the source rectangle (xs, ys, ws, hs) of a device-independent bitmap (its
/// BITMAPINFO and bits, as a record holds them) and stretches it into an AWidth by
/// AHeight bitmap, as StretchDIBits does with the colour-on-colour mode. A negative
/// source size mirrors. With AKeepAlpha a 32-bit bitmap keeps its fourth byte (the bits
/// outside its three colour masks) as Alpha. Raises EMetafileError for headers and sizes
/// that do not fit.
TMetafileBitmap DecodeDib(std::string_view ABmi, std::string_view ABits, int32_t xs, int32_t ys,
                          int32_t ws, int32_t hs, int32_t AWidth, int32_t AHeight,
                          bool AKeepAlpha = false);

/// Writes EMF records into a buffer; the header is finished by Finish(). The building
/// block of the recording canvas, usable on its own for records it has no call for.
class TEmfWriter {
 public:
  /// Starts a metafile of AWidth by AHeight device pixels at ALogPixels per inch.
  TEmfWriter(int32_t AWidth, int32_t AHeight, int32_t ALogPixels = 96);
  /// Opens a record; its fields follow with the adders; the next Begin or Finish closes it.
  TEmfWriter& Begin(uint32_t AType);
  TEmfWriter& U32(uint32_t v);
  TEmfWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  TEmfWriter& U16(uint16_t v);
  TEmfWriter& F32(float v);
  TEmfWriter& Point(TPoint p) { return I32(p.x).I32(p.y); }
  TEmfWriter& Rect(const TRect& r) { return I32(r.left).I32(r.top).I32(r.right).I32(r.bottom); }
  TEmfWriter& Raw(std::string_view bytes);
  /// Pads the record to a multiple of 4 bytes.
  TEmfWriter& Align();
  /// A new object handle (1, 2, ...), the handle count of the header following it.
  uint32_t NewHandle();
  void FreeHandle(uint32_t AHandle);
  /// Copies the records of AFrom between its header and its end-of-file record, so that
  /// the recording goes on after them; its handles stay taken.
  void Append(const TEnhMetaFile& AFrom);
  /// Ends the last record, writes the end-of-file record, fills in the header and hands
  /// the bytes over. The writer is then empty.
  std::string Finish();
  size_t RecordCount() const { return fRecords; }
  /// Bytes written so far.
  size_t Size() const { return fBuf.size(); }

 private:
  void Close();
  std::string fBuf;
  size_t fOpen = std::string::npos;  // start of the open record
  uint32_t fRecords = 0;
  int32_t fWidth, fHeight, fLogPixels;
  std::vector<uint32_t> fFreeHandles;
  uint32_t fNextHandle = 1;
};

/// A pen, a brush and a font as the recording canvas selects them.
struct TMetafilePen {
  uint32_t Style = PS_SOLID;  // style, end-cap and join bits
  int32_t Width = 1;          // device pixels, 0 = thinnest
  uint32_t Color = 0;         // 00BBGGRR
  bool operator==(const TMetafilePen&) const = default;
};
struct TMetafileBrush {
  uint32_t Style = BS_SOLID;
  uint32_t Color = 0xFFFFFF;
  uint32_t Hatch = 0;
  bool operator==(const TMetafileBrush&) const = default;
};

/// A recording canvas: ordinary drawing calls in device pixels, origin top-left, written
/// as EMF records. Pens, brushes and fonts are made and selected as they change, and
/// deleted when replaced. Finish() (or the owner, through TEnhMetaFile) ends the recording.
class TMetafileCanvas {
 public:
  TMetafileCanvas(int32_t AWidth, int32_t AHeight, int32_t ALogPixels = 96);
  /// Records into ATarget, sized like it, after the records ATarget already holds: freeing
  /// the canvas ends the recording and leaves the picture in ATarget (unless Finish() took
  /// the bytes first).
  explicit TMetafileCanvas(TEnhMetaFile& ATarget, int32_t ALogPixels = 96);
  ~TMetafileCanvas();
  TMetafileCanvas(const TMetafileCanvas&) = delete;
  TMetafileCanvas& operator=(const TMetafileCanvas&) = delete;

  void SetPen(const TMetafilePen& APen);
  void SetBrush(const TMetafileBrush& ABrush);
  void SetFont(const LOGFONTW& AFont);
  const TMetafilePen& Pen() const { return fPen; }
  const TMetafileBrush& Brush() const { return fBrush; }

  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void Polyline(const std::vector<TPoint>& APoints);
  void Polygon(const std::vector<TPoint>& APoints);
  void PolyPolygon(const std::vector<std::vector<TPoint>>& APolygons);
  void PolyPolyline(const std::vector<std::vector<TPoint>>& APolylines);
  void PolyBezier(const std::vector<TPoint>& APoints);
  void PolyBezierTo(const std::vector<TPoint>& APoints);
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t cx, int32_t cy);
  void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Arc(const TRect& ABox, TPoint AStart, TPoint AEnd);
  void Chord(const TRect& ABox, TPoint AStart, TPoint AEnd);
  void Pie(const TRect& ABox, TPoint AStart, TPoint AEnd);
  void SetPixel(int32_t x, int32_t y, uint32_t AColor);
  /// UTF-16 text at (x, y); ADx, when given, holds one advance per code unit.
  void TextOut(int32_t x, int32_t y, std::u16string_view AText,
               const std::vector<int32_t>& ADx = {});
  void SetTextAlign(uint32_t AAlign);
  void SetTextColor(uint32_t AColor);
  void SetBkMode(uint32_t AMode);
  void SetBkColor(uint32_t AColor);
  void SetPolyFillMode(uint32_t AMode);
  void SetArcDirection(uint32_t ADirection);
  void SetMapMode(uint32_t AMode);
  void SetWindowExt(int32_t cx, int32_t cy);
  void SetWindowOrg(int32_t x, int32_t y);
  void SetViewportExt(int32_t cx, int32_t cy);
  void SetViewportOrg(int32_t x, int32_t y);
  void SaveDC();
  void RestoreDC();
  void IntersectClipRect(const TRect& ARect);
  void SetWorldTransform(const TEmfXForm& AXForm);
  void ModifyWorldTransform(const TEmfXForm& AXForm, uint32_t AMode);
  void BeginPath();
  void EndPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  /// A GDI comment carrying ABytes.
  void Comment(std::string_view ABytes);
  /// A bitmap of AWidth by AHeight pixels (rows top-down, red, green, blue) stretched
  /// into the destination rectangle.
  void StretchBitmap(const TRect& ADest, int32_t AWidth, int32_t AHeight, std::string_view ARgb);
  /// A 1-bit bitmap of AWidth by AHeight pixels (rows top-down, (AWidth + 7) / 8 bytes
  /// each, the first pixel in the high bit) whose 0 and 1 pixels are AColor0 and AColor1
  /// (00BBGGRR), stretched into the destination rectangle.
  void StretchMonoBitmap(const TRect& ADest, int32_t AWidth, int32_t AHeight,
                         std::string_view ABits, uint32_t AColor0, uint32_t AColor1);

  /// The writer underneath, for records that have no call here.
  TEmfWriter& Writer() { return fWriter; }
  /// Ends the recording and hands the EMF bytes over.
  std::string Finish();
  bool Finished() const { return fFinished; }

 private:
  void Poly(uint32_t AType, const std::vector<TPoint>& APoints);
  void PolyPoly(uint32_t AType, const std::vector<std::vector<TPoint>>& APolys);
  void BoxRecord(uint32_t AType, const TRect& ABox, TPoint AStart, TPoint AEnd);
  void Select(uint32_t& AHandle, uint32_t ANew);
  void Simple(uint32_t AType, uint32_t AValue);
  TEmfWriter fWriter;
  TEnhMetaFile* fTarget = nullptr;
  LOGFONTW fFont;
  bool fFontSet = false, fPenSet = false, fBrushSet = false;
  TMetafilePen fPen;
  TMetafileBrush fBrush;
  uint32_t fPenHandle = 0, fBrushHandle = 0, fFontHandle = 0;
  bool fFinished = false;
};

}  // namespace quillet
