/*
 * Checks document data outside the page contents: the catalog's viewing settings, the information
 * dictionary with its dates, the ICC display profile and what PDF/A-1 output adds. Properties are
 * set through the document, then read back by the accessors or looked for in the saved bytes,
 * where the catalog is object 1 and the information dictionary object 2. Object numbers and key
 * order are part of the expected text, so a change to the writer's layout shows up here.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <string>

#include "doctestutil.h"
#include "pdf/document/pdficc_private.h"
#include "platform/base/exceptions.h"
#include "tests/support/pdfdocumenttestaccess.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

TEST(Catalog, PageModeAndLayout) {
  TPdfDocument doc;
  TPdfCatalog* cat = doc.Root();
  EXPECT_EQ(cat->PageLayout(), plSinglePage);
  cat->SetPageLayout(plTwoColumnLeft);
  EXPECT_EQ(cat->PageLayout(), plTwoColumnLeft);
  EXPECT_EQ(cat->PageMode(), pmUseNone);
  cat->SetPageMode(pmUseOutlines);
  cat->SetPageMode(pmUseNone);
  EXPECT_EQ(cat->PageMode(), pmUseNone);
  // PageMode() returns pmUseNone on a fresh catalog too, so the getter can't show whether an entry
  // was stored. A second document is saved to see /PageMode/UseNone written out.
  TPdfDocument written;
  written.Root()->SetPageMode(pmUseOutlines);
  written.Root()->SetPageMode(pmUseNone);
  written.AddPage();
  EXPECT_EQ(ObjectBody(SaveToBytes(written), 1),
            "<</Type/Catalog/PageLayout/SinglePage/Pages 3 0 R/PageMode/UseNone>>");
  EXPECT_EQ(cat->Pages(), doc.CurrentPages());
  // With /Pages gone the getter throws instead of returning null, and the message names the
  // failing operation.
  cat->Data()->RemoveItem("Pages");
  try {
    cat->Pages();
    FAIL();
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "GetPages");
  }
  TPdfDictionary notPages(doc.Xref());
  cat->SetPages(&notPages);  // not a /Pages node: ignored
  EXPECT_EQ(cat->Data()->ValueByName("Pages"), nullptr);
}

// Adds a page and saves, so the caller's document is changed. It needs a file format that writes
// the catalog as a plain object.
std::string CatalogOf(TPdfDocument& doc) {
  doc.AddPage();
  return ObjectBody(SaveToBytes(doc), 1);
}

TEST(Catalog, ViewerPreferences) {
  {
    TPdfDocument doc;
    doc.Root()->SetNonFullScreenPageMode(pmUseNone);
    EXPECT_NE(CatalogOf(doc).find("/ViewerPreferences<<>>"), std::string::npos);
  }
  {
    TPdfDocument doc;
    doc.Root()->SetNonFullScreenPageMode(pmUseThumbs);
    EXPECT_EQ(doc.Root()->NonFullScreenPageMode(), pmUseThumbs);
    doc.Root()->SetNonFullScreenPageMode(pmFullScreen);
    EXPECT_EQ(doc.Root()->NonFullScreenPageMode(), pmUseNone);
  }
  TPdfDocument doc;
  EXPECT_TRUE(doc.Root()->ViewerPreference().Empty());
  // vpEnforcePrintScaling is one flag but yields two entries, /PrintScaling/None and the /Enforce
  // array naming it. Setting this pair also raises the file format to pdf16.
  const TPdfViewerPreferences prefs{vpFitWindow, vpEnforcePrintScaling};
  doc.Root()->SetViewerPreference(prefs);
  EXPECT_EQ(doc.Root()->ViewerPreference(), prefs);
  EXPECT_EQ(doc.FileFormat(), pdf16);
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.6\n");
  EXPECT_TRUE(QpdfCheckBytes(file));
  // pdf16 packs the catalog into the object stream; read it back through the object.
  TMemoryStream m;
  TPdfWrite w(&doc, &m);
  doc.Root()->Data()->PdfDictionaryByName("ViewerPreferences")->WriteTo(w);
  EXPECT_EQ(w.ToPDFString(), "<</FitWindow true/PrintScaling/None/Enforce[/PrintScaling]>>");
  // An empty set removes the entries but keeps the dictionary, so the lookup below still finds an
  // object to write.
  doc.Root()->SetViewerPreference({});
  TMemoryStream m2;
  TPdfWrite w2(&doc, &m2);
  doc.Root()->Data()->PdfDictionaryByName("ViewerPreferences")->WriteTo(w2);
  EXPECT_EQ(w2.ToPDFString(), "<<>>");
  EXPECT_TRUE(doc.Root()->ViewerPreference().Empty());
}

TEST(Info, TextProperties) {
  TPdfDocument doc;
  TPdfInfo* info = doc.Info();
  EXPECT_EQ(info->Title(), u"");
  info->SetTitle(u"Caf\u00E9 (menu)");
  info->SetAuthor(u"\u0391\u03B8\u03B7\u03BD\u03AC");
  info->SetSubject(u"S");
  info->SetKeywords(u"K");
  info->SetCreator(u"C");
  EXPECT_EQ(info->Title(), u"Caf\u00E9 (menu)");
  EXPECT_EQ(info->Author(), u"\u0391\u03B8\u03B7\u03BD\u03AC");
  doc.AddPage();
  // Two encodings are expected. U+00E9 fits one byte, so the title stays a literal string with its
  // parentheses escaped; the Greek author doesn't, so it becomes hex UTF-16BE after the FEFF mark,
  // U+0391 giving 0391.
  const std::string body = ObjectBody(SaveToBytes(doc), 2);
  EXPECT_NE(body.find("/Title(Caf\xE9 \\(menu\\))"), std::string::npos) << body;
  EXPECT_NE(body.find("/Author<FEFF039103B803B703BD03AC>"), std::string::npos) << body;
}

TEST(Info, Dates) {
  const TDateTime d = EncodeDateTime(2020, 1, 28, 9, 30, 5, 678);
  EXPECT_EQ(PdfDateString(d), "D:20200128093005Z");
  const TDateTime back = PdfDateToDateTime("D:20200128093005Z");
  EXPECT_EQ(back, EncodeDateTime(2020, 1, 28, 9, 30, 5));
}

TEST(Info, DateParsingErrors) {
  // In order: seconds missing, month 13, 31 February, hour 24, minute 60, second 60, and a letter
  // O in place of a zero.
  for (const char* bad :
       {"D:202001280930", "D:20201328093005Z", "D:20200231093005Z", "D:20200128243005Z",
        "D:20200128096005Z", "D:20200128093060Z", "D:2020O128093005Z"}) {
    try {
      PdfDateToDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode") << bad;
    }
  }
  EXPECT_NO_THROW(PdfDateToDateTime("D:2020012809300599+01'00'"));  // the rest is ignored
  TPdfDocument doc;
  doc.Info()->SetCreationDate(EncodeDateTime(2020, 1, 28, 9, 30, 5, 500));
  EXPECT_EQ(doc.Info()->CreationDate(), EncodeDateTime(2020, 1, 28, 9, 30, 5));
  // The property getter is more lenient than PdfDateToDateTime: text that can't be parsed and a
  // missing entry both read as 0, with no exception.
  doc.Info()->Data()->AddItemText("ModDate", "garbage");
  EXPECT_EQ(doc.Info()->ModDate(), 0);
  doc.Info()->Data()->RemoveItem("ModDate");
  EXPECT_EQ(doc.Info()->ModDate(), 0);
}

TEST(Info, CreationDateIsUtc) {
  TPdfDocument doc;
  const TDateTime now = NowUTC();
  // TDateTime counts days, so 86400 turns the difference into seconds. Five seconds leave room for
  // a slow run, while a time one hour off UTC would miss by 3600.
  EXPECT_LT(std::fabs(doc.Info()->CreationDate() - now) * 86400, 5);
}

// The output intent says sRGB: the profile must be one of sRGB, not merely of some RGB
// space. Its primaries, adapted to D50 as the connection space is, tell.
TEST(PdfA1, ProfileIsSrgb) {
  const std::string& p = IccDisplayProfile();
  // ICC numbers are big-endian. The cast to uint8_t comes first because plain char may be signed,
  // and a byte such as 0xF6 would otherwise widen with its upper bits set.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(p[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[at + 2])) << 8 |
           static_cast<uint8_t>(p[at + 3]);
  };
  ASSERT_GE(p.size(), 132u);
  EXPECT_EQ(u32(0), p.size());
  EXPECT_EQ(u32(8) >> 24, 2u);  // version 2, which PDF/A-1 readers take
  EXPECT_EQ(p.substr(12, 4), "mntr");
  EXPECT_EQ(p.substr(16, 4), "RGB ");
  EXPECT_EQ(p.substr(20, 4), "XYZ ");
  EXPECT_EQ(p.substr(36, 4), "acsp");
  EXPECT_EQ(u32(68), 0xF6D6u);  // D50 illuminant
  std::map<std::string, std::string> tags;
  // The tag table holds 12-byte entries of signature, offset and length, so entry 2 starts at byte
  // 156. Offsets count from the start of the profile.
  for (uint32_t i = 0, n = u32(128); i < n; ++i) {
    const size_t e = 132 + 12 * i;
    const uint32_t off = u32(e + 4), len = u32(e + 8);
    ASSERT_LE(off + len, p.size());
    tags[p.substr(e, 4)] = p.substr(off, len);
  }
  // The tag has to exist before substr(12, 5), which would throw on the empty string that tags[]
  // makes for a missing key.
  ASSERT_EQ(tags.count("desc"), 1u);
  // The text follows a 4-byte type, 4 reserved bytes and a 4-byte count. Comparing five bytes
  // includes the terminating NUL, so a longer name starting with sRGB fails.
  EXPECT_EQ(tags["desc"].substr(12, 5), std::string("sRGB\0", 5));
  // The columns of the sRGB matrix under D50 (X, Y, Z of red, green and blue).
  const std::pair<const char*, std::array<double, 3>> primaries[] = {
      {"rXYZ", {0.4361, 0.2225, 0.0139}},
      {"gXYZ", {0.3851, 0.7169, 0.0971}},
      {"bXYZ", {0.1431, 0.0606, 0.7141}}};
  for (const auto& [sig, xyz] : primaries) {
    SCOPED_TRACE(sig);
    const std::string& t = tags[sig];
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(t.substr(0, 4), "XYZ ");
    for (size_t k = 0; k < 3; ++k) {
      // Signed 16.16 fixed point after 8 bytes of type and padding: a raw 28580 is 28580 / 65536,
      // about 0.4361, the red X. The 0.002 tolerance is about 131 raw steps.
      const auto raw =
          static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(t[8 + 4 * k])) << 24 |
                               static_cast<uint32_t>(static_cast<uint8_t>(t[9 + 4 * k])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(t[10 + 4 * k])) << 8 |
                               static_cast<uint8_t>(t[11 + 4 * k]));
      EXPECT_NEAR(raw / 65536.0, xyz[k], 0.002) << k;
    }
  }
  for (const char* trc : {"rTRC", "gTRC", "bTRC"}) EXPECT_EQ(tags[trc].substr(0, 4), "curv");
}

// Returns the XMP packet between the stream keywords, or an empty string when the marker isn't
// found. The 36 skipped bytes are the marker's length, so change both together. The packet must be
// stored uncompressed for the text searches to work.
std::string MetadataOf(const std::string& file) {
  const size_t at = file.find("/Subtype/XML/Type/Metadata>>\nstream\n");
  if (at == std::string::npos) return "";
  const size_t start = at + 36;
  return file.substr(start, file.find("\nendstream", start) - start);
}

TEST(PdfA1, FileParts) {
  TempDir dir;
  TPdfDocument doc(false, 0, /*APDFA1=*/true);
  EXPECT_EQ(doc.FileFormat(), pdf14);
  doc.Info()->SetTitle(u"Terms <draft> & \"notes\"");
  doc.Info()->SetAuthor(u"J\u00F6rg \u0391");
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.4\n");
  EXPECT_TRUE(QpdfCheckBytes(file));
  // The \1 requires both halves of /ID to be the same 16-byte value, and since a dot doesn't match
  // a newline, the trailer dictionary must sit on one line.
  EXPECT_TRUE(std::regex_search(
      file, std::regex("trailer\n<<.*/ID\\[<([0-9a-f]{32})> <\\1>\\]>>\nstartxref")));
  const std::string catalog = ObjectBody(file, 1);
  EXPECT_TRUE(std::regex_search(
      catalog,
      std::regex(
          "/OutputIntents\\[<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier"
          "\\(sRGB\\)/RegistryName\\(http://www\\.color\\.org\\)/DestOutputProfile 4 0 R>>\\]"
          "/MarkInfo <</Marked true>>/Metadata 5 0 R/StructTreeRoot<<>>")))
      << catalog;
  EXPECT_NE(ObjectBody(file, 4).find("/N 3/Filter/FlateDecode>>"), std::string::npos);

  const std::string xmp = MetadataOf(file);
  ASSERT_FALSE(xmp.empty());
  EXPECT_EQ(xmp.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
  EXPECT_EQ(xmp.find('\n'), std::string::npos);
  EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">Terms &lt;draft&gt; &amp; &quot;notes&quot;"
                     "</rdf:li>"),
            std::string::npos);
  EXPECT_NE(xmp.find("J\xC3\xB6rg \xCE\x91"), std::string::npos);  // UTF-8
  EXPECT_NE(xmp.find("<xmp:ModifyDate>2020-01-28T09:30:05Z</xmp:ModifyDate>"), std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Producer>Brindle PDF engine 1.18.5511</pdf:Producer>"),
            std::string::npos);
  // Level B: the file is not tagged.
  EXPECT_NE(xmp.find("<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"),
            std::string::npos);
  EXPECT_EQ(xmp.substr(xmp.size() - 19), "<?xpacket end=\"w\"?>");
  // The order of the four descriptions.
  const size_t x = xmp.find("xmlns:xmp="), dc = xmp.find("xmlns:dc="), pdf = xmp.find("xmlns:pdf="),
               id = xmp.find("xmlns:pdfaid=");
  EXPECT_TRUE(x < dc && dc < pdf && pdf < id);
  const std::string path = WriteTempFile(dir, "xmp.xml", xmp);
  std::string out;
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path), &out), 0) << out;
}

