// Letters per second: the sample letter converted N times in one process (load the
// package, fill the demonstration record, lay out, save to memory), and the peak memory.
//
// Usage: bench_letters [count] [template.odt]
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "driver/demo.h"
#include "package/zlibhelpers.h"
#include "platform/streams.h"
#include "template/kxdocument.h"

using namespace quillet;

namespace {

// A fixed date makes the output the same on every run, so that its checksum shows any
// change of the written bytes.
constexpr TDateTime kFixedDate = 44075.375;  // 2020-09-01 09:00

struct TOutput {
  size_t size = 0;
  uint32_t crc = 0;
};

// One conversion; the size and CRC-32 of the PDF.
TOutput Convert(const std::string& odt) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.font = "Arial";
  doc.LoadFromODT(odt);
  doc.fontsize = 9;
  FillDemoReplacements(doc);
  doc.GeneratePDF();
  doc.Info()->SetCreationDate(kFixedDate);
  TMemoryStream out;
  doc.SaveToStream(&out, kFixedDate);
  std::string_view bytes = out.View();
  return TOutput{bytes.size(), Crc32(0, bytes.data(), bytes.size())};
}

// User and system time of the process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  std::string odt = argc > 2 ? argv[2] : QUILLET_SAMPLE_ODT;
  if (count < 1) count = 1;
  try {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    TOutput output = Convert(odt);  // the first one also enumerates the fonts
    auto t1 = clock::now();
    double cpu1 = CpuSeconds();
    for (int i = 0; i < count; ++i) output = Convert(odt);
    auto t2 = clock::now();
    double cpu = CpuSeconds() - cpu1;
    double first = std::chrono::duration<double>(t1 - t0).count();
    double rest = std::chrono::duration<double>(t2 - t1).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("first letter        %.2f ms\n", first * 1000);
    std::printf("letters             %d in %.3f s\n", count, rest);
    std::printf("letters per second  %.0f (%.0f per CPU second)\n", count / rest, count / cpu);
    std::printf("PDF                 %zu bytes, CRC-32 %08x\n", output.size, output.crc);
    std::printf("peak memory         %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
