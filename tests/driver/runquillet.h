// Runs the quillet executable in a directory and collects its console output.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace quillet::test {

#ifdef QUILLET_EXE
// The leak checker of a sanitizer build would add its list of suppressions to the
// console; the lines under test are only the program's.
inline int RunQuilletIn(const std::string& dir, std::string* out) {
  return RunCommand(
      "cd " + ShellQuote(dir) + " && LSAN_OPTIONS=print_suppressions=0 " + QUILLET_EXE, out);
}
#endif

}  // namespace quillet::test
