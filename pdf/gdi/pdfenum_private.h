// TPdfEnum: the state of one replay of an enhanced metafile onto a PDF canvas: the
// stack of device-context states, the table of GDI objects, the pen and brush caches,
// the mapping and the clipping boxes. RenderMetaFile makes one per metafile and hands it
// every record (EnumEMFRecord).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pdf/canvas/pdfarc_private.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/gdi/pdfgdicomment.h"
#include "platform/emf/metafile.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TEmfDevice;
class TEmfPlusPlayer;

struct TFontSpec {
  int16_t angle = 0;  // degrees
  int16_t ascent = 0, descent = 0;
  int16_t cell = 0;  // text height minus internal leading
};

// The pattern of a pattern brush: its bitmap at its own size, in device pixels; a
// monochrome brush's 0 and 1 pixels take the text and background colours where it paints.
struct TEmfBrushPattern {
  TMetafileBitmap Bitmap;
  bool Mono = false;
};

// An entry of the object table (kind 0 free, 1 pen, 2 brush, 3 palette, 6 font).
struct TPdfEnumObject {
  int32_t kind = 0;
  uint32_t PenColor = 0;
  uint32_t PenStyle = 0;
  float PenWidth = 0;
  TFontSpec FontSpec;
  LOGFONTW LogFont;
  uint32_t BrushColor = 0;
  bool BrushNull = false;
  uint32_t BrushStyle = 0;
  uint32_t BrushHatch = 0;
  std::shared_ptr<const TEmfBrushPattern> BrushPattern;
  std::vector<uint32_t> Palette;  // 00BBGGRR
};

// One path of the clip, in PDF coordinates: the union of its boxes, or with Outside
// everything but them. A path clip (PathId not 0) was written where it was made and
// cannot be written again.
struct TEmfClipPath {
  std::vector<TPdfBox> Boxes;
  bool Outside = false;
  uint32_t PathId = 0;
  bool operator==(const TEmfClipPath& o) const {
    return Outside == o.Outside && PathId == o.PathId && Boxes.size() == o.Boxes.size() &&
           std::equal(Boxes.begin(), Boxes.end(), o.Boxes.begin(),
                      [](const TPdfBox& a, const TPdfBox& b) {
                        return a.Left == b.Left && a.Top == b.Top && a.Width == b.Width &&
                               a.Height == b.Height;
                      });
  }
};

struct TPdfEnumState {
  TPoint Position;
  bool Moved = false;
  TSize WinSize, ViewSize;
  TPoint WinOrg, ViewOrg;
  TEmfXForm WorldTransform;
  TPdfBox MetaRgn, ClipRgn;
  bool ClipRgnNull = true;
  // The clip as GDI keeps it: the meta region's paths and the clip region's; every path
  // clips (their intersection). ClipRgn is the box around the clip region.
  std::vector<TEmfClipPath> MetaClips, Clips;
  int32_t MapMode = 1;
  int32_t PolyFillMode = 1;
  int32_t StretchBltMode = 3;
  int32_t ArcDirection = 0;
  bool PenNull = false;
  uint32_t PenColor = 0;
  uint32_t PenStyle = 0;
  float PenWidth = 0;
  bool BrushNull = true;
  uint32_t BrushColor = 0;
  uint32_t BrushStyle = 0;
  uint32_t BrushHatch = 0;                               // the hatch style of a hatched brush
  std::shared_ptr<const TEmfBrushPattern> BrushPattern;  // of a pattern brush
  TPoint BrushOrg;                                       // device pixels
  bool RightToLeft = false;                              // SETLAYOUT's mirroring
  uint32_t TextColor = 0;
  uint32_t TextAlign = 0;
  uint32_t BkMode = 0;
  uint32_t BkColor = 0xFFFFFF;  // white, as a new device context has it
  int32_t Rop2 = 13;            // R2_COPYPEN
  TFontSpec FontSpec;
  LOGFONTW LogFont;
};

class TPdfEnum : public TEmfRecordSink {
 public:
  static constexpr int32_t kMaxStates = 32;

