// Takes one face out of arbitrary bytes read as a TrueType collection. Input layout:
// one byte with the face index, then the collection. Checks that an extracted face is a
// single font file whose table records lie inside it, 4-byte aligned, and whose words
// sum to the checksum the format asks for when it has a head table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/fonts/fontcollection.h"

namespace {

uint32_t Be16(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}
uint32_t Be32(const std::string& s, size_t at) { return Be16(s, at) << 16 | Be16(s, at + 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string face;
  if (!quillet::ExtractCollectionFace(data + 1, size - 1, data[0], face)) {
    if (!face.empty()) __builtin_trap();
    return 0;
  }
  if (face.size() < 12 || face.size() % 4 != 0 || std::memcmp(face.data(), "ttcf", 4) == 0)
    __builtin_trap();
  const uint32_t n = Be16(face, 4);
  if (n == 0 || 12 + 16 * static_cast<size_t>(n) > face.size()) __builtin_trap();
  bool head = false;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t rec = 12 + 16 * static_cast<size_t>(i);
    const uint64_t offset = Be32(face, rec + 8), length = Be32(face, rec + 12);
    if (offset % 4 != 0 || offset + length > face.size()) __builtin_trap();
    if (Be32(face, rec) == 0x68656164 && length >= 12) head = true;
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < face.size(); i += 4) sum += Be32(face, i);
  if (head && sum != 0xB1B0AFBA) __builtin_trap();
  return 0;
}
