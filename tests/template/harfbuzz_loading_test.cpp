// HarfBuzz and hb-subset are opened on first use: a Latin letter is made without them,
// shaping opens HarfBuzz and draws the same glyphs as when it was linked, and a library
// that cannot be loaded gives an error that names it. Each case runs in a process of its
// own (a death test re-executing this binary), since loading lasts for the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/versions.h"
#include "platform/fonts/fonts.h"
#include "platform/fonts/harfbuzz_private.h"
#include "platform/io/streams.h"
#include "platform/shaping/shaping.h"
#include "template/kxdocument.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + library) != std::string::npos) return true;
  return false;
}

// Runs the check in a fresh process; what it returns is the list of faults (none: "").
void InFreshProcess(const std::function<std::string()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string faults;
        try {
          faults = check();
        } catch (const std::exception& e) {
          faults = std::string("raised: ") + e.what();
        }
        std::fputs(faults.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Converts a letter through the library into a file that must pass qpdf: "" when it did,
// else why not.
std::string ConvertLetter(const char* fixture) {
  try {
    TKXPDFDocument doc(false, 0, false);
    doc.SetPaperSize(psLetter);
    doc.Settings().font = "Arial";
    doc.LoadFromODT(test::FixturePath(fixture));
    doc.GeneratePDF();
    test::TempDir dir;
    const std::string path = dir.File("letter.pdf");
    if (!doc.SaveToFile(path)) return std::string(fixture) + " not saved: " + doc.SaveToFileError();
    const ::testing::AssertionResult checked = test::QpdfCheck(path);
    return checked ? "" : std::string(fixture) + ": " + checked.message() + "\n";
  } catch (const Exception& e) {
    return std::string(fixture) + " raised " + e.what() + "\n";
  }
}

LOGFONTW LogFont(const char16_t* family) {
  LOGFONTW lf;
  lf.lfHeight = -1000;
  lf.lfFaceName = family;
  return lf;
}

// Glyph, cluster, advance and flags of each glyph of the text's items in the face.
std::vector<std::vector<uint32_t>> Shape(const char16_t* family, const std::u16string& text) {
  const std::unique_ptr<TFontHandle> face = CreateFontIndirectW(LogFont(family));
  std::vector<std::vector<uint32_t>> out;
  TItemizedText items;
  if (!face || !ItemizeText(text, false, items)) return out;
  for (const TScriptItem& item : items.Items) {
    std::vector<TShapedGlyph> glyphs;
    if (!ShapeItem(*face, text, item, glyphs)) return {};
    for (const TShapedGlyph& g : glyphs)
      out.push_back({g.Glyph, g.Cluster, static_cast<uint32_t>(g.Advance), g.VisAttr});
  }
  return out;
}

TEST(HarfBuzzLoading, LatinLetterGoesWithoutItShapingLoadsItWithTheSameGlyphs) {
  InFreshProcess([] {
    std::string faults = ConvertLetter("office-letter.odt");
    if (Mapped("libharfbuzz")) faults += "a Latin letter loaded HarfBuzz\n";
    // The glyphs HarfBuzz gave when it was linked: Arabic joining forms, a mark and a
    // non-joiner in DejaVu Sans; a Devanagari conjunct and vowel signs in FreeSans.
    const std::vector<std::vector<uint32_t>> arabic = {{5258, 5, 981, 16}, {5259, 4, 278, 16},
                                                       {1375, 3, 482, 16}, {3, 2, 317, 80},
                                                       {1399, 0, 0, 96},   {1366, 0, 941, 16}};
    const std::vector<std::vector<uint32_t>> devanagari = {{1435, 0, 226, 16},
                                                           {1429, 0, 486, 0},
                                                           {5132, 2, 318, 16},
                                                           {1410, 4, 500, 16},
                                                           {1436, 4, 226, 0}};
    if (Shape(u"DejaVu Sans", u"\u0628\u064E\u200C\u0631\u0628\u0628") != arabic)
      faults += "the Arabic glyphs differ\n";
    if (Shape(u"FreeSans", u"\u0939\u093F\u0928\u094D\u0926\u0940") != devanagari)
      faults += "the Devanagari glyphs differ\n";
    if (!Mapped("libharfbuzz.so")) faults += "shaping did not load HarfBuzz\n";
    if (Mapped("libharfbuzz-subset")) faults += "shaping loaded hb-subset\n";
    // A letter in many scripts embeds subsets of its TrueType fonts without hb-subset;
    // a face of other outlines brings it in.
    faults += ConvertLetter("multilingual-letter.odt");
    if (Mapped("libharfbuzz-subset")) faults += "TrueType subsets loaded hb-subset\n";
    std::string other = ReadFileBytes(CreateFontIndirectW(LogFont(u"DejaVu Sans"))->FilePath());
    other.replace(0, 4, "OTTO");
    try {
      CreateFontPackage(reinterpret_cast<const uint8_t*>(other.data()), other.size(), false, 0,
                        {u'a'});
    } catch (const EFontSubsetError&) {
    }
    if (!Mapped("libharfbuzz-subset.so")) faults += "subsetting did not load hb-subset\n";
    return faults;
  });
}

// "" when the call raises ELibraryLoadError with the message start and the reason in it.
std::string Raises(const std::function<void()>& call, const std::string& start,
                   const std::string& reason) {
  try {
    call();
    return "nothing raised, expected " + start + "\n";
  } catch (const ELibraryLoadError& e) {
    const std::string message = e.what();
    return message.starts_with(start) && message.find(reason) != std::string::npos
               ? ""
               : "raised " + message + ", expected " + start + "... " + reason + "\n";
  }
}

TEST(HarfBuzzLoading, LibraryThatCannotBeLoadedIsNamedInTheError) {
  struct TCase {
    const char* harfbuzz;
    const char* subset;
    const char* start;   // of the message
    const char* reason;  // dlerror()'s, in it
  } cases[] = {
      {"libquillet-missing-harfbuzz.so.0", "libharfbuzz-subset.so.0",
       "Cannot load libquillet-missing-harfbuzz.so.0: ",
       "libquillet-missing-harfbuzz.so.0: cannot open shared object file"},
      // A library without HarfBuzz's functions (one every system has).
      {"libz.so.1", "libharfbuzz-subset.so.0",
       "Cannot load libz.so.1: ", "undefined symbol: hb_blob_create"},
      {"libharfbuzz.so.0", "libquillet-missing-subset.so.0",
       "Cannot load libquillet-missing-subset.so.0: ",
       "libquillet-missing-subset.so.0: cannot open shared object file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.start);
    InFreshProcess([&c] {
      harfbuzz::SetLibraryNamesForTest(c.harfbuzz, c.subset);
      // A Latin letter needs neither library.
      std::string faults = ConvertLetter("office-letter.odt");
      const bool shaping = std::string(c.harfbuzz) != "libharfbuzz.so.0";
      const std::string font(64, 'x');
      faults += Raises(
          [&] {
            CreateFontPackage(reinterpret_cast<const uint8_t*>(font.data()), font.size(), false, 0,
                              {u'a'});
          },
          c.start, c.reason);
      if (shaping) {
        faults += Raises(
            [] {
              TItemizedText items;
              ItemizeText(u"\u05E9\u05DC\u05D5\u05DD", false, items);
            },
            c.start, c.reason);
        const std::string versions = PlatformLibraryVersions();
        const size_t line = versions.find("\nHarfBuzz not loaded: ");
        if (line == std::string::npos || versions.find(c.reason, line) == std::string::npos)
          faults += "--version says " + versions;
        if (Mapped("libharfbuzz")) faults += "HarfBuzz was loaded after all\n";
      }
      // A letter that shapes fails with the message, and nothing crashes; its TrueType
      // subsets need no hb-subset.
      const std::string error = ConvertLetter("multilingual-letter.odt");
      if (!shaping)
        faults += error;
      else if (error.find(c.start) == std::string::npos ||
               error.find(c.reason) == std::string::npos)
        faults += error.empty() ? "the multilingual letter was made\n" : error;
      return faults;
    });
  }
}

}  // namespace
}  // namespace quillet