  explicit TPdfEnum(TPdfCanvas* ACanvas);
  ~TPdfEnum() override;

  // The record callback: EnumEMFRecord, through the table of handlers by record type.
  void Record(const TEmfRecord& R) override;

  int32_t FillColor() const { return fFillColor; }
  int32_t StrokeColor() const { return fStrokeColor; }
  // Write "rg" / "RG" only for a colour other than the last one written.
  void SetFillColor(int32_t Value);
  // A pen or brush colour as the raster operation of the state paints it (copy, inverted,
  // white or black).
  int32_t RopColor(uint32_t AColor) const;
  // The fill of the state's brush: its colour, or for a hatched brush a tiling pattern of
  // the hatch (on the background colour when the background mode is opaque).
  void SetBrushFill();
  // SETROP2: the common modes; another is drawn as copy and told once.
  void SetRop2(int32_t AMode);
  // Notes on what was drawn otherwise than the file asks (not skipped records).
  std::vector<std::string>& Notes() { return fNotes; }
  void SetStrokeColor(int32_t Value);
  const TEmfXForm& InitTransformMatrix() const { return fInitTransformMatrix; }
  void SetInitTransformMatrix(const TEmfXForm& Value) { fInitTransformMatrix = Value; }
  TPdfEnumState& Current() { return DC[nDC]; }
  const TPdfEnumState& Current() const { return DC[nDC]; }
  // The mapping of this replay and its drawing calls.
  TEmfDevice& Device() { return *fDevice; }

  // The reference device of the metafile's header, for the fixed mapping modes.
  void SetReferenceDevice(const TEmfHeaderInfo& AHeader);
  // SetMapMode: the fixed and isotropic modes start from the reference device's extents.
  void SetMapMode(int32_t AMode);
  // The window or viewport extent, which only the scalable modes let a file set.
  void SetExtent(bool AViewport, TSize AExtent);

  void SaveDC();
  void RestoreDC();
  void NeedPen();
  void NeedBrushAndPen();
  // Paints the shape just made with the state's pen and brush; AEvenOdd fills by the
  // alternate rule (a polygon's fill mode).
  void FlushPenBrush(bool AEvenOdd = false);
  void SelectObjectFromIndex(uint32_t iObject);
  void CreateFont(const TEmfRecord& R);
  // A font object of lf, with its metrics as the measuring context makes it.
  TPdfEnumObject FontObject(const LOGFONTW& lf);

  // EMF+ playing, for a metafile whose drawing is in EMF+ records only: the pen of a line
  // (colour 00BBGGRR, width, dashes in points, cap) and a line of text at (x, y) in device pixels,
  // in a colour of its own, aligned across (left, centre, right) and down (top, middle, bottom).
  void SetPlaysEmfPlus(bool AValue);
  void SetPlusPen(int32_t AColor, float AWidth, const std::vector<int32_t>& ADash,
                  TLineCapStyle ACap);
  void DrawPlusText(const LOGFONTW& lf, int32_t x, int32_t y, const std::u16string& AText,
                    uint32_t AColor, uint32_t AAlign = 0, uint32_t ALineAlign = 0);
  // Whether EMF+ records drew anything; what they did not draw goes to Notes().
  bool EmfPlusDrew() const;
  void FinishEmfPlus();
  // Whether records of this type draw.
  static bool DrawingRecord(uint32_t AType) { return HandlerOf(AType).Draws; }
  // Custom null: recompute the mapping only.
  void ScaleMatrix(const TEmfXForm* Custom, uint32_t iMode);
  void InitMetaRgn(const TRect& ClientRect);
  void SetMetaRgn();
  static TPdfBox IntersectClipRect(const TPdfBox& ClpRect, const TPdfBox& CurrRect);
  void ExtSelectClipRgn(uint32_t iMode);
  // The region records, boxes in PDF coordinates (modes of RGN_AND 1 to RGN_COPY 5).
  void SelectClipBoxes(uint32_t iMode, const std::vector<TPdfBox>& Boxes);
  void IntersectClip(const TPdfBox& Box);
  void ExcludeClip(const TPdfBox& Box);
  void OffsetClip(float dx, float dy);
  // The path just ended becomes part of the clip ("W n" inside the clip group).
  void SelectClipPath();
  // Writes the clip of the current state when it differs from the one in force: "Q" of
  // the previous clip group, then "q" and the clip paths. AGroup opens a group even for no
  // clip (a path bracket that may become a clip path needs one around it).
  void ApplyClip(bool AGroup = false);
  // Ends the clip group, if one is open (the end of the replay).
  void CloseClip();
  // What was seen: records that draw, and EMF+ comment records.
  uint32_t DrawingRecords() const { return fDrawingRecords; }
  uint32_t EmfPlusRecords() const { return fEmfPlusRecords; }
  // Whether the metafile makes clip paths: only then does a path bracket need a group.
  void SetMakesClipPaths(bool AValue) { fMakesClipPaths = AValue; }
  TPdfBox GetClipRect() const;
  static bool ArcDrawSteps(int32_t centerX, int32_t centerY, int32_t width, int32_t height,
                           int32_t startX, int32_t startY, int32_t endX, int32_t endY,
                           bool clockwise, int32_t kind, teaDrawArray& steps) {
    return quillet::ArcDrawSteps(centerX, centerY, width, height, startX, startY, endX, endY,
                                 clockwise, kind, steps);
  }

