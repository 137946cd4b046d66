#include "package/zlibhelpers.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

TTempBuf::TTempBuf(size_t size) {
  if (size > kBuiltIn) {
    spare_.resize(size);
    data_ = reinterpret_cast<uint8_t*>(spare_.data());
    size_ = size;
  } else {
    data_ = builtIn_;
    size_ = kBuiltIn;
  }
}

int CheckZlibResult(int code, std::initializer_list<int> accepted, const char* processName) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  for (int a : accepted)
    if (a == code) return code;
  throw EZipReadError(Format("Error %d during %s process", code, processName));
}

namespace {

// zlib counts in uInt; feed very large inputs in slices that fit.
constexpr size_t kMaxSlice = 1u << 30;

int WindowBits(bool zlibFormat) { return zlibFormat ? MAX_WBITS : -MAX_WBITS; }

}  // namespace

namespace {

// The deflate states of a thread, one per level and framing, made on first use: setting
// one up allocates and clears hundreds of kilobytes, more than deflating a page of text
// costs. A level outside libdeflate's gets a state of its own that refuses to deflate.
struct TThreadDeflaters {
  static constexpr int kLevels = 13;  // libdeflate's 0 to 12
  std::unique_ptr<TDeflater> known[kLevels][2];
  std::unique_ptr<TDeflater> other;

  std::unique_ptr<TDeflater>& Slot(int level, bool zlibFormat) {
    if (level >= 0 && level < kLevels) return known[level][zlibFormat ? 1 : 0];
    if (other && (other->Level() != level || other->ZlibFormat() != zlibFormat)) other.reset();
    return other;
  }
};

TThreadDeflaters& ThreadDeflaters() {
  thread_local TThreadDeflaters slots;
  return slots;
}

// After a failure the next stream at that level starts from a clean state.
void DropThreadDeflater(int level, bool zlibFormat) {
  ThreadDeflaters().Slot(level, zlibFormat).reset();
}

}  // namespace

TDeflater& ThreadDeflater(int level, bool zlibFormat) {
  std::unique_ptr<TDeflater>& slot = ThreadDeflaters().Slot(level, zlibFormat);
  if (!slot) slot = std::make_unique<TDeflater>(level, zlibFormat);
  return *slot;
}

int64_t CompressStream(const void* src, size_t srcLen, TStream* dest, int level, bool zlibFormat,
                       size_t tempBufSize) {
  (void)tempBufSize;  // the deflater sizes its own output buffer
  TDeflater& deflater = ThreadDeflater(level, zlibFormat);
  size_t n;
  try {
    n = deflater.Compress(src, srcLen);
  } catch (...) {
    DropThreadDeflater(level, zlibFormat);
    throw;
  }
  if (n > 0 && dest) dest->WriteBuffer(deflater.Data(), n);
  return static_cast<int64_t>(n);
}

TDeflater::TDeflater(int level, bool zlibFormat) : level_(level), zlibFormat_(zlibFormat) {}

TDeflater::~TDeflater() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

size_t TDeflater::Compress(const void* src, size_t srcLen) {
  // A buffer grown for one big stream is not kept for all the small ones after it.
  constexpr size_t kKeptBuffer = 1u << 20;
  if (out_.capacity() > kKeptBuffer) std::string().swap(out_);
  if (!compressor_) {
    // A level libdeflate does not know is refused as zlib refuses one (a stream error).
    if (level_ < 0 || level_ > 12) CheckZlibResult(Z_STREAM_ERROR, {Z_OK}, "CompressStream");
    compressor_ = libdeflate_alloc_compressor(level_);
    if (!compressor_) throw std::bad_alloc();
  }
  const size_t bound = zlibFormat_ ? libdeflate_zlib_compress_bound(compressor_, srcLen)
                                   : libdeflate_deflate_compress_bound(compressor_, srcLen);
  if (out_.size() < bound) out_.resize(bound);
  const size_t n =
      zlibFormat_ ? libdeflate_zlib_compress(compressor_, src, srcLen, out_.data(), out_.size())
                  : libdeflate_deflate_compress(compressor_, src, srcLen, out_.data(), out_.size());
  // The bound always suffices; 0 would mean a fault of the library.
  if (n == 0) CheckZlibResult(Z_BUF_ERROR, {Z_OK}, "CompressStream");
  return n;
}

