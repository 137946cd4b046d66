// TPdfCanvas: the drawing surface of a document. It appends content-stream operators to
// the page bound to it: graphics state, paths, clipping, colours, XObjects, text state
// and text, font selection, and the device-to-PDF mapping used by the metafile player.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffontstyles.h"
#include "pdf/objects/pdfwrite.h"
#include "platform/base/codepage.h"
#include "platform/emf/metafile.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TPdfDictionary;
class TPdfDocument;
class TPdfFont;
class TPdfFontRegistry;
class TPdfOptionalContentGroup;
class TPdfPage;
struct TPdfCharWidths;
class TPdfPageOwner;
class TPdfStream;
class TPdfXObject;

/// How replayed metafile text is positioned and clipped.
enum TPdfCanvasRenderMetaFileTextPositioning {
  tpKerningFromAveragePosition,
  tpSetTextJustification,
  tpExactTextCharacterPositining
};
enum TPdfCanvasRenderMetaFileTextClipping {
  tcClipReference,
  tcClipExplicit,
  tcAlwaysClip,
  tcNeverClip
};

/// A rectangle in PDF units, y upwards (annotations take it as given).
struct TPdfRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TPdfBox {
  float Left = 0, Top = 0, Width = 0, Height = 0;
};

/// Written as their ordinal, which is the PDF line cap / line join code.
enum TLineCapStyle { lcButt_End, lcRound_End, lcProjectingSquareEnd };
enum TLineJoinStyle { ljMiterJoin, ljRoundJoin, ljBevelJoin };

/// The distance of the Bézier control points of a quarter circle, as a fraction of the
/// radius: 4/3 * (sqrt(2) - 1) in single precision.
constexpr float KAPPA_BEZIER = 0.5522847771644592f;

class TPdfCanvas {
 public:
  /// Draws for AOwner (none: a canvas that draws nowhere).
  explicit TPdfCanvas(TPdfPageOwner* AOwner);
  virtual ~TPdfCanvas();
  TPdfCanvas(const TPdfCanvas&) = delete;
  TPdfCanvas& operator=(const TPdfCanvas&) = delete;

  /// Binds the canvas to APage (none unbinds it): its "Font" resources and its contents.
  virtual void SetPage(TPdfPage* APage);

  /// The current page's content stream, or none (operators then write nothing).
  TPdfStream* Contents() const { return FContents; }
  /// The bound page, or none.
  TPdfPage* CurrentPage() const { return FPage; }
  /// Raise EPdfInvalidOperation "GetPage" / "GetDoc" when unbound.
  TPdfPage* Page() const;
  TPdfDocument* Doc() const;
  bool RightToLeftText() const { return fRightToLeftText; }
  void SetRightToLeftText(bool Value) { fRightToLeftText = Value; }

  /// Optional content
  /// Opens a marked-content section of the content stream for Group ("/OC /ocN BDC",
  /// with ocN listed in the page's /Properties resources), or an untagged one for none
  /// ("/OC BMC"). Nothing is written without a content stream or when the document does
  /// not use optional content. Raises EPdfInvalidValue "BeginMarkedContent" for a group
  /// that is not an object of this document. Sections nest; the caller balances them.
  void BeginMarkedContent(TPdfOptionalContentGroup* Group = nullptr);
  /// Closes the innermost section ("EMC").
  void EndMarkedContent();

