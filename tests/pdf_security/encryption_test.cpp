// The handler itself: construction and its errors, the /Encrypt dictionary and /P, the
// version raise, passwords (cut, converted, never written, not kept), which values are
// encrypted, and a fresh key for every new document.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "pdf/security/pdfencryption.h"
#include "pdf/security/pdfencryptionrc4md5_private.h"
#include "platform/base/exceptions.h"
#include "tests/pdf_security/sectestutil.h"

namespace quillet::test {
namespace {

// Returns the text from the last "trailer" line to the end of the file. The result is empty for a
// file that has a cross-reference stream instead, as no such line exists there.
std::string TrailerOf(const std::string& file) {
  const size_t at = file.rfind("trailer\n");
  return at == std::string::npos ? std::string() : file.substr(at);
}

// Gives the tests a look at what the handler still holds.
class TPeekRC4MD5 : public TPdfEncryptionRC4MD5 {
 public:
  using TPdfEncryptionRC4MD5::TPdfEncryptionRC4MD5;
  // Reads the handler's own protected fields, which is why the tests need a derived class.
  bool PasswordsCleared() const { return fUserPassword.empty() && fOwnerPassword.empty(); }
};

TEST(Encryption, NewWithoutLevelGivesNoneAndAPlainFile) {
  // No level means no handler at all: New returns null even though passwords are given, and a
  // document made with null writes a plain file.
  EXPECT_EQ(TPdfEncryption::New(elNone, u"user", u"owner", {}), nullptr);
  const std::string file = WriteDoc(TPdfEncryption::New(elNone, u"user", u"owner", {}));
  EXPECT_EQ(file.find("/Encrypt"), std::string::npos);
  EXPECT_NE(file.find("(Brindle PDF engine 1.18.5511)"), std::string::npos);
  TempDir dir;
  const std::string path = WriteTempFile(dir, "plain.pdf", file);
  EXPECT_NE(Qpdf("--show-encryption " + ShellQuote(path)).find("File is not encrypted"),
            std::string::npos);
}

TEST(Encryption, EmptyOwnerPasswordIsRefusedWithTheClassName) {
  for (const TPdfEncryptionLevel level : {elRC4_40, elRC4_128}) {
    try {
      // The constructor raises before there is an object, so nothing has to be released. FAIL on
      // the next line is reached only if it did not.
      TPdfEncryption::New(level, u"Secret-User-Pw", u"", {epPrinting});
      FAIL() << "no exception";
    } catch (const EPdfInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "TPdfEncryptionRC4MD5 expect a non void owner password");
    }
  }
  // A level the handler does not have is a bad argument, not a silent default.
  EXPECT_THROW(TPdfEncryptionRC4MD5(elNone, {}, u"Secret-User-Pw", u"Secret-Owner-Pw"),
               EPdfInvalidValue);
  // That the call raises was checked just above; here only the text counts, which must not repeat
  // any part of a password.
  try {
    TPdfEncryptionRC4MD5(elNone, {}, u"Secret-User-Pw", u"Secret-Owner-Pw");
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).find("Secret"), std::string::npos) << e.what();
  }
}

