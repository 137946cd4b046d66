// Output files of the command line: TSafeFileStream (written beside, flushed and renamed
// into place only when complete) whose failures name the file.
#pragma once

#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/io/streams.h"

namespace quillet {

// Failures raise EStreamError "Could not write <path>: <reason>".
class TOutputFile : public TStream {
 public:
  explicit TOutputFile(const std::string& path);
  // For a name just seen missing from its directory (TSafeFileStream::TKnownAbsent).
  TOutputFile(const std::string& path, TSafeFileStream::TKnownAbsent);
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  size_t Read(void*, size_t) override { return 0; }
  // Writes every byte or raises.
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Without `flush`, see TSafeFileStream::Commit.
  void Commit(bool flush = true);
  // Ends the writing without committing: the file is left, closed and still temporary,
  // for a TSafeFileBatch.
  std::unique_ptr<TSafeFileStream> Close();

 private:
  [[noreturn]] void Fail(const std::exception& e) const;
  std::string fPath;
  std::unique_ptr<TSafeFileStream> fFile;
};

// Standard output as a stream that only goes forward: what is written goes out at once.
// Failures raise EStreamError "could not write to standard output".
class TForwardOutput : public TStream {
 public:
  explicit TForwardOutput(std::ostream& out) : fOut(out) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override;
  // Only where it is: the number of bytes written.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  std::ostream& fOut;
  int64_t fWritten = 0;
};

// The same for bytes at hand.
void WriteOutputFile(const std::string& path, std::string_view bytes, bool flush = true);
// Writes the bytes and hands the file over uncommitted (TOutputFile::Close).
std::unique_ptr<TSafeFileStream> WriteOutputFileClosed(const std::string& path,
                                                       std::string_view bytes,
                                                       bool knownAbsent = false);
// The message of a failure to write `path`.
std::string CouldNotWrite(const std::string& path, const std::string& reason);

}  // namespace quillet
