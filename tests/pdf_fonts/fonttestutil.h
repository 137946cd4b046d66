// Helpers for the font tests: drawing text with a font by writing the content stream
// directly, and comparing renderings (saving and reading back: tests/support/pdftestutil.h).
#pragma once

#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffont.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {

// Puts the font into the current page's /Font resources under its shortcut.
inline void UseFontOnPage(TPdfDocument& doc, TPdfFont* font) {
  auto* fonts = static_cast<TPdfDictionary*>(doc.Canvas()->Page()->GetResources("Font"));
  if (!fonts->ValueByName(font->ShortCut())) fonts->AddItem(font->ShortCut(), font->Data());
}

// BT /Fn size Tf x y Td (text) Tj ET, marking every byte as used in the font.
inline void DrawText(TPdfDocument& doc, TPdfFont* font, const std::string& text, int x = 72,
                     int y = 700, int size = 12) {
  UseFontOnPage(doc, font);
  TPdfWrite& w = doc.Canvas()->Contents()->Writer();
  w.Add("BT /").Add(font->ShortCut()).Add(' ').Add(size).Add(" Tf ");
  w.Add(x).Add(' ').Add(y).Add(" Td (");
  w.AddEscapeText(text, font ? &font->WinAnsiUsed() : nullptr);
  w.Add(") Tj ET\n");
}

// BT /Fn size Tf x y Td <glyphs in hex> Tj ET for a composite font.
inline void DrawGlyphs(TPdfDocument& doc, TPdfFont* font, const std::string& hexGlyphs, int x = 72,
                       int y = 650, int size = 12) {
  UseFontOnPage(doc, font);
  TPdfWrite& w = doc.Canvas()->Contents()->Writer();
  w.Add("BT /").Add(font->ShortCut()).Add(' ').Add(size).Add(" Tf ");
  w.Add(x).Add(' ').Add(y).Add(" Td <").Add(hexGlyphs).Add("> Tj ET\n");
}

// How many times `what` occurs in `s`.
inline size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The page rendered to PNG bytes by pdftoppm.
inline std::string RenderPng(const std::string& pdf, int dpi = 72) {
  const std::string out = pdf + ".render";
  RunCommand("pdftoppm -q -r " + std::to_string(dpi) + " -png -singlefile " + ShellQuote(pdf) +
             " " + ShellQuote(out));
  return ReadFile(out + ".png");
}

// Two renderings are the same picture (without printing the bytes when they differ).
inline ::testing::AssertionResult SamePng(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return ::testing::AssertionFailure() << "a page did not render";
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the renderings differ";
}

}  // namespace quillet::test
