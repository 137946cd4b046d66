// The templates a server renders with: those of its templates directory, parsed once and
// parsed again when their file changes, and posted ones kept by their SHA-256 for the
// next requests (a bounded cache; the least recently used goes first).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/service.h"

namespace quillet {

class TTemplateStore {
 public:
  /// `directory` empty: no named templates. Raises Exception when it cannot be opened.
  TTemplateStore(const std::string& directory, size_t postedEntries, uint64_t postedBytes);
  ~TTemplateStore();
  TTemplateStore(const TTemplateStore&) = delete;
  TTemplateStore& operator=(const TTemplateStore&) = delete;

  /// Parses every .odt and .ott file of the directory (not its subdirectories); returns
  /// a line for each that fails. Ready() afterwards.
  std::vector<std::string> LoadAll();
  bool Ready() const { return ready_; }

  /// The template of that name in the directory, parsed again when its file changed.
  /// Raises ERequestError (403) for a name or link that leaves the directory, (404) for
  /// none, Exception for a template that cannot be parsed.
  TServiceTemplatePtr Named(const std::string& name, bool& hit);
  /// The posted package: the one parsed before when its SHA-256 was seen.
  TServiceTemplatePtr Posted(std::string bytes, bool& hit);

  size_t PostedCount() const;

 private:
  struct TNamed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    TServiceTemplatePtr tmpl;
  };
  using TLru = std::list<std::pair<std::string, TServiceTemplatePtr>>;

  int dirfd_ = -1;
  std::atomic<bool> ready_{false};
  size_t postedEntries_;
  uint64_t postedBytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TNamed> named_;
  TLru lru_;
  std::unordered_map<std::string, TLru::iterator> posted_;
  uint64_t postedSize_ = 0;
};

}  // namespace quillet
