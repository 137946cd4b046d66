// The installed TrueType faces as the font services keep them, and the cache on disk
// that spares a short run asking fontconfig for them (internal to platform/).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fonts/fonts.h"

namespace quillet {

struct TInstalledFile {
  std::string path;
  int index = 0;
  double weight = 400;  // OpenType scale
  bool italic = false;
  int width = 100;
  int revision = 0;  // head.fontRevision, 16.16 fixed point
};

struct TFaceRegistry {
  std::vector<TInstalledFile> files;
  std::unordered_map<std::string, std::vector<size_t>> byFamily;  // folded family name
  std::map<std::pair<std::string, int>, size_t> byFile;
  std::unordered_map<std::string, std::string> aliases;  // folded alias -> folded family
  std::vector<TInstalledFace> faces;
  // Names the cache file the registry was read from or saved as (a hash of its bytes);
  // empty when there is none, and then no later answer of fontconfig is kept either.
  std::string generation;
};

// fontconfig's answers for families that are not installed: the match key (folded family,
// weight, slant) to the index of the chosen file in `files`, or -1 for none.
using TFontconfigAnswers = std::unordered_map<std::string, int64_t>;

// The registry saved by an earlier process, when the fontconfig settings (environment,
// configuration files) and every font directory are still as they were then. False,
// with `reg` untouched, on any doubt: no cache, another setting, a changed directory,
// a damaged file.
bool LoadFaceCache(TFaceRegistry& reg);
// The same from the bytes of a cache file; every count and length is checked against
// what is left.
bool ParseFaceCache(std::string_view data, TFaceRegistry& reg);
// How a cache made here and now starts: the format and the environment it holds for.
std::string FaceCacheHeader();

// Saves the registry with what it depends on, as fontconfig reports it; call right
// after the registry was built from fontconfig. A cache that cannot be written is not
// an error. The file is $XDG_CACHE_HOME/quillet/faces.cache (or ~/.cache/...), unless
// QUILLET_FACE_CACHE names another one or is "off".
void SaveFaceCache(TFaceRegistry& reg);

// The answers kept beside the cache for the registry's generation and the locale that
// fontconfig sorts by; none on any doubt. Starting fontconfig for a family that is not
// installed takes most of a short run.
TFontconfigAnswers LoadFontconfigAnswers(const TFaceRegistry& reg);
// How the answers' file starts for the registry's generation and the locale.
std::string FontconfigAnswersHeader(const TFaceRegistry& reg);
// The same from a file's bytes: the answers before the first damaged record, every index
// checked against the registry's files; none for another generation or locale.
TFontconfigAnswers ParseFontconfigAnswers(std::string_view data, const TFaceRegistry& reg);
// Keeps one more answer (appended; the file made afresh when it belongs to another
// generation). A file that cannot be written is not an error.
void SaveFontconfigAnswer(const TFaceRegistry& reg, const std::string& key, int64_t file);

}  // namespace quillet
