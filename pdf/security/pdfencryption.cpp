/*
 * Derives the keys and password entries of PDF encryption with RC4, and holds the base that the
 * AES-256 handler shares. New picks the handler; the RC4 constructor turns both passwords into /O
 * and a saved MD5 state, then wipes them. AttachDocument continues from that state with the
 * permissions and file identifier to get the document key, /U and the /Encrypt dictionary.
 * EncryptBuffer mixes that key with an object's numbers, so it needs an attached document. It also
 * keeps the last object key in the handler, which makes calls on one handler depend on shared
 * state.
 */
#include "pdf/security/pdfencryption.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "pdf/objects/pdfobjects.h"
#include "pdf/security/pdfencryptionaes256_private.h"
#include "pdf/security/pdfencryptionrc4md5_private.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

void SecureZero(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

std::string PasswordProblem(TPdfEncryptionLevel aLevel, std::u16string_view aPassword) {
  if (aLevel == elAES_256) {
    // The only full test for AES-256 is to prepare the password, so the prepared copy is made,
    // wiped and dropped, and just the verdict is kept.
    std::string prepared;
    const bool ok = PreparePasswordAES256(aPassword, prepared);
    SecureZero(prepared.data(), prepared.size());
    if (!ok) return "a character that passwords may not hold (a control character, for one)";
    return {};
  }
  if (aLevel != elRC4_40 && aLevel != elRC4_128) return {};
  for (size_t i = 0; i < aPassword.size(); ++i) {
    char32_t c = aPassword[i];
    // A surrogate pair is joined into one character before the lookup, and the extra step of i
    // passes its second half. D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal. A lone
    // surrogate is looked up as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < aPassword.size() && aPassword[i + 1] >= 0xDC00 &&
        aPassword[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (aPassword[++i] - 0xDC00);
    if (UnicodeToWin1252(c) < 0)
      return "characters outside Windows-1252, which RC4 encryption cannot hold";
  }
  return {};
}

// ---- TPdfEncryption ----

std::unique_ptr<TPdfEncryption> TPdfEncryption::New(TPdfEncryptionLevel aLevel,
                                                    std::u16string_view aUserPassword,
                                                    std::u16string_view aOwnerPassword,
                                                    TPdfEncryptionPermissions aPermissions) {
  if (aLevel == elNone) return nullptr;
  if (aLevel == elAES_256)
    return std::make_unique<TPdfEncryptionAES256>(aPermissions, aUserPassword, aOwnerPassword);
  // Any other level lands here too; the RC4 constructor refuses those it does not know.
  return std::make_unique<TPdfEncryptionRC4MD5>(aLevel, aPermissions, aUserPassword,
                                                aOwnerPassword);
}

TPdfEncryption::TPdfEncryption(TPdfEncryptionLevel aLevel, TPdfEncryptionPermissions aPermissions,
                               std::u16string_view aUserPassword,
                               std::u16string_view aOwnerPassword, const char* AClassName)
    : fLevel(aLevel), fPermissions(aPermissions) {
  // Checked before anything is copied, so a refused password leaves no copy behind.
  if (aOwnerPassword.empty())
    throw EPdfInvalidOperation(Format("%s expect a non void owner password", AClassName));
  fUserPassword.assign(aUserPassword);
  fOwnerPassword.assign(aOwnerPassword);
}

std::unique_ptr<TPdfEncryption> TPdfEncryption::Clone() const { return nullptr; }

// Handlers call this base version first: it sets the flag that EncryptBuffer asserts.
TPdfDictionary* TPdfEncryption::AttachDocument(const TPdfEncryptionTarget&) {
  fAttached = true;
  return nullptr;
}

TPdfEncryption::~TPdfEncryption() {
  ClearPasswords();
  SecureZero(fInternalKey.data(), fInternalKey.size());
}

void TPdfEncryption::ClearPasswords() {
  for (std::u16string* s : {&fUserPassword, &fOwnerPassword}) {
    // The wipe must come before clear(), which sets the size to 0 and would leave nothing to
    // overwrite. The size counts UTF-16 units, hence the factor.
    SecureZero(s->data(), s->size() * sizeof(char16_t));
    s->clear();
  }
}

// ---- TPdfEncryptionRC4MD5 ----

namespace {

// The password padding string of the standard security handler.
constexpr uint8_t kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

struct TLevelInfo {
  int32_t V, R, Length;
  size_t KeyBytes;        // document key
  size_t ObjectKeyBytes;  // per-object key: KeyBytes + 5, at most 16
  // Permissions are added to this value by setting bits. -64 already has bits 8 to 11 set, so at
  // 40 bits the last four permissions change nothing; -3904 has them clear. With all eight
  // permissions both end at -4.
  int32_t BaseFlags;      // /P with no permission
};

const TLevelInfo& LevelInfo(TPdfEncryptionLevel level) {
  static constexpr TLevelInfo kRC4_40 = {1, 2, 40, 5, 10, -64};
  static constexpr TLevelInfo kRC4_128 = {2, 3, 128, 16, 16, -3904};
  // Everything but elRC4_40 gets the 128-bit row, so the level has to be checked beforehand, as
  // the constructor does.
  return level == elRC4_40 ? kRC4_40 : kRC4_128;
}

using TDigest = std::array<uint8_t, MD5_DIGEST_SIZE>;

TDigest Md5(const uint8_t* data, size_t len) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, len, data);
  TDigest h;
  md5_digest(&ctx, h.size(), h.data());
  // The context still holds input and state derived from keys or passwords.
  SecureZero(&ctx, sizeof ctx);
  return h;
}

// RC4 of len bytes in place with a fresh key schedule.
void Rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t len) {
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, keyLen, key);
  arcfour_crypt(&ctx, len, data, data);
  SecureZero(&ctx, sizeof ctx);
}

