/*
 * Keeps a font registry on disk between runs, so that a later run can take it from a text file
 * when the environment and the stamped paths are unchanged. SaveFaceCache writes header, stamped
 * paths, files, families, aliases and face names in that order, and ParseFaceCache reads them back
 * in the same order, so the two must change together. A second file beside the cache collects
 * answers keyed by string, one appended record at a time. The two are tied by the registry's
 * generation, a hash of the cache's bytes set by a successful load or save; until it is set, the
 * answer functions load and store nothing.
 */
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/fonts/faceregistry_private.h"
#include "platform/io/streams.h"

namespace quillet {

namespace {

// A cache that does not begin with exactly these bytes is rejected whole, so a change in the
// layout below needs a change here too.
constexpr std::string_view kMagic = "quillet-faces 1\n";
// Limits both a whole file read by ReadWhole and the length of a single string in it: 67,108,864
// bytes.
constexpr size_t kMaxCacheBytes = 64 << 20;
// Limits the count in front of each list, so a damaged number cannot make ParseFaceCache size a
// vector without bound.
constexpr size_t kMaxCount = 1 << 20;

// What fontconfig reads besides its files: the settings of the environment.
std::string EnvironmentKey() {
  std::string key;
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
                           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    const char* v = std::getenv(name);
    key += name;
    key += '=';
    // An unset variable and an empty one give the same line, such as "HOME=".
    if (v) key += v;
    key += '\n';
  }
  return key;
}

// One file per environment (its fontconfig settings), so that runs in two environments
// (the tests' fonts and the system's) do not each make the other's list again.
std::string CacheName() {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : EnvironmentKey()) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  // The longest result fits: 15 characters before the hash, 16 hex digits, 6 for the suffix and
  // the closing null make 38 bytes.
  char name[40];
  std::snprintf(name, sizeof name, "/quillet/faces-%016llx.cache",
                static_cast<unsigned long long>(hash));
  return name;
}

// An empty result means no cache, and the callers then return without touching the disk.
// QUILLET_FACE_CACHE wins over the other settings, with "off" giving the empty path. Any other
// value is used as it stands, without the environment's hash, so environments sharing it are told
// apart only by the key in the header. A relative XDG_CACHE_HOME is passed over in favour of HOME.
std::string CachePath() {
  const char* forced = std::getenv("QUILLET_FACE_CACHE");
  if (forced && *forced) return std::string(forced) == "off" ? std::string() : forced;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + CacheName();
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.cache" + CacheName();
  return std::string();
}

// A path and what its status was: a changed file or directory (a font added or removed,
// a configuration edited) changes one of these.
std::string Stamp(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined has a stamp too, so one that was missing at saving still
  // matches while it stays missing, and stops matching once it appears.
  if (stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "." +
         std::to_string(st.st_size) + "." + std::to_string(st.st_ino) + "." +
         std::to_string(st.st_mode);
}

// The length goes first, so the text may itself hold newlines or colons, as the environment key
// does. "Arial" is written as "5:Arial" and a newline.
void PutString(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
  out += '\n';
}

void PutNumber(std::string& out, int64_t v) {
  out += std::to_string(v);
  out += '\n';
}

// Reads what PutString and PutNumber wrote, every length checked against what is left.
class TReader {
 public:
  explicit TReader(std::string_view data) : data_(data) {}
  bool String(std::string& s) {
    size_t length = 0;
    // The extra 1 is the closing newline. For "5:Arial" and its newline, Count leaves pos_ at 2
    // with 6 bytes left, and 5 + 1 just fits. The addition cannot overflow because Count has
    // capped the length, and pos_ never passes the end, so the subtraction cannot wrap.
    if (!Count(':', length, kMaxCacheBytes) || length + 1 > data_.size() - pos_) return false;
    s.assign(data_.substr(pos_, length));
    pos_ += length;
    return data_[pos_++] == '\n';
  }
  bool Number(int64_t& v, int64_t lo, int64_t hi) {
    size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) return false;
    auto [p, ec] = std::from_chars(data_.data() + pos_, data_.data() + end, v);
    // The number must fill the whole line: "12x" stops short of the newline and an empty line has
    // no digits, so both fail. The error is tested before v, which callers may pass uninitialized.
    if (ec != std::errc() || p != data_.data() + end || v < lo || v > hi) return false;
    pos_ = end + 1;
    return true;
  }
  bool Count(size_t& n) { return Count('\n', n, kMaxCount); }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  bool Count(char stop, size_t& n, size_t max) {
    size_t end = data_.find(stop, pos_);
    if (end == std::string_view::npos) return false;
    // Parsing into an unsigned type refuses a minus sign, so "-1" fails here instead of becoming a
    // huge count.
    auto [p, ec] = std::from_chars(data_.data() + pos_, data_.data() + end, n);
    if (ec != std::errc() || p != data_.data() + end || n > max) return false;
    pos_ = end + 1;
    return true;
  }
  std::string_view data_;
  size_t pos_ = 0;
};

