// Deflate and inflate helpers around zlib, shared by the ZIP reader and the PDF stream
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/streams.h"

struct z_stream_s;  // zlib's stream state

namespace quillet {

// A work buffer: 128 KiB inside the object, or a heap buffer for larger requests.
class TTempBuf {
 public:
  static constexpr size_t kBuiltIn = 131072;
  explicit TTempBuf(size_t size);
  TTempBuf(const TTempBuf&) = delete;
  TTempBuf& operator=(const TTempBuf&) = delete;
  uint8_t* Data() { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t builtIn_[kBuiltIn];
  std::string spare_;
  uint8_t* data_;
  size_t size_;
};

// Returns `code` when it is one of `accepted`. Z_MEM_ERROR raises std::bad_alloc; any
// other code raises EZipReadError "Error %d during %s process".
int CheckZlibResult(int code, std::initializer_list<int> accepted, const char* processName);

// Deflates `srcLen` bytes into `dest`; zlib framing when `zlibFormat`, raw deflate
// otherwise. Returns the number of compressed bytes written (0 when zlib cannot start).
int64_t CompressStream(const void* src, size_t srcLen, TStream* dest, int level, bool zlibFormat,
                       size_t tempBufSize = 0);

// Deflate state kept from one buffer to the next, so that writing many streams does not
// set zlib up and tear it down for each. Every Compress gives the same bytes as a fresh
// CompressStream with the same level and framing.
class TDeflater {
 public:
  TDeflater(int level, bool zlibFormat);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Deflates `srcLen` bytes as one whole stream into Data(); returns the compressed size.
  // The result stays valid until the next call.
  size_t Compress(const void* src, size_t srcLen);
  char* Data() { return out_.data(); }

 private:
  std::unique_ptr<z_stream_s> strm_;
  bool ready_ = false;
  int level_;
  bool zlibFormat_;
  std::string out_;
};

// One inflate call straight into `dst`; returns the number of bytes produced. Output
// that does not fit in `dstLen` or truncated input raises "Error -5 during UnCompressMem
// process".
size_t UnCompressMem(const void* src, void* dst, size_t srcLen, size_t dstLen, bool zlibFormat);

// Inflates into `dest` (which may be null, to count only), optionally computing the
// CRC-32 of the output. Truncated input ends the loop; the count then tells the shortfall.
int64_t UnCompressStream(const void* src, size_t srcLen, TStream* dest, uint32_t* crc,
                         bool zlibFormat, size_t tempBufSize = 0);

// CRC-32 as ZIP and zlib compute it, continuing from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t len);

}  // namespace quillet
