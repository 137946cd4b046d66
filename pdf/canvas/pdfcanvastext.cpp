// The text half of the canvas: text state and text objects, showing and measuring
// text, and font selection by name, by LOGFONTW and by font object.
#include <cmath>
#include <memory>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/canvas/pdfpage.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/fonts/pdffontresolver.h"
#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfunicodetext_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// Only TrueType fonts carry a face index.
TPdfFontTrueType* AsTrueType(TPdfFont* font) {
  // A null font gives null as well, so callers need to test only the result.
  return font && font->IsTrueType() ? static_cast<TPdfFontTrueType*>(font) : nullptr;
}

// Code page 932 is Shift-JIS. GetNextWord asks this to decide whether a line may also break
// between double-byte characters, which have no spaces around them.
bool IsJapaneseSystemLocale() { return AnsiCodePage() == 932; }

// What the Unicode text writer needs of the canvas.
class TCanvasTextHost final : public TPdfUnicodeTextHost {
 public:
  TCanvasTextHost(TPdfCanvas* ACanvas, TPdfFontRegistry* AFonts)
      : fCanvas(ACanvas), fFonts(AFonts) {}
  TPdfFont* PageFont() override { return fCanvas->Page()->Font(); }
  float PageFontSize() override { return fCanvas->Page()->FontSize(); }
  // Going through the canvas keeps the page's font, its size and its font resources in step with
  // the Tf operator when the text writer switches fonts.
  void SetPDFFont(TPdfFont* AFont, float ASize) override { fCanvas->SetPDFFont(AFont, ASize); }
  int32_t FallBackFaceIndex(char16_t ch, TPdfFontTrueType* AMain) override {
    return fFonts->Resolver().FallBackFace(ch, *AMain);
  }
  // The size is ignored: the resolver picks the font by face index and style alone.
  TPdfFont* FallBackFont(int32_t AIndex, float, TPdfFontStyles AStyle) override {
    return fFonts->Resolver().FallBackFont(AIndex, AStyle);
  }

 private:
  // Both pointers are borrowed. A host is built on the stack for one call and must not outlive the
  // canvas.
  TPdfCanvas* fCanvas;
  TPdfFontRegistry* fFonts;
};

TPdfUnicodeTextSettings TextSettings(const TPdfPageOwner& owner, const TPdfFontRegistry& fonts,
                                     bool rightToLeft) {
  // Read afresh for each piece of text, so a changed registry setting or text direction counts
  // from the next call on.
  TPdfUnicodeTextSettings s;
  s.CodePage = static_cast<int32_t>(owner.CodePage());
  s.UseUniscribe = fonts.UseUniscribe();
  s.UseFontFallBack = fonts.UseFallBack();
  s.PDFA1 = fonts.PDFA1();
  s.RightToLeftText = rightToLeft;
  return s;
}

}  // namespace

// ---- text state and text objects ----

void TPdfCanvas::SetCharSpace(float charSpace) {
  TPdfPage* page = Page();
  if (page->CharSpace() == charSpace) return;
  // The page's setter comes before the operator: a value out of range raises here, and nothing has
  // been written to the content yet.
  page->SetCharSpace(charSpace);
  if (FContents) Nums(W(), charSpace).Add("Tc\n");
}

void TPdfCanvas::SetWordSpace(float wordSpace) {
  TPdfPage* page = Page();
  if (page->WordSpace() == wordSpace) return;
  page->SetWordSpace(wordSpace);
  if (FContents) Nums(W(), wordSpace).Add("Tw\n");
}

void TPdfCanvas::SetHorizontalScaling(float hScaling) {
  TPdfPage* page = Page();
  // A new page holds 0 here, so a first call with 100 still writes its operator.
  if (page->HorizontalScaling() == hScaling) return;
  page->SetHorizontalScaling(hScaling);
  // The operator carries the value asked for; the page keeps it clamped.
  if (FContents) W().Add(static_cast<double>(hScaling)).Add(" Tz\n");
}

void TPdfCanvas::SetLeading(float leading) {
  TPdfPage* page = Page();
  if (page->Leading() == leading) return;
  page->SetLeading(leading);
  if (FContents) Nums(W(), leading).Add("TL\n");
}

void TPdfCanvas::SetFontAndSize(std::string_view fontshortcut, float size) {
  // Writes the operator alone. SetPDFFont is what also updates the page's font, size and
  // resources; after a direct call, measuring still uses the previous font.
  if (FContents) Nums(W().Add('/').AddEscapeName(fontshortcut).Add(' '), size).Add("Tf\n");
}

