/*
 * Writes PDF content-stream operators for the page that SetPage binds. Each drawing method appends
 * its operands and then its operator through W(), and does nothing while FContents is null.
 * Drawing an XObject also registers it, and the fonts of a form, in the page's resources before
 * anything refers to it. Shapes such as ellipses are built from the same path methods, so they
 * only add to the current path and leave painting to a later call.
 */
#include "pdf/canvas/pdfcanvas.h"

#include <bit>
#include <cmath>
#include <utility>

#include "pdf/canvas/pdfarc_private.h"
#include "pdf/canvas/pdfpage.h"
#include "pdf/fonts/pdffontregistry.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

// Pins the constant to the bit: a changed literal that rounds to another single stops the build
// instead of shifting every curve.
static_assert(std::bit_cast<uint32_t>(KAPPA_BEZIER) == 0x3F0D6289u);

TPdfCanvas::TPdfCanvas(TPdfPageOwner* AOwner)
    : FDoc(AOwner ? AOwner->OwnerDocument() : nullptr),
      fOwner(AOwner),
      fFonts(AOwner ? &AOwner->OwnerFonts() : nullptr) {
  // Points per screen pixel: 0.75 at 96 pixels per inch, which is also assumed without an owner.
  FFactor = 72.0f / static_cast<float>(AOwner ? AOwner->ScreenLogPixels() : 96);
}

TPdfCanvas::~TPdfCanvas() = default;

// The refusal comes before any member changes, so a failed call leaves the former page bound.
void TPdfCanvas::SetPage(TPdfPage* APage) {
  // Its resources and content are gone: drawing there could never reach the file.
  if (APage && APage->Compacted()) throw EPdfInvalidOperation("SetPage");
  // Unbound when the document frees its fonts: widths kept for one of them must not be
  // taken for a new font made at the same address.
  if (!APage) {
    fCharWidths.reset();
    fStandardPicks.clear();
  }
  FPage = APage;
  FPageFontList = APage ? dynamic_cast<TPdfDictionary*>(APage->GetResources("Font")) : nullptr;
  // A "Contents" entry that is not a stream gives null here, and the operators then write nothing
  // although a page is bound.
  FContents = APage ? dynamic_cast<TPdfStream*>(APage->ValueByName("Contents")) : nullptr;
  // Read again at each binding, so a changed screen resolution counts from the next SetPage on.
  if (fOwner) FFactor = 72.0f / static_cast<float>(fOwner->ScreenLogPixels());
}

TPdfPage* TPdfCanvas::Page() const {
  if (!FPage) throw EPdfInvalidOperation("GetPage");
  return FPage;
}

TPdfDocument* TPdfCanvas::Doc() const {
  if (!FDoc) throw EPdfInvalidOperation("GetDoc");
  return FDoc;
}

// Does not test FContents: callers must have done so first.
TPdfWrite& TPdfCanvas::W() const { return FContents->Writer(); }

// ---- graphics state ----

void TPdfCanvas::GSave() {
  if (FContents) W().Add("q\n");
}

// Nothing here counts the levels; the caller must pair each call with a GSave.
void TPdfCanvas::GRestore() {
  if (FContents) W().Add("Q\n");
}

// "cm" multiplies into the current matrix rather than replacing it, so the effect adds up until
// the enclosing GRestore.
void TPdfCanvas::ConcatToCTM(float a, float b, float c, float d, float e, float f,
                             unsigned Decimals) {
  if (!FContents) return;
  W().AddWithSpace(a, Decimals)
      .AddWithSpace(b, Decimals)
      .AddWithSpace(c, Decimals)
      .AddWithSpace(d, Decimals)
      .AddWithSpace(e, Decimals)
      .AddWithSpace(f, Decimals)
      .Add("cm\n");
}

void TPdfCanvas::SetFlat(uint8_t flatness) {
  if (FContents) W().Add(static_cast<int32_t>(flatness)).Add(" i\n");
}