TEST(Encryption, EncryptDictionaryAndPValues) {
  struct TCase {
    TPdfEncryptionLevel level;
    TPdfEncryptionPermissions permissions;
    const char* head;
  };
  // /P is a signed 32-bit number. With nothing allowed it is -64 at 40 bits and -3904 at 128 bits,
  // where further permission bits exist. Printing adds 4, giving -3900. All permissions add 4 + 8
  // + 16 + 32 = 60 at 40 bits, and 256 + 512 + 1024 + 2048 more at 128 bits, so both end at -4.
  const TCase cases[] = {
      {elRC4_40, {}, "/Encrypt<</Filter/Standard/V 1/R 2/Length 40/P -64/O("},
      {elRC4_40, TPdfEncryptionPermissions::All(), "/Filter/Standard/V 1/R 2/Length 40/P -4/O("},
      {elRC4_128, {}, "/Encrypt<</Filter/Standard/V 2/R 3/Length 128/P -3904/O("},
      {elRC4_128, {epPrinting}, "/Filter/Standard/V 2/R 3/Length 128/P -3900/O("},
      {elRC4_128, TPdfEncryptionPermissions::All(), "/Filter/Standard/V 2/R 3/Length 128/P -4/O("},
  };
  for (const TCase& c : cases) {
    TPdfDocument doc(false, 1252, false, TPdfEncryption::New(c.level, u"", u"o", c.permissions));
    // The handler belongs to the document, so this pointer is valid only as long as doc is.
    auto* enc = dynamic_cast<TPdfEncryptionRC4MD5*>(doc.Encryption());
    ASSERT_NE(enc, nullptr);
    FillDoc(doc, false);
    const std::string trailer = TrailerOf(SaveToBytes(doc));
    EXPECT_NE(trailer.find(c.head), std::string::npos) << trailer;
    EXPECT_EQ(
        enc->Flags(),
        doc.Trailer()->Attributes()->PdfDictionaryByName("Encrypt")->PdfNumberByName("P")->Value());
    // /O and /U: the 32 bytes as escaped literals, never encrypted.
    std::string o, u;
    {
      TMemoryStream m;
      TPdfWrite w(&doc, &m);
      // The length is passed because the 32 bytes are raw and may contain zeros, at which a text
      // would end. The result is the escaped form to be found in the file, so the comparison does
      // not depend on which bytes need a backslash.
      w.AddEscape(reinterpret_cast<const char*>(enc->OwnerPass().data()), 32);
      w.Save();
      o = "/O(" + m.DataString() + ")";
    }
    {
      TMemoryStream m;
      TPdfWrite w(&doc, &m);
      w.AddEscape(reinterpret_cast<const char*>(enc->UserPass().data()), 32);
      w.Save();
      u = "/U(" + m.DataString() + ")>>";
    }
    // Searched as one piece: /U must follow /O directly and close the dictionary.
    EXPECT_NE(trailer.find(o + u), std::string::npos);
    EXPECT_NE(trailer.find("/ID[<"), std::string::npos);
  }
}

TEST(Encryption, RaisesOnlyPdf13To14) {
  TPdfDocument doc(false, 1252, false, TPdfEncryption::New(elRC4_40, u"", u"owner", {}));
  EXPECT_EQ(doc.FileFormat(), pdf14);
  FillDoc(doc, false);
  const std::string file = SaveToBytes(doc);
  // 15 bytes: 9 for the version line, then a comment of "%", four bytes above 7F and the line end.
  EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xE4\xE5\xE6\xF0\n");
  EXPECT_TRUE(QpdfCheckBytes(file));

  // A 1.5 document keeps its version (and its cross-reference stream) after NewDoc.
  TPdfDocument doc15(false, 1252, false, TPdfEncryption::New(elRC4_128, u"", u"owner", {}));
  doc15.SetGeneratePDF15File(true);
  // The format is looked at after NewDoc, because starting a document is where the version could
  // be set back to 1.4.
  doc15.NewDoc();
  EXPECT_EQ(doc15.FileFormat(), pdf15);
}

TEST(Encryption, PdfA1CannotBeEncrypted) {
  try {
    // The third argument asks for PDF/A-1. The constructor itself has to raise, so that no
    // document exists in which both are on.
    TPdfDocument doc(false, 1252, true, TPdfEncryption::New(elRC4_128, u"", u"owner", {}));
    FAIL() << "no exception";
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "PDF/A-1 not allowed when encryption is enabled");
  }
}

// qpdf opens the file with exactly these password bytes (hex), as user or owner password.
std::string OpenedAs(const std::string& path, const std::string& hexPassword) {
  // The password goes to qpdf as hex so that its exact bytes are tried, with no conversion of
  // character sets on the way. That matters for bytes such as E9 and 80, which are not valid UTF-8
  // here.
  int rc = -1;
  const std::string out = Qpdf("--password-mode=hex-bytes --password=" + hexPassword +
                                   " --show-encryption " + ShellQuote(path),
                               &rc);
  if (out.find("Supplied password is owner password") != std::string::npos) return "owner";
  if (out.find("Supplied password is user password") != std::string::npos) return "user";
  return "refused";
}