// ---- deflate workers ----

namespace {

struct TPoolState {
  std::mutex lock;
  std::condition_variable work;  // a job was queued
  std::condition_variable done;  // a job finished
  std::deque<std::shared_ptr<TDeflateJob>> queue;
  std::atomic<size_t> queued{0};  // queue.size(), readable without the lock
  // Workers spinning for the next job, which come back for it without being woken, and
  // workers deflating (guarded by the lock).
  std::atomic<int> spinning{0};
  int busy = 0;
  std::vector<std::thread> workers;

  // Takes the first queued job that `match` accepts out of the queue (the lock is held).
  template <class TMatch>
  std::shared_ptr<TDeflateJob> Take(TMatch match) {
    std::shared_ptr<TDeflateJob> found;
    for (auto it = queue.begin(); it != queue.end(); ++it)
      if (match(**it)) {
        found = std::move(*it);
        queue.erase(it);
        break;
      }
    queued.store(queue.size(), std::memory_order_relaxed);
    return found;
  }
};

// Waiting for a job of a page flush is shorter than putting a thread to sleep and waking
// it again (tens of microseconds on a busy machine), so waits first spin this long.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until Ready() holds or kSpin has passed; returns Ready(). Now and then it gives
// the processor up: the thread it waits for may be waiting for this very processor.
template <class TReady>
bool SpinUntil(TReady Ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int i = 1;; ++i) {
    if (Ready()) return true;
    if (i % 128 == 0) {
      if (std::chrono::steady_clock::now() >= until) return Ready();
      std::this_thread::yield();
    } else {
      CpuRelax();
    }
  }
}

TPoolState& Pool() {
  // Never destroyed: the workers wait on it until the process ends, and a document that
  // outlives static destruction may still cancel its jobs.
  static TPoolState* const pool = new TPoolState;
  return *pool;
}

}  // namespace

TDeflateJob::TDeflateJob(std::unique_ptr<TMemoryStream> AInput, size_t ALen, int ALevel,
                         bool AZlibFormat, bool AReleaseInput)
    : fInput(std::move(AInput)),
      fLen(ALen),
      fLevel(ALevel),
      fZlibFormat(AZlibFormat),
      fReleaseInput(AReleaseInput) {}

void TDeflateJob::Run(TDeflater& ADeflater) {
  try {
    // A helper made for another level (the document's level changed since the job was
    // made) is not used: the job's bytes are those of its own level.
    TDeflater& deflater = ADeflater.Level() == fLevel && ADeflater.ZlibFormat() == fZlibFormat
                              ? ADeflater
                              : ThreadDeflater(fLevel, fZlibFormat);
    const size_t n = deflater.Compress(fInput->Memory(), fLen);
    fOutput.assign(deflater.Data(), n);
    if (fReleaseInput) fInput.reset();  // after a failure it stays, for TakeInput
  } catch (...) {
    fError = std::current_exception();
  }
}

std::unique_ptr<TMemoryStream> TDeflateJob::TakeInput() {
  Cancel();
  if (fState.load(std::memory_order_relaxed) != jsCancelled && !Done())
    TDeflatePool::Wait(*this, nullptr);
  return std::move(fInput);
}

std::string& TDeflateJob::Result(TDeflater* AHelper) {
  if (!Done()) TDeflatePool::Wait(*this, AHelper);
  if (fError) std::rethrow_exception(fError);
  return fOutput;
}

void TDeflateJob::Cancel() { TDeflatePool::Cancel(*this); }

void TDeflateJob::RunHere(TDeflater& ADeflater) {
  QUILLET_ASSERT(!fGroup && fState.load(std::memory_order_relaxed) == jsQueued);
  fState.store(jsRunning, std::memory_order_relaxed);
  Run(ADeflater);
  fState.store(jsFinished, std::memory_order_relaxed);
  fDone.store(true, std::memory_order_release);
}

