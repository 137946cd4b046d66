// The letters of a merge in one ZIP archive: a file written through the safe file and put
// in place once the archive is whole, or standard output, written as the letters come.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/outputfile.h"
#include "package/zipwrite.h"
#include "platform/base/datetime.h"

namespace quillet {

class TLetterArchive {
 public:
  // `path` "-" writes to `out`. Every entry carries the time `date` (local or UTC, as the
  // run gives it), so that the same letters give the same bytes. Raises EStreamError
  // "Could not write <path>: <reason>" when the file cannot be made.
  TLetterArchive(const std::string& path, std::ostream& out, TDateTime date, bool flush);
  ~TLetterArchive();
  TLetterArchive(const TLetterArchive&) = delete;
  TLetterArchive& operator=(const TLetterArchive&) = delete;

  // The next letter; raises EStreamError as above, or EZipWriteError for a name no
  // archive may hold.
  void Add(const std::string& name, std::string_view pdf, uint32_t crc);
  // The directory and the end written, the file flushed (unless the run said not to) and
  // put in place.
  void Finish();

 private:
  std::string fPath;
  std::unique_ptr<TOutputFile> fFile;
  std::unique_ptr<TStream> fStdout;
  std::unique_ptr<TZipWrite> fZip;
  bool fFlush;
};

}  // namespace quillet