std::string HexOf(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (const char c : s) {
    // Without the cast a byte such as E9 is negative where char is signed, and the index would
    // fall before the start of digits. With it, E9 gives "e9".
    h += digits[static_cast<uint8_t>(c) >> 4];
    h += digits[static_cast<uint8_t>(c) & 15];
  }
  return h;
}

TEST(Encryption, PasswordsAreCutTo32BytesAndConvertedToWindows1252) {
  const std::string user40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string owner40 = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210zyxw";
  for (const TPdfEncryptionLevel level : {elRC4_40, elRC4_128}) {
    TempDir dir;
    const std::string path = WriteTempFile(
        dir, "long.pdf",
        WriteDoc(TPdfEncryption::New(level, Win1252ToUtf16(user40), Win1252ToUtf16(owner40), {})));
    // Both passwords have 40 characters. The first 32 open the file and the first 31 do not, so
    // the cut is at 32 exactly and not somewhere below.
    EXPECT_EQ(OpenedAs(path, HexOf(user40.substr(0, 32))), "user");
    EXPECT_EQ(OpenedAs(path, HexOf(owner40.substr(0, 32))), "owner");
    EXPECT_EQ(OpenedAs(path, HexOf(user40.substr(0, 31))), "refused");
    EXPECT_EQ(OpenedAs(path, HexOf(owner40.substr(0, 31))), "refused");
  }
  // e acute and the euro sign have Windows-1252 bytes (E9, 80).
  const std::u16string user = u"Caf\u00E9\u20AC";
  const std::string userBytes = "Caf\xE9\x80";
  TempDir dir;
  const std::string path =
      WriteTempFile(dir, "cp.pdf", WriteDoc(TPdfEncryption::New(elRC4_128, user, u"0wner", {})));
  EXPECT_EQ(OpenedAs(path, HexOf(userBytes)), "user");
  // Had the two characters been replaced instead of converted, this password would open the file.
  EXPECT_EQ(OpenedAs(path, HexOf("Caf??")), "refused");
  EXPECT_NE(PdfToText(path, "-upw " + ShellQuote(userBytes)).find("Hello"), std::string::npos);
}

TEST(Encryption, Rc4RefusesPasswordsOutsideWindows1252) {
  // Such characters would become '?', so that "Зоя1" and "Юля1" were one password, and
  // "???1" opened both. AES-256 holds them.
  for (const std::u16string& bad : {std::u16string(u"\u042E\u043B\u044F1"),
                                    std::u16string(u"pi\u03C0"), std::u16string(u"\U0001F600")}) {
    for (const TPdfEncryptionLevel level : {elRC4_40, elRC4_128}) {
      // An empty answer means the password can be used; other text describes the problem. New must
      // raise in the same cases, so that a caller can ask first.
      EXPECT_NE(PasswordProblem(level, bad), "");
      EXPECT_THROW(TPdfEncryption::New(level, bad, u"0wner", {}), EPdfInvalidValue);
      EXPECT_THROW(TPdfEncryption::New(level, u"", bad, {}), EPdfInvalidValue);
    }
    EXPECT_EQ(PasswordProblem(elAES_256, bad), "");
  }
  EXPECT_EQ(PasswordProblem(elRC4_128, u"Caf\u00E9\u20AC"), "");
  // SASLprep prohibits control characters.
  EXPECT_NE(PasswordProblem(elAES_256, u"a\u0007b"), "");
  EXPECT_THROW(TPdfEncryption::New(elAES_256, u"a\u0007b", u"0wner", {}), EPdfInvalidValue);
}

