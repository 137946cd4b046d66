// quillet a.emf [b.emf ...] -o out.pdf
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emf/metafile.h"
#include "runquillet.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

#ifdef QUILLET_EXE
int RunEmf(const std::string& args, std::string* out) {
  return RunCommand("LSAN_OPTIONS=print_suppressions=0 " + std::string(QUILLET_EXE) + " " + args,
                    out);
}

TEST(EmfConversion, OnePagePerMetafileSizedToItsFrame) {
  TempDir dir;
  const std::string pdf = dir.File("drawing.pdf");
  std::string out;
  ASSERT_EQ(RunEmf(ShellQuote(FixturePath("emf/floorplan.emf")) + " " +
                       ShellQuote(FixturePath("emf/labels.emf")) + " -o " + ShellQuote(pdf),
                   &out),
            0)
      << out;
  EXPECT_EQ(out, "");  // every record fitted
  EXPECT_TRUE(QpdfCheck(pdf));
  std::string info;
  ASSERT_EQ(RunCommand("pdfinfo -f 1 -l 2 " + ShellQuote(pdf), &info), 0);
  // Frames of 118.63 by 76.30 mm and 104.70 by 46.49 mm.
  EXPECT_NE(info.find(" 2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("1 size:  336 x 216 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("2 size:  297 x 132 pts"), std::string::npos) << info;
  // The floor plan's walls, fills and shapes are drawn: its rendering has ink.
  std::string render;
  ASSERT_EQ(RunCommand("pdftoppm -r 36 -gray -f 1 -l 1 -singlefile " + ShellQuote(pdf) + " " +
                           ShellQuote(dir.File("p")),
                       &render),
            0);
  const std::string pgm = ReadFile(dir.File("p.pgm"));
  size_t dark = 0;
  for (size_t i = 20; i < pgm.size(); ++i)
    if (static_cast<uint8_t>(pgm[i]) < 128) ++dark;
  EXPECT_GT(dark, 300u);
}

// Ink of the bounds outside the frame is kept: the page is the union of the two.
TEST(EmfConversion, ThePageHoldsTheBoundsOutsideTheFrame) {
  TempDir dir;
  TMetafileCanvas c(192, 96);  // two inches by one at 96 pixels an inch
  c.MoveTo(-48, 10);
  c.LineTo(100, 10);
  std::string bytes = c.Finish();
  // Bounds from an inch left of the frame.
  const int32_t left = -96;
  for (int i = 0; i < 4; ++i)
    bytes[8 + i] = static_cast<char>(static_cast<uint32_t>(left) >> (8 * i));
  const std::string emf = WriteTempFile(dir, "wide.emf", bytes), pdf = dir.File("wide.pdf");
  std::string out;
  ASSERT_EQ(RunEmf(ShellQuote(emf) + " -o " + ShellQuote(pdf), &out), 0) << out;
  ASSERT_TRUE(QpdfCheck(pdf));
  std::string info;
  ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(pdf), &info), 0);
  EXPECT_NE(info.find("Page size:       216 x 72 pts"), std::string::npos) << info;
}

