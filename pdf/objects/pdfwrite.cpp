#include "pdf/objects/pdfwrite.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "pdf/objects/pdfdocumentbase.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/syscolors.h"

namespace quillet {

namespace {

// "00".."99": two digits per entry.
struct TDigitPairs {
  char d[200];
  constexpr TDigitPairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr TDigitPairs kPairs;

// 0..999 ready made: three characters and the count of those that are used.
struct TSmallNumbers {
  char d[1000][4];
  constexpr TSmallNumbers() : d() {
    for (int i = 0; i < 1000; ++i) {
      if (i < 10) {
        d[i][0] = static_cast<char>('0' + i);
        d[i][3] = 1;
      } else if (i < 100) {
        d[i][0] = static_cast<char>('0' + i / 10);
        d[i][1] = static_cast<char>('0' + i % 10);
        d[i][3] = 2;
      } else {
        d[i][0] = static_cast<char>('0' + i / 100);
        d[i][1] = static_cast<char>('0' + i / 10 % 10);
        d[i][2] = static_cast<char>('0' + i % 10);
        d[i][3] = 3;
      }
    }
  }
};
constexpr TSmallNumbers kSmall;

constexpr char kHexDigits[] = "0123456789ABCDEF";

struct THexPairs {
  char d[512];
  constexpr THexPairs() : d() {
    for (int i = 0; i < 256; ++i) {
      d[2 * i] = kHexDigits[i >> 4];
      d[2 * i + 1] = kHexDigits[i & 15];
    }
  }
};
constexpr THexPairs kHex;

// Literal-string escapes: 0 for a byte copied as it is, else the length of its escape.
struct TEscapes {
  uint8_t len[256];
  char text[256][4];
  constexpr TEscapes() : len(), text() {
    auto set = [this](int c, const char* s) {
      int n = 0;
      while (s[n]) {
        text[c][n] = s[n];
        ++n;
      }
      len[c] = static_cast<uint8_t>(n);
    };
    set(0, "\\000");
    set(8, "\\b");
    set(9, "\\t");
    set(10, "\\n");
    set(12, "\\f");
    set(13, "\\r");
    set('(', "\\(");
    set(')', "\\)");
    set('\\', "\\\\");
  }
};
constexpr TEscapes kEscapes;

// Show-text bytes: 1 for those written after a backslash, 2 for the no-break space (written
// as a space), 3 for the zero byte that ends the text, 0 for all others.
struct TTextEscapes {
  uint8_t kind[256];
  constexpr TTextEscapes() : kind() {
    kind[static_cast<uint8_t>('(')] = 1;
    kind[static_cast<uint8_t>(')')] = 1;
    kind[static_cast<uint8_t>('\\')] = 1;
    kind[0xA0] = 2;
    kind[0] = 3;
  }
};
constexpr TTextEscapes kTextEscapes;

// Copies n bytes (0 to 15) between buffers that do not overlap, in at most four moves.
inline void CopyShort(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define QUILLET_USED_CHARS_SSSE3 1

// The lanes of v whose byte is not in the set whose codes 0..127 are `low` and 128..255
// `high`: each byte picks its byte of the set with one table lookup and its bit within it
// with another.
__attribute__((target("ssse3"))) inline __m128i AbsentSsse3(__m128i v, __m128i low, __m128i high) {
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i index = _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi8(15));
  const __m128i upper = _mm_cmplt_epi8(v, _mm_setzero_si128());  // codes 128..255
  const __m128i byte = _mm_or_si128(_mm_and_si128(upper, _mm_shuffle_epi8(high, index)),
                                    _mm_andnot_si128(upper, _mm_shuffle_epi8(low, index)));
  const __m128i bit = _mm_shuffle_epi8(bits, _mm_and_si128(v, _mm_set1_epi8(7)));
  return _mm_cmpeq_epi8(_mm_and_si128(byte, bit), _mm_setzero_si128());
}

// Whether every byte of s..e (16 bytes or more) is in the set of `words`, 16 at a time.
__attribute__((target("ssse3"))) bool AllUsedSsse3(const uint64_t* words, const uint8_t* s,
                                                   const uint8_t* e) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2));
  __m128i absent = _mm_setzero_si128();
  for (; e - s >= 16; s += 16)
    absent = _mm_or_si128(
        absent, AbsentSsse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), low, high));
  // The last bytes as the last 16, some of them looked at twice.
  if (s < e)
    absent = _mm_or_si128(
        absent, AbsentSsse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 16)), low, high));
  return _mm_movemask_epi8(absent) == 0;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Marks the bytes s..e, and the zero byte that ends a text, as used in the set. Once a
