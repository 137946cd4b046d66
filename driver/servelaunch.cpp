/*
 * Swaps the process image for the server's by trying two paths derived from the running
 * executable, so control comes back only after both attempts fail.
 */
#include "driver/servelaunch.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "service/options.h"

namespace quillet {

int ExecServe(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  // Keeps the slash: "/usr/bin/quillet" gives "/usr/bin/".
  dir = dir.substr(0, dir.rfind('/') + 1);
  std::vector<char*> args;
  std::string program = "quillet-serve";
  args.push_back(program.data());
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  int error = ENOENT;
  for (const std::string& candidate :
       {dir + "quillet-serve", dir + "../libexec/quillet/quillet-serve"}) {
    execv(candidate.c_str(), args.data());
    // A missing file never overwrites another error, so "permission denied" on the first path
    // survives the second being absent.
    if (errno != ENOENT) error = errno;
  }
  std::cerr << "quillet: serve: cannot run quillet-serve beside " << dir << ": "
            << std::strerror(error) << '\n';
  return kExitFailed;
}

}  // namespace quillet
