// Big-endian reading and writing of font file words, and the table checksum, shared by
// the code that writes font files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillet::sfnt {

inline uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
inline uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

inline void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8 & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v >> 16);
  Put16(s, at + 2, v & 0xFFFF);
}

// The sum of the big-endian words of s[from, from + length), the last one padded.
inline uint32_t Checksum(const std::string& s, size_t from, size_t length) {
  uint32_t sum = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + from;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += Be32(p + i);
  if (i < length) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, p + i, length - i);
    sum += Be32(last);
  }
  return sum;
}

// The binary-search fields of a table directory of `numTables` records, at `at` in s.
inline void PutSearchFields(std::string& s, size_t at, uint32_t numTables) {
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= numTables) power *= 2, ++log2;
  Put16(s, at, numTables);
  Put16(s, at + 2, power * 16);
  Put16(s, at + 4, log2);
  Put16(s, at + 6, numTables * 16 - power * 16);
}

constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;

}  // namespace quillet::sfnt