std::string ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0 || data.size() + static_cast<size_t>(n) > kMaxCacheBytes) {
      // Zero is the end of the file and keeps what was read. A read error or a file over the limit
      // gives an empty string, which no header check accepts.
      if (n != 0) data.clear();
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// The files and directories of the current fontconfig configuration.
std::vector<std::string> WatchedPaths() {
  std::vector<std::string> paths;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return paths;
  auto add = [&](FcStrList* list, bool parents) {
    if (!list) return;
    while (FcChar8* s = FcStrListNext(list)) {
      // Copied at once, since the string belongs to the list that FcStrListDone frees.
      std::string p = reinterpret_cast<const char*>(s);
      paths.push_back(p);
      // A file added beside a configuration file (conf.d) changes that directory.
      size_t slash = p.rfind('/');
      // For "/etc/fonts/conf.d/10-a.conf" this also watches "/etc/fonts/conf.d". A file directly
      // under the root adds no parent. Repeated directories are kept and merely stamped again.
      if (parents && slash != std::string::npos && slash > 0) paths.push_back(p.substr(0, slash));
    }
    FcStrListDone(list);
  };
  add(FcConfigGetConfigFiles(config), true);
  add(FcConfigGetConfigDirs(config), false);
  add(FcConfigGetFontDirs(config), false);
  return paths;
}

// A hash of a cache file's bytes: the answers kept beside it hold for those bytes alone.
std::string Generation(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

constexpr std::string_view kAnswersMagic = "quillet-fontconfig-answers 1\n";

std::string AnswersPath() {
  const std::string path = CachePath();
  return path.empty() ? path : path + ".answers";
}

}  // namespace

// fontconfig also sorts by the language of the locale, so that is part of what the
// answers hold for.
std::string FontconfigAnswersHeader(const TFaceRegistry& reg) {
  // The generation and the locale settings are part of the header, so a change in either makes the
  // stored answers fail the prefix comparison: loading returns none, and the next save starts the
  // file afresh.
  std::string header(kAnswersMagic);
  PutString(header, reg.generation);
  std::string locale;
  for (const char* name : {"FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    locale += name;
    locale += '=';
    if (v) locale += v;
    locale += '\n';
  }
  PutString(header, locale);
  return header;
}

namespace {

void MakeCacheDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = path.substr(0, slash);
  // Makes at most the last two levels, such as ".cache" and then "quillet" inside it. The results
  // are ignored because the directories usually exist already; a real failure shows when the file
  // is written.
  mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0755);
  mkdir(dir.c_str(), 0755);
}

// Every environment has a file of its own, so a directory that many environments have
// used (test runs with fonts of their own) keeps only the newest few.
constexpr size_t kMaxCacheFiles = 16;

void PruneCacheDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path keep(path);
  std::vector<std::pair<fs::file_time_type, fs::path>> caches;
  for (fs::directory_iterator it(keep.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The suffix test leaves out the ".answers" companions, which go together with their cache
    // below. The file about to be written is not counted or removed.
    if (!name.starts_with("faces-") || !name.ends_with(".cache") || it->path() == keep) continue;
    std::error_code timeError;
    const fs::file_time_type when = fs::last_write_time(it->path(), timeError);
    if (!timeError) caches.emplace_back(when, it->path());
  }
  if (caches.size() < kMaxCacheFiles) return;
  // Oldest first, since the time is the first of each pair.
  std::sort(caches.begin(), caches.end());
  // Leaves 15 others, which with the file being written make 16. With 18 others, i runs over 0, 1
  // and 2, and the three oldest go.
  for (size_t i = 0; i + kMaxCacheFiles <= caches.size(); ++i) {
    std::error_code removeError;
    fs::remove(caches[i].second, removeError);
    fs::remove(caches[i].second.string() + ".answers", removeError);
  }
}

}  // namespace

