#include "pdf/fonts/pdfunicodetext_private.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/objects/pdfwrite.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/shaping.h"

namespace quillet {

namespace {

// Only TrueType fonts carry a face index.
TPdfFontTrueType* AsTrueType(TPdfFont* font) {
  return font && font->IsTrueType() ? static_cast<TPdfFontTrueType*>(font) : nullptr;
}

// The WinAnsi byte of a character, or -1 (a character 0 has none either).
int WinAnsiByte(char16_t ch) {
  const int b = UnicodeToWin1252(ch);
  return b > 0 ? b : -1;
}

// Zero-width glyphs that are not diacritics draw nothing (joiners and the like).
bool SkipGlyph(uint16_t visAttr) {
  return (visAttr & (ScriptBit(fZeroWidth) | ScriptBit(fDiacritic))) == ScriptBit(fZeroWidth);
}

}  // namespace

TPdfUnicodeText::TPdfUnicodeText(TPdfWrite& AWrite, TPdfUnicodeTextHost& AHost,
                                 const TPdfUnicodeTextSettings& ASettings)
    : W(AWrite), fHost(AHost), fSettings(ASettings) {}

const char* TPdfUnicodeText::ShowOperator() {
  const char* op = fNextLine ? " '\n" : " Tj\n";
  fNextLine = false;
  return op;
}

TPdfUnicodeText& TPdfUnicodeText::AddToUnicodeHexText(std::string_view Text, bool NextLine) {
  const std::u16string wide = CodePageToUtf16(fSettings.CodePage, Text);
  return AddUnicodeHexText(std::u16string_view(wide), NextLine);
}

TPdfUnicodeText& TPdfUnicodeText::AddUnicodeHexText(const char16_t* PW, bool NextLine) {
  if (!PW) return *this;
  return AddUnicodeHexText(std::u16string_view(PW), NextLine);
}

TPdfUnicodeText& TPdfUnicodeText::AddUnicodeHexText(std::u16string_view Text, bool NextLine) {
  if (Text.empty()) return *this;
  fNextLine = NextLine;
  TPdfFontTrueType* ttf = AsTrueType(fHost.PageFont());
  if (fSettings.UseUniscribe && ttf && AddUnicodeHexTextUniScribe(Text, ttf->WinAnsiFont()))
    return *this;
  AddUnicodeHexTextNoUniScribe(Text);
  return *this;
}

void TPdfUnicodeText::AddUnicodeHexTextNoUniScribe(std::u16string_view Text, TPdfFont* AFace) {
  TPdfFontTrueType* F = AsTrueType(AFace ? AFace : fHost.PageFont());
  bool Symbol = false;
  if (F) {
    F = F->WinAnsiFont();
    // Before its Unicode half exists, the face's character set tells a symbol face.
    Symbol = F->UnicodeFont() ? F->UnicodeFont()->fIsSymbolFont
                              : F->fIsSymbolFont || F->fM.tmCharSet == SYMBOL_CHARSET;
  }
  // Without a TrueType face every character is shown as its byte, "?" when it has none.
  // The bytes are found once: each is looked at several times.
  const size_t n = Text.size();
  int16_t local[64];
  std::unique_ptr<int16_t[]> heap;
  int16_t* bytes = local;
  if (n > 64) {
    heap = std::make_unique<int16_t[]>(n);
    bytes = heap.get();
  }
  for (size_t k = 0; k < n; ++k) {
    const int b = WinAnsiByte(Text[k]);
    bytes[k] = static_cast<int16_t>(F || b > 0 ? b : '?');
  }
  const auto byteAt = [bytes](size_t i) { return static_cast<int>(bytes[i]); };
  size_t i = 0;
  int c = byteAt(0);
  while (i < n) {
    if (c > 0 && !Symbol) {
      if (F && fHost.PageFont() != F) fHost.SetPDFFont(F, fHost.PageFontSize());
      W.Add('(');
      for (; i < n && (c = byteAt(i)) > 0; ++i) {
        auto b = static_cast<uint8_t>(c);
        if (b == '(' || b == ')' || b == '\\') W.Add('\\');
        if (b == 160) b = 32;
        if (F) F->AddUsedWinAnsiChar(b);
        W.Add(static_cast<char>(b));
      }
      W.Add(')').Add(ShowOperator());
    }
    if (i >= n) break;
    // A glyph run: up to the next character that has a WinAnsi byte; with a symbol face
    // such a character gets a glyph string of its own.
    // A space between two characters of the run stays in it as the face's space glyph:
    // a space shown on its own between glyph strings is lost when readers extract the
    // text ("Καλημέρα κόσμε" would come out as one word).
    const auto spaceInRun = [&](size_t k) {
      return !Symbol && k + 1 < n && (Text[k] == u' ' || Text[k] == u'\u00A0') &&
             byteAt(k + 1) <= 0;
    };
    bool closes = false;
    do {
      closes = Symbol && byteAt(i) > 0;
      AddWideCharHex(Text[i] == u'\u00A0' ? u' ' : Text[i], F);
      ++i;
    } while (i < n && (byteAt(i) <= 0 || spaceInRun(i)) && !closes);
    CloseHexText();
    if (i < n) c = byteAt(i);
  }
}

void TPdfUnicodeText::SelectUnicodeHalf(TPdfFontTrueType* F) {
  TPdfFontTrueType* u = F->UnicodeFont();
  if (!u) u = F->CreateUnicodeFont();
  fHost.SetPDFFont(u, fHost.PageFontSize());
}

void TPdfUnicodeText::AddWideCharHex(char16_t ch, TPdfFontTrueType* F) {
  bool NeedOpen = fAddGlyphFont == fNone;
  TPdfFontTrueType* w = F->WinAnsiFont();
  uint16_t g = w->fUsedWide[static_cast<size_t>(F->FindOrAddUsedWideChar(ch))].Glyph;
  int32_t fallBack = -1;
  if (g == 0 && (fSettings.PDFA1 || fSettings.UseFontFallBack))
    fallBack = fHost.FallBackFaceIndex(ch, w);
  if (fSettings.PDFA1 && g == 0 && fallBack < 0) throw Exception(kPdfA1FontFallBackMessage);
  TPdfFontTrueType* target = w;
  if (g == 0 && fSettings.UseFontFallBack && fallBack >= 0) {
    TPdfFontTrueType* other =
        AsTrueType(fHost.FallBackFont(fallBack, fHost.PageFontSize(), w->Style()));
    if (!other || other->fUnicode) throw EAssertionFailed("AddWideCharHex");
    // Each fall-back face has a glyph string of its own.
    if (fAddGlyphFont == fMain || (fAddGlyphFont == fFallBack && fOpenFont != other)) {
      CloseHexText();
      NeedOpen = true;
    }
    fAddGlyphFont = fFallBack;
    target = other;
    g = other->fUsedWide[static_cast<size_t>(other->FindOrAddUsedWideChar(ch))].Glyph;
  } else {
    if (fAddGlyphFont == fFallBack) {
      CloseHexText();
      NeedOpen = true;
    }
    fAddGlyphFont = fMain;
  }
  fOpenFont = target;
  target->MarkGlyphDrawnAsChar(g);
  SelectUnicodeHalf(target);
  if (NeedOpen) W.Add('<');
  W.AddHex4(g);
}

void TPdfUnicodeText::CloseHexText() {
  if (fAddGlyphFont == fNone) return;
  fAddGlyphFont = fNone;
  fOpenFont = nullptr;
  W.Add('>').Add(ShowOperator());
}

TPdfUnicodeText& TPdfUnicodeText::AddGlyphs(const uint16_t* Glyphs, int32_t GlyphsCount,
                                            const uint16_t* AVisAttrsPtr) {
  TPdfFontTrueType* F = AsTrueType(fHost.PageFont());
  if (!Glyphs || GlyphsCount <= 0 || !F) return *this;
  F = F->WinAnsiFont();
  SelectUnicodeHalf(F);
  bool written = false;
  for (int32_t i = 0; i < GlyphsCount; ++i) {
    if (AVisAttrsPtr && SkipGlyph(AVisAttrsPtr[i])) continue;
    uint16_t g = F->MarkGlyphUsed(Glyphs[i]);
    // A glyph no character maps to is still the glyph asked for (it is kept in the
    // subset); only an id the face does not have becomes 0.
    if (g == 0)
      g = F->MarkShapedGlyphUsed(Glyphs[i], std::u16string_view());
    else
      F->MarkGlyphDrawnAsChar(g);
    if (!written) W.Add('<');
    written = true;
    W.AddHex4(g);
  }
  if (written) W.Add("> Tj\n");
  return *this;
}

bool TPdfUnicodeText::AddUnicodeHexTextUniScribe(std::u16string_view Text, TPdfFontTrueType* F) {
  TItemizedText items;
  if (!ItemizeText(Text, fSettings.RightToLeftText, items)) return false;
  // Plain left-to-right text of simple scripts goes the plain way.
  if (!items.NeedsShaping()) return false;
  if (fNextLine) {
    W.Add("T*\n");
    fNextLine = false;
  }
  for (const int32_t logical : items.VisualToLogical)
    AddShapedItem(Text, items.Items[static_cast<size_t>(logical)], F);
  return true;
}

TPdfFontTrueType* TPdfUnicodeText::ShapeInFace(std::u16string_view Text, const TScriptItem& Item,
                                               TPdfFontTrueType* F,
                                               std::vector<TShapedGlyph>& AGlyphs) {
  if (!F->fHGDI) return nullptr;
  const int32_t missing = FirstMissingChar(*F->fHGDI, Text, Item);
  if (missing < 0) return ShapeItem(*F->fHGDI, Text, Item, AGlyphs) ? F : nullptr;
  if (!fSettings.UseFontFallBack) return nullptr;
  // The face lacks some of the item's characters: the whole item is shaped in the
  // fall-back face of the first one, which must have them all.
  const int32_t index = fHost.FallBackFaceIndex(Text[static_cast<size_t>(missing)], F);
  if (index < 0) return nullptr;
  TPdfFontTrueType* other = AsTrueType(fHost.FallBackFont(index, fHost.PageFontSize(), F->Style()));
  if (other && !other->fUnicode && other->fHGDI &&
      FirstMissingChar(*other->fHGDI, Text, Item) < 0 &&
      ShapeItem(*other->fHGDI, Text, Item, AGlyphs))
    return other;
  return nullptr;
}

bool TPdfUnicodeText::ShapedAdvance(std::u16string_view Text, double& AShaped,
                                    std::u16string& APlain) {
  AShaped = 0;
  APlain.clear();
  TPdfFontTrueType* ttf = AsTrueType(fHost.PageFont());
  if (!fSettings.UseUniscribe || !ttf || Text.empty()) return false;
  TPdfFontTrueType* F = ttf->WinAnsiFont();
  TItemizedText items;
  if (!ItemizeText(Text, fSettings.RightToLeftText, items) || !items.NeedsShaping()) return false;
  std::vector<TShapedGlyph> glyphs;
  for (const TScriptItem& item : items.Items) {
    if (item.Length <= 0) continue;
    glyphs.clear();
    if (!ShapeInFace(Text, item, F, glyphs)) {
      APlain += Text.substr(static_cast<size_t>(item.iCharPos), static_cast<size_t>(item.Length));
      continue;
    }
    for (const TShapedGlyph& g : glyphs)
      if (!SkipGlyph(g.VisAttr)) AShaped += g.Advance;
  }
  return true;
}

void TPdfUnicodeText::AddShapedItem(std::u16string_view Text, const TScriptItem& Item,
                                    TPdfFontTrueType* F) {
  if (Item.Length <= 0) return;
  const std::u16string_view chars =
      Text.substr(static_cast<size_t>(Item.iCharPos), static_cast<size_t>(Item.Length));
  std::vector<TShapedGlyph> glyphs;
  TPdfFontTrueType* font = ShapeInFace(Text, Item, F, glyphs);
  if (!font) {
    // Character by character in the selected face (the page may be on another face's
    // font by now), with fall-back for each one.
    AddUnicodeHexTextNoUniScribe(chars, F);
    return;
  }
  // Where each cluster's text ends: at the next cluster's start in logical order.
  std::vector<uint32_t> starts;
  starts.reserve(glyphs.size());
  for (const TShapedGlyph& g : glyphs) starts.push_back(g.Cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const auto itemEnd = static_cast<uint32_t>(Item.iCharPos + Item.Length);
  bool written = false;
  for (const TShapedGlyph& g : glyphs) {
    if (SkipGlyph(g.VisAttr)) continue;
    std::u16string_view text;
    if (g.VisAttr & ScriptBit(fClusterStart)) {
      const auto next = std::upper_bound(starts.begin(), starts.end(), g.Cluster);
      const uint32_t end = next == starts.end() ? itemEnd : std::min(*next, itemEnd);
      if (g.Cluster < end) text = Text.substr(g.Cluster, end - g.Cluster);
    }
    const uint16_t id = font->MarkShapedGlyphUsed(g.Glyph, text);
    if (!written) {
      SelectUnicodeHalf(font);
      W.Add('<');
      written = true;
    }
    W.AddHex4(id);
  }
  if (written) W.Add("> Tj\n");
}

}  // namespace quillet
