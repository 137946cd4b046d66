// Letters per second: the sample letter converted N times in one process (load the
// package, fill the demonstration record, lay out, save to memory), and the peak memory.
//
// Usage: bench_letters [count] [template.odt]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "driver/demo.h"
#include "platform/streams.h"
#include "template/kxdocument.h"

using namespace quillet;

namespace {

// One conversion; returns the size of the PDF.
size_t Convert(const std::string& odt) {
  TKXPDFDocument doc(false, 0, false);
  doc.SetPaperSize(psLetter);
  doc.font = "Arial";
  doc.LoadFromODT(odt);
  doc.fontsize = 9;
  FillDemoReplacements(doc);
  doc.GeneratePDF();
  TMemoryStream out;
  doc.SaveToStream(&out);
  return static_cast<size_t>(out.Size());
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  std::string odt = argc > 2 ? argv[2] : QUILLET_SAMPLE_ODT;
  if (count < 1) count = 1;
  try {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    size_t bytes = Convert(odt);  // the first one also enumerates the fonts
    auto t1 = clock::now();
    for (int i = 0; i < count; ++i) bytes = Convert(odt);
    auto t2 = clock::now();
    double first = std::chrono::duration<double>(t1 - t0).count();
    double rest = std::chrono::duration<double>(t2 - t1).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("first letter        %.2f ms\n", first * 1000);
    std::printf("letters             %d in %.3f s\n", count, rest);
    std::printf("letters per second  %.0f\n", count / rest);
    std::printf("PDF size            %zu bytes\n", bytes);
    std::printf("peak memory         %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
