// Faces made for the font tests from Liberation Sans and installed for this test program
// through a fontconfig configuration of its own, before anything lists the installed
// faces: a symbol-only face, a face with a non-ASCII family name, and a collection of two
// faces. Ready() is false (and the tests that need them skip) without Liberation Sans.
#pragma once

#include <string>

namespace quillet::test {

// (3,0) cmap only: the printable ASCII characters at 0xF020..0xF07E.
constexpr const char* kSymbolFace = "Quillet Symbol Test";
// A (3,1) cmap of the printable ASCII characters only: no Greek, no Cyrillic.
constexpr const char* kLatinFace = "Quillet Latin";
// A family name with a non-ASCII letter; its PostScript name is kUmlautPostScript.
constexpr const char* kUmlautFace = "Quillet Gr\xC3\xBCne";
constexpr const char* kUmlautPostScript = "QuilletGruene-Regular";
// Liberation Sans regular whose post table gives an italic angle of -16.33 degrees.
constexpr const char* kSlantFace = "Quillet Slant";
// A collection: Liberation Sans regular (face 0) and bold (face 1) under one family name.
constexpr const char* kPairFace = "Quillet Pair";

// One family in three files of font revisions 1.0 (release-a.ttf), 2.0 (release-b.ttf)
// and 1.5 (release-c.ttf).
constexpr const char* kReleaseFace = "Quillet Release";
// One family in two files of the same revision, tie-a.ttf and tie-b.ttf.
constexpr const char* kTieFace = "Quillet Tie";

struct TTestFonts {
  bool ready = false;
  std::string dir;
  std::string pairPath;       // the .ttc
  std::string regularSource;  // Liberation Sans regular, as installed
};

const TTestFonts& TestFonts();

#define REQUIRE_TEST_FONTS() \
  if (!TestFonts().ready) GTEST_FAIL() << "Liberation Sans is not installed"

}  // namespace quillet::test
