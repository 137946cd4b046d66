#include "pdf/gdi/pdfenum_private.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// a * k, held in range: extents come from the file.
int32_t Times(int32_t a, int32_t k) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} * k, INT32_MIN, INT32_MAX));
}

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

TPdfEnum::TPdfEnum(TPdfCanvas* ACanvas)
    : Canvas(ACanvas), fDevice(std::make_unique<TEmfDevice>(*ACanvas)) {}

TPdfEnum::~TPdfEnum() = default;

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

void TPdfEnum::SetReferenceDevice(const TEmfHeaderInfo& AHeader) {
  fRefDevice = AHeader.Device;
  fRefMicrons = AHeader.Micrometers;
  if (fRefMicrons.cx <= 0 || fRefMicrons.cy <= 0)
    fRefMicrons = {Times(AHeader.Millimeters.cx, 1000), Times(AHeader.Millimeters.cy, 1000)};
}

void TPdfEnum::SetMapMode(int32_t AMode) {
  TPdfEnumState& s = Current();
  s.MapMode = AMode;
  if (AMode == MM_TEXT) {
    s.WinSize = s.ViewSize = {1, 1};
  } else if (AMode >= MM_LOMETRIC && AMode <= MM_ISOTROPIC && fRefDevice.cx > 0 &&
             fRefDevice.cy > 0 && fRefMicrons.cx > 0 && fRefMicrons.cy > 0) {
    // As the low metric mode: the device's size in 0.1 mm over its size in pixels.
    s.WinSize = {std::max(1, fRefMicrons.cx / 100), std::max(1, fRefMicrons.cy / 100)};
    s.ViewSize = {fRefDevice.cx, -fRefDevice.cy};
  }
  ScaleMatrix(nullptr, 0);
}

void TPdfEnum::SetExtent(bool AViewport, TSize AExtent) {
  TPdfEnumState& s = Current();
  if (s.MapMode != MM_ISOTROPIC && s.MapMode != MM_ANISOTROPIC) return;
  if (AExtent.cx == 0 || AExtent.cy == 0) return;
  (AViewport ? s.ViewSize : s.WinSize) = AExtent;
  ScaleMatrix(nullptr, 0);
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

void TPdfEnum::SetRop2(int32_t AMode) {
  // Copy, not-copy, no-op, black and white have their own colours (or none); the others
  // mix with what is below, which a PDF cannot: drawn as copy.
  constexpr int32_t kKnown[] = {1, 4, 11, 13, 16};
  const bool known = std::find(std::begin(kKnown), std::end(kKnown), AMode) != std::end(kKnown);
  Current().Rop2 = known ? AMode : 13;
  if (!known && AMode >= 1 && AMode <= 16 && !(fRopsTold & (1u << AMode))) {
    fRopsTold |= 1u << AMode;
    fNotes.push_back("raster operation " + std::to_string(AMode) + " drawn as copy");
  }
}

void TPdfEnum::SaveDC() {
  if (nDC >= kMaxStates - 1)
    throw EAssertionFailed("SaveDC: more than " + std::to_string(kMaxStates - 1) +
                           " nested saved states");
  DC[nDC + 1] = DC[nDC];
  ++nDC;
}

void TPdfEnum::RestoreDC() {
  if (nDC <= 0) throw EAssertionFailed("RestoreDC: no saved state to restore");
  --nDC;
}

void TPdfEnum::EndInLined() {
  // A line-to is stroked where it is drawn (or painted with its path bracket): a second
  // stroke here would paint no path.
  fInLined = false;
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

void TPdfEnum::FlushPenBrush() {
  TEmfDevice& D = *fDevice;
  const TPdfEnumState& s = Current();
  if (s.BrushNull && s.PenNull)
    D.EndPath();
  else if (s.BrushNull)
    Device().Paint(TEmfPaint::Stroke);
  else if (s.PenNull)
    Device().Paint(TEmfPaint::Fill);
  else
    Device().Paint(TEmfPaint::FillStroke);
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
  const uint32_t ih = R.U32(8);
  if (ih == 0 || ih > obj.size()) return;
  TPdfEnumObject& o = obj[ih - 1];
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

void TPdfEnum::ScaleMatrix(const TEmfXForm* Custom, uint32_t iMode) {
  if (fInLined) EndInLined();
  TPdfEnumState& s = Current();
  TSize view = s.ViewSize, win = s.WinSize;
  // The reference device: its size in pixels and in micrometres.
  TSize dev = fRefDevice, um = fRefMicrons;
  if (dev.cx <= 0 || dev.cy <= 0 || um.cx <= 0 || um.cy <= 0) {
    const TPoint P = Canvas->Doc()->PrinterPxPerInch();
    dev = {std::max(P.x, 1), std::max(P.y, 1)};
    um = {25400, 25400};
  }
  // The fixed modes: logical units of a length, y upwards, whatever the extents say.
  auto fixed = [&](double perMicron) {
    view = {dev.cx, -dev.cy};
    win = {std::max(1, static_cast<int32_t>(std::lround(um.cx * perMicron))),
           std::max(1, static_cast<int32_t>(std::lround(um.cy * perMicron)))};
  };
  switch (s.MapMode) {
    case MM_TEXT:
      view = {1, 1};
      win = {1, 1};
      break;
    case MM_LOMETRIC: fixed(1 / 100.0); break;
    case MM_HIMETRIC: fixed(1 / 10.0); break;
    case MM_LOENGLISH: fixed(1 / 254.0); break;
    case MM_HIENGLISH: fixed(1 / 25.4); break;
    case MM_TWIPS: fixed(1440 / 25400.0); break;
    case MM_ISOTROPIC: {
      if (win.cx == 0 || win.cy == 0) break;
      // Equal units both ways: the viewport shrinks along the axis that would stretch more.
      const double rx =
          std::fabs(static_cast<double>(view.cx) * um.cx / (static_cast<double>(dev.cx) * win.cx));
      const double ry =
          std::fabs(static_cast<double>(view.cy) * um.cy / (static_cast<double>(dev.cy) * win.cy));
      auto shrink = [](int32_t& v, double f) {
        const int32_t old = v;
        const double t = std::round(static_cast<double>(v) * f);
        v = std::isfinite(t) ? static_cast<int32_t>(std::clamp(t, -2e9, 2e9)) : old;
        if (v == 0) v = old < 0 ? -1 : 1;
      };
      if (rx > ry)
        shrink(view.cx, ry / rx);
      else if (ry > rx)
        shrink(view.cy, rx / ry);
      break;
    }
    default: break;
  }
  fDevice->SetWindow(s.WinOrg, win);
  fDevice->SetViewport(s.ViewOrg, view);
  fDevice->SetFactors(
      win.cx ? std::fabs(static_cast<float>(view.cx) / static_cast<float>(win.cx)) : 1.0f,
      win.cy ? std::fabs(static_cast<float>(view.cy) / static_cast<float>(win.cy)) : 1.0f);
  if (Custom) {
    switch (iMode) {
      case 1: s.WorldTransform = TEmfXForm{}; break;
      case 2: s.WorldTransform = Multiply(*Custom, s.WorldTransform); break;
      case 3: s.WorldTransform = Multiply(s.WorldTransform, *Custom); break;
      case 4: s.WorldTransform = *Custom; break;
      default: break;
    }
  }
  fDevice->SetWorld(s.WorldTransform);
}

}  // namespace quillet
