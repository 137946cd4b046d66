// Windows metafiles for the tests, record by record: a placeable header with its box and
// units per inch, the standard header, then records of 16-bit words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillet::test {

class TWmfBuilder {
 public:
  // Without `placeable` the file starts with the standard header.
  explicit TWmfBuilder(bool placeable = true, int16_t left = 0, int16_t top = 0,
                       int16_t right = 1000, int16_t bottom = 500, uint16_t inch = 1000)
      : fPlaceable(placeable) {
    if (placeable) {
      U32(fHead, 0x9AC6CDD7u);
      U16(fHead, 0);
      for (int16_t v : {left, top, right, bottom}) U16(fHead, static_cast<uint16_t>(v));
      U16(fHead, inch);
      U32(fHead, 0);
      uint16_t sum = 0;
      for (size_t i = 0; i < 20; i += 2)
        sum ^= static_cast<uint16_t>(static_cast<uint8_t>(fHead[i]) |
                                     static_cast<uint8_t>(fHead[i + 1]) << 8);
      U16(fHead, sum);
    }
  }
  // A record of `function` with 16-bit parameter words.
  TWmfBuilder& Record(uint16_t function, std::initializer_list<int32_t> words) {
    U32(fRecords, static_cast<uint32_t>(3 + words.size()));
    U16(fRecords, function);
    for (int32_t w : words) U16(fRecords, static_cast<uint16_t>(w));
    ++fCount;
    return *this;
  }
  // A record whose parameters are raw bytes (padded to whole words).
  TWmfBuilder& Raw(uint16_t function, std::string_view bytes) {
    std::string params(bytes);
    if (params.size() % 2) params += '\0';
    U32(fRecords, static_cast<uint32_t>(3 + params.size() / 2));
    U16(fRecords, function);
    fRecords += params;
    ++fCount;
    return *this;
  }
  std::string Bytes() const {
    std::string out = fHead;
    std::string body = fRecords;
    U32(body, 3);
    U16(body, 0);  // META_EOF
    U16(out, 1);
    U16(out, 9);
    U16(out, 0x0300);
    U32(out, static_cast<uint32_t>((18 + body.size()) / 2));
    U16(out, 16);
    U32(out, 64);
    U16(out, 0);
    return out + body;
  }

 private:
  static void U16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void U32(std::string& s, uint32_t v) {
    U16(s, static_cast<uint16_t>(v));
    U16(s, static_cast<uint16_t>(v >> 16));
  }
  bool fPlaceable;
  std::string fHead;
  std::string fRecords;
  int fCount = 0;
};

}  // namespace quillet::test
