// Canvas text throughput: every word of a letter is drawn with SetFont + TextOut, so a
// repeated selection of the current font must be nearly free. Draws 100 000 words with a
// TrueType "Arial" and with the standard Helvetica (StandardFontsReplace), once with the
// same font for every word and once with every fifth word bold, and reports words per
// second. A new page starts every 400 words, as pages of a letter do.
//
// Then the Unicode path: words drawn with SetFont + TextOutW + UnicodeTextWidth, Latin
// with accents outside 1252 (the plain path: WinAnsi runs and glyph strings), Greek (the
// glyph path) and Arabic with shaping on (itemizing, shaping in the fall-back face).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"

using namespace quillet;

// Counts allocations, to show that selecting the current font again allocates nothing.
static size_t gAllocations = 0;
void* operator new(size_t n) {
  ++gAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kWords = 100000;
constexpr int kWordsPerPage = 400;

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = {
      "Dear",    "Mr.",    "Smith,",  "we",     "are",      "pleased", "to",   "offer",
      "you",     "the",    "role",    "of",     "Senior",   "Analyst", "at",   "a",
      "salary",  "of",     "$72,000", "(net)",  "per",      "annum.",  "Your", "duties",
      "include", "review", "and",     "report", "writing;", "start",   "date", "1/2/2021."};
  return words;
}

double Run(bool standardFonts, bool alternateBold) {
  TPdfDocument doc;
  doc.SetStandardFontsReplace(standardFonts);
  TPdfCanvas* canvas = doc.Canvas();
  const std::vector<std::string>& words = Words();
  const auto start = std::chrono::steady_clock::now();
  float x = 72, y = 720;
  for (int i = 0; i < kWords; ++i) {
    if (i % kWordsPerPage == 0) {
      doc.AddPage();
      y = 720;
    }
    const std::string& word = words[static_cast<size_t>(i) % words.size()];
    TPdfFontStyles style;
    if (alternateBold && i % 5 == 0) style.Include(pfsBold);
    canvas->SetFont("Arial", 9, style, -1, -1, false);
    canvas->TextOut(x, y, word);
    x += canvas->TextWidth(word) + 2.5f;
    if (x > 520) {
      x = 72;
      y -= 11;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kWords / seconds;
}

const std::vector<std::u16string>& WideWords(int kind) {
  // The words of the WinAnsi runs, each with its first a, e, n, s, z or l as the Polish
  // letter outside 1252 (ą, ę, ń, ś, ż, ł), so that both paths draw the same text.
  static const std::vector<std::u16string> latin = [] {
    std::vector<std::u16string> out;
    for (const std::string& w : Words()) {
      std::u16string u(w.begin(), w.end());
      const std::u16string from = u"aenszl", to = u"\u0105\u0119\u0144\u015B\u017C\u0142";
      const size_t at = u.find_first_of(from);
      if (at != std::u16string::npos) u[at] = to[from.find(u[at])];
      out.push_back(u);
    }
    return out;
  }();
  static const std::vector<std::u16string> greek = {
      u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", u"\u03BA\u03CC\u03C3\u03BC\u03B5",
      u"\u0397\u03C1\u03AC\u03BA\u03BB\u03B5\u03B9\u03BF", u"\u03A0\u03AC\u03C4\u03C1\u03B1"};
  static const std::vector<std::u16string> arabic = {u"\u0645\u0631\u062D\u0628\u0627",
                                                     u"\u0627\u0644\u0642\u0627\u0647\u0631\u0629",
                                                     u"\u0628\u0643", u"\u0634\u0643\u0631\u0627"};
  return kind == 0 ? latin : kind == 1 ? greek : arabic;
}

double RunWide(int kind) {
  TPdfDocument doc;
  doc.SetUseUniscribe(kind == 2);
  TPdfCanvas* canvas = doc.Canvas();
  const std::vector<std::u16string>& words = WideWords(kind);
  const auto start = std::chrono::steady_clock::now();
  float x = 72, y = 720;
  for (int i = 0; i < kWords; ++i) {
    if (i % kWordsPerPage == 0) {
      doc.AddPage();
      y = 720;
    }
    const std::u16string& word = words[static_cast<size_t>(i) % words.size()];
    canvas->SetFont("Arial", 9, {}, -1, -1, false);
    canvas->TextOutW(x, y, word.c_str());
    x += canvas->UnicodeTextWidth(word.c_str()) + 2.5f;
    if (x > 520) {
      x = 72;
      y -= 11;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kWords / seconds;
}

// Allocations made by kWords selections of the font that is already current.
size_t RepeatedSelectionAllocations(bool standardFonts) {
  TPdfDocument doc;
  doc.SetStandardFontsReplace(standardFonts);
  doc.AddPage();
  doc.Canvas()->SetFont("Arial", 9, {pfsBold});
  const size_t before = gAllocations;
  for (int i = 0; i < kWords; ++i) doc.Canvas()->SetFont("Arial", 9, {pfsBold}, -1, -1, false);
  return gAllocations - before;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    bool standard, bold;
  };
  const Case cases[] = {{"TrueType Arial, same font", false, false},
                        {"TrueType Arial, every 5th word bold", false, true},
                        {"standard Helvetica, same font", true, false},
                        {"standard Helvetica, every 5th word bold", true, true}};
  Run(false, false);  // warm-up: face enumeration and font files
  for (const Case& c : cases) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
      const double rate = Run(c.standard, c.bold);
      if (rate > best) best = rate;
    }
    std::printf("%-42s %12.0f words/s (SetFont + TextOut + TextWidth, %d words)\n", c.name, best,
                kWords);
  }
  const char* wide[] = {"TextOutW Latin with accents (plain path)", "TextOutW Greek (glyph path)",
                        "TextOutW Arabic (shaping path)"};
  for (int kind = 0; kind < 3; ++kind) {
    RunWide(kind);  // warm-up: fall-back faces and their files
    double best = 0;
    for (int round = 0; round < 3; ++round) best = std::max(best, RunWide(kind));
    std::printf("%-42s %12.0f words/s (SetFont + TextOutW + UnicodeTextWidth, %d words)\n",
                wide[kind], best, kWords);
  }
  std::printf("allocations in %d repeated selections: TrueType %zu, standard %zu\n", kWords,
              RepeatedSelectionAllocations(false), RepeatedSelectionAllocations(true));
  return 0;
}