void TPdfCanvas::SetLineCap(TLineCapStyle linecap) {
  if (FContents) W().Add(static_cast<int32_t>(linecap)).Add(" J\n");
}

void TPdfCanvas::SetLineJoin(TLineJoinStyle linejoin) {
  if (FContents) W().Add(static_cast<int32_t>(linejoin)).Add(" j\n");
}

void TPdfCanvas::SetDash(const std::vector<int32_t>& aarray, int32_t phase) {
  if (!FContents) return;
  TPdfWrite& w = W();
  w.Add('[');
  // Only the first element is tested: {0, 5} leaves the brackets empty, giving "[] 0 d" with phase
  // 0, while {3, 0} is still written as a pattern.
  if (!aarray.empty() && aarray[0] != 0)
    for (const int32_t v : aarray) w.AddWithSpace(v);
  w.Add("] ").Add(phase).Add(" d\n");
}

// Nums writes a width below 0.01 as 0, which PDF takes as the thinnest line the device can draw.
void TPdfCanvas::SetLineWidth(float linewidth) {
  if (FContents) Nums(W(), linewidth).Add("w\n");
}

void TPdfCanvas::SetMiterLimit(float miterlimit) {
  if (FContents) Nums(W(), miterlimit).Add("M\n");
}

// ---- paths ----

void TPdfCanvas::MoveTo(float x, float y) {
  if (FContents) Nums(W(), x, y).Add("m\n");
}

void TPdfCanvas::LineTo(float x, float y) {
  if (FContents) Nums(W(), x, y).Add("l\n");
}

void TPdfCanvas::CurveToC(float x1, float y1, float x2, float y2, float x3, float y3) {
  if (!FContents) return;
  Nums(W(), x1, y1, x2, y2, x3, y3).Add("c\n");
}

// The current point serves as the first control point, so only the second one and the end are
// passed.
void TPdfCanvas::CurveToV(float x2, float y2, float x3, float y3) {
  if (!FContents) return;
  Nums(W(), x2, y2, x3, y3).Add("v\n");
}

// Here the end point doubles as the second control point.
void TPdfCanvas::CurveToY(float x1, float y1, float x3, float y3) {
  if (!FContents) return;
  Nums(W(), x1, y1, x3, y3).Add("y\n");
}

void TPdfCanvas::Rectangle(float x, float y, float width, float height) {
  if (!FContents) return;
  Nums(W(), x, y, width, height).Add("re\n");
}

void TPdfCanvas::Closepath() {
  if (FContents) W().Add("h\n");
}

// "n" ends the path without painting it, which also puts a pending Clip or EoClip into effect.
void TPdfCanvas::NewPath() {
  FNewPath = true;
  if (FContents) W().Add("n\n");
}

void TPdfCanvas::Stroke() {
  if (FContents) W().Add("S\n");
}

void TPdfCanvas::ClosePathStroke() {
  if (FContents) W().Add("s\n");
}

void TPdfCanvas::Fill() {
  if (FContents) W().Add("f\n");
}

void TPdfCanvas::EoFill() {
  if (FContents) W().Add("f*\n");
}

void TPdfCanvas::FillStroke() {
  if (FContents) W().Add("B\n");
}

void TPdfCanvas::ClosepathFillStroke() {
  if (FContents) W().Add("b\n");
}

void TPdfCanvas::EofillStroke() {
  if (FContents) W().Add("B*\n");
}

void TPdfCanvas::ClosepathEofillStroke() {
  if (FContents) W().Add("b*\n");
}

// "W" only marks the current path: the clip is applied by the painting operator or NewPath that
// must follow it.
void TPdfCanvas::Clip() {
  if (FContents) W().Add("W\n");
}

void TPdfCanvas::EoClip() {
  if (FContents) W().Add("W*\n");
}

// ---- colours ----

