// Byte streams: the serializer writes through them and the ZIP reader reads from them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

namespace quillet {

/// A stream operation that failed (a full disk, a closed or missing file).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class TTemporaryFile;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  /// Read and Write return the number of bytes moved; they may be fewer than asked.
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual int64_t Size();

  /// Write or read all `count` bytes, raising EStreamError otherwise.
  void WriteBuffer(const void* buffer, size_t count);
  void WriteBuffer(std::string_view bytes) { WriteBuffer(bytes.data(), bytes.size()); }
  void ReadBuffer(void* buffer, size_t count);
};

/// A growable in-memory stream.
class TMemoryStream : public TStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const char* Memory() const { return data_.data(); }
  char* Memory() { return data_.data(); }
  const std::string& DataString() const { return data_; }
  std::string_view View() const { return data_; }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }
  void SetSize(size_t n) {
    data_.resize(n);
    if (pos_ > n) pos_ = n;
  }
  void Reserve(size_t n) { data_.reserve(n); }
  /// The bytes, moved out without a copy; the stream is empty afterwards.
  std::string TakeData() {
    std::string out = std::move(data_);
    Clear();
    return out;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

/// A stream over a file descriptor of its own.
class TFileStream : public TStream {
 public:
  enum class Mode { fmOpenRead, fmCreate, fmOpenReadWrite };
  /// Raises EStreamError "Cannot open file \"%s\"" (or "Cannot create file") on failure.
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  /// Raises EStreamError "Cannot read file \"%s\"" when the system fails a read.
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int Handle() const { return fd_; }

 private:
  std::string path_;  // for messages
  int fd_ = -1;
};

/// A file written whole or not at all: the bytes go to a temporary file in the target's
/// directory, which Commit flushes to disk and puts in the target's place (then flushes
/// the directory). For a new name the file has no name until then, and gets it in one
/// step; a file that replaces another is written under a temporary name and renamed over
/// it. Until Commit (and when it fails, or the stream goes without it) the target is
/// untouched and the temporary file is removed; an unnamed one vanishes however the
/// process ends, a named one RemoveTemporaryFilesOnSignal removes when a signal ends it.
/// Failures raise EStreamError whose message is the reason alone ("No space left on
/// device", "Permission denied", "Is a directory", ...).
class TSafeFileStream : public TStream {
 public:
  /// Refuses a target that exists and is not a regular file (a directory, a FIFO, a
  /// socket, a device), before anything is created. A symbolic link is followed: the file
  /// it names is replaced (or created) and the link stays; but not a link in a sticky
  /// directory that everyone may write which neither the user nor the directory's owner
  /// owns (another user may have planted it there), nor any link after
  /// SetFollowLinks(false). The new file keeps the mode of the one it replaces; a new name
  /// gets 0666 less the umask.
  explicit TSafeFileStream(const std::string& path);
  /// The same for a name its caller has just seen missing from its directory (in a
  /// listing, see TDirectoryListing): it is not looked up again, as a lookup of a missing
  /// name waits for every file being put in place in that directory. Should the name
  /// exist by Commit after all, it is replaced as a name taken meanwhile is.
  struct TKnownAbsent {};
  TSafeFileStream(const std::string& path, TKnownAbsent);
  ~TSafeFileStream() override;
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  /// Writes everything or raises.
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  /// Flushes the file to disk and puts it in the target's place, then flushes the
  /// directory (when that fails, the new file is in place but may not survive a crash).
  /// Without `flush` the file is put in place at once: the name still never shows a
  /// partly written file, but after a crash it may show an empty or partial one.
  void Commit(bool flush = true);
  /// Ends the writing without flushing or renaming: the file stays temporary (and removed
  /// by a signal) until a TSafeFileBatch, or Commit, puts it in place. A named file's
  /// descriptor is closed, so that many files can wait for their batch; an unnamed one
  /// keeps its descriptor (it would vanish), within a budget of half the process's limit (less a
  /// few), beyond which new names are written under temporary ones.
  void Close();
  /// The descriptor of the file being written (for its times, say), or -1 once closed.
  int Handle() const;

 private:
  friend class TSafeFileBatch;
  [[noreturn]] void Fail(int error);
  /// Puts the flushed file in the target's place: an unnamed one linked under the name
  /// (renamed over it when the name appeared meanwhile), a named one renamed. 0 or the
  /// errno; the file stays temporary on failure.
  int Place();

  std::string fTarget;  // the file to replace (links resolved)
  std::unique_ptr<TTemporaryFile> fTemporary;
  bool fClosed = false;
};

/// A file of the process's own for more bytes than memory should hold (a copy of standard
/// input, say), in the system's temporary directory (TMPDIR, else /tmp), readable by the
/// user alone and gone once the stream is: without a name where the file system allows,
/// else under one that is removed as soon as the file is open.
class TScratchFile : public TStream {
 public:
  /// Raises EStreamError "cannot make a temporary file in DIR: REASON".
  TScratchFile();
  ~TScratchFile() override;
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  size_t Read(void* buffer, size_t count) override;
  /// Writes everything or raises EStreamError.
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  /// The directory it is in, for messages.
  const std::string& Directory() const { return fDirectory; }

  /// A reading of the file from its start with a position of its own, so that several
  /// threads may read it at once (while nobody writes it).
  class TReader : public TStream {
   public:
    explicit TReader(const TScratchFile& file) : fFile(file) {}
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void*, size_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

   private:
    const TScratchFile& fFile;
    int64_t fPosition = 0;
  };

 private:
  std::string fDirectory;
  std::unique_ptr<TTemporaryFile> fFile;
};

/// How a TSafeFileBatch gets its files to disk: a flush of each file, all started before the
/// first is waited for; or one flush of each file system they are on, which also writes
/// whatever else is waiting there and so costs what other writers leave.
/// bfNone puts the files in place unflushed, for output that need not survive a crash.
enum class TBatchFlush { bfEachFile, bfFileSystem, bfNone };

/// Closed TSafeFileStreams put in place together, so that the waits for the disk are shared:
/// every file flushed to disk, then each renamed over its target in the order added, then
/// each directory flushed once. The guarantee of Commit holds for each file: a target
/// changes only to a file that is whole and on disk. Not for concurrent use.
class TSafeFileBatch {
 public:
  explicit TSafeFileBatch(TBatchFlush flush = TBatchFlush::bfEachFile) : fFlush(flush) {}
  /// Files added and not committed are removed.
  ~TSafeFileBatch();
  TSafeFileBatch(TSafeFileBatch&&) = default;
  TSafeFileBatch& operator=(TSafeFileBatch&&) = default;

  /// Takes a stream whose writing is done (it is closed here if it is not yet).
  void Add(std::unique_ptr<TSafeFileStream> file);
  size_t Size() const { return fFiles.size(); }
  bool Empty() const { return fFiles.empty(); }

  struct TOutcome {
    std::string Target;  // the file replaced (links resolved)
    std::string Error;   // the reason it failed, as EStreamError gives it; "" when in place
    int Errno = 0;       // the system's error number of that reason
  };
  /// Puts every file in place; what became of each, in the order added. A file that could
  /// not be flushed or renamed is removed and its target left as it was; when only the
  /// flush of its directory failed, the new file is in place but may not survive a crash.
  /// The batch is empty afterwards.
  std::vector<TOutcome> Commit();

 private:
  TBatchFlush fFlush;
  std::vector<std::unique_ptr<TSafeFileStream>> fFiles;
};

/// Writes `bytes` through a TSafeFileStream.
void WriteFileSafely(const std::string& path, std::string_view bytes);

/// Has SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of the TSafeFileStreams
/// still being written, then end the process as the signal would have (a signal the
/// process ignores stays ignored); and ignores SIGPIPE and SIGXFSZ, so that a write to a
/// closed pipe or past the file size limit fails with its error instead of ending the
/// process. For programs: call once, before starting threads.
void RemoveTemporaryFilesOnSignal();

/// The names in one directory, as they were when it was listed; held as hashes, so that a
/// large directory costs little memory (and a name may seem present that is not, never the
/// other way round).
class TDirectoryListing {
 public:
  /// Lists `dir` ("" for the working directory). Lists nothing, and Complete is false, when
  /// the directory cannot be read or holds more than `limit` names.
  TDirectoryListing(const std::string& dir, size_t limit);
  bool Complete() const { return fComplete; }
  /// True only when the listing is complete and `name` (a bare name) was not in it.
  bool Absent(std::string_view name) const;

 private:
  std::vector<uint64_t> fHashes;  // sorted
  bool fComplete = false;
};

/// Whether TSafeFileStreams follow the symbolic links their names lead to (true at first).
/// For programs, before they write.
void SetFollowLinks(bool follow);

/// Removes from `dir` ("" for the working directory) the temporary files of TSafeFileStreams
/// that processes which no longer exist left there (ended by SIGKILL, say, or a crash),
/// when they have not changed for `age`. Returns how many it removed.
int RemoveStaleTemporaryFiles(const std::string& dir,
                              std::chrono::seconds age = std::chrono::seconds(60));

/// Raises the process's soft limit of open descriptors toward its hard limit, so that
/// more written files can wait unnamed for their batch. For programs, at their start.
void RaiseOpenFileLimit();

/// A read-only view of a whole file, mapped into memory.
class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile() { Close(); }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  /// Maps `size` bytes of the open descriptor (its whole size when 0). False on failure.
  bool Map(int fd, size_t size = 0);
  void Close();
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

/// Whole-file helpers; ReadFileBytes raises EStreamError when the file cannot be read.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);

}  // namespace quillet
