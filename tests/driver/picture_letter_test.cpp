// The quillet executable on a letter with pictures: an office suite's template whose
// pictures are drawn at their frames' places and sizes.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "package/zipread.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"
#include "tests/driver/runquillet.h"
#include "tests/pdf_images/imagetestutil.h"
#include "tests/support/testsupport.h"
#include "tests/template/odtbuilder.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

// tests/fixtures/picture-letter.odt comes from /work/shared/fixtures (the office suite):
// a 300 x 90 PNG stamp anchored to its paragraph (3 x 0.9 in) and a 160 x 120 JPEG photo
// anchored as a character (1.6 x 1.2 in).
constexpr const char* kStamp = "Pictures\\100000000000012C0000005A77E9A2F8A9209632.png";
constexpr const char* kPhoto = "Pictures\\10000000000000A000000078E1B4B24545B289E5.jpg";

TEST(PictureLetter, PicturesAreDrawnAtTheirFramesPlacesAndSizes) {
  test::TempDir dir;
  const std::string odt = test::ReadFile(test::FixturePath("picture-letter.odt"));
  test::WriteTempFile(dir, "sample.odt", odt);
  std::string console;
  EXPECT_EQ(test::RunQuilletIn(dir.path(), &console), 0);
  EXPECT_EQ(console, "No concerns\ngot to end, pdf should be ready now\n");
  const std::string pdf = dir.File("sample.pdf");
  ASSERT_TRUE(FileExists(pdf));
  EXPECT_TRUE(test::QpdfCheck(pdf));
  EXPECT_TRUE(test::MutoolClean(pdf));

  TZipRead zip(dir.File("sample.odt"));
  const std::string png = zip.UnZip(std::string_view(kStamp));
  const std::string jpeg = zip.UnZip(std::string_view(kPhoto));
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpeg.empty());
  const std::string file = test::ReadFile(pdf);
  // The photo's bytes are in the file unchanged.
  EXPECT_NE(file.find("stream\n" + jpeg + "\nendstream"), std::string::npos);

  // Where the page draws them: 216 x 64.8 points at the left margin on the first line,
  // 115.2 x 86.4 points after the sentence's first words.
  std::string content;
  test::RunCommand("qpdf --qdf --object-streams=disable " + test::ShellQuote(pdf) + " - | strings",
                   &content);
  std::smatch m;
  const std::regex cm(
      "([0-9.]+) 0\\.000000 0\\.000000 ([0-9.]+) ([0-9.]+) ([0-9.]+) cm\n/(\\w+) Do");
  std::vector<std::array<double, 4>> boxes;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), cm);
       it != std::sregex_iterator(); ++it)
    boxes.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  ASSERT_EQ(boxes.size(), 2u) << content;
  EXPECT_NEAR(boxes[0][0], 216, 0.01);
  EXPECT_NEAR(boxes[0][1], 64.8, 0.01);
  EXPECT_NEAR(boxes[0][2], 36, 0.01);
  EXPECT_NEAR(boxes[0][3] + boxes[0][1], 744, 0.01);  // its top on the first line
  EXPECT_NEAR(boxes[1][0], 115.2, 0.01);
  EXPECT_NEAR(boxes[1][1], 86.4, 0.01);
  EXPECT_GT(boxes[1][2], 100);  // after "Here is the photo of the site: "

  // The rendered page shows the stamp there pixel for pixel: at 400 dpi each of its
  // pixels is 4 by 4 device pixels; each is read at its centre.
  const TPngPicture stamp = LoadPng(png);
  const double ppp = 400.0 / 72 * 216 / 300;  // device pixels per picture pixel
  const double left = 36 * 400.0 / 72, top = (792 - 744) * 400.0 / 72;
  test::RunCommand("pdftoppm -q -r 400 -f 1 -l 1 -x 200 -y 260 -W 1210 -H 400 -singlefile " +
                   test::ShellQuote(pdf) + " " + test::ShellQuote(pdf + ".stamp"));
  const test::TRaster r = test::ReadPpm(test::ReadFile(pdf + ".stamp.ppm"));
  ASSERT_EQ(r.width, 1210);
  ASSERT_EQ(r.height, 400);
  int worst = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 300; ++x) {
      const int px = static_cast<int>(left + (x + 0.5) * ppp) - 200;
      const int py = static_cast<int>(top + (y + 0.5) * ppp) - 260;
      const uint8_t* p = r.at(px, py);
      const TColor c = stamp.Bitmap->Pixel(x, y);
      worst =
          std::max({worst, std::abs(p[0] - int(c & 0xFF)), std::abs(p[1] - int((c >> 8) & 0xFF)),
                    std::abs(p[2] - int((c >> 16) & 0xFF))});
    }
  EXPECT_LE(worst, 2);
  // Just below the stamp the page is white.
  const uint8_t* below =
      r.at(static_cast<int>(left) - 200 + 10, static_cast<int>(top + 90 * ppp) - 260 + 4);
  EXPECT_EQ(below[0] + below[1] + below[2], 3 * 255);
}

