// Temporary files known to the signal handler of RemoveTemporaryFilesOnSignal: while one
// lives, SIGINT, SIGTERM or SIGHUP removes it before the process ends. An unnamed one
// needs no handler: it vanishes with its descriptor, however the process ends.
#pragma once

#include <cerrno>
#include <cstdint>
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
  // with `mode` less the umask (by default what an ordinary create gives). Returns 0, or
  // the errno of the failure.
  int Create(const std::string& prefix, unsigned mode = 0666);
  // Creates a file without a name in directory `dir`, with the same mode. Returns 0, or
  // the errno of the failure: EOPNOTSUPP (or EISDIR, EINVAL) where the file system or the
  // kernel has no unnamed files, EMFILE when as many are open as the descriptor budget
  // allows (half the process's limit, less a few), so that the caller makes a named one instead.
  int CreateUnnamed(const std::string& dir, unsigned mode = 0666);
  int Handle() const { return fd_; }
  // Empty while the file has no name.
  const std::string& Path() const { return fPath; }
  bool Unnamed() const { return fUnnamed; }
  // Closes the descriptor: a named file stays, an unnamed one is gone. Returns 0 or the
  // errno of the failure.
  int Close();
  // Opens a closed named file again, for reading (enough to flush it); returns 0 or the
  // errno.
  int Reopen();
  // Gives an unnamed file the name `target`, which must not exist yet (EEXIST otherwise).
  // Returns 0 or the errno; once named it is no longer temporary, as after Keep.
  int Link(const std::string& target);
  // Gives an unnamed file a unique temporary name, `prefix` and a suffix: it then is as
  // Create made it. Returns 0 or the errno.
  int Name(const std::string& prefix);
  // The file has been put into place: it is no longer removed.
  void Keep();
  // Closes and removes the file.
  void Remove();

 private:
  // Makes a name `prefix` and a unique suffix with `make` (0 or the errno; EEXIST tries
  // another), known to the signal handler once made.
  template <class TMake>
  int MakeUnique(const std::string& prefix, TMake&& make);

  std::string fPath;
  int fd_ = -1;
  bool fUnnamed = false;            // no name yet: closing it removes it
  bool fCounted = false;            // its descriptor is one of the unnamed files' budget
  TTemporarySlot* fSlot = nullptr;  // in the signal handler's table; none when the path did not fit
};

// The descriptors that temporary files have given back so far. An open that fails for
// want of a descriptor (EMFILE, ENFILE) reads this first, then WaitForDescriptor: the
// files waiting for their batch hold descriptors that they give back as they are put in
// place, so that writers wait for them rather than fail.
uint64_t DescriptorsReleased();
// Waits until a temporary file gives back a descriptor after `seen`; false at once when
// none holds one, or when none came within a few seconds.
bool WaitForDescriptor(uint64_t seen);
// Whether `error` is a want of descriptors.
inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace quillet
