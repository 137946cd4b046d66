/*
 * Checks CompressStream, UnCompressStream and UnCompressMem against each other and against zlib
 * and libdeflate called directly, with zlib framing and with raw deflate. SampleText supplies
 * repeatable input, and OneShot supplies the exact bytes a fresh libdeflate compressor makes of
 * it. The later tests turn to failure: a level out of range, a target stream that throws, and
 * input that is cut short or corrupt. There the two inflaters differ, since the stream version
 * reports truncation by a short count and the memory version raises.
 */
#include "package/zlibhelpers.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>

#include "platform/base/exceptions.h"

namespace quillet {
namespace {

// Gives exactly n bytes, cutting the last line where needed. The numbers run 0, 919, 838 and so
// on, so the text compresses well without being one repeated line. A shorter sample is a prefix of
// a longer one.
std::string SampleText(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  s.resize(n);
  return s;
}

TEST(ZlibHelpers, CompressThenInflateBothFramings) {
  for (bool zlibFormat : {true, false}) {
    for (size_t n : {0u, 1u, 100u, 300000u}) {
      std::string src = SampleText(n);
      TMemoryStream packed;
      int64_t written = CompressStream(src.data(), src.size(), &packed, 7, zlibFormat);
      EXPECT_EQ(written, packed.Size());
      TMemoryStream out;
      // Starts at 1 so that the call has to set it: for the empty input the expected CRC is 0, and
      // a value left untouched would fail.
      uint32_t crc = 1;
      int64_t produced = UnCompressStream(packed.Memory(), packed.Size(), &out, &crc, zlibFormat);
      EXPECT_EQ(produced, static_cast<int64_t>(n));
      EXPECT_EQ(out.DataString(), src);
      EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(src.data()), src.size()));
      std::string mem(n, '\0');
      // Here the output length is given beforehand and must be met exactly, including the case of
      // zero bytes.
      EXPECT_EQ(UnCompressMem(packed.Memory(), mem.data(), packed.Size(), n, zlibFormat), n);
      EXPECT_EQ(mem, src);
    }
  }
}

// libdeflate's one-shot result at `level`, zlib-framed or raw.
std::string OneShot(const std::string& src, int level, bool zlibFormat) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  // The zlib bound also serves raw deflate, which is the same data without the header and trailer.
  std::string out(libdeflate_zlib_compress_bound(c, src.size()), '\0');
  size_t n = zlibFormat
                 ? libdeflate_zlib_compress(c, src.data(), src.size(), out.data(), out.size())
                 : libdeflate_deflate_compress(c, src.data(), src.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

TEST(ZlibHelpers, ZlibFramingMatchesAOneShotCompressAtTheSameLevel) {
  std::string src = SampleText(5000);
  TMemoryStream packed;
  CompressStream(src.data(), src.size(), &packed, 7, true);
  EXPECT_EQ(packed.DataString(), OneShot(src, 7, true));
  // zlib reads it back.
  uLongf len = src.size();
  std::string back(len, '\0');
  // The length is passed both ways: it goes in as the room in the buffer and comes back as the
  // number of bytes produced.
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &len,
                       reinterpret_cast<const Bytef*>(packed.Memory()), packed.Size()),
            Z_OK);
  EXPECT_EQ(back, src);
}

TEST(ZlibHelpers, LevelsOutsideTheCompressorsRangeAreRefused) {
  TMemoryStream packed;
  // libdeflate takes levels 0 to 12, so these are the nearest values on either side.
  for (int level : {-1, 13})
    EXPECT_THROW(CompressStream("abc", 3, &packed, level, true), EZipReadError) << level;
}

// A stream that fails once it holds more than `limit` bytes.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(size_t limit) : limit_(limit) {}
  size_t Write(const void* buffer, size_t count) override {
    // The check comes before the write, so a refused piece leaves nothing behind. With a limit of
    // 100, a first piece of 64 bytes fits and a second one, making 128, throws.
    if (static_cast<size_t>(Size()) + count > limit_) throw Exception("disk full");
    return TMemoryStream::Write(buffer, count);
  }

 private:
  size_t limit_;
};

