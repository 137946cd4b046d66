/*
 * Drawing state is kept in DC[nDC] and reaches the canvas late: selecting an object copies its
 * attributes into the current state, and NeedPen or NeedBrushAndPen later writes what differs from
 * the cached fStrokeColor, fFillColor, fPenStyle and fPenWidth. A shape therefore calls
 * NeedBrushAndPen before its path and FlushPenBrush after it. ScaleMatrix derives the canvas
 * mapping from the same state, and InitMetaRgn sets the box that the clipping methods narrow.
 * While fInLined is set, a line path is still unpainted, so it has to be stroked before the pen or
 * the mapping changes under it.
 */
#include "pdf/gdi/pdfenum.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pdf/document/pdfdocument.h"
#include "platform/exceptions.h"

namespace quillet {

namespace {

// Rounds to nearest with halves away from zero and saturates at the int32_t limits; a zero divisor
// gives -1. MulDiv(1000, 127, 254) is 500.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  const double v =
      std::round(static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c));
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// a * k, held in range: extents come from the file.
int32_t Times(int32_t a, int32_t k) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} * k, INT32_MIN, INT32_MAX));
}

// Points are row vectors, so the result applies A first and B second. With A moving by 10 and B
// doubling, eDx is 20; with the operands swapped it is 10.
TEmfXForm Multiply(const TEmfXForm& A, const TEmfXForm& B) {
  TEmfXForm r;
  r.eM11 = A.eM11 * B.eM11 + A.eM12 * B.eM21;
  r.eM12 = A.eM11 * B.eM12 + A.eM12 * B.eM22;
  r.eM21 = A.eM21 * B.eM11 + A.eM22 * B.eM21;
  r.eM22 = A.eM21 * B.eM12 + A.eM22 * B.eM22;
  r.eDx = A.eDx * B.eM11 + A.eDy * B.eM21 + B.eDx;
  r.eDy = A.eDx * B.eM12 + A.eDy * B.eM22 + B.eDy;
  return r;
}

}  // namespace

TPdfEnum::TPdfEnum(TPdfCanvas* ACanvas) : Canvas(ACanvas) {}

// The cache starts at -1, which no 24-bit colour equals, so the first colour is always written.
// Code that discards the canvas colour, such as a graphics-state restore, must set the cache back
// to -1.
void TPdfEnum::SetFillColor(int32_t Value) {
  if (Value == fFillColor) return;
  Canvas->SetRGBFillColor(Value);
  fFillColor = Value;
}

void TPdfEnum::SetStrokeColor(int32_t Value) {
  if (Value == fStrokeColor) return;
  Canvas->SetRGBStrokeColor(Value);
  fStrokeColor = Value;
}

void TPdfEnum::SaveDC() {
  // nDC may reach kMaxStates - 1, the last slot, so 31 saves can nest and the next one throws
  // before DC[nDC + 1] would leave the array.
  if (nDC >= kMaxStates - 1)
    throw EAssertionFailed("SaveDC: more than " + std::to_string(kMaxStates - 1) +
                           " nested saved states");
  DC[nDC + 1] = DC[nDC];
  ++nDC;
}

// Only the index moves back. The pen and brush caches stay as they are because they record what
// the canvas was last given, so the next NeedPen compares the restored state with that.
void TPdfEnum::RestoreDC() {
  if (nDC <= 0) throw EAssertionFailed("RestoreDC: no saved state to restore");
  --nDC;
}

// Paints the pending lines with the pen they were drawn with, so it has to run before the state
// takes a new one.
void TPdfEnum::EndInLined() {
  fInLined = false;
  if (!Current().PenNull) Canvas->Stroke();
}

