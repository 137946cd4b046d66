#include <cstdio>

int main() {
  std::puts("got to end, pdf should be ready now");
  return 0;
}