TEST(ZlibHelpers, EveryStreamCompressesAsIfAlone) {
  // Streams of other levels and framings, and one that failed half-way, leave nothing
  // behind for the next one: each equals the one-shot result.
  auto reference = [](const std::string& src, int level) { return OneShot(src, level, true); };
  // The shorter text begins like the longer one, so matches against data left from an earlier
  // stream would change its compressed bytes and show up in the comparison.
  const std::string a = SampleText(70000), b = SampleText(3000) + "other text";
  // The second round starts with whatever state the first one left, including its failed stream.
  for (int round = 0; round < 2; ++round) {
    TMemoryStream p1, p2, p3, raw;
    CompressStream(a.data(), a.size(), &p1, 7, true);
    EXPECT_EQ(p1.DataString(), reference(a, 7));
    CompressStream(b.data(), b.size(), &p2, 1, true);
    EXPECT_EQ(p2.DataString(), reference(b, 1));
    CompressStream(b.data(), b.size(), &raw, 7, false);
    EXPECT_EQ(raw.DataString(), OneShot(b, 7, false));
    TFailingStream full(100);
    EXPECT_THROW(CompressStream(a.data(), a.size(), &full, 7, true, 64), Exception);
    // Follows directly on the failure, with the same level and framing, where unfinished output or
    // history would be easiest to carry over.
    CompressStream(b.data(), b.size(), &p3, 7, true);
    EXPECT_EQ(p3.DataString(), reference(b, 7));
  }
}

TEST(ZlibHelpers, TruncatedInputEndsWithAShortCount) {
  std::string src = SampleText(200000);
  TMemoryStream packed;
  CompressStream(src.data(), src.size(), &packed, 7, false);
  TMemoryStream out;
  int64_t produced = UnCompressStream(packed.Memory(), packed.Size() / 2, &out, nullptr, false);
  EXPECT_LT(produced, static_cast<int64_t>(src.size()));
  // Empty input gives 0 rather than an error, and both the target stream and the CRC pointer may
  // be null.
  EXPECT_EQ(UnCompressStream(packed.Memory(), 0, nullptr, nullptr, false), 0);
}

TEST(ZlibHelpers, UnCompressMemRaisesWhenTheResultIsIncomplete) {
  std::string src = SampleText(10000);
  TMemoryStream packed;
  CompressStream(src.data(), src.size(), &packed, 7, false);
  std::string out(src.size(), '\0');
  struct Case {
    const char* what;
    size_t srcLen, dstLen;
  };
  // Either shortage ends in the same error, -5, which is zlib's Z_BUF_ERROR. The buffer has the
  // full size in both cases; only the lengths passed in are reduced.
  for (const Case& c :
       {Case{"output too small", static_cast<size_t>(packed.Size()), 100},
        Case{"input truncated", static_cast<size_t>(packed.Size()) / 2, src.size()}}) {
    try {
      UnCompressMem(packed.Memory(), out.data(), c.srcLen, c.dstLen, false);
      // Records the failure without leaving the test, so the second case still runs.
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EZipReadError& e) {
      EXPECT_STREQ(e.what(), "Error -5 during UnCompressMem process") << c.what;
    }
  }
}

TEST(ZlibHelpers, CorruptInputRaisesTheProcessError) {
  // In raw deflate the low three bits of the first byte are the block header. FF sets them all,
  // which means a final block of the reserved type 3, so inflating fails at once with -3,
  // Z_DATA_ERROR.
  std::string garbage = "\xff\xff\xff\xff not deflate";
  try {
    UnCompressStream(garbage.data(), garbage.size(), nullptr, nullptr, false);
    FAIL() << "no exception";
  } catch (const EZipReadError& e) {
    EXPECT_STREQ(e.what(), "Error -3 during UnCompressStream process");
  }
  // The braces list the codes the caller accepts, and an accepted code is returned as it is.
  // Running out of memory becomes bad_alloc instead of EZipReadError.
  EXPECT_THROW(CheckZlibResult(Z_MEM_ERROR, {Z_OK}, "x"), std::bad_alloc);
  EXPECT_EQ(CheckZlibResult(Z_BUF_ERROR, {Z_OK, Z_BUF_ERROR}, "x"), Z_BUF_ERROR);
}

}  // namespace
}  // namespace quillet