// The password in Windows-1252 (the constructor refused any it lacks), cut to 32 bytes
// or completed with the start of the padding string.
void PadPassword(std::u16string_view password, uint8_t out[32]) {
  std::string bytes = Utf16ToWin1252(password);
  // A password of 5 bytes is followed by the first 27 bytes of the padding; an empty one becomes
  // the whole padding string, and one of 32 or more gets none.
  const size_t n = std::min<size_t>(bytes.size(), 32);
  std::memcpy(out, bytes.data(), n);
  std::memcpy(out + n, kPasswordPadding, 32 - n);
  SecureZero(bytes.data(), bytes.size());
}

}  // namespace

TPdfEncryptionRC4MD5::TPdfEncryptionRC4MD5(TPdfEncryptionLevel aLevel,
                                           TPdfEncryptionPermissions aPermissions,
                                           std::u16string_view aUserPassword,
                                           std::u16string_view aOwnerPassword)
    : TPdfEncryption(aLevel, aPermissions, aUserPassword, aOwnerPassword, "TPdfEncryptionRC4MD5") {
  if (aLevel != elRC4_40 && aLevel != elRC4_128)
    throw EPdfInvalidValue("TPdfEncryptionRC4MD5: invalid level");
  // A password that became '?'s would open the file with other passwords than its own.
  if (!PasswordProblem(aLevel, fUserPassword).empty() ||
      !PasswordProblem(aLevel, fOwnerPassword).empty()) {
    ClearPasswords();
    throw EPdfInvalidValue("TPdfEncryptionRC4MD5: a password has characters outside Windows-1252");
  }
  const TLevelInfo& info = LevelInfo(fLevel);
  uint8_t u0[32], o0[32];
  PadPassword(fUserPassword, u0);
  PadPassword(fOwnerPassword, o0);
  // From here on only the padded copies on the stack hold the passwords, and they are wiped at the
  // end.
  ClearPasswords();

  // /O: RC4 of the padded user password with a key from the padded owner password.
  TDigest h = Md5(o0, sizeof o0);
  // Revision 3 hashes the digest 50 more times, which makes each password guess slower; revision 2
  // uses the first digest.
  if (fLevel == elRC4_128)
    for (int i = 0; i < 50; ++i) h = Md5(h.data(), h.size());
  // The padded user password is encrypted in place, so whoever has the owner password can undo the
  // passes and recover it.
  std::memcpy(fOwnerPass.data(), u0, 32);
  Rc4(h.data(), info.KeyBytes, fOwnerPass.data(), 32);
  if (fLevel == elRC4_128) {
    // Together with the pass above, which equals i = 0, this makes 20 passes. Each uses the same
    // key with every byte XORed with i.
    for (int i = 1; i <= 19; ++i) {
      uint8_t key[16];
      for (size_t k = 0; k < 16; ++k) key[k] = static_cast<uint8_t>(h[k] ^ i);
      Rc4(key, 16, fOwnerPass.data(), 32);
      SecureZero(key, sizeof key);
    }
  }

  // The document key starts with these 64 bytes; keeping the MD5 state after them
  // instead of the password serves every later document.
  uint8_t block[64];
  std::memcpy(block, u0, 32);
  std::memcpy(block + 32, fOwnerPass.data(), 32);
  md5_init(&fKeyPrefix);
  md5_update(&fKeyPrefix, sizeof block, block);
  // 64 bytes are exactly one MD5 block, so all of it is already in the state and nothing waits in
  // the buffer. That is why the buffer can be wiped without changing later digests.
  QUILLET_ASSERT(fKeyPrefix.index == 0);
  SecureZero(fKeyPrefix.block, sizeof fKeyPrefix.block);
  SecureZero(block, sizeof block);
  SecureZero(u0, sizeof u0);
  SecureZero(o0, sizeof o0);
  SecureZero(h.data(), h.size());
}