void TPdfCanvas::SetTextRenderingMode(TTextRenderingMode mode) {
  // The page does not track the mode, so each call writes the operator, even for a repeated value.
  if (FContents) W().Add(static_cast<int32_t>(mode)).Add(" Tr\n");
}

void TPdfCanvas::SetTextRise(uint16_t rise) {
  if (FContents) W().Add(static_cast<int32_t>(rise)).Add(" Ts\n");
}

void TPdfCanvas::BeginText() {
  // BT resets the text matrix, so the first MoveTextPoint after it is measured from the origin of
  // user space. Text objects cannot nest: each BeginText needs its EndText before the next.
  if (FContents) W().Add("BT\n");
}

void TPdfCanvas::EndText() {
  if (FContents) W().Add("ET\n");
}

void TPdfCanvas::MoveTextPoint(float tx, float ty) {
  // Td moves relative to the start of the current line, not to the end of the text last shown.
  if (FContents) Nums(W(), tx, ty).Add("Td\n");
}

void TPdfCanvas::SetTextMatrix(float a, float b, float c, float d, float x, float y) {
  if (!FContents) return;
  // Tm replaces the text matrix instead of multiplying it, so earlier moves within the text object
  // no longer count.
  Nums(W(), a, b, c, d, x, y).Add("Tm\n");
}

void TPdfCanvas::MoveToNextLine() {
  // T* goes down by the leading last written with TL, so SetLeading has to come first.
  if (FContents) W().Add("T*\n");
}

// ---- showing text ----

void TPdfCanvas::ShowText(std::string_view text, bool NextLine) {
  if (!FContents || text.empty()) return;
  TPdfPage* page = Page();
  TPdfFont* font = page->Font();
  // Character set 0 is single-byte by definition. For the others the bytes decide: text with no
  // byte of 128 or above is plain ASCII and takes the single-byte path too.
  bool singleByte = fOwner->CharSet() == 0;
  if (!singleByte) {
    singleByte = true;
    for (const char c : text)
      if (static_cast<uint8_t>(c) >= 128) {
        singleByte = false;
        break;
      }
  }
  TPdfWrite& w = W();
  if (singleByte) {
    // Single-byte text goes through the WinAnsi half of a TrueType face.
    if (TPdfFontTrueType* ttf = AsTrueType(font); ttf && ttf->Unicode()) {
      // The Tf this may write has to come before the opening parenthesis, or it would end up
      // inside the string.
      SetPDFFont(ttf->WinAnsiFont(), page->FontSize());
      font = page->Font();
    }
    // The font was read again after the switch, so the used codes passed here belong to the font
    // that draws the text.
    w.Add('(').AddEscapeText(text, font ? &font->WinAnsiUsed() : nullptr).Add(')');
  } else if (AsTrueType(font)) {
    TCanvasTextHost host(this, fFonts);
    TPdfUnicodeText(w, host, TextSettings(*fOwner, *fFonts, fRightToLeftText))
        .AddToUnicodeHexText(text, NextLine);
    // The text writer was given NextLine and ends its own output, so the operator shared by the
    // other two branches must not follow.
    return;
  } else {
    // For a font that is not TrueType the bytes go out unconverted, as hex digits.
    w.Add('<').AddHex(text).Add('>');
  }
  // The ' operator moves to the next line and then shows the string, like T* followed by Tj.
  w.Add(NextLine ? " '\n" : " Tj\n");
}

void TPdfCanvas::ShowText(const char16_t* PW, bool NextLine) {
  if (!FContents || !PW) return;
  TCanvasTextHost host(this, fFonts);
  TPdfUnicodeText(W(), host, TextSettings(*fOwner, *fFonts, fRightToLeftText))
      .AddUnicodeHexText(PW, NextLine);
}

void TPdfCanvas::ShowGlyph(const uint16_t* PW, int32_t Count) {
  if (!FContents || !PW || Count <= 0) return;
  TCanvasTextHost host(this, fFonts);
  TPdfUnicodeText(W(), host, TextSettings(*fOwner, *fFonts, fRightToLeftText))
      .AddGlyphs(PW, Count, nullptr);
}

void TPdfCanvas::TextOut(float X, float Y, std::string_view Text) {
  if (!FContents) return;
  // BeginText, MoveTextPoint, ShowText and EndText, the writer looked up once for the first two.
  Nums(W().Add("BT\n"), X, Y).Add("Td\n");
  // Empty text writes nothing here, and the BT and ET around it still balance.
  ShowText(Text, false);
  W().Add("ET\n");
}

void TPdfCanvas::TextOutW(float X, float Y, const char16_t* PW) {
  if (!FContents) return;
  BeginText();
  MoveTextPoint(X, Y);
  ShowText(PW, false);
  EndText();
}