void TPdfCanvas::SetRGBFillColor(TPdfColor Value) {
  if (FContents) W().AddColorStr(Value).Add("rg\n");
}

void TPdfCanvas::SetRGBStrokeColor(TPdfColor Value) {
  if (FContents) W().AddColorStr(Value).Add("RG\n");
}

namespace {
// The colour in percent of ink; in PDF/A-1, whose output intent is RGB, as the RGB
// colour of that ink on white (the naive conversion), since DeviceCMYK may not be used
// there. Returns whether it wrote RGB.
bool AddCMYK(TPdfWrite& w, int32_t C, int32_t M, int32_t Y, int32_t K, bool rgb) {
  if (rgb) {
    // Black scales what the other inks leave: C 100, M 0, Y 0, K 50 gives white = 0.5 and the RGB
    // colour 0, 0.5, 0.5.
    const double white = 1 - K / 100.0;
    w.AddWithSpace((1 - C / 100.0) * white)
        .AddWithSpace((1 - M / 100.0) * white)
        .AddWithSpace((1 - Y / 100.0) * white);
    return true;
  }
  w.AddWithSpace(C / 100.0).AddWithSpace(M / 100.0).AddWithSpace(Y / 100.0).AddWithSpace(K / 100.0);
  return false;
}
}  // namespace

void TPdfCanvas::SetCMYKFillColor(int32_t C, int32_t M, int32_t Y, int32_t K) {
  if (!FContents) return;
  // The argument is evaluated before the outer Add runs, so the components reach the stream ahead
  // of the operator. The returned flag keeps the operator in step with the number of components,
  // three for "rg" and four for "k".
  W().Add(AddCMYK(W(), C, M, Y, K, fFonts && fFonts->PDFA1()) ? "rg\n" : "k\n");
}

void TPdfCanvas::SetCMYKStrokeColor(int32_t C, int32_t M, int32_t Y, int32_t K) {
  if (!FContents) return;
  W().Add(AddCMYK(W(), C, M, Y, K, fFonts && fFonts->PDFA1()) ? "RG\n" : "K\n");
}

// ---- XObjects ----

void TPdfCanvas::ExecuteXObject(std::string_view xObject) {
  // Escaped like the resource key it refers to, so the two always match.
  if (FContents) W().Add('/').AddEscapeName(xObject).Add(" Do\n");
}

// Writes nothing to the content stream itself: it finds the object by name, lists it in the page's
// resources and raises when either is not possible.
TPdfXObject* TPdfCanvas::PrepareXObject(std::string_view AName) {
  TPdfXObject* xobject = fOwner ? fOwner->GetXObject(AName) : nullptr;
  if (!xobject) throw EPdfInvalidValue(Format("DrawXObject: unknown %s", AName));
  auto* resources = dynamic_cast<TPdfDictionary*>(Page()->GetResources("XObject"));
  if (!resources) throw EPdfInvalidValue("DrawXObject: no XObject");
  // Drawing the same name again finds the entry already there, so it is listed once per page.
  if (!resources->ValueByName(AName)) resources->AddItem(AName, xobject);
  // A form brings the fonts its content uses: the page must list them too.
  TPdfDictionary* attributes = xobject->Attributes();
  TPdfName* subtype = attributes->PdfNameByName("Subtype");
  if (subtype && subtype->Value() == "Form" && FPageFontList) {
    TPdfDictionary* formResources = attributes->PdfDictionaryByName("Resources");
    TPdfDictionary* formFonts =
        formResources ? formResources->PdfDictionaryByName("Font") : nullptr;
    if (formFonts)
      for (const auto& item : formFonts->List()) {
        // On a name clash the page's own entry stays.
        if (FPageFontList->ValueByName(item->Key())) continue;
        TPdfObject* font = item->Value();
        // Fonts are indirect objects: both dictionaries refer to the same one.
        if (font->ObjectType() != otDirectObject) FPageFontList->AddItem(item->Key(), font);
      }
  }
  return xobject;
}

