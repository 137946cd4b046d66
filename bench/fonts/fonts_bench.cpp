// What a document pays per TrueType font and per measured run once the process has
// enumerated the faces: a handle, its metrics and its 1252 widths; and text extents.
#include <benchmark/benchmark.h>

#include "platform/fonts/fonts.h"

namespace quillet {
namespace {

LOGFONTW Arial(int weight) {
  LOGFONTW lf;
  lf.lfHeight = -1000;
  lf.lfWeight = weight;
  lf.lfFaceName = u"Arial";
  return lf;
}

void BM_FontHandleWithMetrics(benchmark::State& state) {
  (void)EnumInstalledFaces();
  TMeasureDC dc;
  int i = 0;
  for (auto _ : state) {
    auto font = CreateFontIndirectW(Arial(i++ % 2 ? FW_BOLD : FW_NORMAL));
    dc.SelectObject(font.get());
    TEXTMETRICW tm;
    OUTLINETEXTMETRICW otm;
    ABC abc[224];
    bool ok = dc.GetTextMetricsW(tm) && dc.GetOutlineTextMetricsW(otm) &&
              dc.GetCharABCWidthsA(32, 255, abc);
    benchmark::DoNotOptimize(ok);
    dc.SelectObject(nullptr);
  }
}
BENCHMARK(BM_FontHandleWithMetrics);

void BM_TextExtent(benchmark::State& state) {
  auto font = CreateFontIndirectW(Arial(FW_NORMAL));
  TMeasureDC dc;
  dc.SelectObject(font.get());
  const std::u16string text = u"The quick brown fox jumps over the lazy dog";
  for (auto _ : state) {
    TSize size;
    benchmark::DoNotOptimize(dc.GetTextExtentPoint32W(text.data(), int(text.size()), size));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextExtent);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
