// quillet-serve: the program behind `quillet serve` (the command line runs it with the
// arguments after "serve"), so that the command line itself stays free of the HTTP
// library and what it loads.
#include <string>
#include <vector>

#include "server/server.h"

int main(int argc, char** argv) {
  return quillet::RunServe(std::vector<std::string>(argv + 1, argv + argc));
}
