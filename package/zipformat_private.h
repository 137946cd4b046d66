// The record signatures of the ZIP format, shared by the reader and the writer.
#pragma once

#include <cstdint>

namespace quillet::zipformat {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEnd64Signature = 0x06064B50;
constexpr uint32_t kLocator64Signature = 0x07064B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;

}  // namespace quillet::zipformat
