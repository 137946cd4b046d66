#include "pdf/security/pdfencryptionaes256_private.h"

#include <nettle/cbc.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>
#include <stringprep.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pdf/objects/pdfobjects.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

constexpr size_t kMaxPasswordBytes = 127;

// AES-128 in CBC mode without padding, the block function of the password hash.
void Aes128Cbc(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
               size_t len) {
  aes128_ctx ctx;
  aes128_set_encrypt_key(&ctx, key);
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, chain, len, out, in);
  SecureZero(&ctx, sizeof ctx);
  SecureZero(chain, sizeof chain);
}

// AES-256 of whole blocks with a zero initialisation vector (the wrapping of the file key).
void Aes256CbcZeroIv(const uint8_t key[32], const uint8_t* in, uint8_t* out, size_t len) {
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key);
  uint8_t chain[16] = {};
  cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, chain, len, out, in);
  SecureZero(&ctx, sizeof ctx);
}

// SHA-256, SHA-384 or SHA-512 (which 0, 1, 2) of data into out; returns the size.
size_t Sha2(unsigned which, const uint8_t* data, size_t len, uint8_t out[64]) {
  static const nettle_hash* const kHashes[] = {&nettle_sha256, &nettle_sha384, &nettle_sha512};
  const nettle_hash& hash = *kHashes[which];
  sha512_ctx ctx;  // the largest of the three
  hash.init(&ctx);
  hash.update(&ctx, len, data);
  hash.digest(&ctx, hash.digest_size, out);
  SecureZero(&ctx, sizeof ctx);
  return hash.digest_size;
}

}  // namespace

bool PreparePasswordAES256(std::u16string_view aPassword, std::string& aOut) {
  // A NUL is a control character that SASLprep prohibits; stringprep would only see the
  // text before it.
  if (aPassword.find(u'\0') != std::u16string_view::npos) return false;
  std::string utf8 = Utf16ToUtf8(aPassword);
  char* prepared = nullptr;
  const int rc =
      stringprep_profile(utf8.c_str(), &prepared, "SASLprep", Stringprep_profile_flags{});
  SecureZero(utf8.data(), utf8.size());
  if (rc != STRINGPREP_OK) {
    std::free(prepared);
    return false;
  }
  const size_t n = std::strlen(prepared);
  // Cut at a character boundary, as a UTF-8 reader would cut it.
  size_t keep = n < kMaxPasswordBytes ? n : kMaxPasswordBytes;
  while (keep > 0 && keep < n && (static_cast<uint8_t>(prepared[keep]) & 0xC0) == 0x80) --keep;
  aOut.assign(prepared, keep);
  SecureZero(prepared, n);
  std::free(prepared);
  return true;
}

std::array<uint8_t, 32> HashPasswordAES256(std::string_view aPassword, const uint8_t aSalt[8],
                                           std::string_view aUserKey) {
  const auto* password = reinterpret_cast<const uint8_t*>(aPassword.data());
  const auto* userKey = reinterpret_cast<const uint8_t*>(aUserKey.data());
  // K = SHA-256(password, salt, user key).
  std::string first;
  first.append(aPassword).append(reinterpret_cast<const char*>(aSalt), 8).append(aUserKey);
  uint8_t k[64];
  size_t kLen = Sha2(0, reinterpret_cast<const uint8_t*>(first.data()), first.size(), k);
  SecureZero(first.data(), first.size());

  // Rounds: K1 is 64 copies of password, K and user key; E its AES-128-CBC with the key
  // and vector from K; the remainder modulo 3 of E's first 16 bytes picks the next SHA-2.
  // At least 64 rounds, until the last byte of E is at most the round number less 32.
  std::unique_ptr<uint8_t[]> k1(new uint8_t[64 * (kMaxPasswordBytes + 64 + 48)]);
  std::unique_ptr<uint8_t[]> e(new uint8_t[64 * (kMaxPasswordBytes + 64 + 48)]);
  size_t k1Len = 0;
  for (int round = 0;; ++round) {
    const size_t one = aPassword.size() + kLen + aUserKey.size();
    k1Len = 64 * one;
    for (size_t i = 0; i < 64; ++i) {
      uint8_t* at = k1.get() + i * one;
      // An empty password or user key may come without storage: nothing to copy then.
      if (!aPassword.empty()) std::memcpy(at, password, aPassword.size());
      std::memcpy(at + aPassword.size(), k, kLen);
      if (!aUserKey.empty()) std::memcpy(at + aPassword.size() + kLen, userKey, aUserKey.size());
    }
    Aes128Cbc(k, k + 16, k1.get(), e.get(), k1Len);
    unsigned sum = 0;
    for (size_t i = 0; i < 16; ++i) sum += e[i];
    kLen = Sha2(sum % 3, e.get(), k1Len, k);
    if (round >= 63 && e[k1Len - 1] <= round + 1 - 32) break;
  }
  std::array<uint8_t, 32> result;
  std::memcpy(result.data(), k, 32);
  SecureZero(k, sizeof k);
  SecureZero(k1.get(), k1Len);
  SecureZero(e.get(), k1Len);
  return result;
}

