// Deflate and inflate helpers, shared by the ZIP reader and the PDF stream writer:
// libdeflate for whole buffers in memory, zlib where the data are streamed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/streams.h"

struct libdeflate_compressor;

namespace quillet {

/// The libdeflate levels a PDF stream may be written with, and the default: level 1 is
/// the fastest by far (a 500-page document deflates in half the time of level 5) and still
/// gives about what zlib's level 7 gave; higher levels give smaller files, slowly.
constexpr int kMinStreamDeflateLevel = 1;
constexpr int kMaxStreamDeflateLevel = 12;
constexpr int kDefaultStreamDeflateLevel = 1;

/// A work buffer: 128 KiB inside the object, or a heap buffer for larger requests.
class TTempBuf {
 public:
  static constexpr size_t kBuiltIn = 131072;
  explicit TTempBuf(size_t size);
  TTempBuf(const TTempBuf&) = delete;
  TTempBuf& operator=(const TTempBuf&) = delete;
  uint8_t* Data() { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t builtIn_[kBuiltIn];
  std::string spare_;
  uint8_t* data_;
  size_t size_;
};

/// Returns `code` when it is one of `accepted`. Z_MEM_ERROR raises std::bad_alloc; any
/// other code raises EZipReadError "Error %d during %s process".
int CheckZlibResult(int code, std::initializer_list<int> accepted, const char* processName);

/// Deflates `srcLen` bytes into `dest`; zlib framing when `zlibFormat`, raw deflate
/// otherwise. `level` is a libdeflate level (0 to 12). Returns the number of compressed
/// bytes written.
int64_t CompressStream(const void* src, size_t srcLen, TStream* dest, int level, bool zlibFormat,
                       size_t tempBufSize = 0);

/// Deflate state kept from one buffer to the next, so that writing many streams does not
/// set a compressor up and tear it down for each. Every Compress gives the same bytes as
/// a fresh CompressStream with the same level and framing.
class TDeflater {
 public:
  TDeflater(int level, bool zlibFormat);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  /// Deflates `srcLen` bytes as one whole stream into Data(); returns the compressed size.
  /// The result stays valid until the next call.
  size_t Compress(const void* src, size_t srcLen);
  char* Data() { return out_.data(); }
  int Level() const { return level_; }
  bool ZlibFormat() const { return zlibFormat_; }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_;
  bool zlibFormat_;
  std::string out_;
};

/// The calling thread's deflate state for `level` and framing, made on first use and kept
/// until the thread ends, one for each level and framing asked for, so that documents made
/// one after another (at any mix of levels) do not each set a compressor up. Its Data() is
/// valid until the thread's next deflate through it or through CompressStream.
TDeflater& ThreadDeflater(int level, bool zlibFormat);

// Deflation on worker threads ---------------------------------------------------------
//
// A process-wide pool of deflate workers, made on first use and kept until the process
// ends; each worker has its own deflate state. Work comes in groups (one per document):
// at most the group's limit of its jobs are deflated at once, and the pool has as many
// workers as the largest limit asked for. A job touches nothing but its own input and
// result, so the caller may go on building other objects while it runs.

class TDeflateGroup;

/// One buffer to deflate as a whole stream, owned by the job from submission on. Every
/// result is the same bytes as CompressStream with the same level and framing.
class TDeflateJob {
 public:
  /// With AReleaseInput the input is freed as soon as it is deflated (the job then holds
  /// only the result); otherwise it is kept until the job goes.
  TDeflateJob(std::unique_ptr<TMemoryStream> AInput, size_t ALen, int ALevel, bool AZlibFormat,
              bool AReleaseInput = false);
  TDeflateJob(const TDeflateJob&) = delete;
  TDeflateJob& operator=(const TDeflateJob&) = delete;

