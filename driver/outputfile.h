// Output files that appear only when complete: the bytes go to a temporary file in the
// same directory, which is renamed over the name at the end. A failed or interrupted run
// leaves no partial file, and an earlier file of that name stays as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/streams.h"

namespace quillet {

// A file being written under a temporary name beside its own. Commit renames it into
// place; without Commit (an error, an exception on the way) the temporary file is
// removed. Failures raise Exception "Could not write <path>: <reason>".
class TAtomicFile : public TStream {
 public:
  explicit TAtomicFile(const std::string& path);
  ~TAtomicFile() override;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  size_t Read(void*, size_t) override { return 0; }
  // Writes every byte or raises.
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Commit();

 private:
  class TTemporaryName;
  [[noreturn]] void Fail(int error);
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::unique_ptr<TTemporaryName> registered_;
};

// The same for bytes at hand.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporary files still being written when SIGINT, SIGTERM or SIGHUP ends the
// process. Call once, before any thread writes.
void RemoveTemporaryFilesOnSignal();

}  // namespace quillet