  // Drawing operations of the records.
  // AMask: a monochrome bitmap of the destination's size whose 0 pixels are not drawn.
  // ABlend: an alpha-blending record's blend function (its constant alpha in bits 16 to
  // 23, per-pixel alpha in bit 24), or -1 for an opaque bitmap.
  void DrawBitmap(const TEmfRecord& R, int32_t xs, int32_t ys, int32_t ws, int32_t hs, int32_t xd,
                  int32_t yd, int32_t wd, int32_t hd, size_t offBmiAt,
                  const TEmfXForm* xSrcTransform, int32_t transparent, int64_t ABlend = -1,
                  const TMetafileBitmap* AMask = nullptr);
  void GradientFill(const TEmfRecord& R);
  void PolyPoly(const TEmfRecord& R);
  // Fills a logical rectangle with the brush, or with AColor (00BBGGRR) when one is given.
  void FillRectangle(const TRect& Rect, bool ResetNewPath, int64_t AColor = -1);
  // The same for a box on the page.
  void FillBox(const TPdfBox& ABox, bool ResetNewPath, int64_t AColor = -1);
  // The page box of a bitmap record's destination: all of its width and height.
  TPdfBox DestinationBox(const TRect& ADest);
  // An extended text-out record (ANSI or UTF-16) as a text object.
  void TextOut(const TEmfRecord& R);
  void HandleComment(uint8_t Kind, const uint8_t* P, size_t Len);
  // Records refused while they were drawn (a bitmap too large, say); the replay went on.
  std::vector<std::string>& Refusals() { return fRefusals; }

 private:
  // A record's handler, and whether the record draws (the clip of the state must be in
  // force before it).
  struct THandler {
    void (TPdfEnum::*Play)(const TEmfRecord&) = nullptr;
    bool Draws = false;
  };
  // The handlers by record type (pdfenum.cpp).
  static const THandler& HandlerOf(uint32_t AType);
  static void EnumEMFRecord(TPdfEnum& E, const TEmfRecord& R);

