/*
 * Builds a ZIP archive in memory with its entries uncompressed. Add appends an entry's header and
 * bytes to one buffer and its directory record to another; Finish joins the two and closes them
 * with the end record. Sizes and offsets have 32 bits and the entry count 16, so larger archives
 * are refused.
 */
#include <zlib.h>

#include <cstdint>
#include <string>

#include "platform/exceptions.h"
#include "service/zipwrite_private.h"

namespace quillet {

namespace {

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, as ZIP is little-endian: 0x04034b50 is written as 50 4B 03 04, "PK" and two
// bytes.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// 1980-01-01 00:00 in DOS form: the archive does not depend on when it was made.
constexpr uint32_t kDosTime = 0;
// Years count from 1980 in bit 9 upwards, the month sits at bit 5: 0 + 32 + 1 = 33.
constexpr uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint32_t kUtf8Name = 0x0800;

}  // namespace

void TZipWriter::Add(const std::string& name, const std::string& bytes) {
  // 30 is the fixed part of a local header. The check precedes every append, so a refused entry
  // leaves the archive as it was.
  const uint64_t end = data_.size() + 30 + name.size() + bytes.size();
  if (end > 0xFFFFFFFFu || bytes.size() > 0xFFFFFFFFu || name.size() > 0xFFFF || count_ == 0xFFFF)
    throw Exception("the letters do not fit in one ZIP archive; use combine or fewer records");
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  // Taken before the header is written, as the directory must point to the header's start.
  const auto offset = static_cast<uint32_t>(data_.size());
  const auto size = static_cast<uint32_t>(bytes.size());
  const auto nameSize = static_cast<uint32_t>(name.size());
  Put32(data_, 0x04034b50);
  Put16(data_, 20);  // version needed: 2.0
  Put16(data_, kUtf8Name);
  Put16(data_, 0);  // stored
  Put16(data_, kDosTime);
  Put16(data_, kDosDate);
  Put32(data_, crc);
  // Packed and unpacked size, equal because the entry is stored.
  Put32(data_, size);
  Put32(data_, size);
  Put16(data_, nameSize);
  Put16(data_, 0);
  data_ += name;
  data_ += bytes;

  Put32(directory_, 0x02014b50);
  Put16(directory_, 20);  // made by: 2.0, MS-DOS attributes
  Put16(directory_, 20);
  Put16(directory_, kUtf8Name);
  Put16(directory_, 0);
  Put16(directory_, kDosTime);
  Put16(directory_, kDosDate);
  Put32(directory_, crc);
  Put32(directory_, size);
  Put32(directory_, size);
  Put16(directory_, nameSize);
  Put16(directory_, 0);  // extra
  Put16(directory_, 0);  // comment
  Put16(directory_, 0);  // disk
  Put16(directory_, 0);  // internal attributes
  Put32(directory_, 0);  // external attributes
  Put32(directory_, offset);
  directory_ += name;
  ++count_;
}

std::string TZipWriter::Finish() {
  if (data_.size() + directory_.size() > 0xFFFFFFFFu)
    throw Exception("the letters do not fit in one ZIP archive; use combine or fewer records");
  // Both sizes must be read before data_ is moved from.
  const auto dirOffset = static_cast<uint32_t>(data_.size());
  const auto dirSize = static_cast<uint32_t>(directory_.size());
  std::string out = std::move(data_);
  out += directory_;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count_);
  Put16(out, count_);
  Put32(out, dirSize);
  Put32(out, dirOffset);
  Put16(out, 0);
  data_.clear();
  directory_.clear();
  count_ = 0;
  return out;
}

}  // namespace quillet
