// The files a run reads, so that no output name leads to one of them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "service/options.h"

namespace quillet {

class TInputFiles {
 public:
  // The template, the data file, the password files and the drawings of the options
  // (standard input is none of them).
  explicit TInputFiles(const TQuilletOptions& o);
  // What the file `path` leads to is (as "the template NAME"), when it is one of them,
  // through any name or link; empty otherwise.
  std::string Named(const std::string& path) const;

 private:
  struct TInput {
    dev_t device;
    ino_t inode;
    std::string what;
  };
  void Add(const std::string& path, const char* what);
  std::vector<TInput> inputs_;
};

// The usage message for an output `name` of the -o value `pattern` that is input `what`.
std::string OutputIsInputMessage(const std::string& pattern, const std::string& name,
                                 const std::string& what);

}  // namespace quillet