// font has shown a few lines nearly every text finds all its bytes marked already, which
// one pass of table lookups tells. Otherwise a word of a letter sets its bits straight; a
// long text is gathered in a byte table first (one store per byte, none depending on
// another, at a fixed cost of 256 bytes to clear and scan) and merged as four words.
void MarkUsedChars(TPdfUsedChars& Used, const uint8_t* s, const uint8_t* e) {
  Used.set(0);
#if defined(QUILLET_USED_CHARS_SSSE3)
  if (e - s >= 16 && HasSsse3() && AllUsedSsse3(Used.Words(), s, e)) return;
#endif
  if (e - s < 48) {
    for (; s < e; ++s) Used.set(*s);
    return;
  }
  uint64_t words[4] = {1, 0, 0, 0};
  uint8_t seen[256] = {1};
  for (; e - s >= 4; s += 4) {
    seen[s[0]] = 1;
    seen[s[1]] = 1;
    seen[s[2]] = 1;
    seen[s[3]] = 1;
  }
  for (; s < e; ++s) seen[*s] = 1;
#if defined(__SSE2__)
  for (int c = 0; c < 256; c += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seen + c));
    const unsigned zero =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    words[c >> 6] |= static_cast<uint64_t>(~zero & 0xFFFFu) << (c & 63);
  }
#else
  for (int c = 0; c < 256; ++c)
    if (seen[c]) words[c >> 6] |= uint64_t{1} << (c & 63);
#endif
  Used.Merge(words);
}

// Bytes that a name writes as #XX: everything but the regular characters (white space,
// the space included, would end the name early).
struct TNameEscapes {
  bool hex[256];
  constexpr TNameEscapes() : hex() {
    for (int c = 1; c <= 0x20; ++c) hex[c] = true;
    for (int c = 0x7F; c < 256; ++c) hex[c] = true;
    for (char c : {'#', '%', '(', ')', '/', '<', '>', '[', ']', '{', '}'})
      hex[static_cast<uint8_t>(c)] = true;
  }
};
constexpr TNameEscapes kNameEscapes;

constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr uint32_t kPow10U[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

inline char* WriteUnsigned(char* p, uint32_t v) {
  if (v < 1000) {
    std::memcpy(p, kSmall.d[v], 3);
    return p + kSmall.d[v][3];
  }
  char tmp[12];
  char* e = tmp + sizeof tmp;
  char* s = e;
  while (v >= 100) {
    s -= 2;
    std::memcpy(s, kPairs.d + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    s -= 2;
    std::memcpy(s, kPairs.d + 2 * v, 2);
  } else {
    *--s = static_cast<char>('0' + v);
  }
  const size_t n = static_cast<size_t>(e - s);
  std::memcpy(p, s, n);
  return p + n;
}

inline char* WriteSigned(char* p, int32_t v) {
  if (v < 0) {
    *p++ = '-';
    return WriteUnsigned(p, 0u - static_cast<uint32_t>(v));
  }
  return WriteUnsigned(p, static_cast<uint32_t>(v));
}

// Exactly `count` digits of v, zero-padded on the left (v < 10^count).
inline char* WritePadded(char* p, uint32_t v, unsigned count) {
  char* e = p + count;
  char* s = e;
  while (s - p >= 2) {
    s -= 2;
    std::memcpy(s, kPairs.d + 2 * (v % 100), 2);
    v /= 100;
  }
  if (s > p) *--s = static_cast<char>('0' + v % 10);
  return e;
}

// The fixed-point text of Value with `dec` decimals (dec <= 18): the value taken to 18
// significant digits, then rounded at the decimals with a following 5 or more rounding the
// magnitude up; the sign whenever the value is negative. Used for the rare values that
// the fast path cannot settle. `out` must hold 340 bytes.
char* FormatFixedExact(char* out, double v, unsigned dec) {
  char* p = out;
  if (!std::isfinite(v)) v = 0;  // no PDF number stands for these
  if (v < 0) *p++ = '-';
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.17e", std::fabs(v));
  char digits[18];
  digits[0] = sci[0];
  std::memcpy(digits + 1, sci + 2, 17);
  const int exp = std::atoi(sci + 20);
  // Kept digits: indices 0 .. kept-1 of the 18, then zeros; digit i weighs 10^(exp - i).
  const int kept = exp + static_cast<int>(dec) + 1;
  char n[340];
  int len = 0;
  bool roundUp = false;
  if (kept <= 0) {
    roundUp = kept == 0 && digits[0] >= '5';
  } else {
    for (int i = 0; i < kept; ++i) n[len++] = i < 18 ? digits[i] : '0';
    roundUp = kept < 18 && digits[kept] >= '5';
  }
  if (len == 0) n[len++] = '0';
  if (roundUp) {
    int i = len - 1;
    while (i >= 0 && n[i] == '9') n[i--] = '0';
    if (i >= 0) {
      ++n[i];
    } else {
      std::memmove(n + 1, n, static_cast<size_t>(len));
      n[0] = '1';
      ++len;
    }
  }
  // Scaled integer n holds the value times 10^dec; put the point back.
  const int intDigits = len - static_cast<int>(dec);
  if (intDigits <= 0) {
    *p++ = '0';
    if (dec) {
      *p++ = '.';
      for (int i = 0; i < -intDigits; ++i) *p++ = '0';
      std::memcpy(p, n, static_cast<size_t>(len));
      p += len;
    }
  } else {
    std::memcpy(p, n, static_cast<size_t>(intDigits));
    p += intDigits;
    if (dec) {
      *p++ = '.';
      std::memcpy(p, n + intDigits, dec);
      p += dec;
    }
  }
  return p;
}

}  // namespace

namespace {
int32_t StartPosition(TStream* AStream) {
  const int64_t p = AStream->Position();
  if (p < 0 || p > 2147483647) throw EPdfInvalidOperation("TPdfWrite: output beyond 2 GiB");
  return static_cast<int32_t>(p);
}
}  // namespace

void TPdfWrite::RefuseBeyondLimit() {
  // Offsets and lengths of the file format's tables are 32-bit here: past 2 GiB they
  // would wrap and describe another file.
  throw EPdfInvalidOperation("TPdfWrite: output beyond 2 GiB");
}

TPdfWrite::TPdfWrite(TPdfDocumentBase* Destination, TStream* DestStream)
    : B(Tmp),
      BEnd(Tmp + kEndMark),
      BEnd4(Tmp + kEndMark - 4),
      fDestStream(DestStream),
      fDestStreamPosition(StartPosition(DestStream)),
      fCodePage(static_cast<int32_t>(Destination->CodePage())),
      fDoc(Destination),
      fBuf(Tmp) {}

namespace {

// The large buffer a writer of this thread gave back last, for the next one: a merge
// saves letter after letter, each through a writer of the same size. Trivially
// destructible, so that a writer freed while the thread ends still finds it; the reaper
// frees the buffer then, and later writers free their own.
struct TSpareBuffer {
  uint8_t* buffer;
  size_t size;
  bool ended;
  bool watched;
};
thread_local TSpareBuffer tSpare;

struct TSpareReaper {
  ~TSpareReaper() {
    delete[] tSpare.buffer;
    tSpare.buffer = nullptr;
    tSpare.ended = true;
  }
};

}  // namespace

TPdfWrite::TPdfWrite(TPdfDocumentBase* Destination, TStream* DestStream, size_t BufferSize)
    : TPdfWrite(Destination, DestStream) {
  if (BufferSize <= static_cast<size_t>(kEndMark)) return;
  fHeapSize = BufferSize + kSlack;
  if (tSpare.buffer && tSpare.size == fHeapSize) {
    fHeapBuf.reset(tSpare.buffer);
    tSpare.buffer = nullptr;
  } else {
    fHeapBuf = std::make_unique<uint8_t[]>(fHeapSize);
  }
  fBuf = B = fHeapBuf.get();
  BEnd = fBuf + BufferSize;
  BEnd4 = BEnd - 4;
}

TPdfWrite::~TPdfWrite() {
  if (!fHeapBuf || tSpare.ended) return;
  if (!tSpare.watched) {
    thread_local TSpareReaper reaper;
    (void)reaper;
    tSpare.watched = true;
  }
  delete[] tSpare.buffer;
  tSpare.buffer = fHeapBuf.release();
  tSpare.size = fHeapSize;
}

TPdfWrite& TPdfWrite::Save() {
  const size_t n = static_cast<size_t>(B - fBuf);
  if (n) {
    Advance(n);
    fDestStream->WriteBuffer(fBuf, n);
    B = fBuf;
  }
  return *this;
}

void TPdfWrite::WriteDirect(const char* Text, size_t Len) {
  Save();
  Advance(Len);
  fDestStream->WriteBuffer(Text, Len);
}

TPdfWrite& TPdfWrite::AddLong(const char* Text, size_t Len) {
  if (Len == 0) return *this;
  if (static_cast<ptrdiff_t>(Len) < BEnd - B) {
    std::memcpy(B, Text, Len);
    B += Len;
  } else {
    WriteDirect(Text, Len);
  }
  return *this;
}

TPdfWrite& TPdfWrite::Add(int32_t Value) {
  if (Room() <= 24) Save();
  B = reinterpret_cast<uint8_t*>(WriteSigned(reinterpret_cast<char*>(B), Value));
  return *this;
}

TPdfWrite& TPdfWrite::AddWithSpace(int32_t Value) {
  if (Room() <= 16) Save();
  B = reinterpret_cast<uint8_t*>(WriteSigned(reinterpret_cast<char*>(B), Value));
  *B++ = ' ';
  return *this;
}

TPdfWrite& TPdfWrite::Add(int32_t Value, int DigitCount) {
  if (Room() <= 16) Save();
  if (DigitCount < 1) DigitCount = 1;
  if (DigitCount > 15) DigitCount = 15;
  const uint32_t v = Value < 0 ? 0 : static_cast<uint32_t>(Value);
  // Ten digits hold any 32-bit value; wider fields are zeros in front of them.
  char digits[16];
  std::memset(digits, '0', 5);
  WritePadded(digits + 5, v, 10);
  std::memcpy(B, digits + 15 - DigitCount, static_cast<size_t>(DigitCount));
  B += DigitCount;
  *B++ = ' ';
  return *this;
}

TPdfWrite& TPdfWrite::AddIntegerBin(int32_t value, int bytesize) {
  if (Room() <= 4) Save();
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = bytesize - 1; i >= 0; --i) *B++ = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

void TPdfWrite::WriteFixed(double Value, unsigned Decimals, bool Trim) {
  if (Room() <= 32) Save();
  if (Decimals > 18) Decimals = 18;
  char* p = reinterpret_cast<char*>(B);
  const bool neg = Value < 0;
  const double a = neg ? -Value : Value;
  bool done = false;
  if (Decimals <= 8) {
    // Fast path: the scaled value is small enough that its double rounding error and the
    // 18-digit step stay far below the rounding boundary unless it sits right on a half.
    const double t = a * kPow10[Decimals];
    if (t < 1e9) {
      uint32_t n = static_cast<uint32_t>(t);
      const double frac = t - n;
      if (std::fabs(frac - 0.5) > 1e-6) {
        if (frac > 0.5) ++n;
        if (neg) *p++ = '-';
        const uint32_t scale = kPow10U[Decimals];
        p = WriteUnsigned(p, n / scale);
        if (Decimals) {
          *p++ = '.';
          p = WritePadded(p, n % scale, Decimals);
        }
        done = true;
      }
    }
  }
  if (!done) {
    char text[340];
    char* e = FormatFixedExact(text, Value, Decimals);
    if (Trim && e[-1] == '0') {
      --e;
      if (e[-1] == '0') e -= 2;
    }
    // Long texts (absurd magnitudes only) take the unbuffered path of Add.
    Add(text, static_cast<size_t>(e - text));
    return;
  }
  if (Trim && p[-1] == '0') {
    --p;
    if (p[-1] == '0') p -= 2;
  }
  B = reinterpret_cast<uint8_t*>(p);
}

namespace {
// A whole number that two trimmed decimals would write as its integer digits (sign
// included, "-0" never: a negative zero is not below zero).
inline bool WholeNumber(double Value, int32_t& Whole) {
  if (!(Value > -1e9 && Value < 1e9)) return false;
  Whole = static_cast<int32_t>(Value);
  return static_cast<double>(Whole) == Value;
}
}  // namespace

TPdfWrite& TPdfWrite::Add(double Value) {
  // Whole numbers, the usual coordinates, have no decimals to write and trim.
  if (int32_t whole; WholeNumber(Value, whole)) return Add(whole);
  WriteFixed(Value, 2, true);
  return *this;
}

TPdfWrite& TPdfWrite::AddWithSpace(double Value) {
  if (int32_t whole; WholeNumber(Value, whole)) return AddWithSpace(whole);
  if (std::fabs(Value) < 0.01) {
    if (Room() <= 32) Save();
    *B++ = '0';
  } else {
    WriteFixed(Value, 2, true);
    if (B >= BEnd) Save();
  }
  *B++ = ' ';
  return *this;
}

TPdfWrite& TPdfWrite::AddWithSpace(double Value, unsigned Decimals) {
  WriteFixed(Value, Decimals, false);
  if (B >= BEnd) Save();
  *B++ = ' ';
  return *this;
}

TPdfWrite& TPdfWrite::AddHex(std::string_view Bin) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(Bin.data());
  size_t left = Bin.size();
  while (left) {
    const size_t n = left < 255 ? left : 255;
    if (static_cast<ptrdiff_t>(2 * n) >= Room()) Save();
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(B, kHex.d + 2 * s[i], 2);
      B += 2;
    }
    s += n;
    left -= n;
  }
  return *this;
}