TEST(PdfA1, EmptyInfoStillWritesEveryElement) {
  TPdfDocument doc(false, 0, true);
  doc.AddPage();
  const std::string xmp = MetadataOf(SaveToBytes(doc));
  for (const char* e : {"<xmp:CreatorTool></xmp:CreatorTool>",
                        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"></rdf:li></rdf:Alt>",
                        "<dc:creator><rdf:Seq><rdf:li xml:lang=\"x-default\"></rdf:li></rdf:Seq>",
                        "<pdf:Keywords></pdf:Keywords>"})
    EXPECT_NE(xmp.find(e), std::string::npos) << e;
}

TEST(PdfA1, RefusedWithEncryption) {
  try {
    TPdfDocument doc(false, 0, true, std::make_unique<TNullEncryption>());
    FAIL();
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "PDF/A-1 not allowed when encryption is enabled");
  }
  // The same kind of encryption is accepted without PDF/A-1, so here it is the later switch that
  // must refuse the combination.
  TPdfDocument doc(false, 0, false, std::make_unique<TNullEncryption>());
  EXPECT_THROW(doc.SetPDFA1(true), EPdfInvalidOperation);
}

TEST(PdfA1, SwitchedOnLater) {
  TPdfDocument doc;
  doc.SetPDFA1(true);
  EXPECT_EQ(doc.FileFormat(), pdf14);
  // Asking for PDF 1.5 after PDF/A-1 lifts the header above the pdf14 that SetPDFA1 chose, but the
  // metadata stays in the file.
  doc.SetGeneratePDF15File(true);
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.5\n");
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_FALSE(MetadataOf(file).empty());
  // PDF/A-1 forbids cross-reference and object streams: the classic table, whatever the
  // version.
  EXPECT_NE(file.find("\nxref\n0 "), std::string::npos);
  EXPECT_EQ(file.find("/XRef"), std::string::npos);
  EXPECT_EQ(file.find("/ObjStm"), std::string::npos);
}

}  // namespace
}  // namespace quillet::test