bool LoadFaceCache(TFaceRegistry& out) {
  const std::string path = CachePath();
  if (path.empty()) return false;
  const std::string data = ReadWhole(path);
  if (!ParseFaceCache(data, out)) return false;
  // Hashed from the same bytes that were parsed, so answers cannot be matched to a cache file that
  // another run has put in place since.
  out.generation = Generation(data);
  return true;
}

TFontconfigAnswers ParseFontconfigAnswers(std::string_view data, const TFaceRegistry& reg) {
  TFontconfigAnswers answers;
  const std::string header = FontconfigAnswersHeader(reg);
  if (reg.generation.empty() || !data.starts_with(header)) return answers;
  TReader r(data.substr(header.size()));
  // Answers are indexes into reg.files, or -1, which names no file there. With no files, last is
  // -1 and only that answer passes.
  const int64_t last = static_cast<int64_t>(reg.files.size()) - 1;
  while (!r.AtEnd()) {
    std::string key;
    int64_t file = 0;
    // A damaged or cut-off record ends the reading, but the answers before it are kept.
    if (!r.String(key) || !r.Number(file, -1, last)) break;
    // Records are only appended, so for a repeated key the later one wins.
    answers[key] = file;
  }
  return answers;
}

TFontconfigAnswers LoadFontconfigAnswers(const TFaceRegistry& reg) {
  const std::string path = AnswersPath();
  if (path.empty() || reg.generation.empty()) return {};
  return ParseFontconfigAnswers(ReadWhole(path), reg);
}

void SaveFontconfigAnswer(const TFaceRegistry& reg, const std::string& key, int64_t file) {
  const std::string path = AnswersPath();
  if (path.empty() || reg.generation.empty()) return;
  std::string record;
  PutString(record, key);
  PutNumber(record, file);
  const std::string header = FontconfigAnswersHeader(reg);
  // Appends only to a file made for this generation and locale. A missing, outdated or oversized
  // file fails the test and is replaced below by the header and this one record.
  if (ReadWhole(path).starts_with(header)) {
    // One write of a few bytes, at the end: runs that append at once do not mix records.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t written = write(fd, record.data(), record.size());
    (void)written;  // a record that did not fit is asked again by a later run
    close(fd);
    return;
  }
  MakeCacheDirectory(path);
  try {
    WriteFileSafely(path, header + record);
  } catch (const EStreamError&) {
    // Asked again by the next run.
  }
}

std::string FaceCacheHeader() {
  std::string header(kMagic);
  PutString(header, EnvironmentKey());
  return header;
}