TPdfWrite& TPdfWrite::AddHex4(uint32_t aWordValue) {
  if (B >= BEnd4) Save();
  std::memcpy(B, kHex.d + 2 * ((aWordValue >> 8) & 255), 2);
  std::memcpy(B + 2, kHex.d + 2 * (aWordValue & 255), 2);
  B += 4;
  return *this;
}

TPdfWrite& TPdfWrite::AddEscape(const char* Text, size_t TextLen) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(Text);
  const uint8_t* e = s + TextLen;
  while (s < e) {
    if (B >= BEnd4) Save();
    // Copy a run without re-checking the room for every byte: each byte writes at most 4.
    const uint8_t* stop = s + (BEnd4 - B) / 4 + 1;
    if (stop > e) stop = e;
    while (s < stop) {
      const uint8_t c = *s++;
      const uint8_t n = kEscapes.len[c];
      if (n == 0) {
        *B++ = c;
      } else {
        std::memcpy(B, kEscapes.text[c], 4);
        B += n;
      }
    }
  }
  return *this;
}

std::string TPdfWrite::Encrypted(std::string_view Bytes) {
  TPdfCipher* cipher = fDoc->Cipher();
  const auto count = static_cast<int32_t>(Bytes.size());
  std::string crypted(static_cast<size_t>(cipher->EncryptedSize(count)), '\0');
  cipher->EncryptBuffer(fObjectNumber, fGenerationNumber,
                        reinterpret_cast<const uint8_t*>(Bytes.data()),
                        reinterpret_cast<uint8_t*>(crypted.data()), count);
  return crypted;
}

