// Writes a ZIP archive of stored entries front to back, so that it can go to a stream
// that cannot seek (a pipe) as well as to a file: each entry's size and CRC-32 are known
// before its local header is written. ZIP64 records are added only where an offset or a
// size reaches 4 GiB or the entries exceed 65,535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/io/streams.h"

namespace quillet {

/// A ZIP archive that cannot be written as asked (a bad entry name, a call after Finish).
class EZipWriteError : public Exception {
 public:
  using Exception::Exception;
};

class TZipWrite {
 public:
  /// Where ZIP64 records begin: a size or an offset at or beyond `Size`, or more entries
  /// than `Entries`. Only tests lower them, to reach ZIP64 without gigabytes.
  struct TLimits {
    uint64_t Size = 0xFFFFFFFF;
    uint64_t Entries = 0xFFFF;
  };

  /// Writes to `dest`, which the caller keeps alive until Finish; `dosTime` (DOS date in
  /// the high 16 bits, time in the low) is given to every entry, so that the same entries
  /// make the same bytes. The default is 1980-01-01 00:00, the first DOS date.
  explicit TZipWrite(TStream* dest, uint32_t dosTime = kFirstDosTime);
  TZipWrite(TStream* dest, uint32_t dosTime, TLimits limits);
  TZipWrite(const TZipWrite&) = delete;
  TZipWrite& operator=(const TZipWrite&) = delete;

  static constexpr uint32_t kFirstDosTime = (1u << 5 | 1u) << 16;

  /// Adds an entry holding `data` unchanged (method 0). `name` is UTF-8 with "/" between
  /// its directories; an empty name, one longer than 65,535 bytes, one that starts with
  /// "/" or holds an empty, "." or ".." part, a "\" or a NUL raises EZipWriteError. Names
  /// are the caller's to keep distinct. The second form takes the CRC-32 of `data`
  /// computed by the caller (on another thread, say).
  void Add(std::string_view name, std::string_view data);
  void Add(std::string_view name, std::string_view data, uint32_t crc);
  /// Writes the central directory and the end records, then what is still buffered. No
  /// entry can be added afterwards. The stream is not flushed or closed.
  void Finish();

  uint64_t Entries() const { return fEntries; }
  /// Bytes of the archive so far, buffered ones included.
  uint64_t Offset() const { return fOffset; }
  /// What is wrong with an entry name for Add ("ZIP entry \"<name>\": <reason>"); empty
  /// when it may name an entry.
  static std::string NameProblem(std::string_view name);
  /// Turns a time of day into a DOS date and time (the year clamped to 1980..2107).
  static uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);

 private:
  void Put(std::string_view bytes);
  void Drain();

  TStream* fDest;
  uint32_t fDosTime;
  TLimits fLimits;
  /// The central directory, made as the entries come: about 60 bytes for each.
  std::string fCentral;
  std::string fBuffer;  // small records wait here, to be written together
  uint64_t fEntries = 0;
  uint64_t fOffset = 0;
  bool fFinished = false;
};

}  // namespace quillet
