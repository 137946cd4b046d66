#include "platform/io/streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/io/tempfiles_private.h"

namespace quillet {

namespace {

// Reads until `count` bytes or the end of the file. A failing read raises: taken for the
// end of the file, it would make a cut-off file look whole.
size_t ReadUpTo(int fd, void* buffer, size_t count, const std::string& path) {
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      throw EStreamError(Format("Cannot read file \"%s\". %s", path, std::strerror(errno)));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// The error of a failed system call: its text, and its number for callers that tell
// one kind of failure from another.
EStreamError SystemError(int error) {
  TErrorContext context;
  context.Kind = "io";
  context.Errno = error;
  return EStreamError(std::strerror(error), std::move(context));
}

// Writes all `count` bytes: 0, or the errno of the failure (ENOSPC for a write that
// moves nothing).
int WriteAll(int fd, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ENOSPC;
    done += static_cast<size_t>(r);
  }
  return 0;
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

int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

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
  if (p < 0) p = 0;
  // Seeking past the end extends the stream with zeros on the next write only.
  if (static_cast<size_t>(p) > data_.size()) data_.resize(static_cast<size_t>(p));
  pos_ = static_cast<size_t>(p);
  return p;
}

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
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

size_t TFileStream::Read(void* buffer, size_t count) { return ReadUpTo(fd_, buffer, count, path_); }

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

namespace {

// How every temporary name of a target begins, then the process number and "-".
constexpr std::string_view kTemporaryPrefix = ".quillet-";
constexpr size_t kNameMax = NAME_MAX;

// The file a path finally names: each symbolic link on the way replaced by what it points
// at (relative to the link's directory), with what lstat says of it in `st`; false when
// it does not exist (yet: a dangling link names a file an ordinary create would make).
// One lookup per name, as a lookup of a name that is not there waits for whoever
// creates or renames in that directory.
std::atomic<bool> gFollowLinks{true};

// Refuses to follow the link at `path` (whose lstat is `link`) where the kernel's
// protected_symlinks rule would: in a sticky directory that everyone may write, a link
// that neither the writer nor the directory's owner owns may lead to any file; and any
// link when links are not followed at all.
void CheckLink(const std::string& path, const struct stat& link) {
  if (!gFollowLinks.load()) throw EStreamError("it is a symbolic link, which is not followed");
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat d;
  if (::stat(dir.c_str(), &d) != 0) return;
  const bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
  if (shared && link.st_uid != ::geteuid() && link.st_uid != d.st_uid)
    throw EStreamError("it is a symbolic link that another user owns in a shared directory");
}

bool ResolveTarget(std::string& path, struct stat& st) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    CheckLink(path, st);
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) continue;  // changed meanwhile: again
    link.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = link.starts_with('/') || slash == std::string::npos ? link
                                                               : path.substr(0, slash + 1) + link;
  }
  throw SystemError(ELOOP);
}

// Where the named temporary file of a target goes: beside it, hidden, named for this
// process (so that a later run can tell one left by a process that no longer exists)
// and for the target, cut so that the whole name with its unique suffix stays a name the
// file system takes.
std::string TemporaryPrefix(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string prefix = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
  // Room for the unique suffix (up to 16 hexadecimal digits) and the dot before it.
  const size_t room = kNameMax - prefix.size() - 17;
  const std::string_view name = std::string_view(target).substr(base);
  return target.substr(0, base) + prefix +
         std::string(name.substr(0, Utf8PrefixLength(name, room))) + ".";
}