// The passwords are gone by now, but /O and the MD5 state hold all that AttachDocument needs from
// them. The document key, flags and /U are not copied: the copy must be attached to its own
// document before it can encrypt.
std::unique_ptr<TPdfEncryption> TPdfEncryptionRC4MD5::Clone() const {
  std::unique_ptr<TPdfEncryptionRC4MD5> copy(new TPdfEncryptionRC4MD5());
  copy->fLevel = fLevel;
  copy->fPermissions = fPermissions;
  copy->fOwnerPass = fOwnerPass;
  copy->fKeyPrefix = fKeyPrefix;
  return copy;
}

TPdfEncryptionRC4MD5::~TPdfEncryptionRC4MD5() {
  SecureZero(&fLastRC4Key, sizeof fLastRC4Key);
  SecureZero(&fKeyPrefix, sizeof fKeyPrefix);
}

// May run again for another document: flags, document key and /U are all rebuilt here, while /O
// and the MD5 state stay as the constructor left them.
TPdfDictionary* TPdfEncryptionRC4MD5::AttachDocument(const TPdfEncryptionTarget& ATarget) {
  QUILLET_ASSERT(ATarget.Objects && ATarget.TrailerAttributes);
  TPdfEncryption::AttachDocument(ATarget);
  const TLevelInfo& info = LevelInfo(fLevel);

  // Starting from the base value keeps bits of an earlier call out. At 128 bits, printing alone
  // sets bit 2 and gives -3904 + 4 = -3900.
  fFlags = info.BaseFlags;
  for (int p = epPrinting; p <= epPrintingHighResolution; ++p)
    if (fPermissions.Contains(static_cast<TPdfEncryptionPermission>(p)))
      fFlags = static_cast<int32_t>(static_cast<uint32_t>(fFlags) | 1u << kPdfPermissionBit[p]);

  // Document key: MD5 of padded user password, /O, /P (low byte first), file identifier.
  const std::array<uint8_t, 16>& fileID = ATarget.FileID;
  // Work on a copy, since finishing a digest resets the context and the prefix is needed for the
  // next document.
  md5_ctx ctx = fKeyPrefix;
  const uint32_t p = static_cast<uint32_t>(fFlags);
  // The value -3900 is FFFFF0C4 in hexadecimal and enters the digest as C4 F0 FF FF. It must be
  // the same value that goes into /P below, or a reader derives another key.
  const uint8_t flags[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                            static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)};
  md5_update(&ctx, sizeof flags, flags);
  md5_update(&ctx, fileID.size(), fileID.data());
  TDigest h;
  md5_digest(&ctx, h.size(), h.data());
  SecureZero(&ctx, sizeof ctx);
  if (fLevel == elRC4_128)
    for (int i = 0; i < 50; ++i) h = Md5(h.data(), info.KeyBytes);
  // The old key is overwritten before assign replaces it. The new one keeps 5 bytes of the digest
  // at 40 bits and all 16 at 128.
  SecureZero(fInternalKey.data(), fInternalKey.size());
  fInternalKey.assign(h.begin(), h.begin() + static_cast<ptrdiff_t>(info.KeyBytes));
  SecureZero(h.data(), h.size());
  fLastObjectNumber = -1;  // the cached object key belongs to the old document key

  // /U
  if (fLevel == elRC4_40) {
    // A reader checks a user password by deriving the key and repeating this encryption of the
    // known padding.
    std::memcpy(fUserPass.data(), kPasswordPadding, 32);
    Rc4(fInternalKey.data(), fInternalKey.size(), fUserPass.data(), 32);
  } else {
    uint8_t seed[32 + 16];
    std::memcpy(seed, kPasswordPadding, 32);
    std::memcpy(seed + 32, fileID.data(), 16);
    TDigest x = Md5(seed, sizeof seed);
    // The first pass, i = 0, uses the document key itself; the other 19 XOR each of its bytes with
    // i.
    for (int i = 0; i <= 19; ++i) {
      uint8_t key[16];
      for (size_t k = 0; k < 16; ++k) key[k] = static_cast<uint8_t>(fInternalKey[k] ^ i);
      Rc4(key, 16, x.data(), x.size());
      SecureZero(key, sizeof key);
    }
    std::memcpy(fUserPass.data(), x.data(), 16);
    // The result has 16 bytes but /U takes 32. Readers compare only the first half at this
    // revision, so the second is filler.
    std::memcpy(fUserPass.data() + 16, x.data(), 16);
  }

  // The /Encrypt dictionary, written inline in the trailer that owns it.
  auto made = std::make_unique<TPdfDictionary>(ATarget.Objects);
  // The trailer takes ownership below, so the pointer to return is kept before the move.
  TPdfDictionary* dict = made.get();
  dict->AddItem("Filter", "Standard");
  dict->AddItem("V", info.V);
  dict->AddItem("R", info.R);
  dict->AddItem("Length", info.Length);
  dict->AddItem("P", fFlags);
  dict->AddItem("O", std::make_unique<TPdfClearText>(fOwnerPass.data(), fOwnerPass.size()));
  dict->AddItem("U", std::make_unique<TPdfClearText>(fUserPass.data(), fUserPass.size()));
  ATarget.TrailerAttributes->AddItem("Encrypt", std::move(made));
  return dict;
}

