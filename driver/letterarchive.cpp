#include "driver/letterarchive_private.h"

namespace quillet {

namespace {

// Standard output as a stream that only goes forward.
class TOutStream : public TStream {
 public:
  explicit TOutStream(std::ostream& out) : fOut(out) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    fOut.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
    if (!fOut) throw EStreamError("could not write to standard output");
    fWritten += static_cast<int64_t>(count);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return offset == 0 && origin != TSeekOrigin::soBeginning ? fWritten : -1;
  }

 private:
  std::ostream& fOut;
  int64_t fWritten = 0;
};

uint32_t DosTimeOf(TDateTime date) {
  const TDateTimeParts p = DecodeDateTime(date);
  return TZipWrite::DosTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

}  // namespace

TLetterArchive::TLetterArchive(const std::string& path, std::ostream& out, TDateTime date,
                               bool flush)
    : fPath(path), fFlush(flush) {
  TStream* dest = nullptr;
  if (path == "-") {
    fStdout = std::make_unique<TOutStream>(out);
    dest = fStdout.get();
  } else {
    fFile = std::make_unique<TOutputFile>(path);
    dest = fFile.get();
  }
  fZip = std::make_unique<TZipWrite>(dest, DosTimeOf(date));
}

TLetterArchive::~TLetterArchive() = default;

void TLetterArchive::Add(const std::string& name, std::string_view pdf, uint32_t crc) {
  fZip->Add(name, pdf, crc);
}

void TLetterArchive::Finish() {
  fZip->Finish();
  if (fFile) {
    fFile->Commit(fFlush);
  }
}

}  // namespace quillet