bool ParseFaceCache(std::string_view data, TFaceRegistry& out) {
  if (!data.starts_with(kMagic)) return false;
  TReader r(data.substr(kMagic.size()));
  std::string s;
  if (!r.String(s) || s != EnvironmentKey()) return false;
  size_t n = 0;
  if (!r.Count(n)) return false;
  for (size_t i = 0; i < n; ++i) {
    std::string watched, stamp;
    // One changed path makes the whole cache stale; nothing is updated in part.
    if (!r.String(watched) || !r.String(stamp) || Stamp(watched) != stamp) return false;
  }
  // Filled apart from out, so that a failure further down leaves the caller's registry untouched.
  TFaceRegistry reg;
  if (!r.Count(n)) return false;
  reg.files.resize(n);
  for (size_t i = 0; i < n; ++i) {
    TInstalledFile& f = reg.files[i];
    int64_t index, weight, italic, width, revision;
    if (!r.String(f.path) || !r.Number(index, 0, 0xFFFF) ||
        !r.Number(weight, INT64_MIN, INT64_MAX) || !r.Number(italic, 0, 1) ||
        !r.Number(width, 0, 100000) || !r.Number(revision, INT32_MIN, INT32_MAX))
      return false;
    f.index = static_cast<int>(index);
    std::memcpy(&f.weight, &weight, sizeof f.weight);  // saved as its bits: exact
    f.italic = italic != 0;
    f.width = static_cast<int>(width);
    f.revision = static_cast<int>(revision);
    // A path and index may occur only once, because byFile maps the pair to a single position; a
    // repeat rejects the cache.
    if (!reg.byFile.emplace(std::make_pair(f.path, f.index), i).second) return false;
  }
  if (!r.Count(n)) return false;
  for (size_t i = 0; i < n; ++i) {
    std::string family;
    size_t count = 0;
    if (!r.String(family) || !r.Count(count)) return false;
    std::vector<size_t>& list = reg.byFamily[family];
    for (size_t k = 0; k < count; ++k) {
      int64_t idx;
      // Checked against the files already read, so the file section has to come before the
      // families. With no files the upper bound is -1 and any index fails.
      if (!r.Number(idx, 0, static_cast<int64_t>(reg.files.size()) - 1)) return false;
      list.push_back(static_cast<size_t>(idx));
    }
  }
  if (!r.Count(n)) return false;
  for (size_t i = 0; i < n; ++i) {
    std::string alias, family;
    // An alias must lead to a family read above, which fixes the order of these two sections as
    // well.
    if (!r.String(alias) || !r.String(family) || !reg.byFamily.count(family)) return false;
    reg.aliases[alias] = family;
  }
  if (!r.Count(n)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!r.String(s)) return false;
    // Only the name is stored, so each face read back gets this type.
    reg.faces.push_back({Utf8ToUtf16(s), TRUETYPE_FONTTYPE});
  }
  if (!r.AtEnd()) return false;
  out = std::move(reg);
  return true;
}

void SaveFaceCache(TFaceRegistry& reg) {
  const std::string path = CachePath();
  if (path.empty()) return;
  std::string data = FaceCacheHeader();
  const std::vector<std::string> watched = WatchedPaths();
  if (watched.empty()) return;  // nothing to tell a stale cache by
  PutNumber(data, static_cast<int64_t>(watched.size()));
  for (const std::string& w : watched) {
    PutString(data, w);
    PutString(data, Stamp(w));
  }
  PutNumber(data, static_cast<int64_t>(reg.files.size()));
  for (const TInstalledFile& f : reg.files) {
    PutString(data, f.path);
    PutNumber(data, f.index);
    // The weight's bytes travel as a whole number, which is why the reader allows the full int64_t
    // range for it.
    int64_t bits = 0;
    std::memcpy(&bits, &f.weight, sizeof bits);
    PutNumber(data, bits);
    PutNumber(data, f.italic ? 1 : 0);
    PutNumber(data, f.width);
    PutNumber(data, f.revision);
  }
  PutNumber(data, static_cast<int64_t>(reg.byFamily.size()));
  for (const auto& [family, list] : reg.byFamily) {
    PutString(data, family);
    PutNumber(data, static_cast<int64_t>(list.size()));
    for (size_t idx : list) PutNumber(data, static_cast<int64_t>(idx));
  }
  PutNumber(data, static_cast<int64_t>(reg.aliases.size()));
  for (const auto& [alias, family] : reg.aliases) {
    PutString(data, alias);
    PutString(data, family);
  }
  PutNumber(data, static_cast<int64_t>(reg.faces.size()));
  for (const TInstalledFace& face : reg.faces) PutString(data, Utf16ToUtf8(face.faceName));

  // Written beside and put in place whole, so that a reader never sees half a cache.
  if (path.rfind('/') == std::string::npos) return;
  MakeCacheDirectory(path);
  // Pruning applies only to names of the default form; a file named otherwise through
  // QUILLET_FACE_CACHE leaves its directory's other files alone.
  if (std::string_view(path).substr(path.rfind('/') + 1).starts_with("faces-"))
    PruneCacheDirectory(path);
  try {
    WriteFileSafely(path, data);
    // Set only after the write has succeeded, so that answers are not tied to a cache that never
    // reached the disk.
    reg.generation = Generation(data);
  } catch (const EStreamError&) {
    // A cache that cannot be written is made again by the next run.
  }
}

}  // namespace quillet
