// Serializer throughput: a realistic content stream (numbers with two decimals, integers,
// short operators, escaped strings) written through TPdfWrite, the same bytes made with
// snprintf into a std::string, and zlib deflate (level 7) of the result.
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfwrite.h"
#include "platform/io/streams.h"

using namespace quillet;

namespace {

// Builds one fixed set of pseudo-random inputs and writes the same PDF operators from it twice,
// first through TPdfWrite until the target size is reached, then with snprintf for the same number
// of groups. The two outputs are compared byte for byte, since the timings can only be compared if
// the work is equal. Both writers therefore have to stay in step: a change to an operator, number
// format or input index in one needs the same change in the other. The finished stream is then
// deflated as a third timing.
constexpr size_t kTargetBytes = 50u << 20;

struct TInputs {
  std::vector<double> reals;
  std::vector<int32_t> ints;
  std::vector<std::string> words;
};

TInputs MakeInputs() {
  TInputs in;
  // The fixed seed makes each run of the program produce the same inputs, so timings can be
  // compared between builds.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (int i = 0; i < 65536; ++i) {
    // Coordinates and sizes with up to three decimals; a third decimal of 5 would be an
    // exact-half tie, which the two methods break differently, so it is avoided.
    uint64_t n = next() % 800000;
    // For example 12345 becomes 12346, which gives 12.346 and rounds to 12.35 either way.
    if (n % 10 == 5) ++n;
    double v = static_cast<double>(n) / 1000;
    // Whole numbers and negatives are mixed in to reach the paths that drop decimals and write a
    // sign. At i = 77 both conditions hold, so 12.346 becomes 12 and then -12.
    if (i % 7 == 0) v = std::floor(v);
    if (i % 11 == 0) v = -v;
    in.reals.push_back(v);
    // The range is -100 to 1899, so some integers are negative.
    in.ints.push_back(static_cast<int32_t>(next() % 2000) - 100);
  }
  const char* words[] = {"Dear",      "Mr.",    "(Smith)", "salary:", "$72,000", "per",
                         "annum",     "\\path", "duties",  "include", "50%",     "(net)",
                         "reporting", "to",     "the",     "Board",   "of",      "Directors"};
  for (const char* w : words) in.words.push_back(w);
  return in;
}

// The serializer path.
size_t WriteWithSerializer(TPdfWrite& w, const TInputs& in, size_t target) {
  size_t i = 0;
  // These are masks as well as last indexes: reals and ints hold 65536 entries, a power of two, so
  // & wraps the index. The word count is no power of two, which is why words are picked with % (nw
  // + 1).
  const size_t nr = in.reals.size() - 1, ni = in.ints.size() - 1, nw = in.words.size() - 1;
  // The size is checked once per 64 groups, which keeps Position() out of the inner loop but lets
  // the output run somewhat past the target.
  while (static_cast<size_t>(w.Position()) < target) {
    for (int k = 0; k < 64; ++k, ++i) {
      // Each group reads its own block of eight reals, r[0] to r[7]. The last block starts at
      // 65528, and i = 8192 gives 65536 & 65535 = 0, back to the first block.
      const double* r = &in.reals[(i * 8) & nr & ~size_t(7)];
      switch (i % 4) {
        case 0:
          w.AddWithSpace(r[0]).AddWithSpace(r[1]).Add("m\n");
          w.AddWithSpace(r[2]).AddWithSpace(r[3]).Add("l\nS\n");
          break;
        case 1:
          // Masking with 31 gives a font size from 0 to 31, for negative integers too: -1 & 31 is
          // 31.
          w.Add("BT\n/F0 ").Add(in.ints[i & ni] & 31).Add(" Tf\n");
          w.AddWithSpace(r[4]).AddWithSpace(r[5]).Add("Td\n(");
          w.AddEscapeText(in.words[i % (nw + 1)], nullptr).Add(") Tj\nET\n");
          break;
        case 2:
          w.AddWithSpace(in.ints[i & ni]).AddWithSpace(in.ints[(i + 1) & ni]);
          w.AddWithSpace(r[6]).AddWithSpace(r[7]).Add("re\nf\n");
          w.Add(r[1]).Add(" w\n");
          break;
        default:
          w.Add("q\n").AddWithSpace(r[0], 6).AddWithSpace(0.0, 6).AddWithSpace(0.0, 6);
          w.AddWithSpace(r[1], 6).AddWithSpace(r[2], 6).AddWithSpace(r[3], 6).Add("cm\n");
          w.Add("/Im1 Do\nQ\n");
      }
    }
  }
  w.Save();
  // The count of groups, not of bytes, is what lets WriteWithSnprintf reproduce this output
  // exactly.
  return i;
}

// The same bytes with snprintf.
void AddReal(std::string& o, double v, bool space) {
  char buf[64];
  // With a trailing space, values under 0.01 in size become a plain 0, before rounding: 0.006
  // gives "0 " and not "0.01", and -0.004 does not become "-0".
  if (space && std::fabs(v) < 0.01) {
    o += "0 ";
    return;
  }
  int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  // Trailing zeros are cut after rounding: "12.30" loses one character and becomes "12.3", while
  // "12.00" loses the second zero together with the point and becomes "12".
  if (buf[n - 1] == '0') {
    --n;
    if (buf[n - 1] == '0') n -= 2;
  }
  o.append(buf, static_cast<size_t>(n));
  if (space) o += ' ';
}