TPdfWrite& TPdfWrite::AddEscapeContent(std::string_view Text) {
  TPdfCipher* cipher = fDoc->Cipher();
  // An empty string stays empty under a stream cipher; a block cipher still gives it an
  // initialisation vector and a block of padding.
  if (!cipher || (Text.empty() && cipher->EncryptedSize(0) == 0))
    return AddEscape(Text.data(), Text.size());
  const std::string crypted = Encrypted(Text);
  return AddEscape(crypted.data(), crypted.size());
}

TPdfWrite& TPdfWrite::AddEscapeName(std::string_view Text) {
  for (const char ch : Text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (B >= BEnd4) Save();
    if (kNameEscapes.hex[c]) {
      *B++ = '#';
      std::memcpy(B, kHex.d + 2 * c, 2);
      B += 2;
    } else {
      *B++ = c;
    }
  }
  return *this;
}

size_t TPdfUsedChars::count() const {
  size_t n = 0;
  for (uint64_t w : fWords) n += static_cast<size_t>(std::popcount(w));
  return n;
}

TPdfWrite& TPdfWrite::AddEscapeText(std::string_view Text, TPdfUsedChars* Used) {
  const uint8_t* const first = reinterpret_cast<const uint8_t*>(Text.data());
  const uint8_t* s = first;
  const uint8_t* e = s + Text.size();
  while (s < e) {
    // Room for a group of sixteen bytes, or for all that is left.
    if (BEnd - B < 32 && BEnd - B < 2 * (e - s)) Save();
    // Every byte writes at most two: a run this long fits without looking at the room.
    const uint8_t* stop = s + (BEnd - B) / 2;
    if (stop > e) stop = e;
    while (s < stop) {
#if defined(__SSE2__)
      // Sixteen bytes at a time while none needs an escape or ends the text; the room
      // holds twice as many. Fewer left at the end of the text are looked at as its last
      // sixteen, of which those before s were written already.
      if (stop - s >= 16 || (stop == e && e - first >= 16)) {
        const uint8_t* at = stop - s >= 16 ? s : e - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(')'))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA0))))),
            _mm_cmpeq_epi8(v, _mm_setzero_si128()));
        const unsigned skip = static_cast<unsigned>(s - at);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special)) >> skip;
        const size_t left = 16 - skip;
        if (skip == 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(B), v);
        if (mask == 0) {
          if (skip != 0) CopyShort(B, s, left);
          s += left;
          B += left;
          continue;
        }
        const size_t plain = static_cast<size_t>(std::countr_zero(mask));  // before the special one
        if (skip != 0) CopyShort(B, s, plain);
        s += plain;
        B += plain;
      } else if (stop != e) {
        break;  // fewer than sixteen before the room runs out: the buffer is written first
      }
