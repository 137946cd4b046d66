#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "platform/io/tempfiles_private.h"

namespace quillet {

namespace {

// The handler may only read memory that is already there: fixed slots, each claimed by
// one file at a time. When every slot is taken, a further block of slots is made (off the
// handler) and linked in once it is whole, so the handler never meets a half-made block.
// A path that does not fit gets no slot (the file is then only not removed by a signal).
constexpr size_t kSlots = 256;
constexpr size_t kMoreSlots = 64;
constexpr size_t kPathMax = 4096;

}  // namespace

struct TTemporarySlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  char path[kPathMax];
};

namespace {

using TSlot = TTemporarySlot;

template <size_t N>
struct TSlotBlock {
  std::array<TSlot, N> slots;
  std::atomic<TSlotBlock<kMoreSlots>*> next{nullptr};
};
// Zero at load time: no page is touched until a slot is used.
constinit TSlotBlock<kSlots> gSlots{};

// Files are created and their slots filled with the signals blocked on that thread,
// counted in gCreating. The handler (then on another thread) lets those finish before it
// reads the table, and once it has begun no creation starts, so no slot changes its path
// while the handler reads it.
std::atomic<bool> gDying{false};
std::atomic<int> gCreating{0};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals of a failed write: ignored, the write fails with an error the writer reports
// (a closed pipe, "File too large"), and the files being written go as on any failure.
constexpr int kFailingWriteSignals[] = {SIGPIPE, SIGXFSZ};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  gDying.store(true);
  while (gCreating.load() != 0) {
  }
  for (TSlot& slot : gSlots.slots)
    if (slot.ready.load()) ::unlink(slot.path);
  for (auto* block = gSlots.next.load(); block; block = block->next.load())
    for (TSlot& slot : block->slots)
      if (slot.ready.load()) ::unlink(slot.path);
  // Ended by the signal itself, so the parent sees how the process ended.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

// Blocks the ending signals on this thread while it lives.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &fOld);
  }
  ~TSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &fOld, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t fOld;
};

template <size_t N>
TSlot* ClaimIn(TSlotBlock<N>& block, const std::string& path) {
  for (TSlot& s : block.slots) {
    bool expected = false;
    if (s.claimed.compare_exchange_strong(expected, true)) {
      std::memcpy(s.path, path.c_str(), path.size() + 1);
      s.ready.store(true);
      return &s;
    }
  }
  return nullptr;
}

TSlot* ClaimSlot(const std::string& path) {
  if (path.size() >= kPathMax) return nullptr;
  if (TSlot* s = ClaimIn(gSlots, path)) return s;
  std::atomic<TSlotBlock<kMoreSlots>*>* link = &gSlots.next;
  for (;;) {
    TSlotBlock<kMoreSlots>* block = link->load();
    if (!block) {
      // Blocks stay for the life of the process: the handler may be reading them.
      auto* fresh = new (std::nothrow) TSlotBlock<kMoreSlots>;
      if (!fresh) return nullptr;
      if (!link->compare_exchange_strong(block, fresh)) {
        delete fresh;  // another thread linked one first: use that
      } else {
        block = fresh;
      }
    }
    if (TSlot* s = ClaimIn(*block, path)) return s;
    link = &block->next;
  }
}

void ReleaseSlot(TSlot* slot) {
  if (!slot) return;
  slot->ready.store(false);
  slot->claimed.store(false);
}

// Unnamed files hold their descriptors until they are put in place; they are counted, so
// that writers waiting for their turn cannot take every descriptor the process may have.
std::atomic<int64_t> gUnnamedOpen{0};

int64_t UnnamedBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return INT64_MAX / 2;
  // Some are left for the program itself, the files being written and the flushes.
  constexpr int64_t kKept = 32;
  return std::max<int64_t>(0, (static_cast<int64_t>(limit.rlim_cur) - kKept) / 2);
}

// Two unnamed files made at a time: many at once in one directory contend inside the
// file system (ext4 scans the same inode bitmap for each under one lock, and a merge on
// fifteen threads then spends several times its own time in the kernel); two overlap
// without that. Those waiting sleep until a place is free instead of spinning for it.
class TCreateGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(fMutex);
    fFree.wait(lock, [this] { return fInside < kAtOnce; });
    ++fInside;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      --fInside;
    }
    fFree.notify_one();
  }

 private:
  static constexpr int kAtOnce = 2;
  std::mutex fMutex;
  std::condition_variable fFree;
  int fInside = 0;
};
TCreateGate gCreateGate;

// An unnamed file is named through its entry in /proc; without /proc it could only be
// copied.
bool CanNameUnnamed() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// Descriptors held by temporary files, and those given back, for writers that wait.
std::atomic<int64_t> gHeld{0};
std::mutex gReleasedMutex;
std::condition_variable gReleased;
uint64_t gReleasedCount = 0;  // under gReleasedMutex

void Held(int fd) {
  if (fd >= 0) gHeld.fetch_add(1);
}

