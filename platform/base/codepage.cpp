/*
 * Converts text between UTF-16 and byte code pages, and compares, folds and cuts strings by ASCII
 * or UTF-8 rules. CodePageToUtf16 and Utf16ToCodePage choose the route by code page number: tables
 * or bit arithmetic for the common ones, iconv for the rest. OEM 437 has a table for decoding
 * only, so encoding to it goes through iconv. Two globals are shared between threads: the ANSI
 * code page, which the converters here never read because callers pass a code page, and the lock
 * around iconv.
 */
#include "platform/base/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillet {

namespace {

// Indexed by byte minus 0x80: byte 0x80 gives U+20AC and byte 0x9F, entry 31, gives U+0178.
// UnicodeToWin1252 searches the same table backwards, so an entry's position matters as much as
// its value.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Indexed by byte minus 0x80: byte 0xE1 is entry 97, U+00DF.
constexpr char16_t kOem437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Relaxed access is enough because the number stands alone: no other data is published through it.
std::atomic<int> gAnsiCodePage{CP_WIN1252};

// Expects c to be at most 0x10FFFF. U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and
// 0xDE00. A surrogate value is written as one unit, which lets Utf8ToUtf16 restore the three-byte
// forms that Utf16ToUtf8 writes for unpaired surrogates.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// iconv names for Windows code pages; one converter per direction and code page,
// opened on first use. Conversions are rare and short, so a lock is enough.
std::string IconvName(int codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 874: return "CP874";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(codePage);
  }
}

// Held for the whole of each conversion, so the two directions also wait for each other.
std::mutex gIconvLock;

std::u16string IconvToUtf16(int codePage, std::string_view s) {
  std::lock_guard<std::mutex> lock(gIconvLock);
  // Naming the byte order keeps iconv from putting a byte order mark in front. The bytes are then
  // read as char16_t, which needs a little-endian host.
  iconv_t cd = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  std::u16string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // unknown code page: treat as Latin-1
    for (unsigned char b : s) out += static_cast<char16_t>(b);
    return out;
  }
  std::string in(s);
  char* inp = in.data();
  size_t inleft = in.size();
  // The size is no limit on the result: when the buffer fills, iconv reports E2BIG and the loop
  // goes on with the same buffer from where the input stopped.
  std::string buf(in.size() * 4 + 16, '\0');
  while (inleft > 0) {
    char* outp = buf.data();
    size_t outleft = buf.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    size_t produced = buf.size() - outleft;
    // Appended before the error test, so that what was decoded ahead of a bad byte is kept and
    // comes before its U+FFFD.
    out.append(reinterpret_cast<const char16_t*>(buf.data()), produced / 2);
    // Covers invalid bytes and a character cut off at the end, such as a lone 0x81 ending code
    // page 932 text. Skipping one byte each time guarantees that the loop ends.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += u'\uFFFD';  // an undecodable byte
      ++inp;
      --inleft;
    }
  }
  iconv_close(cd);
  return out;
}

std::string IconvFromUtf16(int codePage, std::u16string_view s, char replacement) {
  std::lock_guard<std::mutex> lock(gIconvLock);
  iconv_t cd = iconv_open(IconvName(codePage).c_str(), "UTF-16LE");
  std::string out;
  // An unknown code page is written as Latin-1. This works by code unit, so a surrogate pair gives
  // two replacements here.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char16_t c : s) out += c < 256 ? static_cast<char>(c) : replacement;
    return out;
  }
  // One character at a time, so that a character the code page lacks becomes the
  // replacement and the rest still converts.
  std::string buf(16, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    // A high surrogate goes in together with the unit after it, as four bytes, since iconv cannot
    // convert half a pair.
    size_t units = (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size()) ? 2 : 1;
    char* inp = const_cast<char*>(reinterpret_cast<const char*>(s.data() + i));
    size_t inleft = units * 2;
    char* outp = buf.data();
    size_t outleft = buf.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (r == static_cast<size_t>(-1) || r > 0) {  // r > 0: iconv used an approximation
      out += replacement;
      // Returns the converter to its initial state, so that a failed character does not affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buf.data(), buf.size() - outleft);
    }
    i += units - 1;
  }
  iconv_close(cd);
  return out;
}

// These helpers ignore the locale and leave values from 0x80 up alone, so folding never damages a
// multi-byte UTF-8 character or changes a length.
inline unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline char16_t AsciiUpper16(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

}  // namespace

// Does not check its range: surrogates get three bytes, and c must not exceed 0x10FFFF for the
// result to be UTF-8. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: a sequence never gives more units than it has bytes, four bytes giving
  // two at most.
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int extra;
    char32_t c;
    char32_t min;
    // The lead byte sets the number of continuation bytes and the first payload bits; min is the
    // smallest code point that needs this length, used below to refuse overlong forms.
    if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte or a lead byte from 0xF8 up: one U+FFFD for each.
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    size_t j = i + 1;
    for (int k = 0; ok && k < extra; ++k, ++j) {
      if (j >= n || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum of 0x80, and is refused as overlong.
    if (!ok || c < min || c > 0x10FFFF) {
      out += u'\uFFFD';
      // Resumes at the byte that broke the sequence, so that it is decoded in its own right: E2 82
      // 41 gives U+FFFD and then 'A'. At least one byte is always consumed.
      i = j > i + 1 ? j : i + 1;
      continue;
    }
    AppendUtf16(out, c);
    i = j;
  }
  return out;
}

RawUtf8 Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Outside 0x80 to 0x9F the code page agrees with Latin-1, so the byte value is the code point.
char16_t Win1252ToUnicode(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kWin1252High[b - 0x80] : static_cast<char16_t>(b);
}