#endif
      const uint8_t c = *s++;
      switch (kTextEscapes.kind[c]) {
        case 0: *B++ = c; break;
        case 1:
          B[0] = '\\';
          B[1] = c;
          B += 2;
          break;
        case 2: *B++ = ' '; break;  // no-break space
        default:                    // the text ends at its first zero byte
          e = s - 1;
          stop = e;
      }
    }
  }
  if (Used) MarkUsedChars(*Used, first, e);
  return *this;
}

TPdfWrite& TPdfWrite::AddColorStr(TPdfColor Color) {
  uint32_t c = static_cast<uint32_t>(Color);
  if (Color < 0) c = GetSysColor(Color & 255);
  AddWithSpace(static_cast<double>(c & 255) / 255);
  AddWithSpace(static_cast<double>((c >> 8) & 255) / 255);
  AddWithSpace(static_cast<double>((c >> 16) & 255) / 255);
  return *this;
}

void TPdfWrite::AddRGB(const uint8_t* P, int PInc, int Count) {
  for (int i = 0; i < Count; ++i) {
    if (B >= BEnd4) Save();
    B[0] = P[2];
    B[1] = P[1];
    B[2] = P[0];
    B += 3;
    P += PInc;
  }
}

TPdfWrite& TPdfWrite::AddIso8601(TDateTime DateTime) {
  const TDateTimeParts d = DecodeDateTime(DateTime);
  char text[20];
  char* p = WritePadded(text, static_cast<uint32_t>(d.Year % 10000), 4);
  *p++ = '-';
  p = WritePadded(p, static_cast<uint32_t>(d.Month), 2);
  *p++ = '-';
  p = WritePadded(p, static_cast<uint32_t>(d.Day), 2);
  *p++ = 'T';
  p = WritePadded(p, static_cast<uint32_t>(d.Hour), 2);
  *p++ = ':';
  p = WritePadded(p, static_cast<uint32_t>(d.Minute), 2);
  *p++ = ':';
  p = WritePadded(p, static_cast<uint32_t>(d.Second), 2);
  return Add(text, static_cast<size_t>(p - text));
}

