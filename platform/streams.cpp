/*
 * Implements byte streams over memory and over files, a file stream that replaces its target only
 * on success, and read-only file mapping. TStream builds Size, ReadBuffer and WriteBuffer on the
 * Read, Write and Seek of the concrete streams. Those report a short transfer by their count, and
 * the Buffer methods turn it into an exception. TSafeFileStream writes to a temporary file beside
 * the target, and Commit renames it into place; without Commit the temporary file is removed.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/format.h"

namespace quillet {

namespace {

// Reads until `count` bytes, the end of the file or an error, whichever comes first.
size_t ReadUpTo(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    // A signal may interrupt the call before any byte has moved; that is no error, so the call is
    // repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// The new position, or -1 when the descriptor cannot seek there.
int64_t SeekDescriptor(int fd, int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(fd, offset, whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

}  // namespace

// Finds the end by seeking there and then returns to the old position, so the stream must be able
// to seek. Where Seek gives -1, so does Size.
int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

// All or nothing for the caller: a short write throws, though part of the bytes may already be
// written.
void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count == 0) return;
  if (Write(buffer, count) != count) throw EStreamError("Stream write error");
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  if (count == 0) return;
  if (Read(buffer, count) != count) throw EStreamError("Stream read error");
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= data_.size()) return 0;
  size_t n = data_.size() - pos_;
  if (n > count) n = count;
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // At the end, the usual case, the bytes are appended. Elsewhere they overwrite and may run past
  // the end: 4 bytes at position 3 of 5 first grow the data to 7.
  if (pos_ == data_.size()) {
    data_.append(static_cast<const char*>(buffer), count);
  } else {
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
  }
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                    : static_cast<int64_t>(data_.size());
  int64_t p = base + offset;
  // A position before the start is clamped to 0 rather than refused.
  if (p < 0) p = 0;
  // Seeking past the end extends the stream with zeros on the next write only.
  if (static_cast<size_t>(p) > data_.size()) data_.resize(static_cast<size_t>(p));
  pos_ = static_cast<size_t>(p);
  return p;
}

TFileStream::TFileStream(const std::string& path, Mode mode) {
  switch (mode) {
    case Mode::fmOpenRead: fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
    case Mode::fmCreate:
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      break;
    case Mode::fmOpenReadWrite: fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC); break;
  }
  if (fd_ < 0)
    throw EStreamError(Format(
        mode == Mode::fmCreate ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s",
        path, std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) { return ReadUpTo(fd_, buffer, count); }

// Repeats partial writes and returns how much was written; an error shows only as a count below
// the one asked for.
size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekDescriptor(fd_, offset, origin);
}

// Everything that can fail early is checked here, before any data is written. The target itself is
// not opened or changed.
TSafeFileStream::TSafeFileStream(const std::string& path) : fTarget(path) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw EStreamError(std::strerror(EISDIR));
    // Writing to a FIFO or a device would block or reach something else than a file.
    if (!S_ISREG(st.st_mode)) throw EStreamError("not a regular file");
    // Resolves symbolic links, so that the final rename replaces the file a link points to and not
    // the link itself.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      fTarget = real;
      std::free(real);
    }
  }
  const size_t slash = fTarget.rfind('/');
  // The slash stays with the directory: "out/a.pdf" splits into "out/" and "a.pdf", and the
  // temporary name begins "out/.a.pdf.". The same directory means the same file system, which
  // rename needs.
  const std::string dir = slash == std::string::npos ? std::string() : fTarget.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? fTarget : fTarget.substr(slash + 1);
  // A name of its own beside the target; created with the mode a new file gets (the
  // umask applies), or given the old file's mode.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; fd_ < 0; ++attempt) {
    // Process, time, counter and object address make a clash unlikely; O_EXCL below is what
    // guarantees a new file. On a clash the loop tries again with the next counter value.
    const uint64_t tag = (static_cast<uint64_t>(::getpid()) << 32) ^
                         (static_cast<uint64_t>(::time(nullptr)) << 8) ^ counter.fetch_add(1) ^
                         reinterpret_cast<uintptr_t>(this);
    std::string candidate = dir + "." + name + Format(".%x", tag);
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      fTemporary = std::move(candidate);
    } else if (errno != EEXIST || attempt >= 100) {
      throw EStreamError(std::strerror(errno));
    }
  }
  // Set on the open descriptor because the mode given to open is reduced by the umask, while this
  // one is not.
  if (exists) ::fchmod(fd_, st.st_mode & 07777);
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

// Can be called repeatedly: after the first call, or after a successful Commit, there is nothing
// left to close or remove.
void TSafeFileStream::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!fTemporary.empty()) ::unlink(fTemporary.c_str());
  fTemporary.clear();
}

// Takes the error by value, since the close and unlink in Discard may change errno before the
// message is made.
void TSafeFileStream::Fail(int error) {
  Discard();
  throw EStreamError(std::strerror(error));
}

size_t TSafeFileStream::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  return ReadUpTo(fd_, buffer, count);
}

// Unlike TFileStream, never returns a short count: a failure removes the temporary file and
// throws, and later writes then throw EBADF.
size_t TSafeFileStream::Write(const void* buffer, size_t count) {
  if (fd_ < 0) throw EStreamError(std::strerror(EBADF));
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Fail(errno);
    // No progress without an error would loop forever, so it is treated as a full disk.
    if (r == 0) Fail(ENOSPC);
    done += static_cast<size_t>(r);
  }
  return done;
}

int64_t TSafeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (fd_ < 0) return -1;
  return SeekDescriptor(fd_, offset, origin);
}

// The order matters: the data is flushed and the file closed before the rename makes it visible
// under the target's name. If any step fails, the old target is still in place and the temporary
// file is removed.
void TSafeFileStream::Commit() {
  if (fd_ < 0) throw EStreamError(std::strerror(EBADF));
  // Space a file system allots late shows here at the latest.
  if (::fsync(fd_) != 0) Fail(errno);
  const int fd = fd_;
  // Cleared before closing, so that Discard does not close the same descriptor number again if
  // close fails.
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
  if (::rename(fTemporary.c_str(), fTarget.c_str()) != 0) Fail(errno);
  // The name no longer belongs to this object; emptying it keeps the destructor from unlinking it.
  fTemporary.clear();
}

// A size of 0 asks for the whole file, measured with fstat. Any earlier mapping is dropped first,
// so a failure leaves an empty view. The mapping does not depend on fd staying open.
bool TMappedFile::Map(int fd, size_t size) {
  Close();
  if (fd < 0) return false;
  if (size == 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<size_t>(st.st_size);
  }
  if (size == 0) {  // mmap refuses empty ranges; an empty file is an empty view
    data_ = nullptr;
    size_ = 0;
    return true;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const uint8_t*>(p);
  size_ = size;
  mapped_ = true;
  return true;
}

void TMappedFile::Close() {
  // mapped_ is false for the view of an empty file, which has no range to unmap.
  if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
}

// Reads blocks until one comes back empty instead of asking for the size first, so it also works
// where the size is not known beforehand.
std::string ReadFileBytes(const std::string& path) {
  TFileStream f(path, TFileStream::Mode::fmOpenRead);
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = f.Read(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Follows symbolic links and accepts regular files only, so a directory or a device gives false.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace quillet