  // Paths and shapes (pdfenumpaths.cpp).
  void EmrPolyBezier(const TEmfRecord& R);
  void EmrPoly(const TEmfRecord& R);  // polygons and polylines
  void EmrPolyBezierTo(const TEmfRecord& R);
  void EmrPolyLineTo(const TEmfRecord& R);
  void EmrPolyPoly(const TEmfRecord& R);
  void EmrPolyDraw(const TEmfRecord& R);
  void EmrSetPixelV(const TEmfRecord& R);
  void EmrMoveToEx(const TEmfRecord& R);
  void EmrLineTo(const TEmfRecord& R);
  void EmrBox(const TEmfRecord& R);  // ellipses and rectangles
  void EmrRoundRect(const TEmfRecord& R);
  void EmrArc(const TEmfRecord& R);      // arcs, arc-tos, chords and pies
  void EmrFillRgn(const TEmfRecord& R);  // filling and painting regions
  void EmrAngleArc(const TEmfRecord& R);
  void EmrBeginPath(const TEmfRecord& R);
  void EmrEndPath(const TEmfRecord& R);
  void EmrCloseFigure(const TEmfRecord& R);
  void EmrFillPath(const TEmfRecord& R);
  void EmrStrokeAndFillPath(const TEmfRecord& R);
  void EmrStrokePath(const TEmfRecord& R);
  void EmrAbortPath(const TEmfRecord& R);
  // "S" (or "n" with the null pen) unless the canvas is inside a path bracket.
  void StrokeUnlessInPath();
  void EndInLined();

  // The device context's state: mapping, modes, colours, saved states (pdfenumstate.cpp).
  void EmrHeader(const TEmfRecord& R);
  void EmrSetWindowExtEx(const TEmfRecord& R);
  void EmrSetWindowOrgEx(const TEmfRecord& R);
  void EmrSetViewportExtEx(const TEmfRecord& R);
  void EmrSetViewportOrgEx(const TEmfRecord& R);
  void EmrScaleExtEx(const TEmfRecord& R);  // the viewport's or the window's
  void EmrSetMapMode(const TEmfRecord& R);
  void EmrSetBkMode(const TEmfRecord& R);
  void EmrSetRop2(const TEmfRecord& R);
  void EmrSetPolyFillMode(const TEmfRecord& R);
  void EmrSetStretchBltMode(const TEmfRecord& R);
  void EmrSetTextAlign(const TEmfRecord& R);
  void EmrSetTextColor(const TEmfRecord& R);
  void EmrSetBkColor(const TEmfRecord& R);
  void EmrSetArcDirection(const TEmfRecord& R);
  void EmrSetMiterLimit(const TEmfRecord& R);
  void EmrSaveDC(const TEmfRecord& R);
  void EmrRestoreDC(const TEmfRecord& R);
  void EmrSetWorldTransform(const TEmfRecord& R);
  void EmrModifyWorldTransform(const TEmfRecord& R);
  void EmrSetBrushOrgEx(const TEmfRecord& R);
  void EmrSetLayout(const TEmfRecord& R);

  // The object table: pens, brushes, fonts (pdfenumobjects.cpp).
  void EmrSelectObject(const TEmfRecord& R);
  void EmrCreatePen(const TEmfRecord& R);
  void EmrExtCreatePen(const TEmfRecord& R);
  void EmrCreateBrushIndirect(const TEmfRecord& R);
  void EmrDeleteObject(const TEmfRecord& R);
  void EmrExtCreateFontIndirectW(const TEmfRecord& R);
  void EmrCreatePatternBrush(const TEmfRecord& R);  // monochrome and DIB pattern brushes
  void EmrCreatePalette(const TEmfRecord& R);
  void EmrSetPaletteEntries(const TEmfRecord& R);
  void EmrSelectPalette(const TEmfRecord& R);
  // The fill of a pattern brush: a tiling pattern of its bitmap from the brush origin.
  void SetPatternFill(TPdfDictionary& AResources);
  // A bitmap header whose colour table indexes the selected palette (AUsage
  // DIB_PAL_COLORS), with the palette's colours put in; otherwise ABmi as it is.
  std::string PaletteColors(std::string_view ABmi, uint32_t AUsage) const;
  // The table's entry of a record's object index, or null for an index out of range.
  TPdfEnumObject* ObjectAt(uint32_t AIndex);
  // The record's object (its index at offset 8) made anew of AKind, or null.
  TPdfEnumObject* NewObject(const TEmfRecord& R, int32_t AKind);

