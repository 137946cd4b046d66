// The metafile player's text: one extended text-out record as a PDF text object, its
// measured width reconciled with the record's advances, aligned, rotated, clipped, on an
// opaque background when asked, underlined and struck out.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/codepage.h"

namespace quillet {

namespace {

constexpr uint32_t ETO_OPAQUE = 0x2;
constexpr uint32_t ETO_GLYPH_INDEX = 0x10;
constexpr uint32_t ETO_RTLREADING = 0x80;
constexpr uint32_t ETO_PDY = 0x2000;
constexpr uint32_t TA_UPDATECP = 1;

// Device coordinates of a hostile record stay in a range every later sum can hold.
double Bounded(double v) { return std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0; }

// To the nearest integer, halves to even.
double RoundEven(double v) { return std::nearbyint(Bounded(v)); }

}  // namespace

void TPdfEnum::EmrExtTextOut(const TEmfRecord& R) {
  TextOut(R);
  Device().SetInPath(false);
}

void TPdfEnum::EmrSmallTextOut(const TEmfRecord& R) {
  // The short form of a text-out record: drawn as the extended record it abbreviates.
  const uint32_t chars = R.U32(16), options = R.U32(20);
  const bool noRect = (options & 0x100) != 0, small = (options & 0x200) != 0;
  const size_t textAt = noRect ? 36 : 52;
  const std::string_view text = R.Bytes(textAt, static_cast<size_t>(chars) * (small ? 1 : 2));
  if (text.empty()) return;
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
  TextOut(X);
  Device().SetInPath(false);
}

void TPdfEnum::TextOut(const TEmfRecord& R) {
  TEmfDevice& Dev = Device();
  TPdfCanvas& C = *Canvas;
  TPdfEnumState& S = Current();
  const uint32_t nChars = R.U32(44);
  const uint32_t offString = R.U32(48), options = R.U32(52), offDx = R.U32(72);
  const TRect bounds = R.Rect(8), rcl = R.Rect(56);
  const bool rclSet = rcl.left < rcl.right && rcl.top < rcl.bottom;
  if (nChars == 0) {
    // No text: the opaque option still fills its rectangle (a quick way to fill a box).
    if ((options & ETO_OPAQUE) != 0 && rclSet) FillRectangle(rcl, true, S.BkColor);
    return;
  }
  const bool glyphs = (options & ETO_GLYPH_INDEX) != 0;
  TPdfDocument& doc = *C.Doc();

  std::u16string text;
  if (R.Type == EMR_EXTTEXTOUTW) {
    const std::string_view bytes = R.Bytes(offString, 2 * static_cast<size_t>(nChars));
    if (bytes.empty()) return;
    text.resize(nChars);
    for (uint32_t i = 0; i < nChars; ++i) text[i] = static_cast<char16_t>(R.U16(offString + 2 * i));
  } else {
    // 8-bit text is in the ANSI code page; its glyph ids are bytes.
    const std::string_view bytes = R.Bytes(offString, nChars);
    if (bytes.empty()) return;
    if (glyphs)
      for (const char ch : bytes) text.push_back(static_cast<uint8_t>(ch));
    else
      text = CodePageToUtf16(static_cast<int>(AnsiCodePage()), bytes);
  }
  if (text.empty()) return;

  const double signY = Dev.WorldFactorY() < 0 ? -1 : 1;
  const double scaleX = std::fabs(double{Dev.FactorX()} * Dev.WorldFactorX() * Dev.DevScaleX());
  const double scaleY = std::fabs(double{Dev.FactorY()} * Dev.WorldFactorY() * Dev.DevScaleY());
  // A turning world transform turns the text with it (counter-clockwise as seen).
  const double worldTurn =
      Dev.Sheared() ? std::atan2(-static_cast<double>(Dev.World().eM12), Dev.World().eM11) : 0;
  const double lfHeight = std::fabs(static_cast<double>(S.LogFont.lfHeight));
  const double size =
      (S.LogFont.lfHeight < 0 ? lfHeight : std::abs(static_cast<int32_t>(S.FontSpec.cell))) *
      scaleY;
  // A mapping that scales to nothing or to no number draws nothing.
  TPdfFont* font = std::isfinite(size) && std::isfinite(scaleX) && scaleX > 0
                       ? C.SetFont(doc.Fonts().DC(), S.LogFont, static_cast<float>(size))
                       : nullptr;
  if (!font) {
    Dev.SetInPath(false);
    return;
  }
  TPdfCanvasRenderMetaFileTextPositioning positioning = Dev.Text().Positioning;

  // The width the PDF font gives the text, in device units.
  double M = 0;
  if (!glyphs) {
    double w = 0;
    if (doc.UseUniscribe() && font->IsTrueType()) {
      TMeasureDC* dc = doc.SelectFontIntoDC(static_cast<TPdfFontTrueType*>(font));
      TSize extent;
      if (dc && dc->GetTextExtentPoint32W(text.data(), static_cast<int>(text.size()), extent))
        w = extent.cx * size / 1000;
    }
    if (w == 0) w = C.UnicodeTextWidth(text.c_str());
    M = RoundEven(w / scaleX);
  }

  // The advances the record gives its characters.
  std::vector<double> D;
  double A = 0;
  if (offDx != 0 && (!doc.UseUniscribe() || glyphs)) {
    const size_t step = (options & ETO_PDY) ? 8 : 4;
    if (!R.Bytes(offDx, step * nChars).empty()) {
      D.resize(nChars);
      for (uint32_t i = 0; i < nChars; ++i) {
        D[i] = R.I32(offDx + step * i);
        A += D[i];
      }
      if (static_cast<double>(bounds.right) - bounds.left > A) {
        D.clear();
        A = 0;
      }
    }
  }
  if (D.empty()) {
    A = M;
    if (positioning == tpExactTextCharacterPositining) positioning = tpSetTextJustification;
  }
  // Exact positions index D by code unit: text decoded from 8 bits may be shorter.
  if (D.size() < text.size() && positioning == tpExactTextCharacterPositining)
    positioning = tpKerningFromAveragePosition;

  int32_t spaces = 0;
  double hScale = 100;
  if (M == 0) {
    positioning = tpSetTextJustification;
  } else {
    spaces = static_cast<int32_t>(std::count(text.begin(), text.end(), u' '));
    if (positioning == tpSetTextJustification && (spaces == 0 || A - M < spaces))
      positioning = tpKerningFromAveragePosition;
    if (positioning == tpExactTextCharacterPositining && (S.FontSpec.angle != 0 || worldTurn != 0))
      positioning = tpKerningFromAveragePosition;
    if (positioning == tpKerningFromAveragePosition) {
      hScale = A * 100 / M;
      if (hScale < Dev.Text().KerningHScaleBottom || hScale > Dev.Text().KerningHScaleTop) {
        if (S.FontSpec.angle == 0 && worldTurn == 0)
          C.SetHorizontalScaling(static_cast<float>(hScale));
        else
          hScale = 100;
      } else {
        hScale = 100;
      }
    } else if (positioning == tpSetTextJustification) {
      C.SetWordSpace(static_cast<float>((A - M) * scaleX / spaces));
    }
  }

  const double adv = Bounded(A);
  double xOff;
  // In a mirrored layout the left-aligned text ends at its reference point.
  switch (S.TextAlign & 6) {
    case 6: xOff = adv / 2; break;
    case 0: xOff = Dev.Mirrored() ? adv : 0; break;
    default: xOff = Dev.Mirrored() ? 0 : adv; break;
  }
  // The baseline's distance above the reference point, in font units.
  double yOff;
  switch (S.TextAlign & 0x18) {
    case 0x18: yOff = 0; break;  // baseline
    case 8: yOff = std::abs(static_cast<int32_t>(S.FontSpec.descent)); break;
    default: yOff = -std::abs(static_cast<int32_t>(S.FontSpec.ascent)); break;
  }
  const bool updateCP = (S.TextAlign & TA_UPDATECP) != 0;
  const TPoint ref = updateCP ? S.Position : R.Point(36);

  // The clip box, in PDF units.
  bool clipped = false;
  TPdfBox clip;
  if (Dev.Text().Clipping != tcNeverClip) {
    if (rclSet) {
      const TPdfRect r = Dev.MapRect(rcl, true);
      clip = {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
      clipped = true;
    } else if (Dev.Text().Clipping == tcClipExplicit && bounds.left < bounds.right &&
               bounds.top < bounds.bottom) {
      const TPdfRect r = Dev.MapRect(bounds, true);
      clip = {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
      clipped = true;
    } else if (Dev.Text().Clipping == tcAlwaysClip && !S.ClipRgnNull) {
      clip = GetClipRect();
      clipped = true;
    }
  }

  // The opaque option fills the text rectangle with the background colour: an empty one
  // fills nothing. An opaque background mode fills the text's box when the brush agrees.
  const bool opaque =
      ((options & ETO_OPAQUE) != 0 && rclSet) ||
      (!S.BrushNull && S.BrushColor != 0xFFFFFF && S.BkMode == 2 && S.BkColor == S.BrushColor);
  TRect background;
  if (clipped || ((options & ETO_OPAQUE) != 0 && rclSet)) {
    background = rcl;
  } else {
    auto at = [](double v) {
      return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
    };
    background = {ref.x, ref.y, at(static_cast<double>(ref.x) + std::trunc(adv)),
                  at(ref.y + lfHeight)};
  }
  TPdfCanvas::NormalizeRect(background);

  if (clipped) {
    C.GSave();
    Dev.EndPath();
    Dev.Rectangle(clip.Left, clip.Top, clip.Width, clip.Height);
    Dev.Closepath();
    C.Clip();
    if (opaque)
      FillRectangle(background, false, S.BkColor);
    else
      Dev.EndPath();
    Dev.SetInPath(false);
  } else if (opaque) {
    FillRectangle(background, true, S.BkColor);
  }

  SetFillColor(static_cast<int32_t>(S.TextColor));
  C.SetRightToLeftText((options & ETO_RTLREADING) != 0);
  C.BeginText();
  // Text stands upright on the page whatever way the mapping turns the y axis; the
  // escapement turns counter-clockwise as seen, and with y upwards the other way round.
  const bool flipY =
      (static_cast<int64_t>(Dev.ViewSize().cy) * Dev.WinSize().cy < 0) != (signY < 0);
  const int32_t angle = flipY ? -S.FontSpec.angle : S.FontSpec.angle;
  const double a = angle * std::numbers::pi / 180 + worldTurn, cosA = std::cos(a),
               sinA = std::sin(a);
  // The start of the baseline on the page, and a step along it.
  const double refX = Dev.MapXF(static_cast<float>(ref.x)),
               refY = Dev.MapYF(static_cast<float>(ref.y));
  double px = refX - xOff * scaleX * cosA - yOff * scaleY * sinA;
  double py = refY - xOff * scaleX * sinA + yOff * scaleY * cosA;
  if (a != 0)
    C.SetTextMatrix(static_cast<float>(cosA), static_cast<float>(sinA), static_cast<float>(-sinA),
                    static_cast<float>(cosA), static_cast<float>(px), static_cast<float>(py));
  else
    C.MoveTextPoint(static_cast<float>(px), static_cast<float>(py));
  const double startX = px, startY = py;
  if (glyphs) {
    const std::vector<uint16_t> ids(text.begin(), text.end());
    C.ShowGlyph(ids.data(), static_cast<int32_t>(ids.size()));
  } else if (positioning == tpExactTextCharacterPositining) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t one[2] = {text[i], 0};
      C.ShowText(one);
      if (i + 1 == text.size()) break;
      px = Bounded(px + D[i] * scaleX);
      C.EndText();
      C.BeginText();
      C.MoveTextPoint(static_cast<float>(px), static_cast<float>(py));
    }
  } else {
    C.ShowText(text.c_str());
  }
  C.EndText();
  if (positioning == tpKerningFromAveragePosition && hScale != 100) C.SetHorizontalScaling(100);
  if (positioning == tpSetTextJustification && spaces > 0) C.SetWordSpace(0);

  const double unit = scaleX;
  if ((S.LogFont.lfUnderline || S.LogFont.lfStrikeOut) && std::isfinite(unit) && unit != 0) {
    auto decoration = [&](double d) {
      const bool penNull = S.PenNull;
      const uint32_t penColor = S.PenColor, penStyle = S.PenStyle;
      const float penWidth = S.PenWidth;
      S.PenNull = false;
      S.PenColor = S.TextColor;
      S.PenStyle = 0;  // solid
      S.PenWidth = static_cast<float>(size / 15 / unit);
      NeedPen();
      // d runs downwards from the baseline, across it.
      const double x0 = startX + d * sinA, y0 = startY - d * cosA;
      C.MoveTo(static_cast<float>(x0), static_cast<float>(y0));
      C.LineTo(static_cast<float>(x0 + adv * scaleX * cosA),
               static_cast<float>(y0 + adv * scaleX * sinA));
      C.Stroke();
      S.PenNull = penNull;
      S.PenColor = penColor;
      S.PenStyle = penStyle;
      S.PenWidth = penWidth;
      NeedPen();
    };
    if (S.LogFont.lfUnderline) decoration(size / 8);
    if (S.LogFont.lfStrikeOut) decoration(-size / 3);
  }
  if (clipped) {
    C.GRestore();
    fFillColor = -1;
    // A decoration's pen was set inside the q ... Q just closed.
    if (S.LogFont.lfUnderline || S.LogFont.lfStrikeOut) {
      fStrokeColor = fPenStyle = -1;
      fPenWidth = -1;
    }
  }
  Dev.SetInPath(false);
  if (updateCP) {
    const double x = std::clamp(ref.x + std::trunc(adv), -2147483648.0, 2147483647.0);
    S.Position = {static_cast<int32_t>(x), ref.y};
  }
}

}  // namespace quillet
