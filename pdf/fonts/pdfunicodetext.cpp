#include "pdf/fonts/pdfunicodetext_private.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/objects/pdfwrite.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/shaping/shaping.h"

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

// A glyph of a shaped item as it is written.
struct TPlacedGlyph {
  uint16_t Glyph;
  uint32_t Cluster;
  std::u16string Text;  // the characters it stands for
  uint16_t Id = 0;      // the code written
  // The face's cmap gives it for a character of its cluster.
  bool OfClusterChar = false;
};

// Zero-width glyphs that are not diacritics draw nothing (joiners and the like).
bool SkipGlyph(uint16_t visAttr) {
  return (visAttr & (ScriptBit(fZeroWidth) | ScriptBit(fDiacritic))) == ScriptBit(fZeroWidth);
}

// The characters of a cluster shared out among its glyphs, so that the glyphs in the
// order they are drawn (the order readers copy them in) read as the cluster's text: a
// glyph the face's cmap gives for one of the characters takes it, and a character no
// glyph is for goes with the glyph of the character before it (the first one's, at the
// start). Where a glyph is drawn before the glyph of an earlier character (a vowel sign
// before its consonant), the glyphs take the shares in drawing order instead: the
// first drawn reads as the first share. When that cannot be done (a glyph of none of
// the characters, a right-to-left cluster), the first glyph stands for the whole
// cluster and the others for nothing.
void AssignClusterText(const TFontHandle& face, std::u16string_view text, TPlacedGlyph* glyphs,
                       size_t count, bool leftToRight) {
  const auto whole = [&] {
    glyphs[0].Text = text;
    for (size_t i = 1; i < count; ++i) glyphs[i].Text.clear();
  };
  if (count < 2 || text.empty() || !leftToRight) return whole();
  std::vector<int32_t> owner(text.size(), -1);  // the glyph each character goes with
  std::vector<size_t> formsOnly;                // glyphs of no one character (half forms)
  for (size_t i = 0; i < count; ++i) {
    size_t p = 0;
    while (p < text.size() && (owner[p] >= 0 || face.GlyphOf(text[p]) != glyphs[i].Glyph)) ++p;
    if (p == text.size())
      formsOnly.push_back(i);
    else
      owner[p] = static_cast<int32_t>(i);
  }
  // Those take the runs of characters no glyph is for, in order.
  size_t form = 0;
  for (size_t p = 0; p < text.size() && form < formsOnly.size(); ++p)
    if (owner[p] < 0) {
      for (; p < text.size() && owner[p] < 0; ++p) owner[p] = static_cast<int32_t>(formsOnly[form]);
      ++form;
    }
  if (form < formsOnly.size()) return whole();
  for (size_t p = 0; p < text.size(); ++p)
    if (owner[p] < 0) {
      size_t from = p;
      while (from > 0 && owner[from] < 0) --from;
      if (owner[from] < 0)
        while (owner[from] < 0) ++from;
      owner[p] = owner[from];
    }
  // The shares in the order of their characters; each must be a run of them.
  std::vector<std::u16string> shares;
  std::vector<int32_t> seen;
  for (size_t p = 0; p < text.size(); ++p) {
    if (p == 0 || owner[p] != owner[p - 1]) {
      if (std::find(seen.begin(), seen.end(), owner[p]) != seen.end()) return whole();
      seen.push_back(owner[p]);
      shares.emplace_back();
    }
    shares.back() += text[p];
  }
  for (size_t i = 0; i < count; ++i) {
    glyphs[i].Text = std::move(shares[i]);
    for (const char16_t c : text) glyphs[i].OfClusterChar |= face.GlyphOf(c) == glyphs[i].Glyph;
  }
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
  // Text that cannot need shaping skips itemizing (and loading the shaping library).
  if (!fSettings.RightToLeftText &&
      std::none_of(Text.begin(), Text.end(), [](char16_t c) { return MayNeedShaping(c); }))
    return false;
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
  const TPdfFontTrueType* winAnsi = font->WinAnsiFont();
  // Each drawn glyph with the characters it stands for, in drawing order.
  std::vector<TPlacedGlyph> placed;
  placed.reserve(glyphs.size());
  for (const TShapedGlyph& g : glyphs)
    if (!SkipGlyph(g.VisAttr)) placed.push_back({g.Glyph, g.Cluster, {}, 0, false});
  if (placed.empty()) return;
  for (size_t first = 0; first < placed.size();) {
    size_t last = first + 1;
    while (last < placed.size() && placed[last].Cluster == placed[first].Cluster) ++last;
    const auto next = std::upper_bound(starts.begin(), starts.end(), placed[first].Cluster);
    const uint32_t end = next == starts.end() ? itemEnd : std::min(*next, itemEnd);
    const uint32_t at = placed[first].Cluster;
    AssignClusterText(*font->fHGDI, at < end ? Text.substr(at, end - at) : std::u16string_view(),
                      placed.data() + first, last - first, !Item.RightToLeft());
    first = last;
  }
  // Whether the codes' ToUnicode entries give the item's text: a glyph that must read
  // otherwise than its entry does gets a code of its own; a glyph inside a cluster
  // that stands for nothing cannot be mapped so.
  bool mapsExactly = true;
  for (TPlacedGlyph& g : placed) {
    const bool own = g.Text.size() == 1 && font->fHGDI->GlyphOf(g.Text[0]) == g.Glyph;
    // A glyph of a character must keep reading as that character where it is drawn
    // alone: another text is given to a code of its own.
    if (!own && g.OfClusterChar) {
      g.Id = font->GlyphAlias(g.Glyph, g.Text);
    } else {
      g.Id = font->MarkShapedGlyphUsed(g.Glyph, g.Text);
      const auto entry = winAnsi->fUsedGlyphs.find(g.Id);
      const bool reads = entry != winAnsi->fUsedGlyphs.end() ? entry->second.Text == g.Text : own;
      if (g.Id != 0 && !g.Text.empty() && !reads) g.Id = font->GlyphAlias(g.Glyph, g.Text);
    }
    mapsExactly = mapsExactly && g.Id != 0 && !g.Text.empty();
  }
  // Otherwise the item's own text goes beside the glyphs, which readers copy instead.
  if (!mapsExactly) {
    W.Add("/Span<</ActualText<FEFF");
    for (const char16_t c : chars) W.AddHex4(c);
    W.Add(">>>BDC\n");
  }
  SelectUnicodeHalf(font);
  W.Add('<');
  for (const TPlacedGlyph& g : placed) W.AddHex4(g.Id);
  W.Add("> Tj\n");
  if (!mapsExactly) W.Add("EMC\n");
}

}  // namespace quillet