// The directory of a path, for opening ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in `dir` last across a crash. 0, or the errno of the failure; a directory
// the user may not read (which nobody can flush for them), or a file system without the
// flush, is no failure of the write; a directory that cannot be opened for want of a
// descriptor or of memory is.
int SyncDirectory(const std::string& dir) {
  int fd = -1;
  for (;;) {
    const uint64_t seen = DescriptorsReleased();
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    const int error = errno;
    if (OutOfDescriptors(error) && WaitForDescriptor(seen)) continue;
    return error == EACCES || error == EPERM ? 0 : error;
  }
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL || error == EROFS ? 0 : error;
}

}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& path, TKnownAbsent)
    : fTarget(path), fTemporary(std::make_unique<TTemporaryFile>()) {
  if (fTemporary->CreateUnnamed(DirectoryOf(fTarget)) == 0) return;
  if (const int error = fTemporary->Create(TemporaryPrefix(fTarget))) throw SystemError(error);
}

TSafeFileStream::TSafeFileStream(const std::string& path)
    : fTarget(path), fTemporary(std::make_unique<TTemporaryFile>()) {
  struct stat st;
  const bool exists = ResolveTarget(fTarget, st);
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw SystemError(EISDIR);
    // Writing to a FIFO, a socket or a device would block or reach something else than a
    // file.
    if (!S_ISREG(st.st_mode)) throw EStreamError("not a regular file");
    // A file made read-only is refused as a write in place would be: the rename below
    // needs only the directory's permission.
    if (::faccessat(AT_FDCWD, fTarget.c_str(), W_OK, AT_EACCESS) != 0) throw SystemError(errno);
  } else if (fTemporary->CreateUnnamed(DirectoryOf(fTarget)) == 0) {
    // A new name: the file gets it in one step at Commit, and no other name before.
    return;
  }
  // A file to replace goes beside it under a name of its own, renamed over it at Commit;
  // so does a new one where the file system has no unnamed files or the descriptors
  // are spent (and any failure is then that of an ordinary create).
  // Created with the mode of the file it replaces, never wider in between (others could
  // open it then); set exactly after, as the umask may have taken bits from it.
  if (const int error = fTemporary->Create(TemporaryPrefix(fTarget), exists ? st.st_mode : 0666))
    throw SystemError(error);
  if (exists) ::fchmod(fTemporary->Handle(), st.st_mode & 07777);
}

TSafeFileStream::~TSafeFileStream() = default;

void TSafeFileStream::Fail(int error) {
  fTemporary->Remove();
  throw SystemError(error);
}

size_t TSafeFileStream::Read(void* buffer, size_t count) {
  if (fTemporary->Handle() < 0) return 0;
  return ReadUpTo(fTemporary->Handle(), buffer, count, fTarget);
}

size_t TSafeFileStream::Write(const void* buffer, size_t count) {
  const int fd = fTemporary->Handle();
  if (fd < 0 || fClosed) throw SystemError(EBADF);
  if (const int error = WriteAll(fd, buffer, count)) Fail(error);
  return count;
}

int64_t TSafeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (fTemporary->Handle() < 0 || fClosed) return -1;
  return SeekDescriptor(fTemporary->Handle(), offset, origin);
}

void TSafeFileStream::Close() {
  if (fClosed) return;
  fClosed = true;
  // An unnamed file lives only as long as its descriptor.
  if (fTemporary->Unnamed()) return;
  if (const int error = fTemporary->Close()) Fail(error);
}

int TSafeFileStream::Handle() const { return fClosed ? -1 : fTemporary->Handle(); }

