#include "driver/outputfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/exceptions.h"

namespace quillet {

namespace {

// The temporary files being written, for the signal handler, which may only read
// memory that is already there: fixed slots, each claimed by one writer at a time.
constexpr size_t kSlots = 256;
constexpr size_t kPathMax = 4096;
struct TSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  char path[kPathMax]{};
};
// Zero at load time (no pages touched until a slot is used).
constinit std::array<TSlot, kSlots> gSlots{};

// A file is created and registered with these signals blocked on its thread, counted in
// gCreating; the handler (on another thread) lets those finish before it removes them,
// and once it has begun no creation starts.
std::atomic<bool> gDying{false};
std::atomic<int> gCreating{0};

extern "C" void RemoveTemporariesAndDie(int signal) {
  gDying.store(true);
  while (gCreating.load() != 0) {
  }
  for (TSlot& slot : gSlots)
    if (slot.ready.load()) unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the clean-up signals on this thread while it lives.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The permissions a file created the ordinary way would get (0666 less the umask).
mode_t CreationMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

// Registers a temporary file's name for as long as it lives (no slot when all are
// taken: the file is then only not removed by a signal).
class TAtomicFile::TTemporaryName {
 public:
  explicit TTemporaryName(const std::string& path) {
    if (path.size() >= kPathMax) return;
    for (TSlot& s : gSlots) {
      bool expected = false;
      if (s.claimed.compare_exchange_strong(expected, true)) {
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.ready.store(true);
        slot_ = &s;
        return;
      }
    }
  }
  ~TTemporaryName() {
    if (!slot_) return;
    slot_->ready.store(false);
    slot_->claimed.store(false);
  }
  TTemporaryName(const TTemporaryName&) = delete;
  TTemporaryName& operator=(const TTemporaryName&) = delete;

 private:
  TSlot* slot_ = nullptr;
};

void RemoveTemporaryFilesOnSignal() {
  CreationMode();  // the umask is read before any thread could race it
  for (int s : kCleanupSignals) std::signal(s, RemoveTemporariesAndDie);
}

TAtomicFile::TAtomicFile(const std::string& path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temp_ = dir + "." + base + ".XXXXXX";
  const mode_t mode = CreationMode();
  {
    TSignalsHeld held;
    gCreating.fetch_add(1);
    if (gDying.load()) {
      gCreating.fetch_sub(1);
      for (;;) pause();  // the handler ends the process
    }
    fd_ = mkstemp(temp_.data());
    const int error = errno;
    if (fd_ >= 0) registered_ = std::make_unique<TTemporaryName>(temp_);
    gCreating.fetch_sub(1);
    if (fd_ < 0) {
      temp_.clear();
      Fail(error);
    }
  }
  if (fchmod(fd_, mode) != 0) Fail(errno);
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

void TAtomicFile::Fail(int error) {
  throw Exception("Could not write " + path_ + ": " + std::strerror(error));
}

size_t TAtomicFile::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TAtomicFile::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  off_t at = lseek(fd_, offset, whence);
  if (at < 0) Fail(errno);
  return at;
}

void TAtomicFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(errno);
  if (rename(temp_.c_str(), path_.c_str()) != 0) Fail(errno);
  temp_.clear();
  registered_.reset();
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  TAtomicFile file(path);
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}

}  // namespace quillet
