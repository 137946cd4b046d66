/*
 * Gives a TSafeFileStream errors that name the output path: an EStreamError from opening, writing,
 * committing or closing goes through Fail, which raises it again with the path in its message and
 * context. A caller constructs the file, writes, and then either commits it or calls Close to pass
 * the uncommitted stream on. Close gives up the stream, so no other call may follow it.
 * TForwardOutput offers the same stream interface over a std::ostream, and can report its position
 * but not move.
 */
#include "driver/outputfile.h"

#include <optional>

namespace quillet {

TOutputFile::TOutputFile(const std::string& path) : fPath(path) {
  try {
    fFile = std::make_unique<TSafeFileStream>(path);
  } catch (const EStreamError& e) {
    Fail(e);
  }
}

TOutputFile::TOutputFile(const std::string& path, TSafeFileStream::TKnownAbsent absent)
    : fPath(path) {
  try {
    fFile = std::make_unique<TSafeFileStream>(path, absent);
  } catch (const EStreamError& e) {
    Fail(e);
  }
}

std::string CouldNotWrite(const std::string& path, const std::string& reason) {
  return "Could not write " + path + ": " + reason;
}

// An error that is an Exception keeps the context it already carries, and just its file is
// replaced by fPath; another kind starts from an empty context.
void TOutputFile::Fail(const std::exception& e) const {
  TErrorContext context;
  if (const auto* known = dynamic_cast<const Exception*>(&e)) context = known->Context();
  context.File = fPath;
  throw EStreamError(CouldNotWrite(fPath, e.what()), std::move(context));
}

size_t TOutputFile::Write(const void* buffer, size_t count) {
  try {
    return fFile->Write(buffer, count);
  } catch (const EStreamError& e) {
    Fail(e);
  }
}

int64_t TOutputFile::Seek(int64_t offset, TSeekOrigin origin) {
  // The stream reports a refused seek by a negative position, which becomes an exception here, so
  // callers need no check of the result.
  const int64_t at = fFile->Seek(offset, origin);
  if (at < 0) Fail(EStreamError("cannot seek"));
  return at;
}

void TOutputFile::Commit(bool flush) {
  try {
    fFile->Commit(flush);
  } catch (const EStreamError& e) {
    Fail(e);
  }
}

std::unique_ptr<TSafeFileStream> TOutputFile::Close() {
  try {
    fFile->Close();
  } catch (const EStreamError& e) {
    Fail(e);
  }
  return std::move(fFile);
}

std::unique_ptr<TSafeFileStream> WriteOutputFileClosed(const std::string& path,
                                                       std::string_view bytes, bool knownAbsent) {
  // The constructor is chosen at run time and a TOutputFile cannot be copied, hence the optional
  // built in place.
  std::optional<TOutputFile> file;
  if (knownAbsent)
    file.emplace(path, TSafeFileStream::TKnownAbsent{});
  else
    file.emplace(path);
  file->Write(bytes.data(), bytes.size());
  return file->Close();
}

void WriteOutputFile(const std::string& path, std::string_view bytes, bool flush) {
  TOutputFile file(path);
  file.Write(bytes.data(), bytes.size());
  file.Commit(flush);
}

size_t TForwardOutput::Write(const void* buffer, size_t count) {
  fOut.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
  if (!fOut) throw EStreamError("could not write to standard output");
  // Counted after the check, so a write that raised does not move the position Seek reports.
  fWritten += static_cast<int64_t>(count);
  return count;
}

int64_t TForwardOutput::Seek(int64_t offset, TSeekOrigin origin) {
  // After 10 bytes, an offset of 0 from the current position or the end gives 10; other requests,
  // even 0 from the beginning, give -1.
  return offset == 0 && origin != TSeekOrigin::soBeginning ? fWritten : -1;
}

}  // namespace quillet