int TSafeFileStream::Place() {
  TTemporaryFile& temporary = *fTemporary;
  if (temporary.Unnamed()) {
    int error = temporary.Link(fTarget);
    if (error == 0) {
      temporary.Close();  // flushed already: nothing is left to fail
      temporary.Keep();
      return 0;
    }
    if (error != EEXIST) return error;
    // The name was taken meanwhile: a file there is replaced as any other, its mode kept;
    // anything else (a FIFO, a link, a directory) is left alone, as it would have been
    // had it been there from the start.
    struct stat st;
    if (::lstat(fTarget.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EEXIST;
    ::fchmod(temporary.Handle(), st.st_mode & 07777);
    if ((error = temporary.Name(TemporaryPrefix(fTarget)))) return error;
  }
  if (const int error = temporary.Close()) return error;
  if (::rename(temporary.Path().c_str(), fTarget.c_str()) != 0) return errno;
  temporary.Keep();
  return 0;
}

void TSafeFileStream::Commit(bool flush) {
  if (fClosed)
    if (const int error = fTemporary->Reopen()) Fail(error);
  if (fTemporary->Handle() < 0) throw SystemError(EBADF);
  // Space a file system allots late shows here at the latest.
  if (flush && ::fsync(fTemporary->Handle()) != 0) Fail(errno);
  if (const int error = Place()) Fail(error);
  if (!flush) return;
  if (const int error = SyncDirectory(DirectoryOf(fTarget))) throw SystemError(error);
}

namespace {

std::string ScratchDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

TScratchFile::TScratchFile()
    : fDirectory(ScratchDirectory()), fFile(std::make_unique<TTemporaryFile>()) {
  if (fFile->CreateUnnamed(fDirectory, 0600) == 0) return;
  int error = fFile->Create(fDirectory + "/.quillet-scratch.", 0600);
  if (error == 0) {
    // Open is enough: without its name nothing is left behind, however the process ends.
    ::unlink(fFile->Path().c_str());
    fFile->Keep();
    return;
  }
  throw EStreamError("cannot make a temporary file in " + fDirectory + ": " + std::strerror(error));
}

TScratchFile::~TScratchFile() = default;

size_t TScratchFile::Read(void* buffer, size_t count) {
  return ReadUpTo(fFile->Handle(), buffer, count, fDirectory);
}

size_t TScratchFile::Write(const void* buffer, size_t count) {
  if (const int error = WriteAll(fFile->Handle(), buffer, count))
    throw EStreamError("cannot write a temporary file in " + fDirectory + ": " +
                       std::strerror(error));
  return count;
}

int64_t TScratchFile::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekDescriptor(fFile->Handle(), offset, origin);
}

size_t TScratchFile::TReader::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ::pread(fFile.fFile->Handle(), static_cast<char*>(buffer) + done,
                              count - done, static_cast<off_t>(fPosition));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      throw EStreamError("cannot read a temporary file in " + fFile.fDirectory + ": " +
                         std::strerror(errno));
    if (r == 0) break;
    done += static_cast<size_t>(r);
    fPosition += r;
  }
  return done;
}

int64_t TScratchFile::TReader::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                       : origin == TSeekOrigin::soCurrent
                           ? fPosition
                           : ::lseek(fFile.fFile->Handle(), 0, SEEK_END);
  if (base < 0 || base + offset < 0) return -1;
  fPosition = base + offset;
  return fPosition;
}

TSafeFileBatch::~TSafeFileBatch() = default;

void TSafeFileBatch::Add(std::unique_ptr<TSafeFileStream> file) {
  file->Close();
  fFiles.push_back(std::move(file));
}

