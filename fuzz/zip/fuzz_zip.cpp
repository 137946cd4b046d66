// Feeds arbitrary bytes to the ZIP reader, from memory and through a file descriptor,
// and extracts every entry it indexes to a string and to a memory stream, with the
// reader's default limits: no extraction may produce more than the declared size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "package/zipheaders_private.h"
#include "package/zipread.h"
#include "platform/base/exceptions.h"

namespace {

using quillet::TFileInfo;
using quillet::TZipRead;

void ExtractAll(const TZipRead& z) {
  for (int32_t i = 0; i < z.Count(); ++i) {
    // Lookup by name finds this entry or an earlier one of the same name.
    if (z.NameToIndex(z.Entry(i).zipName()) > i) __builtin_trap();
    TFileInfo info;
    if (!z.RetrieveFileInfo(i, info)) continue;
    // Every entry is extracted, bombs too: the reader's own limits must hold them.
    try {
      quillet::ZipString s = z.UnZip(i);
      if (s.size() != info.zfullSize) __builtin_trap();
    } catch (const quillet::Exception&) {
    }
    try {
      quillet::TMemoryStream m;
      z.UnZip(i, &m);
      if (static_cast<uint64_t>(m.Size()) > info.zfullSize) __builtin_trap();
    } catch (const quillet::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TZipRead z(data, size);
    ExtractAll(z);
  } catch (const quillet::Exception&) {
  }

  // The descriptor path finds the archive start by scanning for a header first.
  static int fd = ::memfd_create("fuzz_zip", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
    try {
      TZipRead z(fd);
      ExtractAll(z);
    } catch (const quillet::Exception&) {
    }
  }
  return 0;
}
