// Writes small ZIP packages (stored entries) for tests of the package loading.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/zlibhelpers.h"

namespace quillet::test {

inline std::string MakeStoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  std::string zip, central;
  for (const auto& [name, data] : entries) {
    uint32_t crc = Crc32(0, data.data(), data.size());
    auto size = static_cast<uint32_t>(data.size());
    auto offset = static_cast<uint32_t>(zip.size());
    // The part shared by the local and the central header.
    std::string info;
    put16(info, 20);      // version needed
    put16(info, 0);       // flags
    put16(info, 0);       // stored
    put32(info, 0x5100);  // DOS time and date
    put32(info, crc);
    put32(info, size);
    put32(info, size);
    put16(info, static_cast<uint32_t>(name.size()));
    put16(info, 0);  // extra length
    put32(zip, 0x04034B50);
    zip += info + name + data;
    put32(central, 0x02014B50);
    put16(central, 20);  // made by
    central += info;
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += name;
  }
  auto centralOffset = static_cast<uint32_t>(zip.size());
  zip += central;
  put32(zip, 0x06054B50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint32_t>(entries.size()));
  put16(zip, static_cast<uint32_t>(entries.size()));
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, centralOffset);
  put16(zip, 0);
  return zip;
}

// An OpenDocument text package whose content.xml is `content`.
inline std::string MakeOdt(const std::string& content) {
  return MakeStoredZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                        {"content.xml", content},
                        {"styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>"}});
}

}  // namespace quillet::test