void TPdfEnum::NeedPen() {
  TPdfEnumState& s = Current();
  // A null pen writes nothing but forgets the cached values, so the next real pen writes its
  // colour, dash and width afresh.
  if (s.PenNull) {
    fStrokeColor = fPenStyle = -1;
    fPenWidth = -1;
    return;
  }
  SetStrokeColor(static_cast<int32_t>(s.PenColor));
  if (static_cast<int32_t>(s.PenStyle) != fPenStyle) {
    // The low four bits choose the dash pattern and bits 8 to 11 the line cap; an empty pattern is
    // a solid line.
    switch (s.PenStyle & 0xF) {
      case PS_DASH: Canvas->SetDash({4, 4}, 0); break;
      case PS_DOT: Canvas->SetDash({1, 1}, 0); break;
      case PS_DASHDOT: Canvas->SetDash({4, 1, 1, 1}, 0); break;
      case PS_DASHDOTDOT: Canvas->SetDash({4, 1, 1, 1, 1, 1}, 0); break;
      default: Canvas->SetDash({}, 0); break;
    }
    switch (s.PenStyle & 0xF00) {
      case PS_ENDCAP_ROUND: Canvas->SetLineCap(lcRound_End); break;
      case PS_ENDCAP_SQUARE: Canvas->SetLineCap(lcProjectingSquareEnd); break;
      case PS_ENDCAP_FLAT: Canvas->SetLineCap(lcButt_End); break;
      default: break;
    }
    fPenStyle = static_cast<int32_t>(s.PenStyle);
  }
  // Width 0 counts as one unit. With a world factor of 2 and a device scale of 0.75 it gives w =
  // 1.5.
  const float w =
      (s.PenWidth == 0 ? 1.0f : s.PenWidth) * Canvas->FWorldFactorX * Canvas->FDevScaleX;
  if (w != fPenWidth) {
    fPenWidth = w;
    Canvas->SetLineWidth(w * Canvas->FFactorX);
  }
}

void TPdfEnum::NeedBrushAndPen() {
  // Lines still pending are stroked first; otherwise they would join the path of the coming shape
  // and be filled with it.
  if (fInLined) {
    fInLined = false;
    Canvas->Stroke();
  }
  NeedPen();
  if (!Current().BrushNull) SetFillColor(static_cast<int32_t>(Current().BrushColor));
}

void TPdfEnum::FlushPenBrush() {
  const TPdfEnumState& s = Current();
  // With neither pen nor brush the path still has to be ended, or its segments would carry over
  // into the next shape.
  if (s.BrushNull && s.PenNull)
    Canvas->NewPath();
  else if (s.BrushNull)
    Canvas->Stroke();
  else if (s.PenNull)
    Canvas->Fill();
  else
    Canvas->FillStroke();
}

void TPdfEnum::SelectObjectFromIndex(uint32_t iObject) {
  TPdfEnumState& s = Current();
  // The top bit marks a stock object, whose number is in the remaining bits; without it the value
  // is a handle into obj.
  if (iObject & ENHMETA_STOCK_OBJECT) {
    const uint32_t stock = iObject & 0x7FFFFFFF;
    // Indexed by the stock number itself, since WHITE_BRUSH to BLACK_BRUSH are 0 to 4.
    static constexpr uint32_t kStockBrushes[] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x666666, 0x000000};
    switch (stock) {
      case WHITE_BRUSH:
      case LTGRAY_BRUSH:
      case GRAY_BRUSH:
      case DKGRAY_BRUSH:
      case BLACK_BRUSH:
        s.BrushColor = kStockBrushes[stock];
        s.BrushNull = false;
        break;
      case NULL_BRUSH: s.BrushNull = true; break;
      case WHITE_PEN:
      case BLACK_PEN: {
        const uint32_t color = stock == WHITE_PEN ? 0xFFFFFF : 0x000000;
        if (fInLined && (color != s.PenColor || !s.PenNull)) EndInLined();
        s.PenColor = color;
        s.PenNull = false;
        break;
      }
      case NULL_PEN:
        if (fInLined && (s.PenStyle != PS_NULL || !s.PenNull)) EndInLined();
        s.PenStyle = PS_NULL;
        s.PenNull = true;
        break;
      default: break;
    }
    return;
  }
  // Handles count from 1, so handle 1 is obj[0]. Zero and handles past the table leave the state
  // unchanged, as does an entry of a kind not handled below.
  if (iObject == 0 || iObject > obj.size()) return;
  const TPdfEnumObject& o = obj[iObject - 1];
  switch (o.kind) {
    case 1:
      // Reselecting an identical pen keeps the pending lines in one path; a different one strokes
      // them first.
      if (fInLined &&
          (o.PenColor != s.PenColor || o.PenWidth != s.PenWidth || o.PenStyle != s.PenStyle))
        EndInLined();
      s.PenNull = o.PenWidth < 0 || o.PenStyle == PS_NULL;
      s.PenColor = o.PenColor;
      s.PenWidth = o.PenWidth;
      s.PenStyle = o.PenStyle;
      break;
    case 2:
      s.BrushNull = o.BrushNull;
      s.BrushColor = o.BrushColor;
      s.BrushStyle = o.BrushStyle;
      break;
    case 6:
      s.FontSpec = o.FontSpec;
      s.LogFont = o.LogFont;
      break;
    default: break;
  }
}

