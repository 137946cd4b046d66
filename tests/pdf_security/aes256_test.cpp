// AES-256 files against four readers (qpdf, poppler, mupdf, Ghostscript): each opens them
// with the user or the owner password and with no other, Unicode passwords included, and
// reads passwords as SASLprep prepares them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/security/pdfencryption.h"
#include "pdf/security/pdfencryptionaes256_private.h"
#include "platform/base/codepage.h"
#include "tests/pdf_security/sectestutil.h"

namespace quillet::test {
namespace {

// What a reader makes of the file with a password: "user", "owner", "opened" (a reader
// that does not say which), or "refused".
using TReader = std::string (*)(const std::string& file, const std::string& password);

// Owner is looked for first, so a password reported as both counts as owner. Any other output, a
// failure to open included, counts as refused.
std::string QpdfOpens(const std::string& file, const std::string& password) {
  const std::string out =
      Qpdf("--password=" + ShellQuote(password) + " --show-encryption " + ShellQuote(file));
  if (out.find("Supplied password is owner password") != std::string::npos) return "owner";
  if (out.find("Supplied password is user password") != std::string::npos) return "user";
  return "refused";
}

// The exit code plays no part: a file counts as opened only if both words of its text come out,
// which takes a correct key for the page content.
std::string Opened(const std::string& text) {
  return text.find("Hello") != std::string::npos && text.find("World") != std::string::npos
             ? "opened"
             : "refused";
}

// Tries the password in both roles, each in a run of its own, since the extracted text does not
// say which role opened the file.
std::string PopplerOpens(const std::string& file, const std::string& password) {
  const std::string user = Opened(PdfToText(file, "-upw " + ShellQuote(password)));
  const std::string owner = Opened(PdfToText(file, "-opw " + ShellQuote(password)));
  // -opw takes only the owner password; -upw takes either.
  if (owner == "opened") return "owner";
  return user == "opened" ? "user" : "refused";
}

// Error output is dropped, so a refused password simply leaves no text for Opened to find.
// ShellQuote is needed because the passwords hold spaces and question marks, which the shell would
// take apart or expand.
std::string MupdfOpens(const std::string& file, const std::string& password) {
  std::string out;
  RunCommand("mutool draw -q -F txt -o - -p " + ShellQuote(password) + " " + ShellQuote(file) +
                 " 2>/dev/null",
             &out);
  return Opened(out);
}

std::string GhostscriptOpens(const std::string& file, const std::string& password) {
  std::string out;
  RunCommand("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile=- -sPDFPassword=" +
                 ShellQuote(password) + " " + ShellQuote(file) + " 2>/dev/null",
             &out);
  return Opened(out);
}

// The handler gets UTF-16 and the readers get UTF-8, so the two sides of a case can differ in
// spelling and still have to meet after SASLprep.
struct TPasswordCase {
  const char* name;
  std::u16string user, owner;                       // as given to the handler
  std::vector<std::string> users, owners, refused;  // UTF-8, as typed into a reader
};

TEST(Aes256, ReadersOpenWithTheRightPasswordOnly) {
  const TPasswordCase cases[] = {
      {"Cyrillic passwords that RC4 made one",
       u"\u042E\u043B\u044F1",
       u"\u0417\u043E\u044F1",
       {"\u042E\u043B\u044F1"},
       {"\u0417\u043E\u044F1"},
       {"???1", "\u042E\u043B\u044F2", ""}},
      {"SASLprep composes, drops soft hyphens, maps other spaces to a space",
       u"Rene\u0301e",
       u"\u0417\u043E\u00AD\u044F\u00A01",
       {"Ren\u00E9e"},
       {"\u0417\u043E\u044F 1"},
       {"Renee", "\u0417\u043E\u044F1"}},
      {"no user password", u"", u"0wner-\u00E9\u20AC", {""}, {"0wner-\u00E9\u20AC"}, {}},
  };
  const std::pair<const char*, TReader> readers[] = {{"qpdf", QpdfOpens},
                                                     {"poppler", PopplerOpens},
                                                     {"mupdf", MupdfOpens},
                                                     {"ghostscript", GhostscriptOpens}};
  for (const TPasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = WriteTempFile(
        dir, "aes.pdf",
        WriteDoc(TPdfEncryption::New(elAES_256, c.user, c.owner, {epPrinting, epContentCopy})));
    // A full check of the file by qpdf before the readers try their passwords, so that a damaged
    // file is not mistaken for a password fault.
    EXPECT_TRUE(QpdfCheck(file, "--password=" + ShellQuote(c.owners.front())));
    for (const auto& [name, opens] : readers) {
      SCOPED_TRACE(name);
      // The two readers that do not tell user from owner say "opened" for both.
      const bool tells = opens == QpdfOpens || opens == PopplerOpens;
      for (const std::string& p : c.users)
        EXPECT_EQ(opens(file, p), tells ? "user" : "opened") << p;
      for (const std::string& p : c.owners)
        EXPECT_EQ(opens(file, p), tells ? "owner" : "opened") << p;
      for (const std::string& p : c.refused) EXPECT_EQ(opens(file, p), "refused") << p;
    }
  }
}

TEST(Aes256, EveryDocumentHasItsOwnKeyAndEveryStringItsOwnVector) {
  auto enc = TPdfEncryption::New(elAES_256, u"u", u"o", TPdfEncryptionPermissions::All());
  TPdfDocument doc(false, 1252, false, std::move(enc));
  FillDoc(doc, false);
  // A copy, not a reference: NewDoc below replaces the key, and the old one is needed for the
  // comparison.
  const std::vector<uint8_t> first = doc.Encryption()->InternalKey();
  const std::string a = SaveToBytes(doc);
  doc.NewDoc();
  FillDoc(doc, false);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(doc.Encryption()->InternalKey(), first);
  EXPECT_NE(SaveToBytes(doc), a);

  // The same bytes twice give two ciphertexts, each a vector and whole blocks.
  TPdfCipher* cipher = doc.Encryption();
  const std::string plain = "same text";
  // The size is 16 bytes of vector plus the text padded to whole blocks, and padding adds at least
  // one byte. So 9 gives 16 + 16 = 32, 16 gives 16 + 32 = 48, and empty text still gives 16 + 16 =
  // 32. Output buffers must have this size, not that of the text.
  ASSERT_EQ(cipher->EncryptedSize(9), 32);
  ASSERT_EQ(cipher->EncryptedSize(16), 48);
  ASSERT_EQ(cipher->EncryptedSize(0), 32);
  std::string x(32, '\0'), y(32, '\0');
  // Object number, key and text are the same in both calls, so a difference can only come from the
  // vector.
  cipher->EncryptBuffer(1, 0, reinterpret_cast<const uint8_t*>(plain.data()),
                        reinterpret_cast<uint8_t*>(x.data()), 9);
  cipher->EncryptBuffer(1, 0, reinterpret_cast<const uint8_t*>(plain.data()),
                        reinterpret_cast<uint8_t*>(y.data()), 9);
  // The first 16 bytes are the vector, the rest is the encrypted block; both must differ.
  EXPECT_NE(x.substr(0, 16), y.substr(0, 16));
  EXPECT_NE(x.substr(16), y.substr(16));
}

TEST(Aes256, CopiesServeOtherDocumentsWithoutThePasswords) {
  // A run derives the keys of its passwords once; each letter takes a copy.
  const auto made = TPdfEncryption::New(elAES_256, u"\u042E\u043B\u044F1", u"Owner", {epPrinting});
  TempDir dir;
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TPdfEncryption> copy = made->Clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Level(), elAES_256);
    // The document takes over the copy, while made stays unchanged and serves the next round.
    TPdfDocument doc(false, 1252, false, std::move(copy));
    FillDoc(doc, false);
    const std::string file = WriteTempFile(dir, "copy.pdf", SaveToBytes(doc));
    EXPECT_EQ(QpdfOpens(file, "\u042E\u043B\u044F1"), "user");
    EXPECT_EQ(QpdfOpens(file, "Owner"), "owner");
    // -3900 is -3904, the value with nothing allowed, plus 4 for printing: the copy has kept its
    // permissions.
    EXPECT_NE(Qpdf("--show-encryption --password=Owner " + ShellQuote(file)).find("P = -3900"),
              std::string::npos);
    keys.push_back(doc.Encryption()->InternalKey());
  }
  // Same passwords, yet each document has its own file key; a copy must not hand on the key of
  // another.
  EXPECT_NE(keys[0], keys[1]);
  // RC4 copies too.
  for (const TPdfEncryptionLevel level : {elRC4_40, elRC4_128}) {
    const auto rc4 = TPdfEncryption::New(level, u"u", u"o", {});
    const std::string file = WriteTempFile(dir, "rc4.pdf", WriteDoc(rc4->Clone()));
    EXPECT_EQ(QpdfOpens(file, "u"), "user");
    EXPECT_EQ(QpdfOpens(file, "o"), "owner");
    EXPECT_EQ(QpdfOpens(file, "x"), "refused");
  }
}

TEST(Aes256, PasswordsArePreparedWithSaslprep) {
  std::string out;
  // The combining accent joins the letter before it, so six characters become five.
  ASSERT_TRUE(PreparePasswordAES256(u"Rene\u0301e", out));
  EXPECT_EQ(out, "Ren\u00E9e");
  // The soft hyphen is dropped and the em space (U+2003) becomes an ordinary space.
  ASSERT_TRUE(PreparePasswordAES256(u"I\u00ADX\u2003Y", out));
  EXPECT_EQ(out, "IX Y");
  // Cut to 127 bytes at a character boundary.
  ASSERT_TRUE(PreparePasswordAES256(std::u16string(100, u'\u042E'), out));
  // 100 letters of two bytes make 200. 63 of them fill 126 bytes, and a 127th byte would be half a
  // letter.
  EXPECT_EQ(out.size(), 126u);
  // The length 3 is needed because the zero would otherwise end the literal after "a". SASLprep
  // prohibits both control characters, so the result is false instead of a password with them
  // removed.
  for (const std::u16string& bad : {std::u16string(u"a\0b", 3), std::u16string(u"a\u0007b")})
    EXPECT_FALSE(PreparePasswordAES256(bad, out));
}

}  // namespace
}  // namespace quillet::test