TEST(Encryption, PasswordsAreNeverWrittenNorKept) {
  const std::u16string user = u"Pa55-User-Secret";
  const std::u16string owner = u"Pa55-Owner-Secret";
  for (const TPdfEncryptionLevel level : {elRC4_40, elRC4_128}) {
    auto enc =
        std::make_unique<TPeekRC4MD5>(level, TPdfEncryptionPermissions{epPrinting}, user, owner);
    TPeekRC4MD5* peek = enc.get();
    // Asked directly after construction: the constructor has already derived what it needs and
    // emptied both fields. The later NewDoc therefore has to work from derived values.
    EXPECT_TRUE(peek->PasswordsCleared());
    TPdfDocument doc(false, 1252, false, std::move(enc));
    FillDoc(doc, false);
    const std::string first = SaveToBytes(doc);
    // A later document of the same handler still opens with the same passwords.
    doc.NewDoc();
    FillDoc(doc, true);
    const std::string second = SaveToBytes(doc);
    for (const std::string& file : {first, second}) {
      for (const std::u16string& pw : {user, owner}) {
        const std::string narrow = Utf16ToWin1252(pw);
        EXPECT_EQ(file.find(narrow), std::string::npos);
        EXPECT_EQ(file.find("Secret"), std::string::npos);
        std::string wide;  // as UTF-16 in either byte order
        // Puts a zero after each character, which is little-endian order for these ASCII
        // passwords. Without its first byte the same text has the zero in front of each character,
        // the big-endian order, from the second character on.
        for (const char16_t c : pw) wide += {static_cast<char>(c), '\0'};
        EXPECT_EQ(file.find(wide), std::string::npos);
        EXPECT_EQ(file.find(wide.substr(1)), std::string::npos);
      }
      TempDir dir;
      const std::string path = WriteTempFile(dir, "f.pdf", file);
      EXPECT_EQ(OpenedAs(path, HexOf("Pa55-User-Secret")), "user");
      EXPECT_EQ(OpenedAs(path, HexOf("Pa55-Owner-Secret")), "owner");
    }
  }
}

