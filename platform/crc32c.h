// CRC-32C (Castagnoli polynomial, reflected, with pre- and post-inversion), chained
// through its start value: Crc32c(Crc32c(0, a), b) is the CRC of a followed by b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// Uses the processor's crc32 instruction when it has SSE4.2, else the table.
uint32_t Crc32c(uint32_t crc, const void* buf, size_t len);
// The two ways, which give the same results, callable on their own for tests and
// benchmarks. Crc32cHardware needs Crc32cHasHardware().
uint32_t Crc32cTable(uint32_t crc, const void* buf, size_t len);
uint32_t Crc32cHardware(uint32_t crc, const void* buf, size_t len);
bool Crc32cHasHardware();
// Two CRCs of the same bytes from two start values, in one pass: the two chains run side
// by side, which is nearly as fast as one.
void Crc32cPair(uint32_t& crcA, uint32_t& crcB, const void* buf, size_t len);

}  // namespace quillet