void TPdfEncryptionRC4MD5::EncryptBuffer(int32_t ObjectNumber, int32_t GenerationNumber,
                                         const uint8_t* BufIn, uint8_t* BufOut, int32_t Count) {
  // With nothing to encrypt, BufOut is left untouched. Otherwise it receives exactly Count bytes,
  // as RC4 does not change the length.
  if (Count <= 0) return;
  QUILLET_ASSERT(fAttached && !fInternalKey.empty());
  const int32_t number = ObjectNumber;
  const int32_t generation = GenerationNumber;
  // Consecutive buffers of one object reuse the key schedule; a change in either number derives a
  // new one.
  if (number != fLastObjectNumber || generation != fLastGenerationNumber) {
    // Object key: MD5 of the document key, 3 bytes of the object number and 2 of the
    // generation number, low byte first.
    const size_t n = fInternalKey.size();
    uint8_t input[16 + 5];
    std::memcpy(input, fInternalKey.data(), n);
    const uint32_t num = static_cast<uint32_t>(number);
    const uint32_t gen = static_cast<uint32_t>(generation);
    // Object 300, generation 0, adds the bytes 2C 01 00 00 00 in hexadecimal.
    input[n] = static_cast<uint8_t>(num);
    input[n + 1] = static_cast<uint8_t>(num >> 8);
    input[n + 2] = static_cast<uint8_t>(num >> 16);
    input[n + 3] = static_cast<uint8_t>(gen);
    input[n + 4] = static_cast<uint8_t>(gen >> 8);
    TDigest h = Md5(input, n + 5);
    // The key is 5 bytes longer than the document key, up to 16: 5 + 5 = 10 bytes at 40 bits, and
    // 16 rather than 21 at 128.
    arcfour_set_key(&fLastRC4Key, std::min<size_t>(n + 5, 16), h.data());
    SecureZero(input, sizeof input);
    SecureZero(h.data(), h.size());
    fLastObjectNumber = number;
    fLastGenerationNumber = generation;
  }
  // Every string and stream starts the keystream afresh from the cached schedule.
  arcfour_ctx rc4 = fLastRC4Key;
  arcfour_crypt(&rc4, static_cast<size_t>(Count), BufOut, BufIn);
}

}  // namespace quillet