  /// ---- Graphics state, paths, clipping, colours (nothing is written without a page) ----
  void GSave();
  void GRestore();
  void ConcatToCTM(float a, float b, float c, float d, float e, float f, unsigned Decimals = 6);
  void SetFlat(uint8_t flatness);
  void SetLineCap(TLineCapStyle linecap);
  void SetLineJoin(TLineJoinStyle linejoin);
  /// An empty array, or one whose first element is 0, is a solid line.
  void SetDash(const std::vector<int32_t>& aarray, int32_t phase);
  void SetLineWidth(float linewidth);
  void SetMiterLimit(float miterlimit);
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void CurveToC(float x1, float y1, float x2, float y2, float x3, float y3);
  void CurveToV(float x2, float y2, float x3, float y3);
  void CurveToY(float x1, float y1, float x3, float y3);
  void Rectangle(float x, float y, float width, float height);
  void Closepath();
  /// Sets FNewPath even without a page.
  void NewPath();
  void Stroke();
  void ClosePathStroke();
  void Fill();
  void EoFill();
  void FillStroke();
  void ClosepathFillStroke();
  void EofillStroke();
  void ClosepathEofillStroke();
  void Clip();
  void EoClip();
  /// A negative colour is a system colour (index in the lowest byte).
  void SetRGBFillColor(TPdfColor Value);
  void SetRGBStrokeColor(TPdfColor Value);
  /// Components in percent, 0..100.
  void SetCMYKFillColor(int32_t C, int32_t M, int32_t Y, int32_t K);
  void SetCMYKStrokeColor(int32_t C, int32_t M, int32_t Y, int32_t K);
  void ExecuteXObject(std::string_view xObject);
  /// Draws a document XObject scaled into the box; adds it to the page's resources.
  /// Raises EPdfInvalidValue "DrawXObject: unknown <name>" or "DrawXObject: no XObject".
  void DrawXObject(float X, float Y, float AWidth, float AHeight, std::string_view AXObjectName);
  /// The same, clipped to the clip box.
  void DrawXObjectEx(float X, float Y, float AWidth, float AHeight, float ClipX, float ClipY,
                     float ClipWidth, float ClipHeight, std::string_view AXObjectName);
  /// The path of the ellipse in the box; not closed, not painted.
  void Ellipse(float x, float y, float width, float height);
  /// The closed path of a rectangle with elliptic corners cx by cy (y1 below y2).
  void RoundRect(float x1, float y1, float x2, float y2, float cx, float cy);

  /// Plays MF onto the current page at the given scale (ScaleY 0: as ScaleX) and offset in
  /// PDF units, between "q" and "Q" (the metafile player, pdf/gdi). Records that do not fit
  /// their layout are skipped and told in the result; what a drawn record raises ends the
  /// replay (the "Q" is still written) and goes on to the caller.
  TEmfEnumResult RenderMetaFile(
      const TEnhMetaFile& MF, float ScaleX = 1, float ScaleY = 0, float XOff = 0, float YOff = 0,
      TPdfCanvasRenderMetaFileTextPositioning TextPositioning = tpSetTextJustification,
      float KerningHScaleBottom = 99.0f, float KerningHScaleTop = 101.0f,
      TPdfCanvasRenderMetaFileTextClipping TextClipping = tcClipReference);
  static void NormalizeRect(TPdfRect& rect);
  static void NormalizeRect(TRect& rect);

  /// ---- Text state and text objects ----
  /// The spacing setters compare with the page's state and write only on a change; the
  /// page's range checks raise before anything is written.
  void SetCharSpace(float charSpace);
  void SetWordSpace(float wordSpace);
  void SetHorizontalScaling(float hScaling);
  void SetLeading(float leading);
  void SetFontAndSize(std::string_view fontshortcut, float size);
  void SetTextRenderingMode(TTextRenderingMode mode);
  void SetTextRise(uint16_t rise);
  void BeginText();
  void EndText();
  void MoveTextPoint(float tx, float ty);
  void SetTextMatrix(float a, float b, float c, float d, float x, float y);
  void MoveToNextLine();