void TDeflatePool::Submit(const std::vector<std::shared_ptr<TDeflateJob>>& AJobs,
                          const std::shared_ptr<TDeflateGroup>& AGroup, int ALimit) {
  QUILLET_ASSERT(AGroup);
  if (AJobs.empty()) return;
  const int limit = std::clamp(ALimit, 1, kMaxWorkers);
  TPoolState& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  try {
    while (static_cast<int>(p.workers.size()) < limit) p.workers.emplace_back(WorkerLoop);
  } catch (const std::system_error&) {
    if (p.workers.empty()) throw;  // with fewer workers than asked for, the jobs still run
  }
  AGroup->fLimit = limit;
  for (const auto& job : AJobs) {
    QUILLET_ASSERT(job && job->fState.load(std::memory_order_relaxed) == TDeflateJob::jsQueued);
    job->fGroup = AGroup;
    p.queue.push_back(job);
  }
  p.queued.store(p.queue.size(), std::memory_order_release);
  // Waking a worker costs the caller more than deflating a page: sleeping ones are woken
  // only for jobs that the busy and spinning ones will not take next.
  const size_t awake = static_cast<size_t>(p.busy + p.spinning.load(std::memory_order_acquire));
  if (p.queue.size() > awake + 1)
    p.work.notify_all();
  else if (p.queue.size() > awake)
    p.work.notify_one();
}

int TDeflatePool::WorkerCount() {
  TPoolState& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  return static_cast<int>(p.workers.size());
}

std::shared_ptr<TDeflateJob> TDeflatePool::Take() {
  TPoolState& p = Pool();
  std::shared_ptr<TDeflateJob> job =
      p.Take([](const TDeflateJob& j) { return j.fGroup->fRunning < j.fGroup->fLimit; });
  if (!job) return nullptr;
  ++job->fGroup->fRunning;
  ++p.busy;
  job->fState.store(TDeflateJob::jsRunning, std::memory_order_relaxed);
  return job;
}

void TDeflatePool::Finish(TDeflateJob& AJob, bool AOnWorker) {
  TPoolState& p = Pool();
  if (AOnWorker) {
    --AJob.fGroup->fRunning;
    --p.busy;
  }
  AJob.fState.store(TDeflateJob::jsFinished, std::memory_order_relaxed);
  AJob.fDone.store(true, std::memory_order_release);
  p.done.notify_all();
}

void TDeflatePool::WorkerLoop() {
  TPoolState& p = Pool();
  std::unique_lock<std::mutex> hold(p.lock);
  bool finished = false;  // a job just ended: the next one is likely to come soon
  for (;;) {
    std::shared_ptr<TDeflateJob> job = Take();
    if (!job) {
      if (finished) {
        // The count goes down only before the lock is taken again, so a job queued
        // meanwhile is seen by Take.
        finished = false;
        p.spinning.fetch_add(1, std::memory_order_acq_rel);
        hold.unlock();
        SpinUntil([&p] { return p.queued.load(std::memory_order_acquire) > 0; });
        p.spinning.fetch_sub(1, std::memory_order_acq_rel);
        hold.lock();
      } else {
        p.work.wait(hold);
      }
      continue;
    }
    hold.unlock();
    // A failed deflate leaves the worker's state unknown: the next job gets a fresh one.
    job->Run(ThreadDeflater(job->fLevel, job->fZlibFormat));
    if (job->fError) DropThreadDeflater(job->fLevel, job->fZlibFormat);
    hold.lock();
    Finish(*job, true);
    job.reset();
    finished = true;
  }
}

