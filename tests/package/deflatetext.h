// Content-stream-like text for the deflate tests: varied, but the same for a seed.
#pragma once

#include <string>

namespace quillet::test {

inline std::string DeflateText(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += "BT\n36 " + std::to_string((i * 7919 + seed) % 800) + " Td\n(word " +
         std::to_string(i * seed % 1000) + ") Tj\nET\n";
  s.resize(n);
  return s;
}

}  // namespace quillet::test