void TPdfCanvas::TextRect(const TPdfRect& ARect, std::string_view Text, TPdfAlignment Alignment,
                          bool Clipping) {
  // Measured in the page's current font, so the font must be selected before the call. In a
  // rectangle 100 wide, text 35 wide is offset by 65 when right-justified and by 32 when centred
  // (32.5 rounded to even). Text wider than the rectangle gets a negative offset and starts left
  // of it.
  const double w = TextWidth(Text);
  const double width = static_cast<double>(ARect.Right) - ARect.Left;
  double offset = 0;
  // Halves round to the even neighbour (the default rounding mode).
  if (Alignment == paRightJustify)
    offset = std::nearbyint(width - w);
  else if (Alignment == paCenter)
    offset = std::nearbyint((width - w) / 2);
  if (Clipping) {
    // The path has to be built before BeginText, since path operators are not allowed inside a
    // text object. NewPath ends the path without painting it, and that is when the clip takes
    // effect.
    GSave();
    MoveTo(ARect.Left, ARect.Top);
    LineTo(ARect.Left, ARect.Bottom);
    LineTo(ARect.Right, ARect.Bottom);
    LineTo(ARect.Right, ARect.Top);
    Closepath();
    Clip();
    NewPath();
  }
  BeginText();
  // Y grows upwards, so the baseline lies 0.85 of the font size below the top edge: 17 points for
  // size 20.
  MoveTextPoint(static_cast<float>(ARect.Left + offset),
                static_cast<float>(ARect.Top - Page()->FontSize() * 0.85));
  ShowText(Text, false);
  EndText();
  // Lifts the clip again; it has to follow EndText, because the graphics state cannot be restored
  // inside a text object.
  if (Clipping) GRestore();
}

void TPdfCanvas::ShowLineCut(std::string_view line, const TPdfRect& ARect) {
  // The count is in bytes but covers whole characters, so the cut never splits a double-byte one.
  // If not even the first fits, the view is empty and nothing is shown.
  const int32_t n = MeasureText(line, ARect.Right - ARect.Left);
  ShowText(line.substr(0, static_cast<size_t>(n)), false);
}

void TPdfCanvas::MultilineTextRect(TPdfRect ARect, std::string_view Text, bool WordWrap) {
  TPdfPage* page = Page();
  const float fontSize = page->FontSize();
  BeginText();
  MoveTextPoint(ARect.Left, static_cast<float>(ARect.Top - fontSize * 0.85));
  // The line is always a run of whole words of Text: kept as a view into it.
  const auto endsWithSpace = [](std::string_view s) { return !s.empty() && s.back() == ' '; };
  // One-based position of the next unread byte; GetNextWord moves it forward.
  int32_t index = 1;
  // The first word is taken without a width test: if it is too wide, it is cut by ShowLineCut
  // instead of leaving an empty line above it.
  std::string_view line = GetNextWord(Text, index);
  float x = ARect.Left + TextWidth(line);
  // TextWidth leaves out the word spacing of a space that ends its text, so it is added here,
  // where another word may follow.
  if (endsWithSpace(line)) x += page->WordSpace();
  while (index <= static_cast<int32_t>(Text.size())) {
    bool forcedBreak = false;
    // GetNextWord ends a word right after CR LF, so the pair can only stand at the end of the
    // line. It is taken off so that it is not drawn.
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
      line.remove_suffix(2);
      forcedBreak = true;
    }
    // Must be read before GetNextWord moves the index.
    const size_t wordStart = static_cast<size_t>(index) - 1;
    const std::string_view word = GetNextWord(Text, index);
    const float ww = TextWidth(word);
    if ((WordWrap && x + ww > ARect.Right) || forcedBreak) {
      // The line is empty here when two CR LF pairs follow each other: nothing is shown, but the
      // move down still leaves a blank line.
      if (!line.empty()) ShowLineCut(line, ARect);
      line = {};
      MoveToNextLine();
      // ARect is a copy whose top follows the current line, in step with the T* just written.
      ARect.Top -= page->Leading();
      // A line needs the full font size in height: with the bottom at 100 and size 12, the loop
      // stops once the top is below 112. The line was emptied above, so the word just read is
      // dropped and nothing is shown after the loop.
      if (ARect.Bottom + fontSize > ARect.Top) break;  // the rest does not fit
      x = ARect.Left;
    }
    x += ww;
    if (endsWithSpace(word)) x += page->WordSpace();
    // Words lie next to each other in Text, so the line grows by stretching the view from its
    // first byte to the end of the new word. After a break it starts at that word.
    const size_t lineStart =
        line.empty() ? wordStart : static_cast<size_t>(line.data() - Text.data());
    line = Text.substr(lineStart, wordStart + word.size() - lineStart);
  }
  if (!line.empty()) ShowLineCut(line, ARect);
  EndText();
}

