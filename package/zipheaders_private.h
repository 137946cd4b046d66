// The records of a ZIP entry's headers, decoded from their little-endian bytes: the part
// shared by the local and the central header, and the central directory header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/zipread.h"

namespace quillet {

/// The part shared by the local and the central header (26 bytes in the archive).
struct TFileInfo {
  static constexpr size_t kSize = 26;

  uint16_t neededVersion = 0;
  uint16_t flags = 0;  // bit 3: data descriptor; bit 11: UTF-8 name; bits 7-10: AlgoID
  uint16_t zzipMethod = 0;
  uint32_t zlastMod = 0;  // DOS packed time and date
  uint32_t zcrc32 = 0;
  uint32_t zzipSize = 0;
  uint32_t zfullSize = 0;
  uint16_t nameLen = 0;
  uint16_t extraLen = 0;

  /// Decodes the 26 little-endian bytes at p.
  static TFileInfo Read(const uint8_t* p);

  bool GetUTF8FileName() const { return (flags & 0x0800) != 0; }
  void SetUTF8FileName() { flags |= 0x0800; }
  void UnSetUTF8FileName() { flags &= 0xF7FF; }
  int AlgoID() const { return (flags >> 7) & 15; }
  void SetAlgoID(int value);
  /// Same method, flags, sizes and CRC. Raises EZipReadError when either side keeps its
  /// sizes in a data descriptor (compressed size 0).
  bool SameAs(const TFileInfo& aInfo) const;
};

/// The central directory header (46 bytes), followed by name, extra field and comment.
struct TFileHeader {
  static constexpr size_t kSize = 46;
  static constexpr uint32_t kSignature = 0x02014B50;

  uint32_t signature = 0;
  uint16_t madeBy = 0;
  TFileInfo fileInfo;
  uint16_t commentLen = 0;
  uint16_t firstDiskNo = 0;
  uint16_t intFileAttr = 0;
  uint32_t extFileAttr = 0;  // bit 4: directory
  uint32_t localHeadOff = 0;

  static TFileHeader Read(const uint8_t* p);

  bool IsFolder() const { return (extFileAttr & 0x10) != 0; }
  void Init();
};

}  // namespace quillet