TPdfEncryptionAES256::TPdfEncryptionAES256(TPdfEncryptionPermissions aPermissions,
                                           std::u16string_view aUserPassword,
                                           std::u16string_view aOwnerPassword)
    : TPdfEncryption(elAES_256, aPermissions, aUserPassword, aOwnerPassword,
                     "TPdfEncryptionAES256") {
  std::string user, owner;
  const bool prepared =
      PreparePasswordAES256(fUserPassword, user) && PreparePasswordAES256(fOwnerPassword, owner);
  ClearPasswords();
  if (!prepared) {
    SecureZero(user.data(), user.size());
    throw EPdfInvalidValue("TPdfEncryptionAES256: a password holds a character SASLprep prohibits");
  }
  // /U: the hash of the user password with a validation salt, that salt, a key salt.
  uint8_t salts[32];
  Random(salts, sizeof salts);
  std::array<uint8_t, 32> h = HashPasswordAES256(user, salts, {});
  std::memcpy(fUserPass.data(), h.data(), 32);
  std::memcpy(fUserPass.data() + 32, salts, 16);
  fUserKeyKey = HashPasswordAES256(user, salts + 8, {});
  // /O likewise from the owner password and /U.
  const std::string_view u(reinterpret_cast<const char*>(fUserPass.data()), fUserPass.size());
  h = HashPasswordAES256(owner, salts + 16, u);
  std::memcpy(fOwnerPass.data(), h.data(), 32);
  std::memcpy(fOwnerPass.data() + 32, salts + 16, 16);
  fOwnerKeyKey = HashPasswordAES256(owner, salts + 24, u);
  SecureZero(user.data(), user.size());
  SecureZero(owner.data(), owner.size());
  SecureZero(h.data(), h.size());
}

std::unique_ptr<TPdfEncryption> TPdfEncryptionAES256::Clone() const {
  // The random bytes drawn ahead stay here: the copy draws its own.
  std::unique_ptr<TPdfEncryptionAES256> copy(new TPdfEncryptionAES256());
  copy->fLevel = fLevel;
  copy->fPermissions = fPermissions;
  copy->fUserPass = fUserPass;
  copy->fOwnerPass = fOwnerPass;
  copy->fUserKeyKey = fUserKeyKey;
  copy->fOwnerKeyKey = fOwnerKeyKey;
  return copy;
}

TPdfEncryptionAES256::~TPdfEncryptionAES256() {
  SecureZero(fUserKeyKey.data(), fUserKeyKey.size());
  SecureZero(fOwnerKeyKey.data(), fOwnerKeyKey.size());
  SecureZero(&fFileCipher, sizeof fFileCipher);
  SecureZero(fPool.data(), fPool.size());
}

void TPdfEncryptionAES256::Random(uint8_t* out, size_t n) {
  while (n > 0) {
    if (fPoolLeft == 0) {
      size_t got = 0;
      while (got < fPool.size()) {
        const ssize_t r = getrandom(fPool.data() + got, fPool.size() - got, 0);
        if (r < 0) {
          if (errno == EINTR) continue;
          throw EPdfInvalidOperation("TPdfEncryptionAES256: the system gives no random bytes");
        }
        got += static_cast<size_t>(r);
      }
      fPoolLeft = fPool.size();
    }
    const size_t take = n < fPoolLeft ? n : fPoolLeft;
    fPoolLeft -= take;
    std::memcpy(out, fPool.data() + fPoolLeft, take);
    SecureZero(fPool.data() + fPoolLeft, take);
    out += take;
    n -= take;
  }
}