int UnicodeToWin1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // The bytes 0x80..0x9F stand for 0x80..0x9F themselves or for characters from U+0152
  // to U+2122: most characters are known to have no byte without a search.
  if (c > 0xFF && (c < 0x152 || c > 0x2122)) return -1;
  // U+2122 is found at entry 25 and gives 0x99. U+0081 finds itself, but U+0080 is not in the
  // table and gives -1.
  for (int i = 0; i < 32; ++i)
    if (kWin1252High[i] == c) return 0x80 + i;
  return -1;
}

std::u16string Win1252ToUtf16(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = Win1252ToUnicode(static_cast<unsigned char>(s[i]));
  return out;
}

std::string Utf16ToWin1252(std::u16string_view s, char replacement) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      ++i;  // a character outside the BMP: one replacement for the pair
    // After a skipped pair c still holds the high surrogate, so the pair gives a single
    // replacement, as an unpaired surrogate does.
    int b = (c >= 0xD800 && c < 0xE000) ? -1 : UnicodeToWin1252(c);
    out += b < 0 ? replacement : static_cast<char>(b);
  }
  return out;
}

// Bytes below 0x80 are taken as ASCII, control characters included.
char16_t Oem437ToUnicode(unsigned char b) {
  return b < 0x80 ? static_cast<char16_t>(b) : kOem437High[b - 0x80];
}

std::u16string Oem437ToUtf16(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = Oem437ToUnicode(static_cast<unsigned char>(s[i]));
  return out;
}

int AnsiCodePage() { return gAnsiCodePage.load(std::memory_order_relaxed); }

void SetAnsiCodePage(int codePage) {
  // Zero or a negative number restores 1252; other numbers are stored without checking that iconv
  // knows them.
  gAnsiCodePage.store(codePage > 0 ? codePage : CP_WIN1252, std::memory_order_relaxed);
}

std::u16string CodePageToUtf16(int codePage, std::string_view s) {
  switch (codePage) {
    case CP_WIN1252: return Win1252ToUtf16(s);
    case CP_OEM437: return Oem437ToUtf16(s);
    case CP_UTF8: return Utf8ToUtf16(s);
    case CP_UTF16: {
      // Reads little-endian pairs on any host. An odd last byte is dropped, and a byte order mark
      // stays in the text as U+FEFF.
      std::u16string out(s.size() / 2, u'\0');
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(s[2 * i]) |
                                       (static_cast<unsigned char>(s[2 * i + 1]) << 8));
      return out;
    }
    default: return IconvToUtf16(codePage, s);
  }
}

// The replacement plays no part for UTF-8 and UTF-16, where unpaired surrogates are written out as
// they are.
std::string Utf16ToCodePage(int codePage, std::u16string_view s, char replacement) {
  switch (codePage) {
    case CP_WIN1252: return Utf16ToWin1252(s, replacement);
    case CP_UTF8: return Utf16ToUtf8(s);
    case CP_UTF16: {
      std::string out(s.size() * 2, '\0');
      for (size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = static_cast<char>(s[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(s[i] >> 8);
      }
      return out;
    }
    default: return IconvFromUtf16(codePage, s, replacement);
  }
}

// Meaningful only at the start of a character, because trail bytes can fall in the same ranges: in
// 932 both bytes of 83 83 pass. The gap from 0xA0 to 0xDF leaves out the single-byte katakana.
bool IsDBCSLeadByte(int codePage, unsigned char b) {
  switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// 1252 takes the default branch, as do 437 and UTF-8, so a result of 0 does not identify the code
// page.
int CodePageToCharSet(int codePage) {
  switch (codePage) {
    case 874: return 222;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 1250: return 238;
    case 1251: return 204;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1258: return 163;
    default: return 0;
  }
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerCaseAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  return out;
}

int CompareTextAscii(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Names mostly match byte for byte: only bytes that differ are folded.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Folding to upper case fixes the order too: '_' (0x5F) sorts after every letter. Only the
    // sign of the result matters, and bytes from 0x80 up sort after ASCII.
    int ca = AsciiUpper(x);
    int cb = AsciiUpper(y);
    if (ca != cb) return ca - cb;
  }
  // With equal common parts the shorter string comes first: "ab" against "ABC" gives -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool IsUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int more;
    uint32_t cp;
    if ((*p & 0xE0) == 0xC0) {
      more = 1;
      cp = *p & 0x1Fu;
    } else if ((*p & 0xF0) == 0xE0) {
      more = 2;
      cp = *p & 0x0Fu;
    } else if ((*p & 0xF8) == 0xF0) {
      more = 3;
      cp = *p & 0x07u;
    } else {
      return false;
    }
    // Keeps the reads of p[k] inside the string: E2 82 at the end has two bytes left where three
    // are needed.
    if (end - p <= more) return false;
    for (int k = 1; k <= more; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[k] & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Stricter than Utf8ToUtf16, which lets encoded surrogates through. Here more is 1 to 3, so
    // entry 0 only fills the place.
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

size_t Utf8PrefixLength(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  // s[cut] is the first byte left out; the size test above ensures that it exists. While it is a
  // continuation byte the cut would split a character, so it moves back: 61 E2 82 AC with a max of
  // 3 gives 1.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::u16string UpperCaseAscii16(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = AsciiUpper16(c);
  return out;
}

// Orders by UTF-16 code unit, not code point: a surrogate pair sorts before U+FF21.
int CompareTextAscii16(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = AsciiUpper16(a[i]);
    int cb = AsciiUpper16(b[i]);
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameTextAscii16(std::u16string_view a, std::u16string_view b) {
  // Comparing sizes first avoids the scan for strings that cannot be equal, since folding keeps
  // the length.
  return a.size() == b.size() && CompareTextAscii16(a, b) == 0;
}

}  // namespace quillet