std::vector<TSafeFileBatch::TOutcome> TSafeFileBatch::Commit() {
  std::vector<std::unique_ptr<TSafeFileStream>> files;
  files.swap(fFiles);
  std::vector<TOutcome> outcomes(files.size());
  std::vector<int> errors(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) outcomes[i].Target = files[i]->fTarget;

  // Flushed first, all of them: no target is replaced by a file not yet on disk. Named
  // files waited closed; they are opened again a few at a time, so that a large batch
  // does not run out of descriptors (unnamed ones are open all along).
  // Unnamed files may hold half the process's descriptors, and several batches may be
  // committed at once: a few at a time is a 32nd each.
  size_t openAtOnce = 64;
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    openAtOnce = std::clamp<size_t>(limit.rlim_cur / 32, 1, openAtOnce);
  const bool flush = fFlush != TBatchFlush::bfNone;
  bool flushEach = fFlush == TBatchFlush::bfEachFile;
  std::vector<dev_t> devices;  // flushed whole
  for (size_t from = 0; from < files.size(); from += openAtOnce) {
    const size_t to = std::min(files.size(), from + openAtOnce);
    for (size_t i = from; i < to; ++i) errors[i] = files[i]->fTemporary->Reopen();
    for (size_t i = from; i < to && flush && !flushEach; ++i) {
      struct stat st;
      if (errors[i]) continue;
      if (::fstat(files[i]->fTemporary->Handle(), &st) != 0) {
        flushEach = true;
        break;
      }
      if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) continue;
      // A failure says the file system lost something, not which file: each file's own
      // flush then tells.
      if (::syncfs(files[i]->fTemporary->Handle()) != 0) {
        flushEach = true;
        break;
      }
      devices.push_back(st.st_dev);
    }
    if (flush && flushEach) {
      // Started together, so that the waits overlap.
      for (size_t i = from; i < to; ++i)
        if (!errors[i])
          ::sync_file_range(files[i]->fTemporary->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
      for (size_t i = from; i < to; ++i)
        if (!errors[i] && ::fsync(files[i]->fTemporary->Handle()) != 0) errors[i] = errno;
    }
    for (size_t i = from; i < to; ++i)
      if (!errors[i] && !files[i]->fTemporary->Unnamed()) errors[i] = files[i]->fTemporary->Close();
  }

  std::vector<std::string> directories;
  std::vector<std::vector<size_t>> renamedInto;  // the files renamed into each directory
  for (size_t i = 0; i < files.size(); ++i) {
    if (!errors[i]) errors[i] = files[i]->Place();
    if (errors[i]) {
      files[i]->fTemporary->Remove();
      continue;
    }
    const std::string dir = DirectoryOf(files[i]->fTarget);
    const auto at = std::find(directories.begin(), directories.end(), dir);
    if (at == directories.end()) {
      directories.push_back(dir);
      renamedInto.push_back({i});
    } else {
      renamedInto[static_cast<size_t>(at - directories.begin())].push_back(i);
    }
  }
  for (size_t d = 0; flush && d < directories.size(); ++d)
    if (const int error = SyncDirectory(directories[d]))
      for (size_t i : renamedInto[d]) errors[i] = error;

  for (size_t i = 0; i < files.size(); ++i) {
    if (!errors[i]) continue;
    outcomes[i].Error = std::strerror(errors[i]);
    outcomes[i].Errno = errors[i];
  }
  return outcomes;
}

namespace {

uint64_t NameHash(std::string_view name) {
  // FNV-1a: names differ in their last bytes as often as in their first.
  uint64_t h = 1469598103934665603ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

TDirectoryListing::TDirectoryListing(const std::string& dir, size_t limit) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (fHashes.size() >= limit) {
      complete = false;
      break;
    }
    fHashes.push_back(NameHash(name));
  }
  ::closedir(d);
  if (!complete) {
    fHashes = {};
    return;
  }
  std::sort(fHashes.begin(), fHashes.end());
  fComplete = true;
}

bool TDirectoryListing::Absent(std::string_view name) const {
  return fComplete && !std::binary_search(fHashes.begin(), fHashes.end(), NameHash(name));
}

void SetFollowLinks(bool follow) { gFollowLinks.store(follow); }

int RemoveStaleTemporaryFiles(const std::string& dir, std::chrono::seconds age) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  const int fd = ::dirfd(d);
  const auto now = std::chrono::system_clock::now();
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kTemporaryPrefix)) continue;
    const std::string_view rest = name.substr(kTemporaryPrefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || *end != '-' || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A process of that number in another PID namespace may still be writing it: only a
    // file nobody has touched for a while is taken for left behind.
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - changed < age) continue;
    if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

void WriteFileSafely(const std::string& path, std::string_view bytes) {
  TSafeFileStream file(path);
  file.WriteBuffer(bytes);
  file.Commit();
}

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
  if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
}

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

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace quillet
