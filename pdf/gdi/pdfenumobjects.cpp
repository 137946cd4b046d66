// The metafile player's objects: the table of pens, brushes and fonts the records make,
// select and delete, and the pen and brush of the state written as PDF colours, dashes,
// widths and hatch patterns.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"

namespace quillet {

TPdfEnumObject* TPdfEnum::ObjectAt(uint32_t AIndex) {
  return AIndex == 0 || AIndex > obj.size() ? nullptr : &obj[AIndex - 1];
}

void TPdfEnum::EmrSelectObject(const TEmfRecord& R) { SelectObjectFromIndex(R.U32(8)); }

void TPdfEnum::EmrCreatePen(const TEmfRecord& R) {
  TPdfEnumObject* o = ObjectAt(R.U32(8));
  if (!o) return;
  *o = {};
  o->kind = 1;
  o->PenStyle = R.U32(12);
  o->PenWidth = static_cast<float>(R.I32(16));
  o->PenColor = R.U32(24);
}

void TPdfEnum::EmrExtCreatePen(const TEmfRecord& R) {
  TPdfEnumObject* o = ObjectAt(R.U32(8));
  if (!o) return;
  *o = {};
  o->kind = 1;
  o->PenStyle = R.U32(28) & 0xF0F;
  o->PenWidth = static_cast<float>(R.U32(32));
  o->PenColor = R.U32(40);
}

void TPdfEnum::EmrCreateBrushIndirect(const TEmfRecord& R) {
  TPdfEnumObject* o = ObjectAt(R.U32(8));
  if (!o) return;
  *o = {};
  o->kind = 2;
  o->BrushStyle = R.U32(12);
  o->BrushHatch = R.U32(20);
  o->BrushColor = R.U32(16);
  o->BrushNull = o->BrushStyle == BS_NULL;
}

void TPdfEnum::EmrDeleteObject(const TEmfRecord& R) {
  if (TPdfEnumObject* o = ObjectAt(R.U32(8))) o->kind = 0;
}

void TPdfEnum::EmrExtCreateFontIndirectW(const TEmfRecord& R) { CreateFont(R); }

void TPdfEnum::SetFillColor(int32_t Value) {
  // No state inside a path under construction: it was written before the path began.
  if (Value == fFillColor || fDevice->PathOpen()) return;
  Canvas->SetRGBFillColor(Value);
  fFillColor = Value;
}

void TPdfEnum::SetStrokeColor(int32_t Value) {
  if (Value == fStrokeColor || fDevice->PathOpen()) return;
  Canvas->SetRGBStrokeColor(Value);
  fStrokeColor = Value;
}

int32_t TPdfEnum::RopColor(uint32_t AColor) const {
  switch (DC[nDC].Rop2) {
    case 1: return 0x000000;                                  // black
    case 4: return static_cast<int32_t>(~AColor & 0xFFFFFF);  // not copy
    case 16: return 0xFFFFFF;                                 // white
    default: return static_cast<int32_t>(AColor & 0xFFFFFF);
  }
}

void TPdfEnum::SetBrushFill() {
  const TPdfEnumState& s = Current();
  TPdfPage* page = Canvas->Page();
  // Hatches need the page's resources: a form's replay (whose content is not its page's)
  // fills with the brush colour.
  TPdfDictionary* resources = page && page->ValueByName("Contents") == Canvas->Contents()
                                  ? page->PdfDictionaryByName("Resources")
                                  : nullptr;
  if (s.BrushStyle != BS_HATCHED || s.BrushHatch > 5 || s.Rop2 != 13 || !resources ||
      !Canvas->Contents()) {
    SetFillColor(RopColor(s.BrushColor));
    return;
  }
  if (fDevice->PathOpen()) return;
  const int64_t background = s.BkMode == 2 ? int64_t{s.BkColor & 0xFFFFFF} : -1;
  const auto key = std::make_tuple(s.BrushHatch, s.BrushColor & 0xFFFFFF, background);
  std::string& name = fHatches[key];
  if (name.empty()) {
    TPdfDictionary* patterns = resources->PdfDictionaryByName("Pattern");
    if (!patterns) {
      resources->AddItem("Pattern", std::make_unique<TPdfDictionary>(Canvas->Doc()->Xref()));
      patterns = resources->PdfDictionaryByName("Pattern");
    }
    for (int i = 0; name.empty(); ++i)
      if (!patterns->ValueByName("EmfHatch" + std::to_string(i)))
        name = "EmfHatch" + std::to_string(i);
    // One cell of eight device pixels, the hatch drawn one pixel wide across it.
    const double cell = 8 * std::fabs(fDevice->DevScaleX()), half = cell / 2;
    TPdfStream* pattern = TPdfStream::Create(Canvas->Doc());
    TPdfDictionary& a = *pattern->Attributes();
    a.AddItem("Type", "Pattern");
    a.AddItem("PatternType", 1);
    a.AddItem("PaintType", 1);
    a.AddItem("TilingType", 1);
    a.AddItem("BBox", TPdfArray::CreateReals(Canvas->Doc()->Xref(), {0, 0, cell, cell}));
    a.AddItem("XStep", std::make_unique<TPdfReal>(cell));
    a.AddItem("YStep", std::make_unique<TPdfReal>(cell));
    a.AddItem("Resources", std::make_unique<TPdfDictionary>(Canvas->Doc()->Xref()));
    TPdfWrite& w = pattern->Writer();
    auto rgb = [&w](uint32_t c, const char* op) {
      w.AddWithSpace((c & 0xFF) / 255.0, 2)
          .AddWithSpace(((c >> 8) & 0xFF) / 255.0, 2)
          .AddWithSpace(((c >> 16) & 0xFF) / 255.0, 2)
          .Add(op);
    };
    if (background >= 0) {
      rgb(static_cast<uint32_t>(background), "rg\n");
      w.Add("0 0 ").AddWithSpace(cell).AddWithSpace(cell).Add("re\nf\n");
    }
    rgb(s.BrushColor, "RG\n");
    w.AddWithSpace(std::fabs(fDevice->DevScaleX())).Add("w\n");
    auto line = [&w](double x0, double y0, double x1, double y1) {
      w.AddWithSpace(x0).AddWithSpace(y0).Add("m\n").AddWithSpace(x1).AddWithSpace(y1).Add("l\n");
    };
    const uint32_t h = s.BrushHatch;
    if (h == 0 || h == 4) line(0, half, cell, half);  // horizontal
    if (h == 1 || h == 4) line(half, 0, half, cell);  // vertical
    if (h == 2 || h == 5) line(0, cell, cell, 0);     // down to the right
    if (h == 3 || h == 5) line(0, 0, cell, cell);     // up to the right
    w.Add("S\n");
    patterns->AddItem(name, pattern);
  }
  Canvas->Contents()->Writer().Add("/Pattern cs /").Add(name).Add(" scn\n");
  // "rg" sets the colour space back: the next colour is always written.
  fFillColor = -2;
}

void TPdfEnum::NeedPen() {
  TEmfDevice& D = *fDevice;
  TPdfEnumState& s = Current();
  if (s.PenNull) {
    fStrokeColor = fPenStyle = -1;
    fPenWidth = -1;
    return;
  }
  SetStrokeColor(RopColor(s.PenColor));
  if (static_cast<int32_t>(s.PenStyle) != fPenStyle) {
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
  const float w = (s.PenWidth == 0 ? 1.0f : s.PenWidth) * D.WorldFactorX() * D.DevScaleX();
  if (w != fPenWidth) {
    fPenWidth = w;
    Canvas->SetLineWidth(w * D.FactorX());
  }
}

void TPdfEnum::NeedBrushAndPen() {
  fInLined = false;
  NeedPen();
  if (!Current().BrushNull) SetBrushFill();
}

void TPdfEnum::FlushPenBrush(bool AEvenOdd) {
  TEmfDevice& D = *fDevice;
  const TPdfEnumState& s = Current();
  if (s.BrushNull && s.PenNull)
    D.EndPath();
  else if (s.BrushNull)
    Device().Paint(TEmfPaint::Stroke);
  else if (s.PenNull)
    Device().Paint(AEvenOdd ? TEmfPaint::EoFill : TEmfPaint::Fill);
  else
    Device().Paint(AEvenOdd ? TEmfPaint::EoFillStroke : TEmfPaint::FillStroke);
}

void TPdfEnum::SelectObjectFromIndex(uint32_t iObject) {
  TPdfEnumState& s = Current();
  if (iObject & ENHMETA_STOCK_OBJECT) {
    const uint32_t stock = iObject & 0x7FFFFFFF;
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
  if (iObject == 0 || iObject > obj.size()) return;
  const TPdfEnumObject& o = obj[iObject - 1];
  switch (o.kind) {
    case 1:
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
      s.BrushHatch = o.BrushHatch;
      break;
    case 6:
      s.FontSpec = o.FontSpec;
      s.LogFont = o.LogFont;
      break;
    default: break;
  }
}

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
    dc->SelectObject(old);
  }
  TPdfEnumObject* slot = ObjectAt(R.U32(8));
  if (!slot) return;
  TPdfEnumObject& o = *slot;
  o = {};
  o.kind = 6;
  o.LogFont = lf;
  o.LogFont.lfPitchAndFamily = tm.tmPitchAndFamily;
  o.FontSpec.angle =
      static_cast<int16_t>((lf.lfOrientation != 0 ? lf.lfOrientation : lf.lfEscapement) / 10);
  o.FontSpec.ascent = static_cast<int16_t>(tm.tmAscent);
  o.FontSpec.descent = static_cast<int16_t>(tm.tmDescent);
  o.FontSpec.cell = static_cast<int16_t>(tm.tmHeight - tm.tmInternalLeading);
}

}  // namespace quillet