TEST(PictureLetter, AMissingPictureIsNamedAndTheLetterStillWritten) {
  test::TempDir dir;
  // The letter's content and photo in a package without the stamp.
  const std::string odt = test::ReadFile(test::FixturePath("picture-letter.odt"));
  TZipRead zip(reinterpret_cast<const uint8_t*>(odt.data()), odt.size());
  test::WriteTempFile(
      dir, "sample.odt",
      test::MakePackage({{"mimetype", "application/vnd.oasis.opendocument.text"},
                         {"content.xml", zip.UnZip(std::string_view("content.xml"))},
                         {"Pictures/10000000000000A000000078E1B4B24545B289E5.jpg",
                          zip.UnZip(std::string_view(kPhoto))}}));
  std::string console;
  EXPECT_EQ(test::RunQuilletIn(dir.path(), &console), 0);
  EXPECT_EQ(console,
            "No concerns\nThe following pictures could not be drawn:\n"
            "   Pictures/100000000000012C0000005A77E9A2F8A9209632.png (not in the package)\n"
            "got to end, pdf should be ready now\n");
  EXPECT_TRUE(test::QpdfCheck(dir.File("sample.pdf")));
  EXPECT_NE(test::PdfToText(dir.File("sample.pdf")).find("Arlen Vossberg"), std::string::npos);
  EXPECT_NE(test::ReadFile(dir.File("sample.pdf")).find("/Subtype/Image"), std::string::npos);
}

TEST(PictureLetter, EveryLetterOfAMergeHasThePictures) {
  test::TempDir dir;
  const std::string odt = test::WriteTempFile(
      dir, "letter.odt", test::ReadFile(test::FixturePath("picture-letter.odt")));
  test::WriteTempFile(dir, "people.csv", "firstname,surname\nAda,Lovelace\nAlan,Turing\n");
  const std::string base = std::string(QUILLET_EXE) + " " + test::ShellQuote(odt) + " --data " +
                           test::ShellQuote(dir.File("people.csv")) +
                           " --set street=S --set chairdirector=C --quiet -o ";
  std::string output;
  EXPECT_EQ(test::RunCommand(base + test::ShellQuote(dir.File("l-{n}.pdf")), &output), 0) << output;
  EXPECT_EQ(test::RunCommand(base + test::ShellQuote(dir.File("all.pdf")) + " --combine", &output),
            0)
      << output;
  auto images = [](const std::string& file) {
    size_t n = 0;
    for (size_t at = file.find("/Subtype/Image"); at != std::string::npos;
         at = file.find("/Subtype/Image", at + 1))
      ++n;
    return n;
  };
  for (const char* name : {"l-1.pdf", "l-2.pdf", "all.pdf"}) {
    ASSERT_TRUE(FileExists(dir.File(name))) << name;
    EXPECT_TRUE(test::QpdfCheck(dir.File(name))) << name;
    // The stamp and the photo; in the combined file both letters draw the same two.
    EXPECT_EQ(images(test::ReadFile(dir.File(name))), 2u) << name;
  }
}

#endif

}  // namespace
}  // namespace quillet