// The document settings apply to drawings as to letters.
TEST(EmfConversion, DocumentSettingsApply) {
  TempDir dir;
  const std::string emf = ShellQuote(FixturePath("emf/labels.emf"));
  auto make = [&](const std::string& name, const std::string& options) {
    const std::string pdf = dir.File(name);
    std::string out;
    EXPECT_EQ(RunEmf(emf + " " + options + " -o " + ShellQuote(pdf), &out), 0) << out;
    return pdf;
  };
  // Encrypted: opened with the user password only.
  const std::string locked =
      make("locked.pdf", "--encrypt --owner-password own --user-password usr");
  std::string out;
  EXPECT_NE(RunCommand("qpdf --check " + ShellQuote(locked), &out), 0) << out;
  EXPECT_EQ(RunCommand("qpdf --check --password=usr " + ShellQuote(locked), &out), 0) << out;
  // PDF/A with the document information; the text's font is embedded.
  const std::string archived = make("archived.pdf", "--pdfa --title Labels --author Someone");
  EXPECT_TRUE(QpdfCheck(archived));
  std::string info;
  ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(archived), &info), 0);
  EXPECT_NE(info.find("Title:           Labels"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          Someone"), std::string::npos) << info;
  EXPECT_NE(ReadFile(archived).find("pdfaid:part"), std::string::npos);
  std::string fonts;
  ASSERT_EQ(RunCommand("pdffonts " + ShellQuote(archived), &fonts), 0);
  // Each font's line: name, type, encoding, then emb, sub, uni and the object number.
  std::istringstream lines(fonts);
  std::string line;
  int fontLines = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("name", 0) == 0 || line.rfind("---", 0) == 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    ASSERT_GE(w.size(), 6u) << line;
    EXPECT_EQ(w[w.size() - 5], "yes") << line;
    ++fontLines;
  }
  EXPECT_GT(fontLines, 0) << fonts;
  // The version asked for, and the same bytes twice with a date.
  const std::string v15 = make("v15.pdf", "--pdf-version 1.5");
  EXPECT_EQ(ReadFile(v15).rfind("%PDF-1.5", 0), 0u);
  const std::string a = make("a.pdf", "--date 2020-01-02T03:04:05Z"),
                    b = make("b.pdf", "--date 2020-01-02T03:04:05Z");
  EXPECT_EQ(ReadFile(a), ReadFile(b));
}

