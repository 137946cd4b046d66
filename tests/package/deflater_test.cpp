#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/zlibhelpers.h"
#include "tests/package/deflatetext.h"

namespace quillet {
namespace {

// One deflate state reused for many buffers must give, for each, the bytes a fresh
// CompressStream gives: the writer relies on it to keep its output unchanged.
TEST(Deflater, ReusedStateGivesTheBytesOfAFreshCompress) {
  const std::vector<size_t> sizes = {0, 1, 99, 100, 5000, 300000, 7, 5000, 2000000, 64};
  for (bool zlibFormat : {true, false}) {
    for (int level : {7, 1}) {
      TDeflater deflater(level, zlibFormat);
      unsigned seed = 1;
      for (size_t n : sizes) {
        const std::string src = test::DeflateText(n, seed++);
        TMemoryStream fresh;
        CompressStream(src.data(), src.size(), &fresh, level, zlibFormat);
        const size_t len = deflater.Compress(src.data(), src.size());
        EXPECT_EQ(std::string(deflater.Data(), len), fresh.DataString())
            << n << " bytes, level " << level << (zlibFormat ? ", zlib" : ", raw");
      }
    }
  }
}

TEST(Deflater, ResultRoundTrips) {
  TDeflater deflater(7, true);
  const std::string src = test::DeflateText(70000, 3);
  const size_t len = deflater.Compress(src.data(), src.size());
  TMemoryStream out;
  UnCompressStream(deflater.Data(), len, &out, nullptr, true);
  EXPECT_EQ(out.DataString(), src);
}

}  // namespace
}  // namespace quillet