// Reads the font description at offset 12 and measures the font it produces, since TextOut places
// text by the ascent, descent and cell stored here rather than by the requested height.
void TPdfEnum::CreateFont(const TEmfRecord& R) {
  LOGFONTW lf;
  lf.lfHeight = R.I32(12);
  lf.lfWidth = R.I32(16);
  lf.lfEscapement = R.I32(20);
  lf.lfOrientation = R.I32(24);
  lf.lfWeight = R.I32(28);
  lf.lfItalic = R.U8(32);
  lf.lfUnderline = R.U8(33);
  lf.lfStrikeOut = R.U8(34);
  lf.lfCharSet = R.U8(35);
  lf.lfOutPrecision = R.U8(36);
  lf.lfClipPrecision = R.U8(37);
  lf.lfQuality = R.U8(38);
  lf.lfPitchAndFamily = R.U8(39);
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = static_cast<char16_t>(R.U16(40 + 2 * i));
    if (!c) break;
    lf.lfFaceName.push_back(c);
  }
  // The metrics of the font as the measuring context makes it.
  TEXTMETRICW tm;
  {
    std::unique_ptr<TFontHandle> font = CreateFontIndirectW(lf);
    TMeasureDC* dc = Canvas->Doc()->Fonts().DC();
    TFontHandle* old = dc->SelectObject(font.get());
    dc->GetTextMetricsW(tm);
    // The previous font goes back before the block ends, because the unique_ptr then destroys the
    // one that was selected.
    dc->SelectObject(old);
  }
  const uint32_t ih = R.U32(8);
  if (ih == 0 || ih > obj.size()) return;
  TPdfEnumObject& o = obj[ih - 1];
  o = {};
  o.kind = 6;
  o.LogFont = lf;
  // The measured pitch and family replace the requested ones.
  o.LogFont.lfPitchAndFamily = tm.tmPitchAndFamily;
  // Tenths of a degree become whole degrees, 900 giving 90; the escapement counts only when the
  // orientation is zero.
  o.FontSpec.angle =
      static_cast<int16_t>((lf.lfOrientation != 0 ? lf.lfOrientation : lf.lfEscapement) / 10);
  o.FontSpec.ascent = static_cast<int16_t>(tm.tmAscent);
  o.FontSpec.descent = static_cast<int16_t>(tm.tmDescent);
  o.FontSpec.cell = static_cast<int16_t>(tm.tmHeight - tm.tmInternalLeading);
}

// Copies the state's extents and origins to the canvas, replaces the extents as the map mode
// demands, derives the scale factors, and then applies Custom to the world transform. The state's
// own extents are left alone, so a later call starts from the values the records set.
void TPdfEnum::ScaleMatrix(const TEmfXForm* Custom, uint32_t iMode) {
  // Pending lines are stroked before the mapping they were drawn under is replaced.
  if (fInLined) EndInLined();
  TPdfEnumState& s = Current();
  TPdfCanvas& c = *Canvas;
  c.FViewSize = s.ViewSize;
  c.FViewOrg = s.ViewOrg;
  c.FWinSize = s.WinSize;
  c.FWinOrg = s.WinOrg;
  const TPoint P = c.FPrinterPxPerInch;
  switch (s.MapMode) {
    case 1:
      c.FViewSize = {1, 1};
      c.FWinSize = {1, 1};
      break;
    case 2:
      // The negative height makes y grow upwards in this and the other metric modes.
      c.FViewSize = {P.x, -P.y};
      c.FWinSize = {Times(s.WinSize.cx, 10), Times(s.WinSize.cy, 10)};
      break;
    case 3:
      c.FViewSize = {P.x, -P.y};
      c.FWinSize = {Times(s.WinSize.cx, 100), Times(s.WinSize.cy, 100)};
      break;
    case 4:
      c.FViewSize = {P.x, -P.y};
      // The window extent is multiplied by 1000/254, so 254 becomes 1000.
      c.FWinSize = {MulDiv(1000, s.WinSize.cx, 254), MulDiv(1000, s.WinSize.cy, 254)};
      break;
    case 5:
      c.FViewSize = {P.x, -P.y};
      c.FWinSize = {MulDiv(10000, s.WinSize.cx, 254), MulDiv(10000, s.WinSize.cy, 254)};
      break;
    case 6:
      c.FViewSize = {P.x, -P.y};
      c.FWinSize = {MulDiv(14400, s.WinSize.cx, 254), MulDiv(14400, s.WinSize.cy, 254)};
      break;
    case 7: {
      c.FViewSize = {P.x, -P.y};
      c.FWinSize = {Times(s.WinSize.cx, 10), Times(s.WinSize.cy, 10)};
      const float rx = std::fabs(static_cast<float>(c.FViewSize.cx) * s.WinSize.cx /
                                 (static_cast<float>(P.x) * c.FWinSize.cx));
      const float ry = std::fabs(static_cast<float>(c.FViewSize.cy) * s.WinSize.cy /
                                 (static_cast<float>(P.y) * c.FWinSize.cy));
      // A ratio that is not finite, as a zero window extent gives, keeps the old extent. A result
      // of 0 becomes 1 with the old sign, and the clamp keeps the cast in range.
      auto fix = [](int32_t& v, float f) {
        const int32_t old = v;
        const float t = std::trunc(static_cast<float>(v) * f + 0.5f);
        v = std::isfinite(t) ? static_cast<int32_t>(std::clamp(t, -2e9f, 2e9f)) : old;
        if (v == 0) v = old < 0 ? -1 : 1;
      };
      if (rx <= ry)
        fix(c.FViewSize.cy, rx / ry);
      else
        fix(c.FViewSize.cx, ry / rx);
      break;
    }
    default: break;
  }
  // View over window: 96 over 960 gives 0.1. A zero window extent gives 1 instead of a division by
  // zero. The sign is dropped here, so code that needs the direction of an axis reads FViewSize.
  c.FFactorX = c.FWinSize.cx ? std::fabs(static_cast<float>(c.FViewSize.cx) / c.FWinSize.cx) : 1.0f;
  c.FFactorY = c.FWinSize.cy ? std::fabs(static_cast<float>(c.FViewSize.cy) / c.FWinSize.cy) : 1.0f;
  if (Custom) {
    switch (iMode) {
      case 1: s.WorldTransform = TEmfXForm{}; break;
      // Mode 2 applies Custom before the existing transform and mode 3 after it; mode 4 replaces
      // it. The result lives in the state, so SaveDC and RestoreDC carry it along.
      case 2: s.WorldTransform = Multiply(*Custom, s.WorldTransform); break;
      case 3: s.WorldTransform = Multiply(s.WorldTransform, *Custom); break;
      case 4: s.WorldTransform = *Custom; break;
      default: break;
    }
  }
  c.FWorldFactorX = s.WorldTransform.eM11;
  c.FWorldFactorY = s.WorldTransform.eM22;
  c.FWorldOffsetX = s.WorldTransform.eDx;
  c.FWorldOffsetY = s.WorldTransform.eDy;
}