TEST(EmfConversion, BadInputIsToldAndNothingIsWritten) {
  TempDir dir;
  const std::string pdf = dir.File("out.pdf");
  const std::string bad = WriteTempFile(dir, "bad.emf", "not a metafile at all, no header here");
  std::string out;
  EXPECT_EQ(RunEmf(ShellQuote(bad) + " -o " + ShellQuote(pdf), &out), 1);
  EXPECT_EQ(out, "quillet: " + bad + ": Not an enhanced metafile: too short for a header\n");
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_EQ(RunEmf(ShellQuote(dir.File("missing.emf")) + " -o " + ShellQuote(pdf), &out), 1);
  EXPECT_NE(out.find("missing.emf"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_EQ(RunEmf(ShellQuote(bad), &out), 2);
  EXPECT_NE(out.find("drawings need -o OUT.pdf"), std::string::npos) << out;
  // A truncated file: the broken record is told, what came before it converted.
  const std::string bytes = ReadFile(FixturePath("emf/floorplan.emf"));
  const std::string cut = WriteTempFile(dir, "cut.emf", bytes.substr(0, bytes.size() - 30));
  EXPECT_EQ(RunEmf(ShellQuote(cut) + " -o " + ShellQuote(pdf), &out), 0);
  EXPECT_NE(out.find("(skipped)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("the rest of the metafile was not read"), std::string::npos) << out;
  EXPECT_TRUE(QpdfCheck(pdf));
  // To standard output.
  EXPECT_EQ(RunEmf(ShellQuote(FixturePath("emf/floorplan.emf")) + " -o - > " +
                       ShellQuote(dir.File("stdout.pdf")),
                   &out),
            0)
      << out;
  EXPECT_TRUE(QpdfCheck(dir.File("stdout.pdf")));
}

// A grey-level rendering's pixels, cut to the box of its ink (samples below 160) and
// sampled down to a fixed grid, so that pages of different sizes compare.
struct Ink {
  static constexpr int kW = 400, kH = 200;
  std::vector<bool> cells = std::vector<bool>(kW * kH);
  size_t count() const { return static_cast<size_t>(std::count(cells.begin(), cells.end(), true)); }
};

Ink InkOf(const std::string& pdf, const TempDir& dir, const std::string& name) {
  Ink ink;
  std::string out;
  EXPECT_EQ(RunCommand("pdftoppm -r 150 -gray -singlefile " + ShellQuote(pdf) + " " +
                           ShellQuote(dir.File(name)),
                       &out),
            0)
      << out;
  const std::string pgm = ReadFile(dir.File(name + ".pgm"));
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &used) != 3 || w <= 0 || h <= 0)
    return ink;
  const std::string px = pgm.substr(static_cast<size_t>(used) + 1);
  if (px.size() < static_cast<size_t>(w) * h) return ink;
  auto dark = [&](int x, int y) { return static_cast<uint8_t>(px[y * w + x]) < 160; };
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (dark(x, y))
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  if (x1 < 0) return ink;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (dark(x, y))
        ink.cells[static_cast<size_t>((y - y0) * Ink::kH / (y1 - y0 + 1) * Ink::kW +
                                      (x - x0) * Ink::kW / (x1 - x0 + 1))] = true;
  return ink;
}

// The share of a's inked cells that have ink of b within one cell.
double Covered(const Ink& a, const Ink& b) {
  size_t hit = 0;
  for (int y = 0; y < Ink::kH; ++y)
    for (int x = 0; x < Ink::kW; ++x) {
      if (!a.cells[static_cast<size_t>(y * Ink::kW + x)]) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          near = u >= 0 && v >= 0 && u < Ink::kW && v < Ink::kH &&
                 b.cells[static_cast<size_t>(v * Ink::kW + u)];
        }
      if (near) ++hit;
    }
  return a.count() ? static_cast<double>(hit) / static_cast<double>(a.count()) : 0;
}

// Drawings the office suite exported as EMF, converted, against its own PDF of the
// same SVG: the same text, and ink in the same places once both are brought to one size.
// The invoice has shapes, text in three faces and sizes, rotated text and a picture.
TEST(EmfConversion, OfficeDrawingsMatchTheOfficePdf) {
  TempDir dir;
  for (const std::string name : {"floorplan", "labels", "invoice"}) {
    SCOPED_TRACE(name);
    for (const bool forms : {false, true}) {
      const std::string pdf = dir.File(name + (forms ? "-form" : "") + ".pdf");
      const std::string office = FixturePath("emf/" + name + ".office.pdf");
      std::string out;
      ASSERT_EQ(RunEmf(ShellQuote(FixturePath("emf/" + name + ".emf")) + (forms ? " --form" : "") +
                           " -o " + ShellQuote(pdf),
                       &out),
                0)
          << out;
      // The invoice's picture keeps it from being a form.
      EXPECT_EQ(out, forms && name == "invoice"
                         ? "quillet: " + FixturePath("emf/invoice.emf") +
                               ": not a form (DrawXObject: no XObject), drawn on its page\n"
                         : "");
      ASSERT_TRUE(QpdfCheck(pdf));
      // The metafile's frame leaves the start of the rotated label just off the page: the
      // reader is asked for text around the page too.
      EXPECT_EQ(PdfToText(pdf, "-raw -x -20 -y -20 -W 2000 -H 2000"), PdfToText(office, "-raw"));
      // The office suite's frame of the invoice leaves the drawing's border outside it (the
      // page is the frame): its ink is not compared.
      if (name == "invoice") continue;
      const Ink mine = InkOf(pdf, dir, name + "-mine"),
                theirs = InkOf(office, dir, name + "-office");
      EXPECT_GT(mine.count(), 200u);
      // Without its text the floor plan covers 0.92 of the office suite's ink.
      EXPECT_GT(Covered(mine, theirs), 0.94);
      EXPECT_GT(Covered(theirs, mine), 0.94);
    }
  }
}

TEST(EmfConversion, AMetafileNamedThreeTimesIsOneForm) {
  TempDir dir;
  const std::string emf = ShellQuote(FixturePath("emf/floorplan.emf"));
  const std::string pdf = dir.File("forms.pdf");
  std::string out;
  ASSERT_EQ(RunEmf(emf + " " + ShellQuote(FixturePath("emf/labels.emf")) + " " + emf + " " + emf +
                       " --form -o " + ShellQuote(pdf),
                   &out),
            0)
      << out;
  ASSERT_TRUE(QpdfCheck(pdf));
  std::string json;
  ASSERT_EQ(RunCommand("qpdf --json --json-key=qpdf " + ShellQuote(pdf), &json), 0);
  size_t forms = 0;
  for (size_t at = json.find("\"/Subtype\": \"/Form\""); at != std::string::npos;
       at = json.find("\"/Subtype\": \"/Form\"", at + 1))
    ++forms;
  EXPECT_EQ(forms, 2u);
  std::string info;
  ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(pdf), &info), 0);
  EXPECT_NE(info.find("Pages:           4\n"), std::string::npos) << info;
  EXPECT_EQ(PdfToText(pdf, "-f 4 -l 4 -raw"), PdfToText(pdf, "-f 1 -l 1 -raw"));
}
#endif

}  // namespace
}  // namespace quillet::test
