// Feeds arbitrary bytes to the ZIP reader, from memory and through a file descriptor,
// and extracts every entry it indexes to a string and to a memory stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "package/zipread.h"
#include "platform/exceptions.h"

namespace {

using quillet::TFileInfo;
using quillet::TZipRead;

// A single entry may claim at most this much memory; deflate cannot expand more than
// about 1032 to 1, so a larger declared size is refused by the reader anyway.
constexpr uint64_t kMaxEntry = 4u << 20;

void ExtractAll(const TZipRead& z, size_t archiveSize) {
  for (int32_t i = 0; i < z.Count; ++i) {
    // Lookup by name finds this entry or an earlier one of the same name.
    if (z.NameToIndex(z.Entry[i].zipName) > i) __builtin_trap();
    TFileInfo info;
    if (!z.RetrieveFileInfo(i, info)) continue;
    if (info.zfullSize > kMaxEntry || info.zfullSize > uint64_t{archiveSize} * 1032) continue;
    try {
      quillet::ZipString s = z.UnZip(i);
      if (s.size() != info.zfullSize) __builtin_trap();
    } catch (const quillet::Exception&) {
    }
    try {
      quillet::TMemoryStream m;
      z.UnZip(i, &m);
    } catch (const quillet::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TZipRead z(data, size);
    ExtractAll(z, size);
  } catch (const quillet::Exception&) {
  }

  // The descriptor path finds the archive start by scanning for a header first.
  static int fd = ::memfd_create("fuzz_zip", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
    try {
      TZipRead z(fd);
      ExtractAll(z, size);
    } catch (const quillet::Exception&) {
    }
  }
  return 0;
}
