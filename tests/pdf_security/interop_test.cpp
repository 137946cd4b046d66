// Encrypted documents against real readers: qpdf must report the level, revision and
// permissions that were asked for, decrypt to exactly the unencrypted document, and
// refuse a wrong password; pdftotext must read the text.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <regex>
#include <string>

#include "pdf/security/pdfencryption.h"
#include "tests/pdf_security/sectestutil.h"

namespace quillet::test {
namespace {

// The test repeats both passwords as UTF-16 literals. The document is encrypted with those, while
// qpdf and pdftotext are given these, so the two spellings must stay equal.
constexpr const char* kUser = "Us3r-Pw";
constexpr const char* kOwner = "0wner-Pw";

// The values index the perms array in CaseName, so the order here and there must agree.
enum TPermissionCase { pcNone, pcSome, pcAll };

struct TInteropCase {
  TPdfEncryptionLevel level;
  bool withUserPassword;
  TPermissionCase permissions;
  bool pdf15;
};

// pcSome grants printing without high resolution and form filling without comments. This separates
// the levels: at elRC4_40 high resolution printing is expected and form changes are not, at the
// other levels it is the reverse.
TPdfEncryptionPermissions PermissionsOf(TPermissionCase c) {
  switch (c) {
    case pcNone: return {};
    case pcSome: return {epPrinting, epContentCopy, epFillingForms, epDocumentAssembly};
    case pcAll: return TPdfEncryptionPermissions::All();
  }
  return {};
}

// Builds the gtest name, which may hold only letters, digits and underscores and must be unique in
// the suite. For example {elRC4_128, false, pcAll, true} gives
// RC4_128_NoUserPassword_AllPermissions_Pdf15.
std::string CaseName(const TInteropCase& c) {
  static const char* perms[] = {"NoPermission", "SomePermissions", "AllPermissions"};
  // Indexed by the level itself, so the text order must follow the enum; "None" fills the first
  // slot and no case uses it.
  static const char* levels[] = {"None", "RC4_40", "RC4_128", "AES_256"};
  return std::string(levels[c.level]) +
         (c.withUserPassword ? "_UserPassword_" : "_NoUserPassword_") + perms[c.permissions] +
         (c.pdf15 ? "_Pdf15" : "");
}

std::string NameOf(const ::testing::TestParamInfo<TInteropCase>& info) {
  return CaseName(info.param);
}

// gtest finds this by argument-dependent lookup and shows the name in failures instead of a dump
// of the struct's bytes.
void PrintTo(const TInteropCase& c, std::ostream* os) { *os << CaseName(c); }

// What qpdf reports for each capability: the meaning of the /P bits in revisions 2 and 3.
std::map<std::string, bool> ExpectedCapabilities(TPdfEncryptionLevel level,
                                                 TPdfEncryptionPermissions p) {
  // This level has no separate bits for high resolution, assembly, accessibility or forms, so each
  // of these follows a broader permission.
  if (level == elRC4_40)
    return {{"print low resolution", p.Contains(epPrinting)},
            {"print high resolution", p.Contains(epPrinting)},
            {"modify other", p.Contains(epGeneralEditing)},
            {"modify document assembly", p.Contains(epGeneralEditing)},
            {"extract for any purpose", p.Contains(epContentCopy)},
            {"extract for accessibility", p.Contains(epContentCopy)},
            {"modify annotations", p.Contains(epAuthoringComment)},
            {"modify forms", p.Contains(epAuthoringComment)}};
  // High resolution needs both printing permissions; the second alone grants nothing.
  return {{"print low resolution", p.Contains(epPrinting)},
          {"print high resolution", p.Contains(epPrinting) && p.Contains(epPrintingHighResolution)},
          {"modify other", p.Contains(epGeneralEditing)},
          {"extract for any purpose", p.Contains(epContentCopy)},
          {"modify annotations", p.Contains(epAuthoringComment)},
          {"modify forms", p.Contains(epFillingForms)},
          {"extract for accessibility", p.Contains(epContentExtraction)},
          {"modify document assembly", p.Contains(epDocumentAssembly)}};
}

int32_t ExpectedP(TPdfEncryptionLevel level, TPdfEncryptionPermissions p) {
  // As bit patterns these are 0xFFFFFFC0 and 0xFFFFF0C0. At elRC4_40 bits 6 and up are already
  // one, so a permission whose bit lies there leaves the value unchanged; at the other levels bits
  // 8 to 11 start at zero.
  uint32_t v = static_cast<uint32_t>(level == elRC4_40 ? -64 : -3904);
  for (int i = epPrinting; i <= epPrintingHighResolution; ++i)
    if (p.Contains(static_cast<TPdfEncryptionPermission>(i))) v |= 1u << kPdfPermissionBit[i];
  return static_cast<int32_t>(v);
}

// Two lower-case digits a byte with the leading zero kept, so 0x0A gives "0a"; the result is
// searched for literally in qpdf's output.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (const uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The unencrypted reference of a layout, normalised once.
const std::string& PlainQdf(bool pdf15) {
  // One slot per layout, with false as 0 and true as 1. An empty slot means not built yet, so the
  // qpdf runs happen once per layout and process.
  static std::string cached[2];
  std::string& q = cached[pdf15];
  if (q.empty()) {
    TempDir dir;
    const std::string plain = WriteTempFile(dir, "plain.pdf", WriteDoc(nullptr, pdf15));
    q = NormalisedQdf(plain);
  }
  return q;
}

// An AES-256 file says 1.7 and names the extension that brought AES-256 to 1.7: without
// those and the offsets they shift, it is compared with the plain document.
std::string WithoutVersion(const std::string& qdf) {
  // The last two alternatives drop cross-reference entries such as "0000000015 00000 n " and the
  // startxref number, since a longer header or catalog moves every later offset.
  static const std::regex parts(
      "^%PDF-1\\.\\d\n|  /Extensions <<\n    /ADBE <<\n      /BaseVersion /1\\.7\n"
      "      /ExtensionLevel 8\n    >>\n  >>\n|\\d{10} \\d{5} [fn] \n|startxref\n\\d+\n");
  return std::regex_replace(qdf, parts, "");
}

class EncryptionInterop : public ::testing::TestWithParam<TInteropCase> {};

TEST_P(EncryptionInterop, ReadersSeeWhatWasWritten) {
  const TInteropCase& c = GetParam();
  const std::u16string user = c.withUserPassword ? u"Us3r-Pw" : u"";
  const TPdfEncryptionPermissions perms = PermissionsOf(c.permissions);
  // The key is copied out as text because the document that holds it ends with the block.
  std::string bytes, key;
  {
    TPdfDocument doc(false, 1252, false, TPdfEncryption::New(c.level, user, u"0wner-Pw", perms));
    FillDoc(doc, c.pdf15);
    bytes = SaveToBytes(doc);
    key = Hex(doc.Encryption()->InternalKey());
  }
  TempDir dir;
  const std::string file = WriteTempFile(dir, "enc.pdf", bytes);
  // Without a user password no argument is passed, and qpdf then tries the empty password, which
  // is the user password of such a file.
  const std::string userArg =
      c.withUserPassword ? std::string(" --password=") + ShellQuote(kUser) : "";
  const std::string ownerArg = std::string(" --password=") + ShellQuote(kOwner);

  EXPECT_TRUE(QpdfCheck(file, userArg));
  EXPECT_TRUE(QpdfCheck(file, ownerArg));
  EXPECT_EQ(bytes.find(kUser), std::string::npos);
  EXPECT_EQ(bytes.find(kOwner), std::string::npos);

  // Level, revision, /P, document key and every capability.
  const std::string shown =
      Qpdf("--show-encryption --show-encryption-key" + userArg + " " + ShellQuote(file));
  // Indexed by level like the names in CaseName. The closing line break makes the search match the
  // whole number and not just its first digits.
  static const char* revisions[] = {"", "R = 2\n", "R = 3\n", "R = 6\n"};
  EXPECT_NE(shown.find(revisions[c.level]), std::string::npos) << shown;
  EXPECT_NE(shown.find("P = " + std::to_string(ExpectedP(c.level, perms)) + "\n"),
            std::string::npos)
      << shown;
  // Two hex digits a byte: 5, 16 and 32 bytes for keys of 40, 128 and 256 bits.
  EXPECT_EQ(key.size(), c.level == elRC4_40 ? 10u : c.level == elRC4_128 ? 32u : 64u);
  EXPECT_NE(shown.find("Encryption key = " + key + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
  for (const auto& [capability, allowed] : ExpectedCapabilities(c.level, perms))
    EXPECT_NE(shown.find(capability + (allowed ? ": allowed" : ": not allowed") + "\n"),
              std::string::npos)
        << capability << "\n"
        << shown;
  EXPECT_NE(Qpdf("--show-encryption" + ownerArg + " " + ShellQuote(file))
                .find("Supplied password is owner password"),
            std::string::npos);

  // Decrypted, the file is the unencrypted document: every string and stream.
  if (c.level == elAES_256) {
    EXPECT_NE(bytes.find("%PDF-1.7\n"), std::string::npos);
    EXPECT_EQ(WithoutVersion(NormalisedQdf(file, ownerArg)), WithoutVersion(PlainQdf(c.pdf15)));
    EXPECT_EQ(WithoutVersion(NormalisedQdf(file, userArg)), WithoutVersion(PlainQdf(c.pdf15)));
  } else {
    // No version is stripped here, so the header line and the cross-reference offsets have to
    // agree with the plain document too.
    EXPECT_EQ(NormalisedQdf(file, ownerArg), PlainQdf(c.pdf15));
    EXPECT_EQ(NormalisedQdf(file, userArg), PlainQdf(c.pdf15));
  }

  const std::string text =
      PdfToText(file, c.withUserPassword ? std::string("-upw ") + ShellQuote(kUser) : "");
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
  EXPECT_NE(text.find("World"), std::string::npos) << text;
  EXPECT_NE(PdfToText(file, std::string("-opw ") + ShellQuote(kOwner)).find("Hello"),
            std::string::npos);

  // A wrong password, and no password when a user password is set, are refused.
  int rc = -1;
  const std::string refused = Qpdf("--password=wrong --check " + ShellQuote(file), &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(refused.find("invalid password"), std::string::npos) << refused;
  // Without a user password the empty one opens the file, so this refusal can only be asked for
  // when one is set.
  if (c.withUserPassword) {
    Qpdf("--check " + ShellQuote(file), &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(PdfToText(file).find("Hello"), std::string::npos);
  }
}

// The rows are a selection and not the full product of the fields. Two equal rows would give the
// same name, which gtest rejects.
constexpr TInteropCase kCases[] = {
    {elRC4_40, false, pcNone, false},
    {elRC4_40, false, pcSome, false},
    {elRC4_40, false, pcAll, false},
    {elRC4_40, true, pcNone, false},
    {elRC4_40, true, pcSome, false},
    {elRC4_40, true, pcAll, false},
    {elRC4_128, false, pcNone, false},
    {elRC4_128, false, pcSome, false},
    {elRC4_128, false, pcAll, false},
    {elRC4_128, true, pcNone, false},
    {elRC4_128, true, pcSome, false},
    {elRC4_128, true, pcAll, false},
    // The compressed layout: a cross-reference stream in the clear, no object stream.
    {elRC4_40, true, pcSome, true},
    {elRC4_128, false, pcAll, true},
    {elAES_256, false, pcNone, false},
    {elAES_256, true, pcSome, false},
    {elAES_256, true, pcAll, false},
    {elAES_256, true, pcSome, true},
};

// A full test name reads
// Matrix/EncryptionInterop.ReadersSeeWhatWasWritten/AES_256_UserPassword_SomePermissions_Pdf15,
// which can be used as a filter for a single case.
INSTANTIATE_TEST_SUITE_P(Matrix, EncryptionInterop, ::testing::ValuesIn(kCases), NameOf);

}  // namespace
}  // namespace quillet::test
