#include "platform/base/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define QUILLET_CRC32C_X86 1
#endif

namespace quillet {

namespace {

constexpr uint32_t kPoly = 0x82F63B78;  // Castagnoli, reflected

// Eight tables for slicing by eight bytes at a time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr auto kTables = MakeTables();

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only, as the tables assume
}

}  // namespace

uint32_t Crc32cTable(uint32_t crc, const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint32_t c = ~crc;
  while (len >= 8) {
    const uint64_t v = Load64(p) ^ c;
    c = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
        kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^ kTables[2][(v >> 40) & 0xFF] ^
        kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
    p += 8;
    len -= 8;
  }
  while (len--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

#ifdef QUILLET_CRC32C_X86

// The instruction takes three cycles for eight bytes but can start one every cycle: long
// buffers are cut into three lanes of kLane bytes whose CRCs run side by side and are
// then joined. Joining shifts a lane's register over the kLane zero bytes of the lane
// after it, a linear map kept as four tables of 256 entries.
constexpr size_t kLane = 4096;

struct TLaneShift {
  uint32_t t[4][256];
};

__attribute__((target("sse4.2"))) TLaneShift MakeLaneShift() {
  TLaneShift s{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v) {
      uint64_t r = v << (8 * k);
      for (size_t i = 0; i < kLane / 8; ++i) r = _mm_crc32_u64(r, 0);
      s.t[k][v] = static_cast<uint32_t>(r);
    }
  return s;
}

inline uint32_t ShiftLane(const TLaneShift& s, uint32_t r) {
  return s.t[0][r & 0xFF] ^ s.t[1][(r >> 8) & 0xFF] ^ s.t[2][(r >> 16) & 0xFF] ^ s.t[3][r >> 24];
}

__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const void* buf,
                                                          size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint64_t c = ~crc;
  if (len >= 3 * kLane) {
    static const TLaneShift shift = MakeLaneShift();
    while (len >= 3 * kLane) {
      uint64_t b = 0, d = 0;
      for (size_t i = 0; i < kLane; i += 8) {
        c = _mm_crc32_u64(c, Load64(p + i));
        b = _mm_crc32_u64(b, Load64(p + kLane + i));
        d = _mm_crc32_u64(d, Load64(p + 2 * kLane + i));
      }
      // The register after lane one, carried over lane two, joined with it; then three.
      c = ShiftLane(shift, ShiftLane(shift, static_cast<uint32_t>(c)) ^ static_cast<uint32_t>(b)) ^
          static_cast<uint32_t>(d);
      p += 3 * kLane;
      len -= 3 * kLane;
    }
  }
  while (len >= 8) {
    c = _mm_crc32_u64(c, Load64(p));
    p += 8;
    len -= 8;
  }
  auto c32 = static_cast<uint32_t>(c);
  while (len--) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}

__attribute__((target("sse4.2"))) void Crc32cPairHardware(uint32_t& crcA, uint32_t& crcB,
                                                          const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint64_t a = ~crcA, b = ~crcB;
  while (len >= 8) {
    const uint64_t v = Load64(p);
    a = _mm_crc32_u64(a, v);
    b = _mm_crc32_u64(b, v);
    p += 8;
    len -= 8;
  }
  auto a32 = static_cast<uint32_t>(a), b32 = static_cast<uint32_t>(b);
  while (len--) {
    a32 = _mm_crc32_u8(a32, *p);
    b32 = _mm_crc32_u8(b32, *p++);
  }
  crcA = ~a32;
  crcB = ~b32;
}

bool Crc32cHasHardware() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

#else

uint32_t Crc32cHardware(uint32_t crc, const void* buf, size_t len) {
  return Crc32cTable(crc, buf, len);
}
bool Crc32cHasHardware() { return false; }

#endif

void Crc32cPair(uint32_t& crcA, uint32_t& crcB, const void* buf, size_t len) {
#ifdef QUILLET_CRC32C_X86
  if (Crc32cHasHardware()) return Crc32cPairHardware(crcA, crcB, buf, len);
#endif
  crcA = Crc32cTable(crcA, buf, len);
  crcB = Crc32cTable(crcB, buf, len);
}

uint32_t Crc32c(uint32_t crc, const void* buf, size_t len) {
  return Crc32cHasHardware() ? Crc32cHardware(crc, buf, len) : Crc32cTable(crc, buf, len);
}

// ---- carrying a register over zero bytes ----

namespace {

// A 32 x 32 matrix over GF(2), by the images of the 32 unit vectors.
struct TGf2Matrix {
  uint32_t col[32];
  uint32_t Apply(uint32_t v) const {
    uint32_t r = 0;
    for (int i = 0; v; ++i, v >>= 1)
      if (v & 1) r ^= col[i];
    return r;
  }
  TGf2Matrix Then(const TGf2Matrix& next) const {  // this first, then next
    TGf2Matrix m;
    for (int i = 0; i < 32; ++i) m.col[i] = next.Apply(col[i]);
    return m;
  }
};

}  // namespace

TCrc32cShift::TCrc32cShift(size_t ALength) {
  TGf2Matrix zeroByte, result;
  for (int i = 0; i < 32; ++i) {
    const uint32_t r = uint32_t{1} << i;
    zeroByte.col[i] = (r >> 8) ^ kTables[0][r & 0xFF];
    result.col[i] = r;  // identity
  }
  // Square and multiply: the map of ALength zero bytes.
  for (TGf2Matrix power = zeroByte; ALength; ALength >>= 1) {
    if (ALength & 1) result = result.Then(power);
    power = power.Then(power);
  }
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v) fTable[k][v] = result.Apply(v << (8 * k));
}

namespace {

uint32_t RawTable(const uint8_t* p, size_t len) { return ~Crc32cTable(~0u, p, len); }

#ifdef QUILLET_CRC32C_X86
__attribute__((target("sse4.2"))) void RawRowsHardware(const uint8_t* first, size_t stride,
                                                       size_t len, size_t rows, uint32_t* out) {
  size_t r = 0;
  for (; r + 3 <= rows; r += 3) {
    const uint8_t* a = first + r * stride;
    const uint8_t* b = a + stride;
    const uint8_t* c = b + stride;
    uint64_t x = 0, y = 0, z = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      x = _mm_crc32_u64(x, Load64(a + i));
      y = _mm_crc32_u64(y, Load64(b + i));
      z = _mm_crc32_u64(z, Load64(c + i));
    }
    auto x32 = static_cast<uint32_t>(x), y32 = static_cast<uint32_t>(y),
         z32 = static_cast<uint32_t>(z);
    for (; i < len; ++i) {
      x32 = _mm_crc32_u8(x32, a[i]);
      y32 = _mm_crc32_u8(y32, b[i]);
      z32 = _mm_crc32_u8(z32, c[i]);
    }
    out[r] = x32;
    out[r + 1] = y32;
    out[r + 2] = z32;
  }
  // The hardware form with start 0 and no inversions is the raw register.
  for (; r < rows; ++r) out[r] = ~Crc32cHardware(~0u, first + r * stride, len);
}
#endif

}  // namespace

void Crc32cRawRows(const uint8_t* AFirst, size_t AStride, size_t ALength, size_t ARows,
                   uint32_t* AOut) {
#ifdef QUILLET_CRC32C_X86
  if (Crc32cHasHardware()) return RawRowsHardware(AFirst, AStride, ALength, ARows, AOut);
#endif
  for (size_t r = 0; r < ARows; ++r) AOut[r] = RawTable(AFirst + r * AStride, ALength);
}

}  // namespace quillet