void TPdfCanvas::DrawXObject(float X, float Y, float AWidth, float AHeight,
                             std::string_view AXObjectName) {
  if (!FContents) return;
  // Comes before GSave, so that a name it refuses leaves no unmatched "q" in the stream.
  PrepareXObject(AXObjectName);
  GSave();
  // An image fills the unit square, so the matrix is the box itself: 200 by 100 at (50, 700) sends
  // the corner (1, 1) to (250, 800).
  ConcatToCTM(AWidth, 0, 0, AHeight, X, Y, 6);
  ExecuteXObject(AXObjectName);
  GRestore();
}

void TPdfCanvas::DrawXObjectEx(float X, float Y, float AWidth, float AHeight, float ClipX,
                               float ClipY, float ClipWidth, float ClipHeight,
                               std::string_view AXObjectName) {
  if (!FContents) return;
  PrepareXObject(AXObjectName);
  GSave();
  // The clip box is laid down before the matrix changes, so its numbers are in the caller's units
  // and are not scaled by AWidth and AHeight.
  Rectangle(ClipX, ClipY, ClipWidth, ClipHeight);
  Clip();
  NewPath();
  // NewPath has just set the flag for the clip path, which is finished; clearing it keeps it from
  // outliving this call.
  FNewPath = false;
  ConcatToCTM(AWidth, 0, 0, AHeight, X, Y, 6);
  ExecuteXObject(AXObjectName);
  GRestore();
}

// ---- composite shapes ----

void TPdfCanvas::Ellipse(float x, float y, float width, float height) {
  // Four quarter curves from the middle of the left side back to it. For a box of 100 by 50 at the
  // origin the first runs from (0, 25) to (50, 0), with control points near (0, 11.2) and (22.4,
  // 0).
  const float k = KAPPA_BEZIER;
  const float rx = width / 2, ry = height / 2;
  const float cx = x + rx, cy = y + ry;
  MoveTo(x, cy);
  CurveToC(x, cy - ry * k, cx - rx * k, y, cx, y);
  CurveToC(cx + rx * k, y, x + width, cy - ry * k, x + width, cy);
  CurveToC(x + width, cy + ry * k, cx + rx * k, y + height, cx, y + height);
  CurveToC(cx - rx * k, y + height, x, cy + ry * k, x, cy);
}

void TPdfCanvas::RoundRect(float x1, float y1, float x2, float y2, float cx, float cy) {
  const float k = KAPPA_BEZIER;
  // cx and cy are the full axes of the corner ellipse, hence the halves: with cx 20 the straight
  // edge stops 10 short of x2 and the first control point lies about 4.5 short of it.
  const float rx = cx / 2, ry = cy / 2;
  MoveTo(x1 + rx, y1);
  LineTo(x2 - rx, y1);
  CurveToC(x2 - rx + k * rx, y1, x2, y1 + ry - k * ry, x2, y1 + ry);
  LineTo(x2, y2 - ry);
  CurveToC(x2, y2 - ry + k * ry, x2 - rx + k * rx, y2, x2 - rx, y2);
  LineTo(x1 + rx, y2);
  CurveToC(x1 + rx - k * rx, y2, x1, y2 - ry + k * ry, x1, y2 - ry);
  LineTo(x1, y1 + ry);
  CurveToC(x1, y1 + ry - k * ry, x1 + rx - k * rx, y1, x1 + rx, y1);
  Closepath();
}

// Top ends up as the smaller value, which in PDF units, with y upwards, is the lower edge.
void TPdfCanvas::NormalizeRect(TPdfRect& rect) {
  if (rect.Left > rect.Right) std::swap(rect.Left, rect.Right);
  if (rect.Top > rect.Bottom) std::swap(rect.Top, rect.Bottom);
}

void TPdfCanvas::NormalizeRect(TRect& rect) {
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
}

}  // namespace quillet
