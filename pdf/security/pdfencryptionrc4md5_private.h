// The standard security handler, revisions 2 (40-bit RC4) and 3 (128-bit RC4), with
// MD5-based key derivation.
#pragma once

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pdf/security/pdfencryption.h"

namespace quillet {

class TPdfEncryptionRC4MD5 : public TPdfEncryption {
 public:
  // aLevel must be elRC4_40 or elRC4_128 (EPdfInvalidValue otherwise); an empty owner
  // password raises EPdfInvalidOperation. The passwords are not kept: /O and the part of
  // the document key that depends on them are derived here and the copies wiped.
  TPdfEncryptionRC4MD5(TPdfEncryptionLevel aLevel, TPdfEncryptionPermissions aPermissions,
                       std::u16string_view aUserPassword, std::u16string_view aOwnerPassword);
  ~TPdfEncryptionRC4MD5() override;
  std::unique_ptr<TPdfEncryption> Clone() const override;

  void EncryptBuffer(int32_t ObjectNumber, int32_t GenerationNumber, const uint8_t* BufIn,
                     uint8_t* BufOut, int32_t Count) override;
  // Computes /P, the document key and /U for the document's file identifier and puts
  // the /Encrypt dictionary into its trailer (the document raises a PDF 1.3 file to 1.4).
  TPdfDictionary* AttachDocument(const TPdfEncryptionTarget& ATarget) override;

  // The /U and /O values.
  const std::array<uint8_t, 32>& UserPass() const { return fUserPass; }
  const std::array<uint8_t, 32>& OwnerPass() const { return fOwnerPass; }

 protected:
  TPdfEncryptionRC4MD5() = default;  // for Clone

  // -1: no object key made since the document key was computed.
  int32_t fLastObjectNumber = -1;
  int32_t fLastGenerationNumber = 0;
  std::array<uint8_t, 32> fUserPass{};
  std::array<uint8_t, 32> fOwnerPass{};
  arcfour_ctx fLastRC4Key{};
  // MD5 state after the padded user password and /O, which fill the first 64-byte block
  // of every document key's input: the rest (/P, file identifier) changes per document.
  md5_ctx fKeyPrefix{};
};

}  // namespace quillet
