/*
 * Builds variant font files out of the installed Liberation Sans and makes fontconfig list them
 * alongside the usual faces. The work is done in the constructor of one static installer: it finds
 * the source files, replaces single sfnt tables, writes the results into a fresh temporary
 * directory and points FONTCONFIG_FILE at a configuration there. A namespace-scope constant starts
 * it during static initialization, since the variable must be set before the installed faces are
 * first read. The destructor removes the directory at exit.
 */
#include "testfonts.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfttf_private.h"
#include "platform/base/codepage.h"
#include "platform/io/streams.h"
#include "sfnt.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The glyph of each printable ASCII character in a font, through its own cmap.
std::map<uint16_t, uint16_t> AsciiGlyphs(const TSfntTables& t, uint16_t base) {
  // The tables are big-endian bytes and go in as swapped 16-bit words. at() throws when the font
  // lacks one of the four.
  TPdfTTF ttf(SwapWords(t.at("cmap")), SwapWords(t.at("head")), SwapWords(t.at("hhea")),
              SwapWords(t.at("hmtx")), false);
  std::map<uint16_t, uint16_t> glyphs;
  for (uint16_t c = 0x20; c <= 0x7E; c++) {
    // Chars() and Entries() run in parallel, so a character's index in one picks its glyph in the
    // other. With base 0xF000, 'A' (0x41) is stored under 0xF041; a character the font lacks gets
    // no entry.
    const int32_t i = ttf.Chars().IndexOf(c);
    if (i >= 0)
      glyphs[static_cast<uint16_t>(base + c)] = ttf.Entries()[static_cast<size_t>(i)].Glyph;
  }
  return glyphs;
}

struct TInstaller {
  TTestFonts fonts;

  TInstaller() {
    std::string regular, bold;
    RunCommand("fc-match -f '%{file}' 'Liberation Sans:style=Regular'", &regular);
    RunCommand("fc-match -f '%{file}' 'Liberation Sans:style=Bold'", &bold);
    regular = Trimmed(regular);
    bold = Trimmed(bold);
    // fc-match answers with the closest face when the wanted one is absent, so the file names are
    // checked. Returning leaves dir empty and ready false.
    if (regular.find("LiberationSans-Regular") == std::string::npos ||
        bold.find("LiberationSans-Bold") == std::string::npos)
      return;
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char templ[] = "/tmp/quillet-fonts-XXXXXX";
    if (!mkdtemp(templ)) return;
    fonts.dir = templ;
    fonts.regularSource = regular;
    const TSfntTables sans = SplitSfnt(ReadFileBytes(regular));
    const TSfntTables sansBold = SplitSfnt(ReadFileBytes(bold));

    TSfntTables symbol = sans;
    symbol["cmap"] = Format4Cmap(0, AsciiGlyphs(sans, 0xF000));
    symbol["name"] = NameTable(u"Quillet Symbol Test", u"Regular", u"QuilletSymbolTest");
    Write(fonts.dir + "/symbol.ttf", BuildSfnts({symbol}));

    TSfntTables latin = sans;
    latin["cmap"] = Format4Cmap(1, AsciiGlyphs(sans, 0));
    latin["name"] = NameTable(u"Quillet Latin", u"Regular", u"QuilletLatin");
    Write(fonts.dir + "/latin.ttf", BuildSfnts({latin}));

    TSfntTables umlaut = sans;
    umlaut["name"] = NameTable(u"Quillet Gr\u00FCne", u"Regular", u"QuilletGruene-Regular");
    Write(fonts.dir + "/umlaut.ttf", BuildSfnts({umlaut}));

    TSfntTables slant = sans;
    slant["name"] = NameTable(u"Quillet Slant", u"Regular", u"QuilletSlant-Regular");
    Set32(slant["post"], 4, static_cast<uint32_t>(-1070203));  // -16.33 in 16.16 fixed point
    Write(fonts.dir + "/slant.ttf", BuildSfnts({slant}));

    TSfntTables pair0 = sans, pair1 = sansBold;
    pair0["name"] = NameTable(u"Quillet Pair", u"Regular", u"QuilletPair-Regular");
    pair1["name"] = NameTable(u"Quillet Pair", u"Bold", u"QuilletPair-Bold");
    fonts.pairPath = fonts.dir + "/pair.ttc";
    Write(fonts.pairPath, BuildSfnts({pair0, pair1}));

    // Two releases of one family side by side, the older one first by path; and two files
    // of one release, which only their paths tell apart.
    auto release = [&](const char* family, const char* file, uint32_t revision) {
      TSfntTables t = sans;
      // Offset 4 of head is fontRevision in 16.16 fixed point: 0x00018000 is 1.5.
      Set32(t["head"], 4, revision);
      t["name"] = NameTable(Utf8ToUtf16(family), u"Regular", u"QuilletRelease-Regular");
      Write(fonts.dir + "/" + file, BuildSfnts({t}));
    };
    release(kReleaseFace, "release-a.ttf", 0x00010000);
    release(kReleaseFace, "release-b.ttf", 0x00020000);
    release(kReleaseFace, "release-c.ttf", 0x00018000);
    // tie-b is written before tie-a, so the order of writing disagrees with the order of paths.
    release(kTieFace, "tie-b.ttf", 0x00010000);
    release(kTieFace, "tie-a.ttf", 0x00010000);

    // The configuration the test run was given (else the system's) plus this directory,
    // with a cache of its own.
    const char* base = getenv("FONTCONFIG_FILE");
    // Copied before the setenv below; read after it, the new configuration would include itself.
    const std::string baseConf = base && *base ? base : "/etc/fonts/fonts.conf";
    Write(fonts.dir + "/fonts.conf",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
          "<cachedir>" +
              fonts.dir +
              "/cache</cachedir>\n"
              "<include ignore_missing=\"yes\">" +
              baseConf +
              "</include>\n"
              "<dir>" +
              fonts.dir + "</dir>\n</fontconfig>\n");
    setenv("FONTCONFIG_FILE", (fonts.dir + "/fonts.conf").c_str(), 1);
    fonts.ready = true;
  }

  ~TInstaller() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!fonts.dir.empty()) std::filesystem::remove_all(fonts.dir, ec);
  }
};

// Built on the first call, so TestFonts() also works from another file's static initializers.
TInstaller& Installer() {
  static TInstaller installer;
  return installer;
}

// Before main: the installed faces are listed on first use, which comes later.
const bool kInstalledEarly = (Installer(), true);

}  // namespace

const TTestFonts& TestFonts() { return Installer().fonts; }

}  // namespace quillet::test
