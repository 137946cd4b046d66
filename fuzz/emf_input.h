// The start the metafile fuzz targets share: their bytes read as an enhanced metafile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/emf/metafile.h"

namespace quillet {

// False when the reader refuses the bytes, which is a sound outcome for any input.
inline bool LoadFuzzedMetafile(TEnhMetaFile& mf, const uint8_t* data, size_t size) {
  try {
    mf.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EMetafileError&) {
    return false;
  }
  return true;
}

}  // namespace quillet
