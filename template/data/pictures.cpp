// Pictures a record names: a data: URI, or a file that stays within the data file's
// directory (or one the command line allows), so that a record cannot read any file of
// the machine into a letter.
#include <climits>
#include <cstdlib>

#include "platform/io/streams.h"
#include "template/data/expand.h"

namespace quillet {

namespace {

constexpr size_t kMaxPicture = size_t{64} << 20;

// The kind of picture the bytes begin with, or none.
const char* Signature(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  return nullptr;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

bool Inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

TKXPicture Problem(std::string why) {
  TKXPicture p;
  p.problem = std::move(why);
  return p;
}

}  // namespace

TKXPicture LoadDataPicture(const std::string& reference, const TDataSettings& settings) {
  if (reference.starts_with("data:")) {
    const size_t comma = reference.find(',');
    if (comma == std::string::npos) return Problem("a data: URI without its \",\"");
    const std::string_view head = std::string_view(reference).substr(5, comma - 5);
    if (!head.ends_with(";base64")) return Problem("a data: URI that is not base64");
    const std::string_view type = head.substr(0, head.size() - 7);
    if (reference.size() - comma > kMaxPicture / 3 * 4 + 4)
      return Problem("a data: URI of a picture larger than 64 MiB");
    TKXPicture picture;
    picture.bytes = DecodeBase64(std::string_view(reference).substr(comma + 1));
    const char* kind = Signature(picture.bytes);
    if (!kind) return Problem("a data: URI of neither a PNG, a JPEG nor a GIF picture");
    if (type != kind) return Problem("a data: URI of " + std::string(type) + " holding " + kind);
    return picture;
  }
  const std::string candidate = !reference.empty() && reference.front() == '/'
                                    ? reference
                                    : settings.DataDirectory + "/" + reference;
  const std::string real = RealPath(candidate);
  if (real.empty()) return Problem("no file " + reference + " beside the data");
  bool allowed = Inside(real, RealPath(settings.DataDirectory));
  for (const std::string& dir : settings.PictureDirectories)
    allowed = allowed || Inside(real, RealPath(dir));
  if (!allowed)
    return Problem("the path " + reference +
                   " leaves the data file's directory; --allow-pictures-from names a directory "
                   "pictures may come from");
  TKXPicture picture;
  try {
    picture.bytes = ReadFileBytes(real);
  } catch (const std::exception& e) {
    return Problem(e.what());
  }
  if (picture.bytes.size() > kMaxPicture) return Problem("the file is larger than 64 MiB");
  return picture;
}

}  // namespace quillet
