/*
 * Remembers each input by device and inode when constructed, then stats an output path and
 * compares the pair, so spelling plays no part in the match.
 */
#include "driver/inputs_private.h"

#include <sys/stat.h>

namespace quillet {

TInputFiles::TInputFiles(const TQuilletOptions& o) {
  Add(o.TemplateFile, "the template");
  Add(o.DataFile, "the data file");
  Add(o.UserPasswordFile, "the password file");
  Add(o.OwnerPasswordFile, "the password file");
  for (const std::string& m : o.Metafiles) Add(m, "the drawing");
}

void TInputFiles::Add(const std::string& path, const char* what) {
  struct stat st;
  // A path that fails stat is left out without a message.
  if (path.empty() || path == "-" || ::stat(path.c_str(), &st) != 0) return;
  inputs_.push_back({st.st_dev, st.st_ino, what});
}

std::string TInputFiles::Named(const std::string& path) const {
  struct stat st;
  // An output that does not exist yet fails stat and so matches nothing.
  if (inputs_.empty() || path.empty() || path == "-" || ::stat(path.c_str(), &st) != 0) return {};
  // First match wins: one file given as template and data is reported as the template.
  for (const TInput& input : inputs_)
    if (input.device == st.st_dev && input.inode == st.st_ino) return input.what;
  return {};
}

std::string OutputIsInputMessage(const std::string& pattern, const std::string& name,
                                 const std::string& what) {
  return "-o " + pattern + ": " + name + " is " + what + ", which would be lost";
}

}  // namespace quillet
