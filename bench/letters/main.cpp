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
#include <memory>
#include <string>
#include <string_view>

#include "driver/demo.h"
#include "package/zlibhelpers.h"
#include "platform/io/streams.h"
#include "template/kxdocument.h"

using namespace quillet;

namespace {

// A fixed date makes the output the same on every run, so that its checksum shows any
// change of the written bytes.
constexpr TDateTime kFixedDate = 44075.375;  // 2020-09-01 09:00

struct TOutput {
  std::string pdf;
  // Seconds spent creating, loading, laying out, saving and freeing.
  double phase[5] = {};
};

// One conversion, its PDF and the time of each step added to `out`.
void Convert(const std::string& odt, TOutput& out) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto doc = std::make_unique<TKXPDFDocument>(false, 0, false);
  doc->SetPaperSize(psLetter);
  doc->Settings().font = "Arial";
  auto t1 = clock::now();
  doc->LoadFromODT(odt);
  doc->Settings().fontsize = 9;
  FillDemoReplacements(*doc);
  auto t2 = clock::now();
  doc->GeneratePDF();
  auto t3 = clock::now();
  doc->Info()->SetCreationDate(kFixedDate);
  TMemoryStream stream;
  doc->SaveToStream(&stream, kFixedDate);
  auto t4 = clock::now();
  doc.reset();
  auto t5 = clock::now();
  out.pdf = stream.DataString();
  const clock::time_point t[] = {t0, t1, t2, t3, t4, t5};
  for (int i = 0; i < 5; ++i)
    out.phase[i] += std::chrono::duration<double>(t[i + 1] - t[i]).count();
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
    TOutput first;
    Convert(odt, first);  // the first one also enumerates the fonts
    auto t1 = clock::now();
    double cpu1 = CpuSeconds();
    TOutput output;
    for (int i = 0; i < count; ++i) Convert(odt, output);
    auto t2 = clock::now();
    double cpu = CpuSeconds() - cpu1;
    double firsttime = std::chrono::duration<double>(t1 - t0).count();
    double rest = std::chrono::duration<double>(t2 - t1).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint32_t crc = Crc32(0, output.pdf.data(), output.pdf.size());
    std::printf("first letter        %.2f ms\n", firsttime * 1000);
    std::printf("letters             %d in %.3f s\n", count, rest);
    std::printf("letters per second  %.0f (%.0f per CPU second)\n", count / rest, count / cpu);
    const char* names[] = {"create", "load", "layout", "save", "free"};
    std::printf("per letter, us     ");
    for (int i = 0; i < 5; ++i) std::printf(" %s %.0f", names[i], output.phase[i] / count * 1e6);
    std::printf("\n");
    std::printf("PDF                 %zu bytes, CRC-32 %08x%s\n", output.pdf.size(), crc,
                output.pdf == first.pdf ? "" : " (differs from the first letter)");
    std::printf("peak memory         %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
