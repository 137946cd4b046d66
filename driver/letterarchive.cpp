/*
 * Picks one destination stream at construction and sends every entry to it through the ZIP writer.
 * Finish must follow the last Add, or the file is never committed.
 */
#include "driver/letterarchive_private.h"

namespace quillet {

namespace {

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
    fStdout = std::make_unique<TForwardOutput>(out);
    dest = fStdout.get();
  } else {
    fFile = std::make_unique<TOutputFile>(path);
    dest = fFile.get();
  }
  // The writer gets a raw pointer; fZip is declared after both owners, so it is destroyed first.
  fZip = std::make_unique<TZipWrite>(dest, DosTimeOf(date));
}

TLetterArchive::~TLetterArchive() = default;

void TLetterArchive::Add(const std::string& name, std::string_view pdf, uint32_t crc) {
  fZip->Add(name, pdf, crc);
}

void TLetterArchive::Finish() {
  // The archive's end must be written before Commit.
  fZip->Finish();
  if (fFile) {
    fFile->Commit(fFlush);
  }
}

}  // namespace quillet