  // Bitmaps and gradients (pdfenumbitmaps.cpp).
  void EmrBitBlt(const TEmfRecord& R);  // bit and stretch blocks
  void EmrStretchDIBits(const TEmfRecord& R);
  void EmrSetDIBitsToDevice(const TEmfRecord& R);
  void EmrTransparentBlt(const TEmfRecord& R);
  void EmrGradientFill(const TEmfRecord& R);
  void EmrAlphaBlend(const TEmfRecord& R);
  void EmrMaskBlt(const TEmfRecord& R);
  // A raster operation of a bitmap record that a PDF cannot mix, told once.
  void TellRop(uint32_t ARop);

  // Clipping (pdfenumclip.cpp).
  void EmrSetMetaRgn(const TEmfRecord& R);
  void EmrClipRect(const TEmfRecord& R);  // intersecting and excluding
  void EmrOffsetClipRgn(const TEmfRecord& R);
  void EmrSelectClipPath(const TEmfRecord& R);
  void EmrExtSelectClipRgn(const TEmfRecord& R);
  void ClipChanged();

  // Text (pdfenumtext.cpp) and comments (pdfrender.cpp).
  void EmrExtTextOut(const TEmfRecord& R);
  void EmrSmallTextOut(const TEmfRecord& R);
  void EmrGdiComment(const TEmfRecord& R);

  int32_t fStrokeColor = -1;
  int32_t fFillColor = -1;
  int32_t fPenStyle = -1;
  float fPenWidth = -1;
  bool fInLined = false;
  TEmfXForm fInitTransformMatrix;
  TPdfBox fInitMetaRgn;
  TPdfCanvas* Canvas;
  std::vector<TPdfEnumObject> obj;
  int32_t nDC = 0;
  std::array<TPdfEnumState, kMaxStates> DC;

  std::vector<std::string> fRefusals;
  std::vector<std::string> fNotes;
  uint32_t fRopsTold = 0;  // bit per mode told
  std::vector<uint32_t> fBitmapRopsTold;
  // The hatch patterns made on this page, by hatch, colour and background.
  std::map<std::tuple<uint32_t, uint32_t, int64_t>, std::string> fHatches;
  // The bitmap patterns made, by pattern, colours (of a monochrome one) and origin; the
  // patterns are held so that their addresses stay theirs.
  std::map<std::tuple<const TEmfBrushPattern*, int64_t, int32_t, int32_t>, std::string> fPatterns;
  std::vector<std::shared_ptr<const TEmfBrushPattern>> fPatternsHeld;
  // The selected palette (the default one until a file selects its own).
  std::vector<uint32_t> fPalette;
  TSize fRefDevice, fRefMicrons;
  TRect fBounds;  // the header's, in device units
  std::unique_ptr<TEmfDevice> fDevice;
  std::unique_ptr<TEmfPlusPlayer> fEmfPlus;
  // The dash and cap an EMF+ pen wrote last (while fPenStyle is -2).
  std::vector<int32_t> fPlusDash;
  TLineCapStyle fPlusCap = lcButt_End;
  // The clip written in the open clip group.
  std::vector<TEmfClipPath> fWrittenClip;
  bool fClipOpen = false;
  bool fMakesClipPaths = false;
  uint32_t fDrawingRecords = 0, fEmfPlusRecords = 0;
  uint32_t fPathClips = 0;
};

// Record reading shared by the handlers' files.
namespace emfplay {

// The point count of a poly record, and its point i, where the record's layout puts them.
inline uint32_t PolyCount(const TEmfRecord& R) { return R.U32(EmfRecordLayout(R.Type).CountAt); }

inline TPoint PolyPoint(const TEmfRecord& R, uint32_t i) {
  const TEmfRecordLayout& l = EmfRecordLayout(R.Type);
  const size_t at = l.ItemsAt + static_cast<size_t>(l.ItemSize) * i;
  return l.ItemSize == 4 ? R.Point16(at) : R.Point(at);
}

inline TRect Normalized(TRect r) {
  TPdfCanvas::NormalizeRect(r);
  return r;
}

}  // namespace emfplay

}  // namespace quillet
