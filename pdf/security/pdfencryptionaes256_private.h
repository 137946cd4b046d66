// The standard security handler of revision 6: AES-256 in CBC mode with a random file key,
// passwords in UTF-8 after SASLprep, and the iterated SHA-2 password hash.
#pragma once

#include <nettle/aes.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/security/pdfencryption.h"

namespace quillet {

// The password as the handler hashes it: UTF-8 after the SASLprep profile of stringprep,
// cut to 127 bytes. False (out untouched) when SASLprep prohibits a character of it.
bool PreparePasswordAES256(std::u16string_view aPassword, std::string& aOut);

// The iterated hash of revision 6 of the password with an 8-byte salt and, for the owner
// password, the 48 bytes of /U (empty otherwise): 32 bytes.
std::array<uint8_t, 32> HashPasswordAES256(std::string_view aPassword, const uint8_t aSalt[8],
                                           std::string_view aUserKey);

class TPdfEncryptionAES256 : public TPdfEncryption {
 public:
  // An empty owner password raises EPdfInvalidOperation, a password that SASLprep
  // refuses EPdfInvalidValue. The passwords are not kept: /U, /O and the keys that wrap
  // the file key are derived here and the copies wiped.
  TPdfEncryptionAES256(TPdfEncryptionPermissions aPermissions, std::u16string_view aUserPassword,
                       std::u16string_view aOwnerPassword);
  ~TPdfEncryptionAES256() override;
  std::unique_ptr<TPdfEncryption> Clone() const override;

  // 16 bytes of initialisation vector, then the content padded to whole blocks.
  int32_t EncryptedSize(int32_t Count) const override { return 16 + (Count / 16 + 1) * 16; }
  void EncryptBuffer(int32_t ObjectNumber, int32_t GenerationNumber, const uint8_t* BufIn,
                     uint8_t* BufOut, int32_t Count) override;
  // Makes a fresh file key for the document, wraps it in /UE and /OE, computes /P and
  // /Perms and puts the /Encrypt dictionary into its trailer.
  TPdfDictionary* AttachDocument(const TPdfEncryptionTarget& ATarget) override;

  const std::array<uint8_t, 48>& UserPass() const { return fUserPass; }
  const std::array<uint8_t, 48>& OwnerPass() const { return fOwnerPass; }

 private:
  TPdfEncryptionAES256() = default;  // for Clone

  // n random bytes (initialisation vectors, salts, keys) from the system's generator.
  void Random(uint8_t* out, size_t n);

  std::array<uint8_t, 48> fUserPass{};
  std::array<uint8_t, 48> fOwnerPass{};
  // The keys that wrap the file key into /UE and /OE.
  std::array<uint8_t, 32> fUserKeyKey{};
  std::array<uint8_t, 32> fOwnerKeyKey{};
  aes256_ctx fFileCipher{};
  // Random bytes drawn ahead, used from the back.
  std::array<uint8_t, 512> fPool{};
  size_t fPoolLeft = 0;
};

}  // namespace quillet
