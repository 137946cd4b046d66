// A small sfnt toolkit for the tests: splitting a font file into its tables, building a
// font file (or a collection) from tables, and the name and cmap tables the test faces
// need.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillet::test {

inline uint16_t Be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) << 8 |
                               static_cast<uint8_t>(b.at(at + 1)));
}
inline uint32_t Be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(Be16(b, at)) << 16 | Be16(b, at + 2);
}
inline void Put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v >> 8 & 0xFF);
  b += static_cast<char>(v & 0xFF);
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
inline void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

using TSfntTables = std::map<std::string, std::string>;  // tag -> bytes, sorted by tag

inline TSfntTables SplitSfnt(const std::string& font) {
  TSfntTables tables;
  const uint16_t n = Be16(font, 4);
  for (uint16_t i = 0; i < n; i++) {
    const size_t rec = 12 + 16 * i;
    tables[font.substr(rec, 4)] = font.substr(Be32(font, rec + 8), Be32(font, rec + 12));
  }
  return tables;
}

inline uint32_t TableChecksum(const std::string& t) {
  uint32_t sum = 0;
  std::string padded = t + std::string((4 - t.size() % 4) % 4, '\0');
  for (size_t i = 0; i < padded.size(); i += 4) sum += Be32(padded, i);
  return sum;
}

// The table directories of the fonts, then every table, 4-byte aligned; one font makes
// a plain file, several a "ttcf" collection.
inline std::string BuildSfnts(const std::vector<TSfntTables>& fonts) {
  const bool collection = fonts.size() > 1;
  std::string out;
  size_t headerSize = collection ? 12 + 4 * fonts.size() : 0;
  size_t dataAt = headerSize;
  for (const TSfntTables& f : fonts) dataAt += 12 + 16 * f.size();
  if (collection) {
    out = "ttcf";
    Put32(out, 0x00010000);
    Put32(out, static_cast<uint32_t>(fonts.size()));
    out.append(4 * fonts.size(), '\0');
  }
  std::string data;
  for (size_t k = 0; k < fonts.size(); k++) {
    const TSfntTables& f = fonts[k];
    if (collection) Set32(out, 12 + 4 * k, static_cast<uint32_t>(out.size()));
    const uint16_t n = static_cast<uint16_t>(f.size());
    uint16_t power = 1, log2 = 0;
    while (power * 2 <= n) power *= 2, log2++;
    Put32(out, 0x00010000);
    Put16(out, n);
    Put16(out, power * 16);
    Put16(out, log2);
    Put16(out, n * 16 - power * 16);
    for (const auto& [tag, bytes] : f) {
      out += tag;
      Put32(out, TableChecksum(bytes));
      Put32(out, static_cast<uint32_t>(dataAt + data.size()));
      Put32(out, static_cast<uint32_t>(bytes.size()));
      data += bytes;
      data.append((4 - data.size() % 4) % 4, '\0');
    }
  }
  return out + data;
}

// A format 0 name table with family (1), subfamily (2), full name (4) and PostScript
// name (6) for platform 3, encoding 1, language 0x409; ASCII and Latin-1 text only.
inline std::string NameTable(const std::u16string& family, const std::u16string& style,
                             const std::u16string& psName) {
  const std::vector<std::pair<uint16_t, std::u16string>> names = {
      {1, family}, {2, style}, {4, family + u" " + style}, {6, psName}};
  std::string storage, t;
  Put16(t, 0);
  Put16(t, static_cast<uint32_t>(names.size()));
  Put16(t, static_cast<uint32_t>(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    Put16(t, 3);
    Put16(t, 1);
    Put16(t, 0x409);
    Put16(t, id);
    Put16(t, static_cast<uint32_t>(2 * text.size()));
    Put16(t, static_cast<uint32_t>(storage.size()));
    for (char16_t c : text) Put16(storage, c);
  }
  return t + storage;
}

// A cmap with one format 4 subtable for (3, encoding): one segment per code, then the
// final 0xFFFF segment.
inline std::string Format4Cmap(uint16_t encoding, const std::map<uint16_t, uint16_t>& glyphs) {
  std::vector<std::pair<uint16_t, uint16_t>> segs(glyphs.begin(), glyphs.end());
  segs.push_back({0xFFFF, 0});
  const uint32_t segCount = static_cast<uint32_t>(segs.size());
  std::string sub;
  Put16(sub, 4);
  Put16(sub, 16 + 8 * segCount);
  Put16(sub, 0);
  Put16(sub, 2 * segCount);
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= segCount) power *= 2, log2++;
  Put16(sub, 2 * power);
  Put16(sub, log2);
  Put16(sub, 2 * segCount - 2 * power);
  for (const auto& s : segs) Put16(sub, s.first);
  Put16(sub, 0);
  for (const auto& s : segs) Put16(sub, s.first);
  for (const auto& s : segs) Put16(sub, s.first == 0xFFFF ? 1 : (s.second - s.first) & 0xFFFF);
  for (size_t i = 0; i < segs.size(); i++) Put16(sub, 0);
  std::string cmap;
  Put16(cmap, 0);
  Put16(cmap, 1);
  Put16(cmap, 3);
  Put16(cmap, encoding);
  Put32(cmap, 12);
  return cmap + sub;
}

}  // namespace quillet::test