// Unlike AddReal this keeps trailing zeros, so 0.0 with six decimals is written as "0.000000 ".
void AddFixed(std::string& o, double v, int decimals) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f ", decimals, v);
  o.append(buf, static_cast<size_t>(n));
}

void AddInt(std::string& o, int32_t v, bool space) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, space ? "%d " : "%d", v);
  o.append(buf, static_cast<size_t>(n));
}

void AddEscaped(std::string& o, const std::string& s) {
  for (const char c : s) {
    // A backslash goes before each parenthesis and backslash, so (net) becomes \(net\).
    if (c == '(' || c == ')' || c == '\\') o += '\\';
    o += c;
  }
}

void WriteWithSnprintf(std::string& o, const TInputs& in, size_t iterations) {
  const size_t nr = in.reals.size() - 1, ni = in.ints.size() - 1, nw = in.words.size() - 1;
  for (size_t i = 0; i < iterations; ++i) {
    const double* r = &in.reals[(i * 8) & nr & ~size_t(7)];
    switch (i % 4) {
      case 0:
        AddReal(o, r[0], true);
        AddReal(o, r[1], true);
        o += "m\n";
        AddReal(o, r[2], true);
        AddReal(o, r[3], true);
        o += "l\nS\n";
        break;
      case 1:
        o += "BT\n/F0 ";
        AddInt(o, in.ints[i & ni] & 31, false);
        o += " Tf\n";
        AddReal(o, r[4], true);
        AddReal(o, r[5], true);
        o += "Td\n(";
        AddEscaped(o, in.words[i % (nw + 1)]);
        o += ") Tj\nET\n";
        break;
      case 2:
        AddInt(o, in.ints[i & ni], true);
        AddInt(o, in.ints[(i + 1) & ni], true);
        AddReal(o, r[6], true);
        AddReal(o, r[7], true);
        o += "re\nf\n";
        AddReal(o, r[1], false);
        o += " w\n";
        break;
      default:
        o += "q\n";
        AddFixed(o, r[0], 6);
        AddFixed(o, 0.0, 6);
        AddFixed(o, 0.0, 6);
        AddFixed(o, r[1], 6);
        AddFixed(o, r[2], 6);
        AddFixed(o, r[3], 6);
        o += "cm\n/Im1 Do\nQ\n";
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  const TInputs in = MakeInputs();
  TPdfDocumentBase doc;

  // Warm-up run, then the measured one.
  size_t iterations = 0;
  TMemoryStream out;
  double tSer = 1e9;
  // The fastest of the three runs counts; 1e9 is only a starting value that any real run
  // undercuts.
  for (int run = 0; run < 3; ++run) {
    out.Clear();
    // Memory is reserved before the clock starts, with 1 MiB spare for the overshoot past the
    // target, so growth of the buffer stays out of the timing.
    out.Reserve(kTargetBytes + (1u << 20));
    TPdfWrite w(&doc, &out);
    const auto t0 = std::chrono::steady_clock::now();
    iterations = WriteWithSerializer(w, in, kTargetBytes);
    const auto t1 = std::chrono::steady_clock::now();
    tSer = std::min(tSer, Seconds(t0, t1));
  }
  const std::string& bytes = out.DataString();

  std::string ref;
  double tRef = 1e9;
  for (int run = 0; run < 3; ++run) {
    ref.clear();
    ref.reserve(bytes.size() + (1u << 20));
    const auto t0 = std::chrono::steady_clock::now();
    WriteWithSnprintf(ref, in, iterations);
    const auto t1 = std::chrono::steady_clock::now();
    tRef = std::min(tRef, Seconds(t0, t1));
  }
  const bool same = ref == bytes;

  std::vector<unsigned char> packed(compressBound(bytes.size()));
  // compress2 reads this as the room available and overwrites it with the compressed size.
  // compressBound gives the worst case for this input length.
  uLongf packedLen = packed.size();
  const auto z0 = std::chrono::steady_clock::now();
  compress2(packed.data(), &packedLen, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
            7);
  const auto z1 = std::chrono::steady_clock::now();
  const double tZip = Seconds(z0, z1);

  const double mb = static_cast<double>(bytes.size()) / (1 << 20);
  std::printf("content stream: %.1f MB, %zu operator groups\n", mb, iterations);
  std::printf("TPdfWrite:          %8.1f MB/s\n", mb / tSer);
  // Both times cover the same groups, so their ratio is the speed-up. The targets are only printed
  // and do not affect the exit code.
  std::printf("snprintf baseline:  %8.1f MB/s   serializer is %.1fx faster (target >= 5)\n",
              mb / tRef, tRef / tSer);
  std::printf("deflate level 7:    %8.1f MB/s   serializer is %.1fx faster (target >= 5)\n",
              mb / tZip, tZip / tSer);
  std::printf("identical bytes:    %s\n", same ? "yes" : "NO");
  if (!same) {
    size_t i = 0;
    while (i < ref.size() && i < bytes.size() && ref[i] == bytes[i]) ++i;
    // The excerpts start up to 20 bytes before the difference, the serializer's first and the
    // snprintf text second.
    std::printf("first difference at byte %zu: \"%.40s\" vs \"%.40s\"\n", i,
                bytes.c_str() + (i > 20 ? i - 20 : 0), ref.c_str() + (i > 20 ? i - 20 : 0));
    return 1;
  }
  return 0;
}