  /// ---- Showing text (a current font must be selected) ----
  /// A byte string in the document's code page; " Tj", or " '" with NextLine.
  void ShowText(std::string_view text, bool NextLine = false);
  /// UTF-16 text (zero-terminated) through the Unicode text writer.
  void ShowText(const char16_t* PW, bool NextLine = false);
  void ShowText(const std::u16string& text, bool NextLine = false) {
    ShowText(text.c_str(), NextLine);
  }
  /// Glyph indexes of the current TrueType face.
  void ShowGlyph(const uint16_t* PW, int32_t Count);
  /// BT, the baseline start, the text, ET.
  void TextOut(float X, float Y, std::string_view Text);
  void TextOutW(float X, float Y, const char16_t* PW);
  /// One line in the rectangle, aligned, optionally clipped to it.
  void TextRect(const TPdfRect& ARect, std::string_view Text, TPdfAlignment Alignment,
                bool Clipping);
  /// Words laid out from the top of the rectangle, one line per leading; lines break at
  /// CR LF and, with WordWrap, at the right edge. Text below the rectangle is dropped.
  void MultilineTextRect(TPdfRect ARect, std::string_view Text, bool WordWrap);
  /// The word of S at the 1-based Index, with its ending space or CR LF; Index moves past.
  std::string_view GetNextWord(std::string_view S, int32_t& Index) const;

  /// ---- Measuring, in points ----
  float TextWidth(std::string_view Text) const;
  /// Spacing and scaling are not applied.
  float UnicodeTextWidth(const char16_t* PW);
  /// The width of PW as TextOutW shows it: where the document shapes the text, the
  /// advances of the shaped glyphs (joined forms, ligatures); otherwise UnicodeTextWidth.
  float ShownTextWidth(const char16_t* PW);
  int32_t MeasureText(std::string_view Text, float AWidth) const;

  /// ---- Font selection ----
  /// By face name (UTF-8): standard-font replacement, installed faces and substitutes
  /// (the registry's TPdfFontResolver), then SetPDFFont. AForceTTF >= 0 gives the font of
  /// face AForceTTF of the registry's list without making it current. None when nothing
  /// serves the name.
  TPdfFont* SetFont(std::string_view AName, float ASize, TPdfFontStyles AStyle = {},
                    int32_t ACharSet = -1, int32_t AForceTTF = -1, bool AIsFixedWidth = false);
  /// From a LOGFONTW (ADC is not used).
  TPdfFont* SetFont(TMeasureDC* ADC, const LOGFONTW& ALogFont, float ASize);
  /// Makes a font current on the page (adding it to the page's fonts), writing "Tf".
  void SetPDFFont(TPdfFont* AFont, float ASize);

 private:
  /// Tests look inside through their one accessor (tests/support).
  /// A form made from a metafile binds the canvas to its own stream for the replay.
  friend class TPdfForm;
  friend struct TPdfCanvasTestAccess;

  TPdfStream* FContents = nullptr;
  TPdfPage* FPage = nullptr;
  TPdfDictionary* FPageFontList = nullptr;
  TPdfDocument* FDoc;
  TPdfPageOwner* fOwner;
  /// The document's fonts, which font selection and measuring read.
  TPdfFontRegistry* fFonts = nullptr;
  float FFactor = 0;
  bool FNewPath = false;
  bool fRightToLeftText = false;
  /// TextWidth's widths of single-byte codes, for the text state they were made in.
  mutable std::unique_ptr<TPdfCharWidths> fCharWidths;
  /// Standard fonts that SetFont resolved a name and style to, so that asking for one again
  /// does not resolve it again. The answer holds while standard fonts replace the names
  /// (with character set 0) and the document keeps its fonts.
  struct TStandardPick {
    std::string Name;
    TPdfFontStyles Style;
    TPdfFont* Font;
  };
  static constexpr size_t kStandardPicks = 8;
  std::vector<TStandardPick> fStandardPicks;

  TPdfWrite& W() const;
  /// Real-with-space of a single: the "0 " rule for magnitudes below 0.01 is decided in
  /// single precision, so that a single 0.01 is written as 0.01 and not as 0.
  static TPdfWrite& Nums(TPdfWrite& w, float v) {
    if (v < 0.01f && v > -0.01f) return w.Add("0 ");
    return w.Add(static_cast<double>(v)).Add(' ');
  }
  template <class... T>
  static TPdfWrite& Nums(TPdfWrite& w, float v, T... more) {
    Nums(w, v);
    return Nums(w, more...);
  }
  TPdfXObject* PrepareXObject(std::string_view AName);
  void ShowLineCut(std::string_view line, const TPdfRect& ARect);
};

}  // namespace quillet
