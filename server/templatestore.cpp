/*
 * Hands out parsed templates from two sources behind one mutex: files below an open directory
 * descriptor, and packages sent with a request. A named file is opened and its status read on each
 * call, and the parsed form is reused while device, inode, size and time match. A posted package
 * is found by the hash of its bytes, through a map into a list ordered by last use. Parsing runs
 * outside the lock, so two threads may parse the same template at once.
 */
#include "server/templatestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "server/request.h"
#include "service/service.h"

namespace quillet {

namespace {

// Opens `name` below the directory; no link, "..", or absolute path leads out of it.
int OpenBeneath(int dirfd, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // Kernels before 5.6: no link at all is followed on the way.
  return openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// What errno says of `file`, as an error of kind "io".
Exception SystemError(const std::string& file) {
  TErrorContext c = ContextOf("io", file);
  c.Errno = errno;
  return Exception(file + ": " + std::strerror(c.Errno), c);
}

// Reads until end of file, not to a size known beforehand. The descriptor stays open, also when
// this throws: the caller closes it.
std::string ReadAll(int fd, const std::string& name) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError(name);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The name must be longer than the extension: "a.odt" counts, ".odt" alone does not. Case matters,
// so "a.ODT" is passed over.
bool IsTemplateFile(const std::string& name) {
  auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
  };
  return ends(".odt") || ends(".ott");
}

}  // namespace

TTemplateStore::TTemplateStore(const std::string& directory, size_t postedEntries,
                               uint64_t postedBytes)
    : postedEntries_(postedEntries), postedBytes_(postedBytes) {
  if (directory.empty()) return;
  dirfd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) throw SystemError(directory);
}

TTemplateStore::~TTemplateStore() {
  if (dirfd_ >= 0) close(dirfd_);
}

std::vector<std::string> TTemplateStore::LoadAll() {
  std::vector<std::string> problems;
  if (dirfd_ >= 0) {
    std::vector<std::string> names;
    // closedir() also closes the descriptor under it, so it gets a duplicate and dirfd_ stays
    // open.
    if (DIR* dir = fdopendir(dup(dirfd_))) {
      // The duplicate shares its read position with dirfd_; without this a second LoadAll() would
      // start where the last one ended.
      rewinddir(dir);
      while (dirent* e = readdir(dir))
        if (IsTemplateFile(e->d_name)) names.emplace_back(e->d_name);
      closedir(dir);
    }
    for (const std::string& name : names) {
      try {
        bool hit = false;
        Named(name, hit);
      } catch (const std::exception& e) {
        problems.push_back(name + ": " + e.what());
      }
    }
  }
  // Set even when templates failed or there is no directory: it says the pass is over.
  ready_ = true;
  return problems;
}

TServiceTemplatePtr TTemplateStore::Named(const std::string& name, bool& hit) {
  hit = false;
  if (dirfd_ < 0) throw ERequestError(404, "the server has no templates directory");
  CheckTemplateName(name);
  const int fd = OpenBeneath(dirfd_, name);
  if (fd < 0) {
    if (errno == EXDEV || errno == ELOOP)
      throw ERequestError(403, "template '" + name + "' is not a file of the templates directory");
    throw ERequestError(404, "template '" + name + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw ERequestError(404, "template '" + name + "' is no file");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = named_.find(name);
    if (it != named_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
      close(fd);
      hit = true;
      return it->second.tmpl;
    }
  }
  std::string bytes;
  try {
    bytes = ReadAll(fd, name);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  // The stamp dates from before the read. If the file is written to meanwhile, the next call finds
  // a mismatch and parses it again.
  TNamed entry;
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.size = st.st_size;
  entry.mtime = st.st_mtim;
  entry.tmpl = LoadTemplateBytes(std::move(bytes), name);
  std::lock_guard<std::mutex> lock(mutex_);
  named_[name] = entry;
  return entry.tmpl;
}

TServiceTemplatePtr TTemplateStore::Posted(std::string bytes, bool& hit) {
  const std::string key = Sha256Hex(bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = posted_.find(key);
    if (it != posted_.end()) {
      // Moves the node to the front without copying it, so the iterator held in posted_ stays
      // valid.
      lru_.splice(lru_.begin(), lru_, it->second);
      hit = true;
      return it->second->second;
    }
  }
  hit = false;
  auto tmpl = LoadTemplateBytes(std::move(bytes), "template");
  if (postedEntries_ == 0) return tmpl;
  std::lock_guard<std::mutex> lock(mutex_);
  // A second node for this key would leave the first without a map entry and count the bytes
  // twice.
  if (posted_.count(key)) return tmpl;  // parsed meanwhile by another request
  lru_.emplace_front(key, tmpl);
  posted_[key] = lru_.begin();
  postedSize_ += tmpl->Template().Bytes().size();
  // Drops from the back until both limits hold. With a limit of 100 bytes and 60 held, adding 50
  // makes 110, so the 60 go and 50 remain. A package above the byte limit by itself is dropped
  // too, yet still returned.
  while (!lru_.empty() && (posted_.size() > postedEntries_ || postedSize_ > postedBytes_)) {
    postedSize_ -= lru_.back().second->Template().Bytes().size();
    posted_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return tmpl;
}

size_t TTemplateStore::PostedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_.size();
}

}  // namespace quillet