// Returns the word that starts at the one-based Index, with its closing space or CR LF, and moves
// Index past it. For "ab cd", Index 1 gives "ab " and becomes 4, then gives "cd" and becomes 6.
// Past the end the result is empty and Index stays.
std::string_view TPdfCanvas::GetNextWord(std::string_view S, int32_t& Index) const {
  const int64_t len = static_cast<int64_t>(S.size());
  if (Index < 1) Index = 1;
  if (Index > len) return {};
  const bool japanese = IsJapaneseSystemLocale();
  const auto byte = [&](int64_t i) { return static_cast<uint8_t>(S[static_cast<size_t>(i - 1)]); };
  int64_t i = Index;
  bool trail = false;  // S[i] is the second byte of a double-byte character
  for (;; ++i) {
    const uint8_t c = byte(i);
    if (c == '\n' && i > 1 && byte(i - 1) == '\r') break;
    // Stopping at the last byte also keeps the reads of byte(i + 1) below within the text.
    if (c == ' ' || i == len) break;
    if (japanese) {
      const bool lead = !trail && IsDBCSLeadByte(932, c);
      if (!trail && !lead && IsDBCSLeadByte(932, byte(i + 1))) break;  // before a lead byte
      // After a double-byte character, unless an ideographic comma or full stop follows.
      if (trail &&
          !(byte(i + 1) == 0x81 && i + 2 <= len && (byte(i + 2) == 0x41 || byte(i + 2) == 0x42)))
        break;
      // A second byte can have the value of a lead byte, so the next round must know not to test
      // it as one.
      trail = lead;
    }
  }
  const std::string_view word =
      S.substr(static_cast<size_t>(Index) - 1, static_cast<size_t>(i - Index + 1));
  Index = static_cast<int32_t>(i + 1);
  return word;
}

// ---- measuring ----

float TPdfCanvas::TextWidth(std::string_view Text) const {
  TPdfPage* page = Page();
  // Made on the first measurement and kept for later ones; the page fills it per text state.
  if (!fCharWidths) fCharWidths = std::make_unique<TPdfCharWidths>();
  return page->TextWidth(Text, *fCharWidths);
}

int32_t TPdfCanvas::MeasureText(std::string_view Text, float AWidth) const {
  return Page()->MeasureText(Text, AWidth);
}

float TPdfCanvas::UnicodeTextWidth(const char16_t* PW) {
  if (!PW) return 0;
  TPdfPage* page = Page();
  TPdfFont* font = page->Font();
  if (!font) return 0;  // nothing can be measured without a font
  // The sum is in thousandths of the font size: widths 500 and 600 at size 10 give 11 points.
  // Unlike TextWidth, this leaves out character spacing, word spacing and horizontal scaling.
  double sum = 0;
  if (TPdfFontTrueType* ttf = AsTrueType(font)) {
    TPdfFontTrueType* winAnsi = ttf->WinAnsiFont();
    for (const char16_t* p = PW; *p; ++p) {
      int32_t w = winAnsi->GetWideCharWidth(*p);
      // A character the face lacks is drawn with a fall-back face: measured so too,
      // through the fall-back's font (the one drawing it would use), never on the page.
      if (w == 0 && fFonts->UseFallBack())
        if (const int32_t fallBack = fFonts->Resolver().FallBackFace(*p, *winAnsi); fallBack >= 0)
          if (TPdfFontTrueType* o =
                  AsTrueType(fFonts->Resolver().FallBackFont(fallBack, ttf->Style())))
            w = o->WinAnsiFont()->GetWideCharWidth(*p);
      // A width still 0 after the fall-back counts as 600.
      sum += w == 0 ? 600 : w;
    }
  } else {
    const int cp = AnsiCodePage();
    const std::string text = Utf16ToCodePage(cp, std::u16string_view(PW));
    for (size_t i = 0; i < text.size(); ++i) {
      // GetAnsiCharWidth takes a one-based position, hence the + 1.
      sum += font->GetAnsiCharWidth(text, static_cast<int32_t>(i) + 1);
      // Skips the second byte, so that a double-byte character is counted once.
      if (i + 1 < text.size() && IsDBCSLeadByte(cp, static_cast<uint8_t>(text[i]))) ++i;
    }
  }
  return static_cast<float>(sum * page->FontSize() / 1000);
}