void TDeflatePool::Wait(TDeflateJob& AJob, TDeflater* AHelper) {
  TPoolState& p = Pool();
  if (AHelper && AJob.fState.load(std::memory_order_relaxed) == TDeflateJob::jsQueued) {
    std::unique_lock<std::mutex> hold(p.lock);
    if (AJob.fState.load(std::memory_order_relaxed) == TDeflateJob::jsQueued) {
      // No worker has got to it: deflating it here is sooner than waiting.
      std::shared_ptr<TDeflateJob> keep =  // the queue's reference
          p.Take([&AJob](const TDeflateJob& j) { return &j == &AJob; });
      AJob.fState.store(TDeflateJob::jsRunning, std::memory_order_relaxed);
      hold.unlock();
      AJob.Run(*AHelper);
      hold.lock();
      Finish(AJob, false);
      return;
    }
  }
  QUILLET_ASSERT(AJob.fState.load(std::memory_order_relaxed) != TDeflateJob::jsCancelled);
  if (SpinUntil([&AJob] { return AJob.Done(); })) return;
  // Longer than a job takes: its worker is held up (the machine is busy). Rather than
  // sleep, the caller deflates the group's jobs that no worker has started.
  std::unique_lock<std::mutex> hold(p.lock);
  while (!AJob.fDone.load(std::memory_order_relaxed)) {
    std::shared_ptr<TDeflateJob> other;
    if (AHelper)
      other = p.Take([&AJob](const TDeflateJob& j) {
        return j.fGroup == AJob.fGroup && j.fLevel == AJob.fLevel &&
               j.fZlibFormat == AJob.fZlibFormat;
      });
    if (!other) {
      p.done.wait(hold);
      continue;
    }
    other->fState.store(TDeflateJob::jsRunning, std::memory_order_relaxed);
    hold.unlock();
    other->Run(*AHelper);
    hold.lock();
    Finish(*other, false);
  }
}

void TDeflatePool::Cancel(TDeflateJob& AJob) {
  TPoolState& p = Pool();
  std::shared_ptr<TDeflateJob> keep;  // freed once the lock is given back
  std::lock_guard<std::mutex> hold(p.lock);
  if (AJob.fState.load(std::memory_order_relaxed) != TDeflateJob::jsQueued) return;
  AJob.fState.store(TDeflateJob::jsCancelled, std::memory_order_relaxed);
  keep = p.Take([&AJob](const TDeflateJob& j) { return &j == &AJob; });
}

namespace {

// One decompressor per thread: it holds only tables, rebuilt for every stream.
libdeflate_decompressor* ThreadDecompressor() {
  struct TSlot {
    libdeflate_decompressor* d = nullptr;
    ~TSlot() {
      if (d) libdeflate_free_decompressor(d);
    }
  };
  thread_local TSlot slot;
  if (!slot.d) slot.d = libdeflate_alloc_decompressor();
  if (!slot.d) throw std::bad_alloc();
  return slot.d;
}

// The zlib result of inflating `src` at once into `dstLen` bytes, and the count produced:
// what zlib says of data libdeflate refused, so that errors keep zlib's codes.
int ZlibInflateOnce(const void* src, size_t srcLen, void* dst, size_t dstLen, bool zlibFormat,
                    size_t& produced) {
  z_stream strm{};
  produced = 0;
  if (inflateInit2(&strm, WindowBits(zlibFormat)) != Z_OK) return Z_OK;
  strm.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(src));
  strm.avail_in = static_cast<uInt>(srcLen < kMaxSlice ? srcLen : kMaxSlice);
  strm.next_out = static_cast<Bytef*>(dst);
  strm.avail_out = static_cast<uInt>(dstLen < kMaxSlice ? dstLen : kMaxSlice);
  int code = inflate(&strm, Z_FINISH);
  produced = strm.total_out;
  inflateEnd(&strm);
  return code;
}

}  // namespace

size_t UnCompressMem(const void* src, void* dst, size_t srcLen, size_t dstLen, bool zlibFormat) {
  libdeflate_decompressor* d = ThreadDecompressor();
  size_t in = 0, out = 0;
  libdeflate_result r =
      zlibFormat ? libdeflate_zlib_decompress_ex(d, src, srcLen, dst, dstLen, &in, &out)
                 : libdeflate_deflate_decompress_ex(d, src, srcLen, dst, dstLen, &in, &out);
  if (r == LIBDEFLATE_SUCCESS) return out;
  // With the finish flag, a short output buffer or truncated input answers Z_BUF_ERROR,
  // which is an error here: the caller sized the buffer for the whole result.
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
    CheckZlibResult(Z_BUF_ERROR, {Z_OK, Z_STREAM_END}, "UnCompressMem");
  // Refused data: zlib tells a truncation from a corruption.
  size_t produced = 0;
  CheckZlibResult(ZlibInflateOnce(src, srcLen, dst, dstLen, zlibFormat, produced),
                  {Z_OK, Z_STREAM_END}, "UnCompressMem");
  return produced;
}

