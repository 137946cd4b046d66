#include "platform/fonts/fontcollection.h"

#include <cstring>
#include <vector>

#include "platform/fonts/sfnt_private.h"

namespace quillet {

namespace {

using sfnt::Be16;
using sfnt::Be32;
using sfnt::Checksum;
using sfnt::Put32;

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
  Put32(font, 0, version);
  sfnt::PutSearchFields(font, 4, numTables);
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
  if (headLength) Put32(font, headAt + 8, sfnt::kChecksumMagic - Checksum(font, 0, font.size()));
  out = std::move(font);
  return true;
}

}  // namespace quillet
