// CRC-32C (Castagnoli polynomial, reflected, with pre- and post-inversion), chained
// through its start value: Crc32c(Crc32c(0, a), b) is the CRC of a followed by b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

/// Uses the processor's crc32 instruction when it has SSE4.2, else the table.
uint32_t Crc32c(uint32_t crc, const void* buf, size_t len);
/// The two ways, which give the same results, callable on their own for tests and
/// benchmarks. Crc32cHardware needs Crc32cHasHardware().
uint32_t Crc32cTable(uint32_t crc, const void* buf, size_t len);
uint32_t Crc32cHardware(uint32_t crc, const void* buf, size_t len);
bool Crc32cHasHardware();
/// Two CRCs of the same bytes from two start values, in one pass: the two chains run side
/// by side, which is nearly as fast as one.
void Crc32cPair(uint32_t& crcA, uint32_t& crcB, const void* buf, size_t len);

/// The CRC register carried over ALength zero bytes: a linear map, kept as four tables.
/// With it the CRC of a buffer from any start value follows from the CRC of the buffer
/// from zero: Crc32c(s, b) = ~(Shift(~s) ^ ~Crc32c(~0u, b)) for a buffer b of ALength
/// bytes (in the register form without inversions: Raw(s, b) = Shift(s) ^ Raw(0, b)).
class TCrc32cShift {
 public:
  explicit TCrc32cShift(size_t ALength);
  uint32_t operator()(uint32_t ARegister) const {
    return fTable[0][ARegister & 0xFF] ^ fTable[1][(ARegister >> 8) & 0xFF] ^
           fTable[2][(ARegister >> 16) & 0xFF] ^ fTable[3][ARegister >> 24];
  }

 private:
  uint32_t fTable[4][256];
};

/// The registers from zero (no inversions) of ARows buffers of ALength bytes each, AStride
/// bytes apart: AOut[i] = Raw(0, row i). With the instruction, three rows run side by side.
void Crc32cRawRows(const uint8_t* AFirst, size_t AStride, size_t ALength, size_t ARows,
                   uint32_t* AOut);

}  // namespace quillet