std::string InflateExact(const void* src, size_t srcLen, void* dst, size_t dstLen) {
  libdeflate_decompressor* d = ThreadDecompressor();
  size_t in = 0, out = 0;
  libdeflate_result r = libdeflate_deflate_decompress_ex(d, src, srcLen, dst, dstLen, &in, &out);
  if (r == LIBDEFLATE_SUCCESS) {
    if (out != dstLen)
      return Format("deflate data give %u bytes, the header declares %u", out, dstLen);
    if (in != srcLen)
      return Format("deflate data end after %u of the %u compressed bytes", in, srcLen);
    return std::string();
  }
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
    return Format("deflate data give more than the declared %u bytes", dstLen);
  // Refused data: inflate them once more, counting only, to say why. The count stops
  // just past the declared size, so a bomb costs no more here than it did above.
  z_stream strm{};
  if (inflateInit2(&strm, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  uint8_t scratch[16384];
  strm.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(src));
  strm.avail_in = static_cast<uInt>(srcLen < kMaxSlice ? srcLen : kMaxSlice);
  std::string why = "deflate data corrupt";
  for (;;) {
    strm.next_out = scratch;
    strm.avail_out = sizeof scratch;
    const uInt inBefore = strm.avail_in;
    const int code = inflate(&strm, Z_NO_FLUSH);
    if (strm.total_out > dstLen) {
      why = Format("deflate data give more than the declared %u bytes", dstLen);
      break;
    }
    if (code == Z_STREAM_END || code == Z_DATA_ERROR || code == Z_NEED_DICT ||
        code == Z_STREAM_ERROR || code == Z_MEM_ERROR)
      break;
    if (strm.avail_out == sizeof scratch && strm.avail_in == inBefore) {
      if (strm.avail_in == 0) why = "deflate data truncated";
      break;
    }
  }
  inflateEnd(&strm);
  return why;
}

int64_t UnCompressStream(const void* src, size_t srcLen, TStream* dest, uint32_t* crc,
                         bool zlibFormat, size_t tempBufSize, int64_t maxOut, size_t* consumed) {
  if (crc) *crc = 0;
  TTempBuf tmp(tempBufSize);
  z_stream strm{};
  if (inflateInit2(&strm, WindowBits(zlibFormat)) != Z_OK) return 0;
  const Bytef* in = static_cast<const Bytef*>(src);
  size_t left = srcLen;
  int64_t total = 0;
  uint32_t sum = 0;
  try {
    int code;
    do {
      if (strm.avail_in == 0 && left > 0) {
        size_t slice = left < kMaxSlice ? left : kMaxSlice;
        strm.next_in = const_cast<Bytef*>(in);
        strm.avail_in = static_cast<uInt>(slice);
        in += slice;
        left -= slice;
      }
      uInt inBefore = strm.avail_in;
      strm.next_out = tmp.Data();
      strm.avail_out = static_cast<uInt>(tmp.Size());
      code = CheckZlibResult(inflate(&strm, Z_FINISH), {Z_OK, Z_STREAM_END, Z_BUF_ERROR},
                             "UnCompressStream");
      size_t produced = tmp.Size() - strm.avail_out;
      if (maxOut >= 0 && total + static_cast<int64_t>(produced) > maxOut) {
        // More than the caller can take: none of it is written.
        total += static_cast<int64_t>(produced);
        break;
      }
      if (produced > 0) {
        if (crc) sum = Crc32(sum, tmp.Data(), produced);
        if (dest) dest->WriteBuffer(tmp.Data(), produced);
        total += static_cast<int64_t>(produced);
      }
      // Truncated input: inflate answers "buffer error" without moving; stop there.
      if (code != Z_STREAM_END && produced == 0 && strm.avail_in == inBefore && left == 0) break;
    } while (code != Z_STREAM_END);
  } catch (...) {
    inflateEnd(&strm);
    throw;
  }
  if (consumed) *consumed = srcLen - left - strm.avail_in;
  inflateEnd(&strm);
  if (crc) *crc = sum;
  return total;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len) {
  const Bytef* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (len > 0) {
    size_t slice = len < kMaxSlice ? len : kMaxSlice;
    c = crc32(c, p, static_cast<uInt>(slice));
    p += slice;
    len -= slice;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace quillet
