// The security handler as the serializer and the document see it: encryption levels and
// permissions, and the abstract handler that encrypts a buffer with the key of the object
// being written (the writer's cipher), attached to one document at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objects/pdfwrite.h"

namespace quillet {

class TPdfDictionary;
class TPdfObjectMgr;

/// What a handler is given of the document it is attached to.
struct TPdfEncryptionTarget {
  /// Manages the /Encrypt dictionary's items.
  TPdfObjectMgr* Objects = nullptr;
  /// The trailer's dictionary, which takes /Encrypt.
  TPdfDictionary* TrailerAttributes = nullptr;
  /// The file identifier the keys derive from.
  std::array<uint8_t, 16> FileID{};
};

/// RC4 (revisions 2 and 3) for old readers; AES-256 (revision 6) for all current ones.
enum TPdfEncryptionLevel { elNone, elRC4_40, elRC4_128, elAES_256 };

enum TPdfEncryptionPermission {
  epPrinting,
  epGeneralEditing,
  epContentCopy,
  epAuthoringComment,
  epFillingForms,
  epContentExtraction,
  epDocumentAssembly,
  epPrintingHighResolution
};

/// The bit of the /P value (bit 0 the least significant) that each permission sets.
constexpr int kPdfPermissionBit[] = {2, 3, 4, 5, 8, 9, 10, 11};

/// A set of permissions.
class TPdfEncryptionPermissions {
 public:
  constexpr TPdfEncryptionPermissions() = default;
  constexpr TPdfEncryptionPermissions(std::initializer_list<TPdfEncryptionPermission> values) {
    for (const auto v : values) Include(v);
  }
  /// All eight permissions.
  static constexpr TPdfEncryptionPermissions All() {
    TPdfEncryptionPermissions all;
    all.bits_ = 0xFF;
    return all;
  }
  constexpr bool Contains(TPdfEncryptionPermission v) const { return bits_ >> v & 1; }
  constexpr void Include(TPdfEncryptionPermission v) {
    bits_ = static_cast<uint8_t>(bits_ | 1u << v);
  }
  constexpr void Exclude(TPdfEncryptionPermission v) {
    bits_ = static_cast<uint8_t>(bits_ & ~(1u << v));
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TPdfEncryptionPermissions& o) const { return bits_ == o.bits_; }

 private:
  uint8_t bits_ = 0;
};

/// Overwrites n bytes in a way the compiler cannot drop (keys, passwords).
void SecureZero(void* p, size_t n);

/// Why the handler of aLevel cannot hold aPassword, or empty when it can: RC4 keeps a
/// password as Windows-1252 bytes, AES-256 refuses what SASLprep prohibits (control
/// characters, among others).
std::string PasswordProblem(TPdfEncryptionLevel aLevel, std::u16string_view aPassword);

class TPdfEncryption : public TPdfCipher {
 public:
  /// None for elNone (no encryption); otherwise an RC4/MD5 or an AES-256 handler. An empty
  /// owner password raises EPdfInvalidOperation, a password the handler cannot hold
  /// (PasswordProblem) EPdfInvalidValue. The result goes to the document's constructor.
  static std::unique_ptr<TPdfEncryption> New(TPdfEncryptionLevel aLevel,
                                             std::u16string_view aUserPassword,
                                             std::u16string_view aOwnerPassword,
                                             TPdfEncryptionPermissions aPermissions);
  virtual ~TPdfEncryption();
  TPdfEncryption(const TPdfEncryption&) = delete;
  TPdfEncryption& operator=(const TPdfEncryption&) = delete;

  /// A handler of the same level, permissions and passwords for another document, made
  /// without deriving anything from the passwords again (none for the stand-ins). An
  /// AES-256 copy draws its own file keys and vectors.
  virtual std::unique_ptr<TPdfEncryption> Clone() const;

  /// Called by every NewDoc once the file identifier exists. Returns the /Encrypt
  /// dictionary put into the trailer, or none (the base puts none).
  virtual TPdfDictionary* AttachDocument(const TPdfEncryptionTarget& ATarget);

  TPdfEncryptionLevel Level() const { return fLevel; }
  /// The /P value (set when a document is attached).
  int32_t Flags() const { return fFlags; }
  TPdfEncryptionPermissions Permissions() const { return fPermissions; }
  /// The document key of the attached document (n bytes).
  const std::vector<uint8_t>& InternalKey() const { return fInternalKey; }
  /// A document is attached (AttachDocument has run).
  bool Attached() const { return fAttached; }

 protected:
  /// A handler without level or passwords: stand-ins that only switch the encrypted paths
  /// of the serializer on.
  TPdfEncryption() = default;
  /// Stores level, permissions and both passwords. An empty owner password raises
  /// EPdfInvalidOperation "<AClassName> expect a non void owner password".
  TPdfEncryption(TPdfEncryptionLevel aLevel, TPdfEncryptionPermissions aPermissions,
                 std::u16string_view aUserPassword, std::u16string_view aOwnerPassword,
                 const char* AClassName);
  /// Overwrites both stored passwords and empties them; handlers call it as soon as they
  /// have derived what they need from them.
  void ClearPasswords();

  TPdfEncryptionLevel fLevel = elNone;
  int32_t fFlags = 0;
  std::vector<uint8_t> fInternalKey;
  TPdfEncryptionPermissions fPermissions;
  std::u16string fUserPassword;
  std::u16string fOwnerPassword;
  bool fAttached = false;
};

}  // namespace quillet
