#include "platform/fonts/fontcollection.h"

#include <cstring>
#include <vector>

namespace quillet {

namespace {

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8 & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v >> 16);
  Put16(s, at + 2, v & 0xFFFF);
}

// The sum of the big-endian words of s[from, from + length), the last one padded.
uint32_t Checksum(const std::string& s, size_t from, size_t length) {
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

struct TTableRecord {
  uint32_t tag, offset, length;
};

}  // namespace

bool ExtractCollectionFace(const uint8_t* data, size_t size, int index, std::string& out) {
  out.clear();
  if (!data || size < 12 || std::memcmp(data, "ttcf", 4) != 0 || index < 0) return false;
  const uint64_t numFonts = Be32(data + 8);
  if (static_cast<uint64_t>(index) >= numFonts || 12 + 4 * numFonts > size) return false;
  const uint64_t dir = Be32(data + 12 + 4 * static_cast<size_t>(index));
  if (dir + 12 > size) return false;
  // TrueType outlines (0x00010000 or "true") or CFF ("OTTO"); anything else, another
  // collection header among them, is no face.
  const uint32_t version = Be32(data + dir);
  if (version != 0x00010000 && version != 0x74727565 && version != 0x4F54544F) return false;
  const uint32_t numTables = Be16(data + dir + 4);
  if (numTables == 0 || dir + 12 + 16 * static_cast<uint64_t>(numTables) > size) return false;
  std::vector<TTableRecord> tables(numTables);
  uint64_t lengths = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = data + dir + 12 + 16 * i;
    tables[i] = {Be32(rec), Be32(rec + 8), Be32(rec + 12)};
    if (static_cast<uint64_t>(tables[i].offset) + tables[i].length > size) return false;
    lengths += tables[i].length;
  }
  // One face's tables do not overlap, so they fit in the collection; records that reuse
  // the same bytes over and over would make the copy many times its size.
  if (lengths > size) return false;
  const uint64_t total = 12 + 16 * static_cast<uint64_t>(numTables) + lengths + 3 * numTables;
  if (total > 0x7FFFFFFF) return false;

  std::string font(12 + 16 * static_cast<size_t>(numTables), '\0');
  font.reserve(static_cast<size_t>(total));
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= numTables) power *= 2, ++log2;
  Put32(font, 0, version);
  Put16(font, 4, numTables);
  Put16(font, 6, power * 16);
  Put16(font, 8, log2);
  Put16(font, 10, numTables * 16 - power * 16);
  size_t headAt = 0, headLength = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const TTableRecord& t = tables[i];
    const size_t at = font.size();
    font.append(reinterpret_cast<const char*>(data) + t.offset, t.length);
    font.append((4 - t.length % 4) % 4, '\0');
    if (t.tag == 0x68656164 && t.length >= 12) {  // "head": its adjustment counts as 0
      headAt = at;
      headLength = t.length;
      Put32(font, at + 8, 0);
    }
    const size_t rec = 12 + 16 * static_cast<size_t>(i);
    Put32(font, rec, t.tag);
    Put32(font, rec + 4, Checksum(font, at, t.length));
    Put32(font, rec + 8, static_cast<uint32_t>(at));
    Put32(font, rec + 12, t.length);
  }
  if (headLength) Put32(font, headAt + 8, 0xB1B0AFBA - Checksum(font, 0, font.size()));
  out = std::move(font);
  return true;
}

}  // namespace quillet
