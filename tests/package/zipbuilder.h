// A small ZIP writer for the reader's tests: stored and deflated entries, data
// descriptors, comments and hand-made damage, with the offsets of every record so that
// a test can patch single fields.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::test {

// Tests fill this with designated initializers, which C++ takes only in declaration order, so
// moving a field breaks them. The CRC and the full size come from `data` even when `packed` is
// set; that is how a test gets an entry whose bytes do not match its headers.
struct ZipItem {
  std::string name{};
  std::string data{};                // the uncompressed content
  uint16_t method = 0;               // 8 deflates `data`; any other value stores it as it is
  bool descriptor = false;           // flag bit 3: zero CRC and sizes locally, descriptor after
  bool descriptorSignature = true;   // the descriptor starts with its optional signature
  bool centralSizesUnknown = false;  // central sizes 0xFFFFFFFF: the reader must search
  bool utf8 = false;                 // flag bit 11
  uint32_t dosTime = 0;
  uint32_t extAttr = 0;
  std::optional<std::string> packed{};  // compressed bytes to write instead of the real ones
  std::string comment{};
};

// Element i of `local` and `central` belongs to item i, folders and nameless items included. The
// reader leaves those out of its own numbering, so the two can differ. The offsets stay good as
// long as a test overwrites bytes and inserts none before them.
struct BuiltZip {
  std::string bytes;
  std::vector<size_t> local;    // offset of each local header
  std::vector<size_t> central;  // offset of each central header
  size_t end = 0;               // offset of the end record
};

inline void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Writes the low byte first whatever the host's byte order: 0x02014B51 becomes 51 4B 01 02. The
// four bytes must already exist, as the string is not grown.
inline void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void Append16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

inline void Append32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Window bits of -15 make zlib leave out its own header and checksum, since a ZIP entry holds the
// bare deflate data.
inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  // Looked at only after deflateEnd, so that the state is freed on failure too; `total_out` lies
  // in the z_stream itself and can still be read.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

inline uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Packs the date above the time, with the seconds halved: 2021-03-04 05:06:08 gives 0x5264 and
// 0x28C4. An odd second loses one, and years before 1980 do not fit.
inline uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// Goes over the items twice, first for the local headers with their data, then for the central
// directory, and closes with the end record. Each offset is noted just before its signature is
// appended, so a field lies at that offset plus its place in the record, such as +18 for the local
// compressed size.
inline BuiltZip BuildZip(const std::vector<ZipItem>& items, const std::string& comment = "") {
  BuiltZip z;
  std::string& s = z.bytes;
  std::vector<std::string> packedData;
  for (const ZipItem& it : items) {
    std::string packed = it.packed ? *it.packed : it.method == 8 ? RawDeflate(it.data) : it.data;
    uint16_t flags = static_cast<uint16_t>((it.descriptor ? 0x0008 : 0) | (it.utf8 ? 0x0800 : 0));
    uint32_t crc = Crc(it.data);
    z.local.push_back(s.size());
    Append32(s, 0x04034B50);
    Append16(s, 20);
    Append16(s, flags);
    Append16(s, it.method);
    Append32(s, it.dosTime);
    Append32(s, it.descriptor ? 0 : crc);
    Append32(s, it.descriptor ? 0 : static_cast<uint32_t>(packed.size()));
    Append32(s, it.descriptor ? 0 : static_cast<uint32_t>(it.data.size()));
    Append16(s, static_cast<uint16_t>(it.name.size()));
    // No extra field, so the data start at the local offset + 30 + the length of the name.
    Append16(s, 0);
    s += it.name;
    s += packed;
    if (it.descriptor) {
      if (it.descriptorSignature) Append32(s, 0x08074B50);
      Append32(s, crc);
      Append32(s, static_cast<uint32_t>(packed.size()));
      Append32(s, static_cast<uint32_t>(it.data.size()));
    }
    packedData.push_back(std::move(packed));
  }
  size_t cdStart = s.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const ZipItem& it = items[i];
    uint16_t flags = static_cast<uint16_t>((it.descriptor ? 0x0008 : 0) | (it.utf8 ? 0x0800 : 0));
    bool unknown = it.centralSizesUnknown;
    z.central.push_back(s.size());
    Append32(s, 0x02014B50);
    Append16(s, 20);
    Append16(s, 20);
    Append16(s, flags);
    Append16(s, it.method);
    Append32(s, it.dosTime);
    Append32(s, Crc(it.data));
    Append32(s, unknown ? 0xFFFFFFFF : static_cast<uint32_t>(packedData[i].size()));
    Append32(s, unknown ? 0xFFFFFFFF : static_cast<uint32_t>(it.data.size()));
    Append16(s, static_cast<uint16_t>(it.name.size()));
    Append16(s, 0);
    Append16(s, static_cast<uint16_t>(it.comment.size()));
    Append16(s, 0);
    Append16(s, 0);
    Append32(s, it.extAttr);
    Append32(s, static_cast<uint32_t>(z.local[i]));
    s += it.name;
    s += it.comment;
  }
  size_t cdSize = s.size() - cdStart;
  // With no items and no comment this is 0, and the archive is just the 22 bytes of the end
  // record.
  z.end = s.size();
  Append32(s, 0x06054B50);
  Append16(s, 0);
  Append16(s, 0);
  Append16(s, static_cast<uint16_t>(items.size()));
  Append16(s, static_cast<uint16_t>(items.size()));
  Append32(s, static_cast<uint32_t>(cdSize));
  Append32(s, static_cast<uint32_t>(cdStart));
  Append16(s, static_cast<uint16_t>(comment.size()));
  s += comment;
  return z;
}

}  // namespace quillet::test
