// quillet a.emf [b.emf ...] -o out.pdf
#include <gtest/gtest.h>

#include <string>

#include "platform/metafile.h"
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
  EXPECT_EQ(out, "usage: quillet drawing.emf [more.emf ...] -o drawing.pdf\n");
  // A truncated file: the broken record is told, what came before it converted.
  const std::string bytes = ReadFile(FixturePath("emf/floorplan.emf"));
  const std::string cut = WriteTempFile(dir, "cut.emf", bytes.substr(0, bytes.size() - 30));
  EXPECT_EQ(RunEmf(ShellQuote(cut) + " -o " + ShellQuote(pdf), &out), 0);
  EXPECT_NE(out.find("(skipped)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("the rest of the metafile was not read"), std::string::npos) << out;
  EXPECT_TRUE(QpdfCheck(pdf));
}

// Another EMF reader takes what the recording canvas writes.
TEST(EmfConversion, RecordedMetafileReadsInLibreOffice) {
  if (RunCommand("command -v soffice") != 0) GTEST_SKIP() << "soffice is not installed";
  TempDir dir;
  TMetafileCanvas c(400, 300);
  c.SetPen({PS_SOLID, 3, 0x0000FF});
  c.SetBrush({BS_SOLID, 0x00FF00, 0});
  c.Rectangle(10, 10, 200, 150);
  c.Ellipse(210, 10, 390, 290);
  c.Polygon({{10, 200}, {190, 200}, {100, 290}});
  const std::string emf = WriteTempFile(dir, "figure.emf", c.Finish());
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path()) + " && HOME=" + ShellQuote(dir.path()) +
                           " soffice --headless --convert-to pdf figure.emf",
                       &out),
            0)
      << out;
  EXPECT_TRUE(QpdfCheck(dir.File("figure.pdf")));
}
#endif

}  // namespace
}  // namespace quillet::test