  /// Finished, with a result or an error; never waits.
  bool Done() const { return fDone.load(std::memory_order_acquire); }
  /// Waits until the job is finished and returns its compressed bytes, which the caller may
  /// change in place; an exception the worker met (out of memory, a zlib error) is raised
  /// here, on the calling thread. A job no worker has started yet is deflated right here
  /// with AHelper when one is given, rather than waited for.
  std::string& Result(TDeflater* AHelper = nullptr);
  /// The result is no longer wanted: a job not started yet is never run.
  void Cancel();
  /// Deflates a job that was never handed to the workers, here and now, with ADeflater;
  /// Result then returns at once (raising what the deflate raised).
  void RunHere(TDeflater& ADeflater);
  /// The input back, once no worker uses it: a job not started yet is never run; a
  /// running one is waited for. None when the input was released after deflating.
  std::unique_ptr<TMemoryStream> TakeInput();

 private:
  friend class TDeflatePool;
  enum TState : uint8_t { jsQueued, jsRunning, jsFinished, jsCancelled };
  void Run(TDeflater& ADeflater);

  /// Kept until the job goes: freeing it on the worker would contend with the caller's
  /// own allocations.
  std::unique_ptr<TMemoryStream> fInput;
  size_t fLen;
  int fLevel;
  bool fZlibFormat;
  bool fReleaseInput;
  std::string fOutput;
  std::exception_ptr fError;
  std::shared_ptr<TDeflateGroup> fGroup;
  std::atomic<TState> fState{jsQueued};  // changed under the pool's lock only
  std::atomic<bool> fDone{false};
};

/// The jobs of one caller; at most Limit of them run at once.
class TDeflateGroup {
 public:
  explicit TDeflateGroup(int ALimit) : fLimit(ALimit) {}

 private:
  friend class TDeflatePool;
  int fLimit;        // guarded by the pool's lock
  int fRunning = 0;  // guarded by the pool's lock
};

class TDeflatePool {
 public:
  /// The most workers a group may ask for.
  static constexpr int kMaxWorkers = 64;
  /// Queues the jobs, in order, in AGroup, whose limit becomes ALimit (1 .. kMaxWorkers),
  /// after starting workers up to that many. When not one worker can be started the
  /// std::system_error is raised and nothing is queued: a waiter given a helper deflater
  /// then deflates the job itself.
  static void Submit(const std::vector<std::shared_ptr<TDeflateJob>>& AJobs,
                     const std::shared_ptr<TDeflateGroup>& AGroup, int ALimit);
  /// Workers started so far.
  static int WorkerCount();

 private:
  friend class TDeflateJob;
  static void WorkerLoop();
  static std::shared_ptr<TDeflateJob> Take();
  static void Finish(TDeflateJob& AJob, bool AOnWorker);
  static void Wait(TDeflateJob& AJob, TDeflater* AHelper);
  static void Cancel(TDeflateJob& AJob);
};

/// One inflate call straight into `dst`; returns the number of bytes produced. Output
/// that does not fit in `dstLen` or truncated input raises "Error -5 during UnCompressMem
/// process", corrupt input "Error -3 during UnCompressMem process".
size_t UnCompressMem(const void* src, void* dst, size_t srcLen, size_t dstLen, bool zlibFormat);

/// Inflates into `dest` (which may be null, to count only), optionally computing the
/// CRC-32 of the output. Truncated input ends the loop; the count then tells the shortfall.
/// With `maxOut` at 0 or above, no more than that many bytes are written: output beyond
/// it stops the inflation, and the count returned is then above `maxOut`. `consumed`, when
/// given, receives the number of input bytes the deflate data took.
int64_t UnCompressStream(const void* src, size_t srcLen, TStream* dest, uint32_t* crc,
                         bool zlibFormat, size_t tempBufSize = 0, int64_t maxOut = -1,
                         size_t* consumed = nullptr);

/// Inflates raw deflate data that must give exactly `dstLen` bytes into `dst`, writing
/// nothing beyond it. Returns an empty string when the data gave exactly that, else what
/// was wrong with them ("deflate data truncated", "deflate data corrupt", ...).
std::string InflateExact(const void* src, size_t srcLen, void* dst, size_t dstLen);

/// CRC-32 as ZIP and zlib compute it, continuing from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t len);

}  // namespace quillet