TEST(Encryption, StringsAndStreamsAreEncryptedNamesNumbersAndIdAreNot) {
  auto enc = TPdfEncryption::New(elRC4_128, u"", u"owner", {});
  TPdfDocument doc(false, 1252, false, std::move(enc));
  // With true the file gets a cross-reference stream, as the search for /Type/XRef below shows;
  // that stream's dictionary must stay readable, for a reader needs it before it can derive a key.
  FillDoc(doc, true);
  const std::string file = SaveToBytes(doc);
  for (const char* clear : {"/Type/Font/Subtype/Type1/BaseFont/Helvetica", "/Type/XRef", "/Count 2",
                            "/MediaBox[0 0 595 842]"})
    EXPECT_NE(file.find(clear), std::string::npos) << clear;
  // An encrypted document gets no object stream, so its dictionaries stay outside and their
  // strings are encrypted one by one.
  EXPECT_EQ(file.find("/ObjStm"), std::string::npos);
  const std::array<uint8_t, 16>& id = doc.FileID();
  const std::string idHex =
      HexOf(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
  EXPECT_NE(file.find("/ID[<" + idHex + "> <" + idHex + ">]"), std::string::npos);
  for (const char* secret : {"Brindle", "D:2020", "O'Neil", "Hello", "World", "BT /F0"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  // The UTF-16 title is encrypted whole, byte order mark included: 18 bytes of hex with
  // no FEFF in the clear.
  const std::smatch title = [&] {
    // The match refers to positions in file, which outlives the lambda, so returning it is sound.
    std::smatch m;
    std::regex_search(file, m, std::regex("/Title<([0-9A-F]*)>"));
    return m;
  }();
  ASSERT_FALSE(title.empty());
  // 36 digits are 18 bytes: 2 for the byte order mark and 2 for each of the 8 letters. RC4 leaves
  // the length as it is.
  EXPECT_EQ(title[1].length(), 36);
  EXPECT_NE(title[1].str().substr(0, 4), "FEFF");
  EXPECT_TRUE(QpdfCheckBytes(file));
}

TEST(Encryption, InfoStringsAndGreekTitleDecrypt) {
  TempDir dir;
  const std::string path = WriteTempFile(
      dir, "info.pdf", WriteDoc(TPdfEncryption::New(elRC4_40, u"user", u"owner", {})));
  // Producer and the two dates share object 2: each string starts the keystream afresh.
  const std::string info = Qpdf("--password=user --show-object=2 " + ShellQuote(path));
  EXPECT_NE(info.find("/Producer (Brindle PDF engine 1.18.5511)"), std::string::npos) << info;
  EXPECT_NE(info.find("/CreationDate (D:20200128093005Z)"), std::string::npos) << info;
  EXPECT_NE(info.find("/ModDate (D:20200128093005Z)"), std::string::npos) << info;
  // feff is the byte order mark, followed by eight Greek letters of four digits each. pdfinfo
  // below shows the same letters as UTF-8, 0395 becoming CE 95.
  EXPECT_NE(info.find("/Title <feff039503bb03bb03b703bd03b903ba03ac>"), std::string::npos) << info;
  std::string shown;
  RunCommand("pdfinfo -upw user " + ShellQuote(path), &shown);
  EXPECT_NE(shown.find("Title:           \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA"
                       "\xCE\xAC\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Author:          Ann (O'Neil) \\ Smith\n"), std::string::npos) << shown;
}

TEST(Encryption, EveryNewDocGetsAFreshKeyAndDictionary) {
  TPdfDocument doc(false, 1252, false, TPdfEncryption::New(elRC4_128, u"user", u"owner", {}));
  // Stays valid through NewDoc: the document keeps its handler and only the key inside it changes.
  TPdfEncryption* enc = doc.Encryption();
  FillDoc(doc, false);
  const std::vector<uint8_t> firstKey = enc->InternalKey();
  const std::string first = SaveToBytes(doc);
  // Leave an object key cached for object 2, which the next save encrypts first.
  uint8_t buf[4] = {1, 2, 3, 4};
  // If NewDoc left this cached key in place, the next document would encrypt its object 2 with the
  // old file key, and the comparison at the end would find it unreadable.
  enc->EncryptBuffer(2, 0, buf, buf, 4);

  doc.NewDoc();
  EXPECT_NE(enc->InternalKey(), firstKey);
  FillDoc(doc, false);
  const std::string second = SaveToBytes(doc);
  const std::string trailer = TrailerOf(second);
  // The dictionary of the first document must be replaced, not joined by a second one.
  EXPECT_EQ(std::regex_search(trailer, std::regex("/Encrypt.*/Encrypt")), false);
  EXPECT_NE(trailer.find("/Encrypt<<"), std::string::npos);

  TempDir dir;
  // The unencrypted document is the yardstick: after decryption and normalising, both files must
  // equal it, so neither key nor stale state has altered any content.
  const std::string plain = NormalisedQdf(WriteTempFile(dir, "plain.pdf", WriteDoc(nullptr)));
  for (const std::string& file : {first, second}) {
    const std::string path = WriteTempFile(dir, "enc.pdf", file);
    EXPECT_EQ(NormalisedQdf(path, "--password=user"), plain);
  }
}

TEST(Encryption, EncryptBufferWorksInPlaceAndRestartsTheKeystream) {
  TPdfDocument doc(false, 1252, false, TPdfEncryption::New(elRC4_40, u"", u"owner", {}));
  TPdfEncryption* enc = doc.Encryption();
  const std::string text = "the same text";
  auto encrypt = [&](int object) {
    std::string out(text.size(), '\0');
    enc->EncryptBuffer(object, 0, reinterpret_cast<const uint8_t*>(text.data()),
                       reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(text.size()));
    return out;
  };
  // Object 7 twice gives equal bytes, since the keystream starts afresh at each call. Object 8
  // then brings in another key, and the last call for 7 shows that its key is built again and not
  // taken from what 8 left behind.
  const std::string a = encrypt(7);
  EXPECT_NE(a, text);
  EXPECT_EQ(encrypt(7), a);
  EXPECT_NE(encrypt(8), a);
  EXPECT_EQ(encrypt(7), a);
  // In place, and RC4 is its own inverse.
  std::string again = a;
  // Input and output are the same buffer, so each byte must be read before its place is
  // overwritten. Encrypting the ciphertext with the same object number applies the same keystream
  // again, which gives back the text.
  enc->EncryptBuffer(7, 0, reinterpret_cast<const uint8_t*>(again.data()),
                     reinterpret_cast<uint8_t*>(again.data()), static_cast<int32_t>(again.size()));
  EXPECT_EQ(again, text);
}

}  // namespace
}  // namespace quillet::test
