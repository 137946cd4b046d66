// Temporary files known to the signal handler of RemoveTemporaryFilesOnSignal: while one
// lives, SIGINT, SIGTERM or SIGHUP removes it before the process ends.
#pragma once

#include <string>

namespace quillet {

struct TTemporarySlot;

class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() { Remove(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Creates a new file named `prefix` and a unique suffix, open for reading and writing,
  // with the mode an ordinary create gives (0666 less the umask). Returns 0, or the errno
  // of the failure.
  int Create(const std::string& prefix);
  int Handle() const { return fd_; }
  const std::string& Path() const { return fPath; }
  // Closes the descriptor (the file stays); returns 0 or the errno of the failure.
  int Close();
  // Opens a closed file again, for reading (enough to flush it); returns 0 or the errno.
  int Reopen();
  // The file has been renamed into place: it is no longer removed.
  void Keep();
  // Closes and removes the file.
  void Remove();

 private:
  std::string fPath;
  int fd_ = -1;
  TTemporarySlot* fSlot = nullptr;  // in the signal handler's table; none when the path did not fit
};

}  // namespace quillet
