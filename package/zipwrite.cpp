/*
 * Builds a ZIP archive of stored entries in one forward pass. Each Add sends a local header and
 * its data through Put and appends the matching directory record to fCentral, so the directory
 * stays in memory until the end. Finish then writes that directory, ZIP64 records where a limit is
 * reached, and the end record. fOffset counts the bytes given to Put, buffered or not, and
 * supplies the positions the archive records. Nothing calls Finish implicitly, so the caller must
 * do so to get a complete archive.
 */
#include "package/zipwrite.h"

#include <algorithm>

#include "package/zipformat_private.h"
#include "package/zlibhelpers.h"

namespace quillet {

namespace {

using namespace zipformat;

constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kVersion = 20;    // stored entries, UTF-8 names
constexpr uint16_t kVersion64 = 45;  // ZIP64 records
// The high byte names the host system and the low byte takes the version: with 20 the field
// becomes 0x0314.
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kFlagUtf8 = 0x0800;
// An escape in a header field sends the reader to the ZIP64 data for the real value.
constexpr uint32_t kEscape32 = 0xFFFFFFFF;
constexpr uint16_t kEscape16 = 0xFFFF;
// A regular file, rw-r--r--, in the high half of the external attributes (Unix made-by).
constexpr uint32_t kFileAttributes = 0100644u << 16;
// Small records gather up to this much before they go to the stream; larger data goes
// straight through.
constexpr size_t kBufferSize = 64 * 1024;

// Low byte first whatever the host's byte order: 0x0102 goes out as 02 01. Put32 and Put64 build
// on this.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

void CheckName(std::string_view name) {
  const std::string problem = TZipWrite::NameProblem(name);
  if (!problem.empty()) throw EZipWriteError(problem);
}

}  // namespace

TZipWrite::TZipWrite(TStream* dest, uint32_t dosTime) : TZipWrite(dest, dosTime, TLimits{}) {}

TZipWrite::TZipWrite(TStream* dest, uint32_t dosTime, TLimits limits)
    : fDest(dest), fDosTime(dosTime), fLimits(limits) {
  fBuffer.reserve(kBufferSize);
}

std::string TZipWrite::NameProblem(std::string_view name) {
  std::string problem;
  if (name.empty()) {
    problem = "an empty name";
  } else if (name.size() > 0xFFFF) {
    problem = "a name longer than 65535 bytes";
  } else if (name.find('\0') != std::string_view::npos) {
    problem = "a NUL in the name";
  } else if (name.find('\\') != std::string_view::npos) {
    problem = "a \"\\\" in the name";
  } else {
    // Every part between slashes is a real name, so that no reader puts the entry
    // outside the directory it extracts into.
    size_t start = 0;
    for (;;) {
      // The last part has no slash after it, so npos becomes name.size(), which also ends the
      // loop. "a/" leaves an empty last part and is refused, so directory entries cannot be added.
      const size_t slash = std::min(name.find('/', start), name.size());
      const std::string_view part = name.substr(start, slash - start);
      if (part.empty() || part == "." || part == "..") {
        problem = "an empty, \".\" or \"..\" part in the name";
        break;
      }
      if (slash == name.size()) break;
      start = slash + 1;
    }
  }
  if (problem.empty()) return problem;
  std::string shown(name.substr(0, 200));
  // Control bytes, NUL included, would garble the message.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return "ZIP entry \"" + shown + "\": " + problem;
}

uint32_t TZipWrite::DosTime(int year, int month, int day, int hour, int minute, int second) {
  // Only the year is clamped, to fit its 7 bits; the other fields are shifted in unchecked and
  // must be in range. 1980-01-01 00:00 gives 1 << 5 | 1 = 0x21 as the date, so 0x00210000. Seconds
  // are kept in steps of two: 59 is stored as 29.
  year = std::clamp(year, 1980, 2107);
  const auto date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

void TZipWrite::Add(std::string_view name, std::string_view data) {
  Add(name, data, Crc32(0, data.data(), data.size()));
}

// `crc` is written as given, never compared with the data. Both refusals come before any state
// changes, so a bad name leaves the archive as it was.
void TZipWrite::Add(std::string_view name, std::string_view data, uint32_t crc) {
  if (fFinished) throw EZipWriteError("ZIP archive: an entry added after its end");
  CheckName(name);
  const uint64_t size = data.size();
  // Taken before Put moves fOffset: this is where the local header will start.
  const uint64_t offset = fOffset;
  // The limit itself already counts as big, because 0xFFFFFFFF in the field would read as the
  // escape.
  const bool bigSize = size >= fLimits.Size;
  const bool bigOffset = offset >= fLimits.Size;
  const uint16_t version = bigSize || bigOffset ? kVersion64 : kVersion;
  const bool utf8 = std::any_of(name.begin(), name.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const uint16_t flags = utf8 ? kFlagUtf8 : 0;
  const uint32_t size32 = bigSize ? kEscape32 : static_cast<uint32_t>(size);
  const auto nameLen = static_cast<uint16_t>(name.size());

  // The fields both headers share, from the version needed to the name's length.
  auto common = [&](std::string& out) {
    Put16(out, version);
    Put16(out, flags);
    Put16(out, 0);  // stored
    Put32(out, fDosTime);
    Put32(out, crc);
    Put32(out, size32);  // compressed and uncompressed sizes are the same
    Put32(out, size32);
    Put16(out, nameLen);
  };

  std::string local;
  local.reserve(30 + name.size() + 20);
  Put32(local, kLocalSignature);
  common(local);
  // 20 is the tag and length (4 bytes) plus two 8-byte sizes. A big offset adds nothing here, as
  // only the directory record stores offsets.
  Put16(local, bigSize ? 20 : 0);
  local += name;
  if (bigSize) {
    Put16(local, kZip64Tag);
    Put16(local, 16);
    Put64(local, size);
    Put64(local, size);
  }

  // Only escaped fields appear in the extra data, sizes before offset. With both big it is 16 + 8
  // = 24 bytes, and 28 with its tag and length.
  const uint16_t extra = static_cast<uint16_t>((bigSize ? 16 : 0) + (bigOffset ? 8 : 0));
  Put32(fCentral, kCentralSignature);
  Put16(fCentral, static_cast<uint16_t>(kMadeByUnix | version));
  common(fCentral);
  Put16(fCentral, extra ? static_cast<uint16_t>(extra + 4) : 0);
  Put16(fCentral, 0);  // comment
  Put16(fCentral, 0);  // disk
  Put16(fCentral, 0);  // internal attributes
  Put32(fCentral, kFileAttributes);
  Put32(fCentral, bigOffset ? kEscape32 : static_cast<uint32_t>(offset));
  fCentral += name;
  if (extra) {
    Put16(fCentral, kZip64Tag);
    Put16(fCentral, extra);
    if (bigSize) {
      Put64(fCentral, size);
      Put64(fCentral, size);
    }
    if (bigOffset) Put64(fCentral, offset);
  }

  Put(local);
  Put(data);
  ++fEntries;
}

void TZipWrite::Finish() {
  if (fFinished) return;
  // Set before the writes, so a second call writes nothing even if the first one threw.
  fFinished = true;
  // Position and length are read first: Put moves fOffset, and the swap below empties fCentral and
  // frees its memory.
  const uint64_t start = fOffset;
  const uint64_t length = fCentral.size();
  Put(fCentral);
  std::string().swap(fCentral);
  // The ZIP64 end record, if written, starts right after the directory; the locator points back
  // here.
  const uint64_t end64 = fOffset;
  // One value at its limit brings in the ZIP64 records, and exactly 65,535 entries is enough by
  // default. The end record below still escapes each field separately.
  const bool big = fEntries >= fLimits.Entries || start >= fLimits.Size || length >= fLimits.Size;
  std::string tail;
  if (big) {
    Put32(tail, kEnd64Signature);
    // 2 + 2 + 4 + 4 + 4 * 8 = 44, leaving out the signature and this field itself.
    Put64(tail, 44);  // the size of the rest of this record
    Put16(tail, static_cast<uint16_t>(kMadeByUnix | kVersion64));
    Put16(tail, kVersion64);
    Put32(tail, 0);  // this disk
    Put32(tail, 0);  // the disk of the central directory
    Put64(tail, fEntries);
    Put64(tail, fEntries);
    Put64(tail, length);
    Put64(tail, start);
    Put32(tail, kLocator64Signature);
    Put32(tail, 0);
    Put64(tail, end64);
    Put32(tail, 1);  // disks
  }
  const uint16_t entries16 =
      fEntries >= fLimits.Entries ? kEscape16 : static_cast<uint16_t>(fEntries);
  Put32(tail, kEndSignature);
  Put16(tail, 0);
  Put16(tail, 0);
  Put16(tail, entries16);
  Put16(tail, entries16);
  Put32(tail, length >= fLimits.Size ? kEscape32 : static_cast<uint32_t>(length));
  Put32(tail, start >= fLimits.Size ? kEscape32 : static_cast<uint32_t>(start));
  Put16(tail, 0);  // comment
  Put(tail);
  Drain();
}

void TZipWrite::Put(std::string_view bytes) {
  fOffset += bytes.size();
  if (fBuffer.size() + bytes.size() <= kBufferSize) {
    fBuffer += bytes;
    return;
  }
  // What is buffered must go first to keep the byte order. With 60,000 bytes waiting, 6,000 more
  // would pass 65,536, so the 60,000 are written and the 6,000 start the buffer anew.
  Drain();
  if (bytes.size() < kBufferSize) {
    fBuffer += bytes;
  } else {
    fDest->WriteBuffer(bytes);
  }
}

void TZipWrite::Drain() {
  if (fBuffer.empty()) return;
  fDest->WriteBuffer(fBuffer);
  // Reached only when the write succeeded; clear empties the buffer for the next records.
  fBuffer.clear();
}

}  // namespace quillet
