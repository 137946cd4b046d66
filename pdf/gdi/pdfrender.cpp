// The metafile player's record dispatch and drawing: RenderMetaFile and EnumEMFRecord.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "pdf/gdi/pdfgdiimage_private.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/syscolors.h"

namespace quillet {

namespace {

// The point count of a poly record, and its point i, where the record's layout puts them.
uint32_t PolyCount(const TEmfRecord& R) { return R.U32(EmfRecordLayout(R.Type).CountAt); }

TPoint PolyPoint(const TEmfRecord& R, uint32_t i) {
  const TEmfRecordLayout& l = EmfRecordLayout(R.Type);
  const size_t at = l.ItemsAt + static_cast<size_t>(l.ItemSize) * i;
  return l.ItemSize == 4 ? R.Point16(at) : R.Point(at);
}

TRect Normalized(TRect r) {
  TPdfCanvas::NormalizeRect(r);
  return r;
}

// The colour rule of the text and background colour records.
uint32_t RecordColor(uint32_t c) { return c == 0x1FFFFFFF ? 0 : c; }

// The miter limit is a float in the files GDI writes and an integer in the published
// layout; a value that reads as a tiny float is taken as the integer.
float MiterLimit(const TEmfRecord& R) {
  const uint32_t bits = R.U32(8);
  if (bits != 0 && bits < 0x00800000u) return static_cast<float>(bits);
  return R.F32(8);
}

// An ellipse in its logical box as four curves, each point through the whole mapping.
void ShearedEllipse(TEmfDevice& D, const TRect& r) {
  const double cx = (static_cast<double>(r.left) + r.right - 1) / 2;
  const double cy = (static_cast<double>(r.top) + r.bottom - 1) / 2;
  const double rx = (static_cast<double>(r.right) - 1 - r.left) / 2;
  const double ry = (static_cast<double>(r.bottom) - 1 - r.top) / 2;
  const double k = 0.5522847498;
  D.MoveTo(cx + rx, cy);
  D.CurveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  D.CurveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  D.CurveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  D.CurveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  D.Closepath();
}

}  // namespace

void TPdfEnum::StrokeUnlessInPath() {
  TEmfDevice& D = Device();
  if (D.InPath()) return;
  if (Current().PenNull)
    D.EndPath();
  else
    Device().Paint(TEmfPaint::Stroke);
}

void TPdfEnum::EnumEMFRecord(TPdfEnum& E, const TEmfRecord& R) {
  TEmfDevice& D = E.Device();
  TPdfCanvas& c = *E.Canvas;
  TPdfEnumState* s = &E.Current();
  switch (R.Type) {
    case EMR_HEADER: {
      E.obj.assign(R.U16(56), TPdfEnumObject{});
      E.SetReferenceDevice(ReadEmfHeader(R));
      s->WinOrg = s->ViewOrg = {};
      // A memory context's modes: text mapping, alternate fill, black-on-white stretching.
      s->MapMode = 1;
      s->PolyFillMode = 1;
      s->StretchBltMode = 1;
      s->ArcDirection = 1;
      E.fInitTransformMatrix = TEmfXForm{};
      const TEmfXForm identity;
      E.ScaleMatrix(&identity, 4);
      E.InitMetaRgn(R.Rect(8));
      break;
    }
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16: {
      const uint32_t n = PolyCount(R);
      if (n == 0) break;
      if (!s->PenNull) E.NeedPen();
      TPoint p = PolyPoint(R, 0);
      D.MoveToMapped(p.x, p.y);
      for (uint32_t i = 1; i + 2 < n; i += 3) {
        const TPoint a = PolyPoint(R, i), b = PolyPoint(R, i + 1);
        p = PolyPoint(R, i + 2);
        D.CurveToMapped(a.x, a.y, b.x, b.y, p.x, p.y);
      }
      s->Position = p;
      s->Moved = false;
      E.StrokeUnlessInPath();
      break;
    }
    case EMR_POLYGON:
    case EMR_POLYGON16:
    case EMR_POLYLINE:
    case EMR_POLYLINE16: {
      const bool polygon = R.Type == EMR_POLYGON || R.Type == EMR_POLYGON16;
      const uint32_t n = PolyCount(R);
      if ((s->BrushNull && s->PenNull) || n == 0) break;
      if (polygon)
        E.NeedBrushAndPen();
      else
        E.NeedPen();
      TPoint p = PolyPoint(R, 0);
      D.MoveToMapped(p.x, p.y);
      for (uint32_t i = 1; i < n; ++i) {
        p = PolyPoint(R, i);
        D.LineToMapped(p.x, p.y);
      }
      s->Position = p;
      s->Moved = false;
      if (polygon) {
        D.Closepath();
        E.FlushPenBrush();
      } else if (s->PenNull) {
        D.EndPath();
      } else {
        D.Paint(TEmfPaint::Stroke);
      }
      break;
    }
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16: {
      const uint32_t n = PolyCount(R);
      if (!s->PenNull) E.NeedPen();
      if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
      for (uint32_t i = 0; i + 2 < n; i += 3) {
        const TPoint a = PolyPoint(R, i), b = PolyPoint(R, i + 1), p = PolyPoint(R, i + 2);
        D.CurveToMapped(a.x, a.y, b.x, b.y, p.x, p.y);
      }
      if (n) s->Position = PolyPoint(R, n - 1);
      s->Moved = false;
      E.StrokeUnlessInPath();
      break;
    }
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16: {
      const uint32_t n = PolyCount(R);
      if (!s->PenNull) E.NeedPen();
      if (!D.InPath()) {
        D.EndPath();
        if (!s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
      }
      for (uint32_t i = 0; i < n; ++i) {
        const TPoint p = PolyPoint(R, i);
        D.LineToMapped(p.x, p.y);
      }
      if (n) s->Position = PolyPoint(R, n - 1);
      s->Moved = false;
      E.StrokeUnlessInPath();
      break;
    }
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16: E.PolyPoly(R); break;
    case EMR_SETWINDOWEXTEX: E.SetExtent(false, {R.I32(8), R.I32(12)}); break;
    case EMR_SETWINDOWORGEX:
      s->WinOrg = R.Point(8);
      E.ScaleMatrix(nullptr, 0);
      break;
    case EMR_SETVIEWPORTEXTEX: E.SetExtent(true, {R.I32(8), R.I32(12)}); break;
    case EMR_SETVIEWPORTORGEX:
      s->ViewOrg = R.Point(8);
      E.ScaleMatrix(nullptr, 0);
      break;
    case EMR_SETPIXELV: {
      const TPoint p = R.Point(8);
      const uint32_t color = R.U32(16);
      const bool widthChanged = s->PenWidth != 1;
      if (widthChanged) {
        E.fPenWidth = D.WorldFactorX() * D.DevScaleX();
        c.SetLineWidth(E.fPenWidth * D.FactorX());
      }
      const bool colorChanged = color != s->PenColor;
      if (colorChanged) c.SetRGBStrokeColor(static_cast<int32_t>(color));
      s->Position = p;
      D.Rectangle(D.MapXF(static_cast<float>(p.x)), D.MapYF(static_cast<float>(p.y)), 0.01f, 0.01f);
      D.Paint(TEmfPaint::Stroke);
      s->Moved = false;
      if (widthChanged)
        c.SetLineWidth(s->PenWidth * D.WorldFactorX() * D.DevScaleX() * D.FactorX());
      if (colorChanged) c.SetRGBStrokeColor(static_cast<int32_t>(s->PenColor));
      break;
    }
    case EMR_SETMAPMODE: E.SetMapMode(R.I32(8)); break;
    case EMR_SETBKMODE: s->BkMode = R.U32(8); break;
    case EMR_SETROP2: E.SetRop2(R.I32(8)); break;
    case EMR_SETPOLYFILLMODE: s->PolyFillMode = R.I32(8); break;
    case EMR_SETSTRETCHBLTMODE: s->StretchBltMode = R.I32(8); break;
    case EMR_SETTEXTALIGN: s->TextAlign = R.U32(8); break;
    case EMR_SETTEXTCOLOR: s->TextColor = RecordColor(R.U32(8)); break;
    case EMR_SETBKCOLOR: s->BkColor = RecordColor(R.U32(8)); break;
    case EMR_MOVETOEX:
      s->Position = R.Point(8);
      if (D.InPath()) {
        D.MoveToMapped(s->Position.x, s->Position.y);
        s->Moved = true;
      } else {
        s->Moved = false;
      }
      break;
    case EMR_SETMETARGN: try { E.SetMetaRgn();
      } catch (const Exception&) {
      }
      break;
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT: {
      const TPdfRect r = D.MapRect(R.Rect(8), true);
      const TPdfBox box{r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
      if (R.Type == EMR_INTERSECTCLIPRECT)
        E.IntersectClip(box);
      else
        E.ExcludeClip(box);
      break;
    }
    case EMR_OFFSETCLIPRGN: {
      const TPoint p = R.Point(8);
      E.OffsetClip(D.MapXF(static_cast<float>(p.x)) - D.MapXF(0),
                   D.MapYF(static_cast<float>(p.y)) - D.MapYF(0));
      break;
    }
    case EMR_SELECTCLIPPATH: E.SelectClipPath(); break;
    case EMR_SAVEDC: E.SaveDC(); break;
    case EMR_RESTOREDC:
      E.RestoreDC();
      E.ScaleMatrix(nullptr, 0);
      break;
    case EMR_SETWORLDTRANSFORM: {
      const TEmfXForm x = R.XForm(8);
      E.ScaleMatrix(&x, 4);
      break;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
      const TEmfXForm x = R.XForm(8);
      E.ScaleMatrix(&x, R.U32(32));
      break;
    }
    case EMR_SELECTOBJECT: E.SelectObjectFromIndex(R.U32(8)); break;
    case EMR_CREATEPEN: {
      const uint32_t ih = R.U32(8);
      if (ih == 0 || ih > E.obj.size()) break;
      TPdfEnumObject& o = E.obj[ih - 1];
      o = {};
      o.kind = 1;
      o.PenStyle = R.U32(12);
      o.PenWidth = static_cast<float>(R.I32(16));
      o.PenColor = R.U32(24);
      break;
    }
    case EMR_EXTCREATEPEN: {
      const uint32_t ih = R.U32(8);
      if (ih == 0 || ih > E.obj.size()) break;
      TPdfEnumObject& o = E.obj[ih - 1];
      o = {};
      o.kind = 1;
      o.PenStyle = R.U32(28) & 0xF0F;
      o.PenWidth = static_cast<float>(R.U32(32));
      o.PenColor = R.U32(40);
      break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
      const uint32_t ih = R.U32(8);
      if (ih == 0 || ih > E.obj.size()) break;
      TPdfEnumObject& o = E.obj[ih - 1];
      o = {};
      o.kind = 2;
      o.BrushStyle = R.U32(12);
      o.BrushHatch = R.U32(20);
      o.BrushColor = R.U32(16);
      o.BrushNull = o.BrushStyle == BS_NULL;
      break;
    }
    case EMR_DELETEOBJECT: {
      const uint32_t ih = R.U32(8);
      if (ih != 0 && ih <= E.obj.size()) E.obj[ih - 1].kind = 0;
      break;
    }
    case EMR_ELLIPSE:
    case EMR_RECTANGLE: {
      E.NeedBrushAndPen();
      if (D.Sheared()) {
        // Turned or sheared: the shape through its mapped points.
        const TRect r = R.Rect(8);
        if (R.Type == EMR_ELLIPSE)
          ShearedEllipse(D, r);
        else {
          D.MoveTo(r.left, r.top);
          D.LineTo(static_cast<double>(r.right) - 1, r.top);
          D.LineTo(static_cast<double>(r.right) - 1, static_cast<double>(r.bottom) - 1);
          D.LineTo(r.left, static_cast<double>(r.bottom) - 1);
          D.Closepath();
        }
        E.FlushPenBrush();
        break;
      }
      const TPdfRect b = D.MapRect(R.Rect(8), true);
      if (R.Type == EMR_ELLIPSE)
        D.Ellipse(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
      else
        D.Rectangle(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
      E.FlushPenBrush();
      break;
    }
    case EMR_ROUNDRECT: {
      const TRect r = Normalized(R.Rect(8));
      E.NeedBrushAndPen();
      D.RoundRectMapped(r.left, r.top, r.right, r.bottom, R.I32(24), R.I32(28));
      E.FlushPenBrush();
      break;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
      const TRect r = Normalized(R.Rect(8));
      const TPoint a = R.Point(24), b = R.Point(32);
      const int32_t cx = static_cast<int32_t>((static_cast<int64_t>(r.left) + r.right) / 2);
      const int32_t cy = static_cast<int32_t>((static_cast<int64_t>(r.top) + r.bottom) / 2);
      const int32_t w =
          static_cast<int32_t>(std::min<int64_t>(int64_t{r.right} - r.left, INT32_MAX));
      const int32_t h =
          static_cast<int32_t>(std::min<int64_t>(int64_t{r.bottom} - r.top, INT32_MAX));
      const bool clockwise = s->ArcDirection == 2;
      if (R.Type == EMR_ARC) {
        E.NeedPen();
        D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise, kArcKindArc, s->Position);
        D.Paint(TEmfPaint::Stroke);
      } else if (R.Type == EMR_ARCTO) {
        E.NeedPen();
        if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
        D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise, kArcKindArcTo, s->Position);
        s->Moved = false;
        E.fInLined = true;
        if (!D.InPath() && !s->PenNull) D.Paint(TEmfPaint::Stroke);
      } else {
        E.NeedBrushAndPen();
        D.ArcMapped(cx, cy, w, h, a.x, a.y, b.x, b.y, clockwise,
                    R.Type == EMR_PIE ? kArcKindPie : kArcKindChord, s->Position);
        if (s->PenNull)
          D.Paint(TEmfPaint::Fill);
        else
          D.Paint(TEmfPaint::FillStroke);
      }
      break;
    }
    case EMR_LINETO: {
      const TPoint p = R.Point(8);
      E.NeedPen();
      if (!D.InPath() && !s->Moved) D.MoveToMapped(s->Position.x, s->Position.y);
      D.LineToMapped(p.x, p.y);
      s->Position = p;
      s->Moved = false;
      E.fInLined = true;
      if (!D.InPath() && !s->PenNull) D.Paint(TEmfPaint::Stroke);
      break;
    }
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
      const uint32_t n = PolyCount(R);
      if (n == 0) break;
      if (!s->PenNull) E.NeedPen();
      const size_t types = EmfRecordLayout(R.Type).ItemsAt +
                           static_cast<size_t>(n) * EmfRecordLayout(R.Type).ItemSize;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t t = R.U8(types + i);
        const TPoint p = PolyPoint(R, i);
        bool drew = false;
        if ((t & 0xFE) == 2) {
          D.LineToMapped(p.x, p.y);
          drew = true;
        } else if ((t & 0xFE) == 4) {
          if (i + 2 >= n) break;
          const TPoint b = PolyPoint(R, i + 1), e = PolyPoint(R, i + 2);
          D.CurveToMapped(p.x, p.y, b.x, b.y, e.x, e.y);
          i += 2;
          drew = true;
        } else if ((t & 0xFE) == 6) {
          D.MoveToMapped(p.x, p.y);
          s->Position = p;
        } else {
          break;
        }
        // The close-figure bit of the point's own type: back to the figure's start.
        if (drew && (R.U8(types + i) & 1)) D.LineToMapped(s->Position.x, s->Position.y);
      }
      s->Position = PolyPoint(R, n - 1);
      s->Moved = false;
      E.StrokeUnlessInPath();
      break;
    }
    case EMR_SETARCDIRECTION: s->ArcDirection = R.I32(8); break;
    case EMR_SETMITERLIMIT:
      if (const float limit = MiterLimit(R); limit > 0.1f) c.SetMiterLimit(limit);
      break;
    case EMR_BEGINPATH:
      // The pen and brush go before the path: no state may be written inside it.
      D.EndPath();
      if (!s->PenNull) E.NeedPen();
      if (!s->BrushNull) E.SetBrushFill();
      D.SetInPath(true);
      if (!s->Moved) {
        D.MoveToMapped(s->Position.x, s->Position.y);
        s->Moved = true;
      }
      break;
    case EMR_ENDPATH: D.SetInPath(false); break;
    case EMR_CLOSEFIGURE: D.Closepath(); break;
    case EMR_FILLPATH:
      if (!s->BrushNull) {
        E.SetBrushFill();
        D.Paint(TEmfPaint::Fill);
      }
      D.EndPath();
      break;
    case EMR_STROKEANDFILLPATH:
      if (!s->BrushNull) {
        E.NeedPen();
        E.SetBrushFill();
        if (s->PenNull && s->PolyFillMode == 1)
          D.Paint(TEmfPaint::EoFill);
        else if (s->PenNull)
          D.Paint(TEmfPaint::Fill);
        else if (s->PolyFillMode == 1)
          D.Paint(TEmfPaint::EoFillStroke);
        else
          D.Paint(TEmfPaint::FillStroke);
      } else if (!s->PenNull) {
        E.NeedPen();
        D.Paint(TEmfPaint::Stroke);
      }
      D.EndPath();
      break;
    case EMR_STROKEPATH:
      if (!s->PenNull) {
        E.NeedPen();
        D.Paint(TEmfPaint::Stroke);
      }
      D.EndPath();
      break;
    case EMR_ABORTPATH: D.EndPath(); break;
    case EMR_GDICOMMENT: {
      const uint32_t n = R.U32(8);
      if (n > 1) E.HandleComment(R.U8(12), R.Data + 13, n - 1);
      break;
    }
    case EMR_FILLRGN:
      E.SelectObjectFromIndex(R.U32(28));
      s = &E.Current();
      E.NeedBrushAndPen();
      E.FillRectangle(R.Rect(48), false);
      break;
    case EMR_EXTSELECTCLIPRGN: {
      // The region's rectangles are in device units, after the region's 32-byte header.
      const uint32_t bytes = R.U32(8);
      std::vector<TPdfBox> boxes;
      if (bytes >= 32)
        for (uint32_t i = 0, n = R.U32(24); i < n; ++i)
          boxes.push_back(D.MapDeviceBox(R.Rect(48 + 16 * static_cast<size_t>(i))));
      E.SelectClipBoxes(R.U32(12), boxes);
      break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT: {
      const int32_t xd = R.I32(24), yd = R.I32(28), wd = R.I32(32), hd = R.I32(36);
      const uint32_t rop = R.U32(40);
      if (R.U32(84) == 0 || R.U32(92) == 0) {
        // No bitmap: a pattern copy paints the destination with the brush.
        if (rop == PATCOPY)
          E.FillRectangle({xd, yd, static_cast<int32_t>(int64_t{xd} + wd),
                           static_cast<int32_t>(int64_t{yd} + hd)},
                          true);
        break;
      }
      const TEmfXForm x = R.XForm(52);
      const bool stretch = R.Type == EMR_STRETCHBLT;
      E.DrawBitmap(R, R.I32(44), R.I32(48), stretch ? R.I32(100) : wd, stretch ? R.I32(104) : hd,
                   xd, yd, wd, hd, 84, &x, -1);
      break;
    }
    case EMR_STRETCHDIBITS: {
      if (R.U32(48) == 0 || R.U32(56) == 0) break;
      E.DrawBitmap(R, R.I32(32), R.I32(36), R.I32(40), R.I32(44), R.I32(24), R.I32(28), R.I32(72),
                   R.I32(76), 48, nullptr, -1);
      break;
    }
    case EMR_TRANSPARENTBLT: {
      if (R.U32(84) == 0 || R.U32(92) == 0) break;
      const TEmfXForm x = R.XForm(52);
      E.DrawBitmap(R, R.I32(44), R.I32(48), R.I32(100), R.I32(104), R.I32(24), R.I32(28), R.I32(32),
                   R.I32(36), 84, &x, R.I32(40));
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: E.CreateFont(R); break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
      E.TextOut(R);
      D.SetInPath(false);
      break;
    case EMR_GRADIENTFILL: E.GradientFill(R); break;
    case EMR_SMALLTEXTOUT: {
      // The short form of a text-out record: drawn as the extended record it abbreviates.
      const uint32_t chars = R.U32(16), options = R.U32(20);
      const bool noRect = (options & 0x100) != 0, small = (options & 0x200) != 0;
      const size_t textAt = noRect ? 36 : 52;
      const std::string_view text = R.Bytes(textAt, static_cast<size_t>(chars) * (small ? 1 : 2));
      if (text.empty()) break;
      std::string bytes(76, '\0');
      auto put = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
          bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
      };
      put(0, small ? EMR_EXTTEXTOUTA : EMR_EXTTEXTOUTW);
      if (!noRect)
        for (size_t i = 0; i < 16; i += 4) put(8 + i, R.U32(36 + i));  // bounds
      put(24, R.U32(24));                                              // graphics mode
      put(28, R.U32(28));                                              // x and y scale
      put(32, R.U32(32));
      put(36, R.U32(8));  // reference point
      put(40, R.U32(12));
      put(44, chars);
      put(48, 76);                            // the string follows
      put(52, options & ~(0x100u | 0x200u));  // without the short form's own flags
      bytes.append(text);
      bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
      put(4, static_cast<uint32_t>(bytes.size()));
      TEmfRecord X{small ? EMR_EXTTEXTOUTA : EMR_EXTTEXTOUTW, static_cast<uint32_t>(bytes.size()),
                   reinterpret_cast<const uint8_t*>(bytes.data()), R.Index, R.Offset};
      E.TextOut(X);
      D.SetInPath(false);
      break;
    }
    default: break;  // the records the player does not draw
  }
}

namespace {

// The records that draw, before which the clip of the state must be in force.
bool Draws(uint32_t type) {
  switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_SETPIXELV:
    case EMR_ANGLEARC:
    case EMR_ELLIPSE:
    case EMR_RECTANGLE:
    case EMR_ROUNDRECT:
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_LINETO:
    case EMR_ARCTO:
    case EMR_POLYDRAW:
    case EMR_FILLRGN:
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_STRETCHDIBITS:
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
    case EMR_POLYDRAW16:
    case EMR_SMALLTEXTOUT:
    case EMR_TRANSPARENTBLT:
    case EMR_GRADIENTFILL:
    case EMR_BEGINPATH: return true;
    default: return false;
  }
}

}  // namespace

void TPdfEnum::Record(const TEmfRecord& R) {
  try {
    // Not inside a path: a clip group's "q" or "Q" may not stand there.
    if (Draws(R.Type)) ++fDrawingRecords;
    // An EMF+ record: a comment that begins with the signature "EMF+".
    if (R.Type == EMR_GDICOMMENT && R.U32(8) >= 4 && R.U32(12) == 0x2B464D45u) ++fEmfPlusRecords;
    // The no-op raster operation draws no line and no fill (text and pictures have their
    // own operations).
    if (Current().Rop2 == 11 && Draws(R.Type) && R.Type != EMR_EXTTEXTOUTA &&
        R.Type != EMR_EXTTEXTOUTW && R.Type != EMR_SMALLTEXTOUT && R.Type != EMR_BITBLT &&
        R.Type != EMR_STRETCHBLT && R.Type != EMR_STRETCHDIBITS && R.Type != EMR_TRANSPARENTBLT &&
        R.Type != EMR_BEGINPATH && !Device().InPath()) {
      // The lines that move the current position still move it.
      TPdfEnumState& s = Current();
      if (R.Type == EMR_LINETO) s.Position = R.Point(8);
      const bool to = R.Type == EMR_POLYLINETO || R.Type == EMR_POLYLINETO16 ||
                      R.Type == EMR_POLYBEZIERTO || R.Type == EMR_POLYBEZIERTO16;
      if (to && PolyCount(R) > 0) s.Position = PolyPoint(R, PolyCount(R) - 1);
      s.Moved = false;
      return;
    }
    if (Draws(R.Type) && !Device().InPath()) ApplyClip(R.Type == EMR_BEGINPATH && fMakesClipPaths);
    EnumEMFRecord(*this, R);
  } catch (const Exception& e) {
    // A picture where no picture can go (a form's replay): its maker decides what to do.
    if (dynamic_cast<const EPdfInvalidValue*>(&e) &&
        std::string_view(e.what()).starts_with("DrawXObject"))
      throw;
    // A record that cannot be drawn (a bitmap too large to make, a font size out of
    // range, a restore without a save) is skipped; the rest of the drawing goes on.
    fRefusals.push_back("EMF record " + std::to_string(R.Index) + " (type " +
                        std::to_string(R.Type) + ") at offset " + std::to_string(R.Offset) + ": " +
                        e.what());
  }
}

void TPdfEnum::PolyPoly(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  NeedBrushAndPen();
  if (!D.InPath()) D.EndPath();
  TPdfEnumState& s = Current();
  const bool polygon = R.Type == EMR_POLYPOLYGON || R.Type == EMR_POLYPOLYGON16;
  const bool small = R.Type == EMR_POLYPOLYLINE16 || R.Type == EMR_POLYPOLYGON16;
  const uint32_t polys = R.U32(24);
  const size_t points = 32 + static_cast<size_t>(polys) * 4;
  auto point = [&](uint64_t i) {
    return small ? R.Point16(points + 4 * i) : R.Point(points + 8 * i);
  };
  uint64_t at = 0;
  for (uint32_t k = 0; k < polys; ++k) {
    const uint32_t n = R.U32(32 + 4 * static_cast<size_t>(k));
    if (n == 0) continue;
    const TPoint first = point(at);
    D.MoveToMapped(first.x, first.y);
    for (uint32_t i = 1; i < n; ++i) {
      s.Position = point(at + i);
      D.LineToMapped(s.Position.x, s.Position.y);
    }
    if (polygon) D.LineToMapped(first.x, first.y);
    s.Moved = false;
    at += n;
  }
  // Inside a path bracket the polygons only add to the path.
  if (D.InPath()) return;
  if (!polygon) {
    if (s.PenNull)
      D.EndPath();
    else
      D.Paint(TEmfPaint::Stroke);
  } else if (s.BrushNull && s.PenNull) {
    D.EndPath();
  } else if (s.BrushNull) {
    D.Paint(TEmfPaint::Stroke);
  } else if (s.PenNull) {
    if (s.PolyFillMode == 1)
      D.Paint(TEmfPaint::EoFill);
    else
      D.Paint(TEmfPaint::Fill);
  } else if (s.PolyFillMode == 1) {
    D.Paint(TEmfPaint::EoFillStroke);
  } else {
    D.Paint(TEmfPaint::FillStroke);
  }
}

void TPdfEnum::FillRectangle(const TRect& Rect, bool ResetNewPath) {
  TEmfDevice& D = Device();
  const TPdfEnumState& s = Current();
  if (s.BrushNull) return;
  // A path left open (a clip's) is ended first: the colour may not stand inside it.
  if (!D.InPath()) D.EndPath();
  SetBrushFill();
  const TPdfRect b = D.MapRect(Rect, true);
  D.Rectangle(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
  D.Paint(TEmfPaint::Fill);
  if (ResetNewPath) D.SetInPath(false);
}

void TPdfEnum::GradientFill(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  const uint32_t vertices = R.U32(24), shapes = R.U32(28), mode = R.U32(32);
  if (vertices == 0 || mode > 2) return;
  auto vertex = [&R](uint32_t i) { return R.Point(36 + 16 * static_cast<size_t>(i)); };
  const size_t list = 36 + static_cast<size_t>(vertices) * 16;
  D.EndPath();
  for (uint32_t k = 0; k < shapes; ++k) {
    if (mode == 2) {
      const size_t at = list + 12 * static_cast<size_t>(k);
      const uint32_t i0 = R.U32(at), i1 = R.U32(at + 4), i2 = R.U32(at + 8);
      // Flat, in the first vertex's colour (the high bytes of its 16-bit channels).
      const size_t v = 36 + 16 * static_cast<size_t>(i0);
      SetFillColor(static_cast<int32_t>((R.U16(v + 8) >> 8) | (R.U16(v + 10) >> 8) << 8 |
                                        (R.U16(v + 12) >> 8) << 16));
      const TPoint a = vertex(i0), b = vertex(i1), d = vertex(i2);
      D.MoveToMapped(a.x, a.y);
      D.LineToMapped(b.x, b.y);
      D.LineToMapped(d.x, d.y);
      D.LineToMapped(a.x, a.y);
    } else {
      const size_t at = list + 8 * static_cast<size_t>(k);
      const TPoint ul = vertex(R.U32(at)), lr = vertex(R.U32(at + 4));
      D.MoveToMapped(ul.x, ul.y);
      D.LineToMapped(ul.x, lr.y);
      D.LineToMapped(lr.x, lr.y);
      D.LineToMapped(lr.x, ul.y);
    }
    D.Closepath();
    D.Paint(TEmfPaint::Fill);
  }
}

void TPdfEnum::DrawBitmap(const TEmfRecord& R, int32_t xs, int32_t ys, int32_t ws, int32_t hs,
                          int32_t xd, int32_t yd, int32_t wd, int32_t hd, size_t offBmiAt,
                          const TEmfXForm* xSrcTransform, int32_t transparent) {
  TEmfDevice& D = Device();
  const TEmfXForm t = xSrcTransform ? *xSrcTransform : TEmfXForm{};
  const std::string_view bmiView = R.Bytes(R.U32(offBmiAt), R.U32(offBmiAt + 4));
  const std::string_view bits = R.Bytes(R.U32(offBmiAt + 8), R.U32(offBmiAt + 12));
  std::string bmi(bmiView);
  // Stretch DIB bits under a flipping world transform draws the bitmap upside down.
  if (R.Type == EMR_STRETCHDIBITS && Current().WorldTransform.eM22 < 0 && bmi.size() >= 12) {
    const uint32_t h = static_cast<uint32_t>(-static_cast<int64_t>(R.I32(R.U32(offBmiAt) + 8)));
    for (int i = 0; i < 4; ++i) bmi[8 + i] = static_cast<char>(h >> (8 * i));
  }
  auto trunc = [](double v) {
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
  };
  const double sx = std::isfinite(t.eM11) ? t.eM11 : 1, sy = std::isfinite(t.eM22) ? t.eM22 : 1;
  const double ox = std::isfinite(t.eDx) ? t.eDx : 0, oy = std::isfinite(t.eDy) ? t.eDy : 0;
  TMetafileBitmap bitmap =
      DecodeDib(bmi, bits, trunc(xs + ox), trunc(ys + oy), trunc(ws * sx), trunc(hs * sy), ws, hs);
  if (transparent != -1) {
    bitmap.TransparentColor =
        transparent < 0 ? static_cast<int32_t>(GetSysColor(transparent & 0xFF)) : transparent;
  }
  const TPdfRect d = D.MapRect(
      Normalized(
          {xd, yd,
           static_cast<int32_t>(std::clamp<int64_t>(int64_t{xd} + wd, INT32_MIN, INT32_MAX)),
           static_cast<int32_t>(std::clamp<int64_t>(int64_t{yd} + hd, INT32_MIN, INT32_MAX))}),
      true);
  const TPdfBox box{d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top};
  const TPdfBox clip = GetClipRect();
  TPdfDocument& doc = *Canvas->Doc();
  if (clip.Width > 0 && clip.Height > 0)
    DrawMetafileBitmap(doc, bitmap, box, &clip);
  else
    DrawMetafileBitmap(doc, bitmap, box, nullptr);
}

void TPdfEnum::HandleComment(uint8_t Kind, const uint8_t* P, size_t Len) {
  TEmfDevice& D = Device();
  TPdfCanvas& c = *Canvas;
  auto text = [](const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  switch (Kind) {
    case pgcOutline: {
      if (Len <= 1) return;
      size_t a = 1, b = Len;
      while (a < b && P[a] <= 32) ++a;
      while (b > a && P[b - 1] <= 32) --b;
      c.Doc()->CreateOutline(Utf8ToUtf16(text(P + a, b - a)), P[0], D.MapY(Current().Position.y));
      break;
    }
    case pgcBookmark: c.Doc()->CreateBookMark(D.MapY(Current().Position.y), text(P, Len)); break;
    case pgcLink:
    case pgcLinkNoBorder: {
      if (Len <= 16) return;
      auto i32 = [P](size_t at) {
        return static_cast<int32_t>(P[at] | P[at + 1] << 8 | P[at + 2] << 16 |
                                    static_cast<uint32_t>(P[at + 3]) << 24);
      };
      const TPdfRect r = D.MapRect({i32(0), i32(4), i32(8), i32(12)}, true);
      c.Doc()->CreateLink(r, text(P + 16, Len - 16), abSolid, Kind == pgcLink ? 1 : 0);
      break;
    }
    default: break;  // other comments, EMF+ records among them
  }
}

TEmfEnumResult TPdfCanvas::RenderMetaFile(const TEnhMetaFile& MF, float ScaleX, float ScaleY,
                                          float XOff, float YOff,
                                          TPdfCanvasRenderMetaFileTextPositioning TextPositioning,
                                          float KerningHScaleBottom, float KerningHScaleTop,
                                          TPdfCanvasRenderMetaFileTextClipping TextClipping) {
  if (ScaleY == 0) ScaleY = ScaleX;
  auto E = std::make_unique<TPdfEnum>(this);
  E->Device().SetDeviceScale(ScaleX * FFactor, ScaleY * FFactor, XOff, YOff);
  E->Device().SetTextSettings(
      {TextPositioning, TextClipping, KerningHScaleBottom, KerningHScaleTop});
  E->DC[0].WinSize = E->DC[0].ViewSize = {1, 1};
  GSave();
  {
    // A first look: does any path become a clip?
    struct TClipPathFinder : TEmfRecordSink {
      bool Found = false;
      void Record(const TEmfRecord& R) override { Found = Found || R.Type == EMR_SELECTCLIPPATH; }
    } finder;
    MF.Enumerate(finder);
    E->SetMakesClipPaths(finder.Found);
  }
  TEmfEnumResult result;
  try {
    result = MF.Enumerate(*E);
  } catch (...) {
    E->CloseClip();
    GRestore();
    throw;
  }
  E->CloseClip();
  GRestore();
  result.OnlyEmfPlus = E->DrawingRecords() == 0 && E->EmfPlusRecords() > 0;
  result.Notes = std::move(E->Notes());
  for (std::string& refusal : E->Refusals()) {
    ++result.Refused;
    if (result.Errors.size() < TEmfEnumResult::kMaxErrors)
      result.Errors.push_back(std::move(refusal));
  }
  return result;
}

}  // namespace quillet