TPdfDictionary* TPdfEncryptionAES256::AttachDocument(const TPdfEncryptionTarget& ATarget) {
  QUILLET_ASSERT(ATarget.Objects && ATarget.TrailerAttributes);
  TPdfEncryption::AttachDocument(ATarget);
  // /P as revision 3 and later read it: the bits of the permissions, every reserved
  // bit from 13 up set, bits 7 and 8 set.
  fFlags = -3904;
  for (int p = epPrinting; p <= epPrintingHighResolution; ++p)
    if (fPermissions.Contains(static_cast<TPdfEncryptionPermission>(p)))
      fFlags = static_cast<int32_t>(static_cast<uint32_t>(fFlags) | 1u << kPdfPermissionBit[p]);

  // A file key of its own for every document.
  SecureZero(fInternalKey.data(), fInternalKey.size());
  fInternalKey.assign(32, 0);
  Random(fInternalKey.data(), 32);
  aes256_set_encrypt_key(&fFileCipher, fInternalKey.data());
  uint8_t ue[32], oe[32];
  Aes256CbcZeroIv(fUserKeyKey.data(), fInternalKey.data(), ue, 32);
  Aes256CbcZeroIv(fOwnerKeyKey.data(), fInternalKey.data(), oe, 32);

  // /Perms: /P low byte first, four bytes of ones, "T" (the metadata is encrypted too),
  // "adb", four random bytes, encrypted as one block with the file key.
  const uint32_t p = static_cast<uint32_t>(fFlags);
  uint8_t perms[16] = {static_cast<uint8_t>(p),
                       static_cast<uint8_t>(p >> 8),
                       static_cast<uint8_t>(p >> 16),
                       static_cast<uint8_t>(p >> 24),
                       0xFF,
                       0xFF,
                       0xFF,
                       0xFF,
                       'T',
                       'a',
                       'd',
                       'b'};
  Random(perms + 12, 4);
  aes256_encrypt(&fFileCipher, 16, perms, perms);

  auto made = std::make_unique<TPdfDictionary>(ATarget.Objects);
  TPdfDictionary* dict = made.get();
  dict->AddItem("Filter", "Standard");
  dict->AddItem("V", 5);
  dict->AddItem("R", 6);
  dict->AddItem("Length", 256);
  auto filter = std::make_unique<TPdfDictionary>(ATarget.Objects);
  filter->AddItem("Type", "CryptFilter");
  filter->AddItem("CFM", "AESV3");
  filter->AddItem("AuthEvent", "DocOpen");
  filter->AddItem("Length", 32);
  auto filters = std::make_unique<TPdfDictionary>(ATarget.Objects);
  filters->AddItem("StdCF", std::move(filter));
  dict->AddItem("CF", std::move(filters));
  dict->AddItem("StmF", "StdCF");
  dict->AddItem("StrF", "StdCF");
  dict->AddItem("P", fFlags);
  dict->AddItem("O", std::make_unique<TPdfClearText>(fOwnerPass.data(), fOwnerPass.size()));
  dict->AddItem("U", std::make_unique<TPdfClearText>(fUserPass.data(), fUserPass.size()));
  dict->AddItem("OE", std::make_unique<TPdfClearText>(oe, sizeof oe));
  dict->AddItem("UE", std::make_unique<TPdfClearText>(ue, sizeof ue));
  dict->AddItem("Perms", std::make_unique<TPdfClearText>(perms, sizeof perms));
  ATarget.TrailerAttributes->AddItem("Encrypt", std::move(made));
  SecureZero(ue, sizeof ue);
  SecureZero(oe, sizeof oe);
  return dict;
}

void TPdfEncryptionAES256::EncryptBuffer(int32_t, int32_t, const uint8_t* BufIn, uint8_t* BufOut,
                                         int32_t Count) {
  QUILLET_ASSERT(fAttached && !fInternalKey.empty() && Count >= 0);
  // Every object shares the file key; each string and stream has a random vector. The
  // padding is PKCS#5: n bytes of value n, 1 to 16 of them.
  const auto n = static_cast<size_t>(Count);
  const size_t padded = (n / 16 + 1) * 16;
  std::unique_ptr<uint8_t[]> plain(new uint8_t[padded]);
  std::memcpy(plain.get(), BufIn, n);
  std::memset(plain.get() + n, static_cast<int>(padded - n), padded - n);
  uint8_t iv[16];
  Random(iv, sizeof iv);
  std::memcpy(BufOut, iv, 16);
  cbc_encrypt(&fFileCipher, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, iv, padded,
              BufOut + 16, plain.get());
  SecureZero(plain.get(), padded);
}

}  // namespace quillet
