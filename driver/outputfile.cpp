#include "driver/outputfile.h"

#include <fcntl.h>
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
  char path[kPathMax];
};
std::array<TSlot, kSlots> gSlots;

extern "C" void RemoveTemporariesAndDie(int signal) {
  for (TSlot& slot : gSlots)
    if (slot.ready.load()) unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Registers a temporary file's name for as long as it lives (no slot when all are
// taken: the file is then only not removed by a signal).
class TTemporaryName {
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

// The permissions a file created the ordinary way would get (0666 less the umask).
mode_t CreationMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw Exception("Could not write " + path + ": " + std::strerror(error));
}

}  // namespace

void RemoveTemporaryFilesOnSignal() {
  CreationMode();  // the umask is read before any thread could race it
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, RemoveTemporariesAndDie);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  const mode_t mode = CreationMode();
  int fd = mkstemp(temp.data());
  if (fd < 0) Fail(path, errno);
  TTemporaryName registered(temp);
  auto abandon = [&](int error) {
    close(fd);
    unlink(temp.c_str());
    Fail(path, error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abandon(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0) abandon(errno);
  if (close(fd) != 0) {
    int error = errno;
    unlink(temp.c_str());
    Fail(path, error);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    Fail(path, error);
  }
}

}  // namespace quillet