float TPdfCanvas::ShownTextWidth(const char16_t* PW) {
  // Without text, content or a font there is nothing to shape, and the plain measure answers,
  // giving 0 for null or no font.
  if (!PW || !FContents || !Page()->Font()) return UnicodeTextWidth(PW);
  TCanvasTextHost host(this, fFonts);
  TPdfUnicodeText writer(W(), host, TextSettings(*fOwner, *fFonts, fRightToLeftText));
  double shaped = 0;
  std::u16string plain;
  if (!writer.ShapedAdvance(PW, shaped, plain)) return UnicodeTextWidth(PW);
  const double rest = plain.empty() ? 0 : UnicodeTextWidth(plain.c_str());
  // The shaped part comes in thousandths of the font size, while UnicodeTextWidth already returns
  // points, so only the first is scaled: 2500 at size 12 adds 30.
  return static_cast<float>(shaped * Page()->FontSize() / 1000 + rest);
}

// ---- font selection ----

TPdfFont* TPdfCanvas::SetFont(std::string_view AName, float ASize, TPdfFontStyles AStyle,
                              int32_t ACharSet, int32_t AForceTTF, bool AIsFixedWidth) {
  // A negative AForceTTF selects by name; otherwise it is the index of the face to use, and AName
  // is not read.
  if (!fFonts) return nullptr;
  // A standard font is chosen by name and style alone (not by character set or pitch),
  // and the document has one font object for each.
  const bool standardNames = fFonts->CharSet() == 0 && fFonts->StandardFontsReplace();
  if (AForceTTF < 0 && standardNames)
    for (const TStandardPick& pick : fStandardPicks)
      if (pick.Style == AStyle && pick.Name == AName) {
        SetPDFFont(pick.Font, ASize);
        return pick.Font;
      }
  TPdfFontResolver& resolver = fFonts->Resolver();
  const TPdfFontChoice choice = AForceTTF >= 0
                                    ? resolver.ForFace(AForceTTF, AStyle, ACharSet)
                                    : resolver.Resolve(AName, AStyle, ACharSet, AIsFixedWidth);
  // The resolver also gets the page's current font, or null when there is no page.
  TPdfFont* font = resolver.FontFor(choice, FPage ? FPage->Font() : nullptr);
  // A font asked for by face index is returned without being selected; the caller has to pass it
  // to SetPDFFont.
  if (font && AForceTTF < 0) {
    // Only standard fonts may be remembered, since the lookup above compares neither character set
    // nor pitch. Once the list is full, further names are resolved on each call.
    if (standardNames && choice.StandardFamily >= 0 && fStandardPicks.size() < kStandardPicks)
      fStandardPicks.push_back({RawUtf8(AName), AStyle, font});
    SetPDFFont(font, ASize);
  }
  return font;
}

TPdfFont* TPdfCanvas::SetFont(TMeasureDC*, const LOGFONTW& ALogFont, float ASize) {
  if (!fFonts) return nullptr;
  // An existing font that matches the whole LOGFONTW is used as it is; only otherwise is the
  // structure broken down into name and style.
  if (TPdfFontTrueType* font = fFonts->FindTrueTypeFontByLogFont(ALogFont)) {
    SetPDFFont(font, ASize);
    return font;
  }
  TPdfFontStyles style;
  if (ALogFont.lfItalic) style.Include(pfsItalic);
  if (ALogFont.lfUnderline) style.Include(pfsUnderline);
  if (ALogFont.lfStrikeOut) style.Include(pfsStrikeOut);
  // Weights from 600 (semibold) up count as bold, so 400 and 500 stay regular.
  if (ALogFont.lfWeight >= 600) style.Include(pfsBold);
  return SetFont(Utf16ToUtf8(ALogFont.lfFaceName), ASize, style, ALogFont.lfCharSet, -1,
                 (ALogFont.lfPitchAndFamily & 1) == 0);
}

void TPdfCanvas::SetPDFFont(TPdfFont* AFont, float ASize) {
  if (!AFont) return;
  TPdfPage* page = Page();
  // The same font at the same size writes no second Tf.
  if (page->Font() == AFont && page->FontSize() == ASize) return;
  // This is how a font reaches the page's "Font" resources.
  if (FPageFontList && !FPageFontList->ValueByName(AFont->ShortCut()))
    FPageFontList->AddItem(AFont->ShortCut(), AFont->Data());
  // Tf names the font by the same shortcut as the resource entry, which is added once per name.
  SetFontAndSize(AFont->ShortCut(), ASize);
  page->SetFont(AFont);
  page->SetFontSize(ASize);
}

}  // namespace quillet
