#include "package/zlibhelpers.h"

#include <zlib.h>

#include <new>

#include "platform/exceptions.h"
#include "platform/format.h"

namespace quillet {

TTempBuf::TTempBuf(size_t size) {
  if (size > kBuiltIn) {
    spare_.resize(size);
    data_ = reinterpret_cast<uint8_t*>(spare_.data());
    size_ = size;
  } else {
    data_ = builtIn_;
    size_ = kBuiltIn;
  }
}

int CheckZlibResult(int code, std::initializer_list<int> accepted, const char* processName) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  for (int a : accepted)
    if (a == code) return code;
  throw EZipReadError(Format("Error %d during %s process", code, processName));
}

namespace {

// zlib counts in uInt; feed very large inputs in slices that fit.
constexpr size_t kMaxSlice = 1u << 30;

int WindowBits(bool zlibFormat) { return zlibFormat ? MAX_WBITS : -MAX_WBITS; }

}  // namespace

int64_t CompressStream(const void* src, size_t srcLen, TStream* dest, int level, bool zlibFormat,
                       size_t tempBufSize) {
  (void)tempBufSize;  // the deflater sizes its own output buffer
  // One deflate state per thread, reset between streams: setting one up allocates and
  // clears a quarter of a megabyte, more than deflating a page of text costs.
  thread_local std::unique_ptr<TDeflater> deflater;
  thread_local int deflaterLevel = -100;
  thread_local bool deflaterZlib = false;
  if (!deflater || deflaterLevel != level || deflaterZlib != zlibFormat) {
    deflater = std::make_unique<TDeflater>(level, zlibFormat);
    deflaterLevel = level;
    deflaterZlib = zlibFormat;
  }
  size_t n;
  try {
    n = deflater->Compress(src, srcLen);
  } catch (...) {
    deflater.reset();  // the next stream starts from a clean state
    throw;
  }
  if (n > 0 && dest) dest->WriteBuffer(deflater->Data(), n);
  return static_cast<int64_t>(n);
}

TDeflater::TDeflater(int level, bool zlibFormat)
    : strm_(std::make_unique<z_stream>()), level_(level), zlibFormat_(zlibFormat) {}

TDeflater::~TDeflater() {
  if (ready_) deflateEnd(strm_.get());
}

size_t TDeflater::Compress(const void* src, size_t srcLen) {
  // A buffer grown for one big stream is not kept for all the small ones after it.
  constexpr size_t kKeptBuffer = 1u << 20;
  if (out_.capacity() > kKeptBuffer) std::string().swap(out_);
  if (!ready_) {
    *strm_ = z_stream{};
    CheckZlibResult(deflateInit2(strm_.get(), level_, Z_DEFLATED, WindowBits(zlibFormat_), 8,
                                 Z_DEFAULT_STRATEGY),
                    {Z_OK}, "CompressStream");
    ready_ = true;
  } else {
    CheckZlibResult(deflateReset(strm_.get()), {Z_OK}, "CompressStream");
  }
  z_stream& strm = *strm_;
  const Bytef* in = static_cast<const Bytef*>(src);
  size_t left = srcLen;
  size_t total = 0;
  int code;
  do {
    if (strm.avail_in == 0 && left > 0) {
      const size_t slice = left < kMaxSlice ? left : kMaxSlice;
      strm.next_in = const_cast<Bytef*>(in);
      strm.avail_in = static_cast<uInt>(slice);
      in += slice;
      left -= slice;
    }
    // Room for all that is left, so that one call usually finishes the stream.
    const size_t room = deflateBound(&strm, static_cast<uLong>(strm.avail_in + left));
    if (out_.size() < total + room) out_.resize(total + room);
    const size_t avail = out_.size() - total < kMaxSlice ? out_.size() - total : kMaxSlice;
    strm.next_out = reinterpret_cast<Bytef*>(out_.data() + total);
    strm.avail_out = static_cast<uInt>(avail);
    code = CheckZlibResult(deflate(&strm, left > 0 ? Z_NO_FLUSH : Z_FINISH),
                           {Z_OK, Z_STREAM_END, Z_BUF_ERROR}, "CompressStream");
    total += avail - strm.avail_out;
  } while (code != Z_STREAM_END);
  return total;
}

size_t UnCompressMem(const void* src, void* dst, size_t srcLen, size_t dstLen, bool zlibFormat) {
  z_stream strm{};
  if (inflateInit2(&strm, WindowBits(zlibFormat)) != Z_OK) return 0;
  strm.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(src));
  strm.avail_in = static_cast<uInt>(srcLen < kMaxSlice ? srcLen : kMaxSlice);
  strm.next_out = static_cast<Bytef*>(dst);
  strm.avail_out = static_cast<uInt>(dstLen < kMaxSlice ? dstLen : kMaxSlice);
  try {
    // With the finish flag, a short output buffer or truncated input answers Z_BUF_ERROR,
    // which is an error here: the caller sized the buffer for the whole result.
    CheckZlibResult(inflate(&strm, Z_FINISH), {Z_OK, Z_STREAM_END}, "UnCompressMem");
  } catch (...) {
    inflateEnd(&strm);
    throw;
  }
  size_t produced = strm.total_out;
  inflateEnd(&strm);
  return produced;
}

int64_t UnCompressStream(const void* src, size_t srcLen, TStream* dest, uint32_t* crc,
                         bool zlibFormat, size_t tempBufSize) {
  if (crc) *crc = 0;
  TTempBuf tmp(tempBufSize);
  z_stream strm{};
  if (inflateInit2(&strm, WindowBits(zlibFormat)) != Z_OK) return 0;
  const Bytef* in = static_cast<const Bytef*>(src);
  size_t left = srcLen;
  int64_t total = 0;
  uint32_t sum = 0;
  try {
    int code;
    do {
      if (strm.avail_in == 0 && left > 0) {
        size_t slice = left < kMaxSlice ? left : kMaxSlice;
        strm.next_in = const_cast<Bytef*>(in);
        strm.avail_in = static_cast<uInt>(slice);
        in += slice;
        left -= slice;
      }
      uInt inBefore = strm.avail_in;
      strm.next_out = tmp.Data();
      strm.avail_out = static_cast<uInt>(tmp.Size());
      code = CheckZlibResult(inflate(&strm, Z_FINISH), {Z_OK, Z_STREAM_END, Z_BUF_ERROR},
                             "UnCompressStream");
      size_t produced = tmp.Size() - strm.avail_out;
      if (produced > 0) {
        if (crc) sum = Crc32(sum, tmp.Data(), produced);
        if (dest) dest->WriteBuffer(tmp.Data(), produced);
        total += static_cast<int64_t>(produced);
      }
      // Truncated input: inflate answers "buffer error" without moving; stop there.
      if (code != Z_STREAM_END && produced == 0 && strm.avail_in == inBefore && left == 0) break;
    } while (code != Z_STREAM_END);
  } catch (...) {
    inflateEnd(&strm);
    throw;
  }
  inflateEnd(&strm);
  if (crc) *crc = sum;
  return total;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len) {
  const Bytef* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (len > 0) {
    size_t slice = len < kMaxSlice ? len : kMaxSlice;
    c = crc32(c, p, static_cast<uInt>(slice));
    p += slice;
    len -= slice;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace quillet