void Released() {
  gHeld.fetch_sub(1);
  {
    std::lock_guard<std::mutex> lock(gReleasedMutex);
    ++gReleasedCount;
  }
  gReleased.notify_all();
}

}  // namespace

uint64_t DescriptorsReleased() {
  std::lock_guard<std::mutex> lock(gReleasedMutex);
  return gReleasedCount;
}

bool WaitForDescriptor(uint64_t seen) {
  if (gHeld.load() <= 0) return false;
  std::unique_lock<std::mutex> lock(gReleasedMutex);
  return gReleased.wait_for(lock, std::chrono::seconds(10), [&] { return gReleasedCount != seen; });
}

template <class TMake>
int TTemporaryFile::MakeUnique(const std::string& prefix, TMake&& make) {
  static std::atomic<uint32_t> counter{0};
  TSignalsHeld held;
  gCreating.fetch_add(1);
  if (gDying.load()) {
    gCreating.fetch_sub(1);
    for (;;) ::pause();  // the handler on another thread ends the process
  }
  int error = 0;
  for (int attempt = 0;; ++attempt) {
    const uint64_t tag = (static_cast<uint64_t>(::getpid()) << 32) ^
                         (static_cast<uint64_t>(::time(nullptr)) << 8) ^ counter.fetch_add(1) ^
                         reinterpret_cast<uintptr_t>(this);
    std::string candidate = prefix + Format("%x", tag);
    error = make(candidate);
    if (error == 0) {
      fPath = std::move(candidate);
      fSlot = ClaimSlot(fPath);
      break;
    }
    if (error != EEXIST || attempt >= 100) break;
  }
  gCreating.fetch_sub(1);
  return error;
}

int TTemporaryFile::Create(const std::string& prefix, unsigned mode) {
  Remove();
  for (;;) {
    const uint64_t seen = DescriptorsReleased();
    const int error = MakeUnique(prefix, [this, mode](const std::string& candidate) {
      // The umask applies as to any file the user creates.
      fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
      return fd_ >= 0 ? 0 : errno;
    });
    Held(fd_);
    // Outside MakeUnique, which holds off the signals while it runs.
    if (!OutOfDescriptors(error) || !WaitForDescriptor(seen)) return error;
  }
}

int TTemporaryFile::CreateUnnamed(const std::string& dir, unsigned mode) {
  Remove();
  if (!CanNameUnnamed()) return EOPNOTSUPP;
  if (gUnnamedOpen.fetch_add(1) >= UnnamedBudget()) {
    gUnnamedOpen.fetch_sub(1);
    return EMFILE;
  }
  gCreateGate.Enter();
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
  gCreateGate.Leave();
  if (fd_ < 0) {
    const int error = errno;
    gUnnamedOpen.fetch_sub(1);
    return error;
  }
  Held(fd_);
  fUnnamed = true;
  fCounted = true;
  return 0;
}

int TTemporaryFile::Close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  fUnnamed = false;
  if (fCounted) {
    fCounted = false;
    gUnnamedOpen.fetch_sub(1);
  }
  const int error = ::close(fd) == 0 ? 0 : errno;
  Released();
  return error;
}

int TTemporaryFile::Reopen() {
  if (fd_ >= 0) return 0;
  if (fPath.empty()) return EBADF;
  for (;;) {
    const uint64_t seen = DescriptorsReleased();
    fd_ = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      Held(fd_);
      return 0;
    }
    const int error = errno;
    if (!OutOfDescriptors(error) || !WaitForDescriptor(seen)) return error;
  }
}

namespace {

// The name of a descriptor's file in /proc, for linkat.
std::string ProcName(int fd) { return Format("/proc/self/fd/%d", fd); }

}  // namespace

int TTemporaryFile::Link(const std::string& target) {
  if (!fUnnamed || fd_ < 0) return EBADF;
  if (::linkat(AT_FDCWD, ProcName(fd_).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  fUnnamed = false;
  return 0;
}

int TTemporaryFile::Name(const std::string& prefix) {
  if (!fUnnamed || fd_ < 0) return EBADF;
  const std::string proc = ProcName(fd_);
  const int error = MakeUnique(prefix, [&](const std::string& candidate) {
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  });
  if (error == 0) fUnnamed = false;
  return error;
}

void TTemporaryFile::Keep() {
  ReleaseSlot(fSlot);
  fSlot = nullptr;
  fPath.clear();
}

void TTemporaryFile::Remove() {
  Close();
  if (!fPath.empty()) ::unlink(fPath.c_str());
  Keep();
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // More than this would only let files wait that the merge never holds at once.
  constexpr rlim_t kEnough = 1 << 16;
  const rlim_t wanted = std::min(limit.rlim_max, kEnough);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void RemoveTemporaryFilesOnSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    for (int s : kEndingSignals) {
      struct sigaction old {};
      // A signal the process was started to ignore (nohup, a background job) stays ignored.
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &action, nullptr);
    }
    for (int s : kFailingWriteSignals) ::signal(s, SIG_IGN);
  });
}

}  // namespace quillet
