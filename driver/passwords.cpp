/*
 * Turns the password options into an encryption handler. ReadPasswords takes the user password and
 * then the owner password through the same steps: fetch the text, convert it to UTF-16, check it,
 * wipe the UTF-8 copy. MakeEncryption calls it, builds the handler when the status is 0, and wipes
 * the UTF-16 strings whatever the outcome. Errors become a message on env.Err and an exit status.
 */
#include "driver/passwords.h"

#include <istream>
#include <iterator>
#include <ostream>

#include "pdf/security/pdfencryption.h"
#include "platform/base/codepage.h"
#include "platform/io/streams.h"

namespace quillet {

namespace {

// The password of a file: the bytes less a byte-order mark and one final line end.
std::string FromFile(const std::string& file, const TRunEnvironment& env) {
  std::string text = file == "-" ? std::string(std::istreambuf_iterator<char>(*env.In),
                                               std::istreambuf_iterator<char>())
                                 : ReadFileBytes(file);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // One line end goes: "secret\r\n" gives "secret", while "secret\n\n" keeps a line feed, which
  // Problem then refuses.
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

// What is wrong with a password for the chosen encryption, or empty.
std::string Problem(const std::string& utf8, const std::u16string& password,
                    TPdfEncryptionLevel level) {
  // Converting back must give the same bytes; malformed UTF-8 does not survive the round trip.
  if (Utf16ToUtf8(password) != utf8) return "the password is not UTF-8";
  if (utf8.find_first_of("\r\n") != std::string::npos)
    return "the password spans lines (a password file holds one line)";
  // PasswordProblem gives a phrase that must read on after "the password has ", or nothing when
  // the level can hold the password.
  std::string why = PasswordProblem(level, password);
  if (!why.empty() && level != elAES_256) why += "; --encrypt aes-256 takes any password";
  if (!why.empty()) why = "the password has " + why;
  return why;
}

}  // namespace

int ReadPasswords(const TQuilletOptions& o, const TRunEnvironment& env, std::u16string& user,
                  std::u16string& owner) {
  // Holds references, so the loop reads the options in place and writes straight into the caller's
  // user and owner.
  struct TOne {
    const std::string& inline_;
    const std::string& file;
    const char* inlineOption;
    const char* fileOption;
    std::u16string& into;
  };
  const TOne both[] = {
      {o.UserPassword, o.UserPasswordFile, "--user-password", "--user-password-file", user},
      {o.OwnerPassword, o.OwnerPasswordFile, "--owner-password", "--owner-password-file", owner}};
  for (const TOne& one : both) {
    // A password file wins over an inline password when both are given, and messages then name the
    // file option.
    const bool fromFile = !one.file.empty();
    const std::string option =
        fromFile ? std::string(one.fileOption) + " " + one.file : std::string(one.inlineOption);
    std::string text;
    try {
      text = fromFile ? FromFile(one.file, env) : one.inline_;
    } catch (const std::exception& e) {
      *env.Err << "quillet: " << e.what() << '\n';
      return kExitFailed;
    }
    one.into = Utf8ToUtf16(text);
    const std::string why = Problem(text, one.into, o.KeyLength);
    // Wiped only after Problem has compared the bytes, and before the return below, so a refused
    // password is wiped too.
    SecureZero(text.data(), text.size());
    if (!why.empty()) {
      *env.Err << "quillet: " << option << ": " << why << "; see 'quillet --help'\n";
      return kExitUsage;
    }
  }
  if (owner.empty()) {
    *env.Err << "quillet: the owner password is empty; see 'quillet --help'\n";
    return kExitUsage;
  }
  // An empty user password is allowed; the warning is kept for one that was asked for, and the
  // status stays 0.
  if (user.empty() && (o.UserPasswordGiven || !o.UserPasswordFile.empty()))
    *env.Err << "quillet: warning: the user password is empty: anyone can open the files\n";
  return 0;
}

int MakeEncryption(const TQuilletOptions& o, const TRunEnvironment& env,
                   std::shared_ptr<const TPdfEncryption>& encryption) {
  std::u16string user, owner;
  int rc = ReadPasswords(o, env, user, owner);
  if (rc == 0) {
    try {
      // When New raises, encryption keeps the value the caller had in it.
      encryption = TPdfEncryption::New(o.KeyLength, user, owner, o.Permissions);
    } catch (const std::exception& e) {
      *env.Err << "quillet: " << e.what() << '\n';
      rc = kExitUsage;
    }
  }
  // Runs on failure as well, since ReadPasswords may have filled one string before it refused the
  // other. The size is in bytes, two for each char16_t.
  for (std::u16string* p : {&user, &owner}) SecureZero(p->data(), p->size() * sizeof(char16_t));
  return rc;
}

}  // namespace quillet