// The rectangle is mapped once, here, so the boxes kept in the state are in canvas units and need
// no further mapping.
void TPdfEnum::InitMetaRgn(const TRect& ClientRect) {
  const TPdfRect r = Canvas->MapRect(ClientRect, true);
  fInitMetaRgn = {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
  Current().MetaRgn = fInitMetaRgn;
  Current().ClipRgnNull = true;
}

// A clip box of zero width and height means no limit and returns CurrRect. Spans 0 to 100 and 60
// to 160 meet in Left 60, Width 40; spans that miss each other get size 0 rather than a negative
// one.
TPdfBox TPdfEnum::IntersectClipRect(const TPdfBox& ClpRect, const TPdfBox& CurrRect) {
  if (ClpRect.Width == 0 && ClpRect.Height == 0) return CurrRect;
  TPdfBox r;
  r.Left = std::max(ClpRect.Left, CurrRect.Left);
  r.Top = std::max(ClpRect.Top, CurrRect.Top);
  const float right = std::min(ClpRect.Left + ClpRect.Width, CurrRect.Left + CurrRect.Width);
  const float bottom = std::min(ClpRect.Top + ClpRect.Height, CurrRect.Top + CurrRect.Height);
  r.Width = std::max(right - r.Left, 0.0f);
  r.Height = std::max(bottom - r.Top, 0.0f);
  return r;
}

// Folds the clip box into the meta box and clears it, so later clips work within the narrower
// area. Without a clip box nothing changes.
void TPdfEnum::SetMetaRgn() {
  TPdfEnumState& s = Current();
  if (s.ClipRgnNull) return;
  s.MetaRgn = IntersectClipRect(s.ClipRgn, s.MetaRgn);
  s.ClipRgn = {};
  s.ClipRgnNull = true;
}

void TPdfEnum::ExtSelectClipRgn(uint32_t iMode) {
  if (iMode != 5) return;  // RGN_COPY
  TPdfEnumState& s = Current();
  // Copy mode resets the clip to the whole meta box.
  s.ClipRgn = s.MetaRgn;
  s.ClipRgnNull = false;
}

TPdfBox TPdfEnum::GetClipRect() const {
  const TPdfEnumState& s = DC[nDC];
  return s.ClipRgnNull ? s.MetaRgn : s.ClipRgn;
}

}  // namespace quillet