TPdfWrite& TPdfWrite::AddUnicodeHex(const char16_t* PW, int32_t WideCharCount) {
  if (!PW || WideCharCount <= 0) return *this;
  if (fDoc->Cipher()) {
    std::string bytes(static_cast<size_t>(WideCharCount) * 2, '\0');
    for (int32_t i = 0; i < WideCharCount; ++i) {
      bytes[2 * i] = static_cast<char>(PW[i] >> 8);
      bytes[2 * i + 1] = static_cast<char>(PW[i] & 255);
    }
    return AddHex(Encrypted(bytes));
  }
  while (WideCharCount > 0) {
    int32_t n = WideCharCount < 127 ? WideCharCount : 127;
    if (n * 4 >= Room()) Save();
    for (int32_t i = 0; i < n; ++i) {
      const char16_t w = PW[i];
      std::memcpy(B, kHex.d + 2 * (w >> 8), 2);
      std::memcpy(B + 2, kHex.d + 2 * (w & 255), 2);
      B += 4;
    }
    PW += n;
    WideCharCount -= n;
  }
  return *this;
}

TPdfWrite& TPdfWrite::AddToUnicodeHex(std::string_view Text) {
  return AddUnicodeHex(CodePageToUtf16(fCodePage, Text));
}

TPdfWrite& TPdfWrite::AddUnicodeHexTextString(std::u16string_view Text) {
  if (fDoc->Cipher()) {
    std::string bytes(Text.size() * 2 + 2, '\0');
    bytes[0] = static_cast<char>(0xFE);
    bytes[1] = static_cast<char>(0xFF);
    for (size_t i = 0; i < Text.size(); ++i) {
      bytes[2 * i + 2] = static_cast<char>(Text[i] >> 8);
      bytes[2 * i + 3] = static_cast<char>(Text[i] & 255);
    }
    return Add('<').AddHex(Encrypted(bytes)).Add('>');
  }
  return Add("<FEFF").AddUnicodeHex(Text).Add('>');
}

std::string TPdfWrite::ToPDFString() {
  if (fDestStreamPosition == 0) return std::string(reinterpret_cast<char*>(fBuf), B - fBuf);
  Save();
  if (auto* mem = dynamic_cast<TMemoryStream*>(fDestStream)) {
    const size_t n = static_cast<size_t>(fDestStreamPosition);
    return std::string(mem->Memory(), n < mem->DataString().size() ? n : mem->DataString().size());
  }
  std::string result(static_cast<size_t>(fDestStreamPosition), '\0');
  const int64_t keep = fDestStream->Position();
  fDestStream->SetPosition(0);
  fDestStream->ReadBuffer(result.data(), result.size());
  fDestStream->SetPosition(keep);
  return result;
}

}  // namespace quillet
