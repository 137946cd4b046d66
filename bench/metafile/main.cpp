// Metafile throughput and memory:
// - a drawing of about 10 000 records (lines, polygons, rectangles, pen and brush changes)
//   recorded with the recording canvas and kept LZ4-compressed, in records per second
//   (target: 5 million);
// - the same drawing replayed into PDF operators on one core, in records per second
//   (target: 2 million);
// - a text-heavy drawing (2 000 text records in three faces, with their font and colour
//   changes) replayed on one core, in text records per second (target: 500 000);
// - a 500-page document drawn through VCLCanvas and saved to memory: its peak memory
//   against twice its largest page's metafile plus the output (target: below).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "platform/emf/metafile.h"
#include "platform/io/streams.h"

using namespace quillet;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// About `records` records: every group of ten is a pen change, a brush change, a move and
// two lines, a polygon, a rectangle and a poly-polygon.
void Draw(TMetafileCanvas& c, int records, int seed) {
  int made = 0, i = seed;
  while (made < records) {
    const int x = (i * 37) % 700, y = (i * 53) % 1000;
    c.SetPen({i % 3 == 0 ? PS_DASH : PS_SOLID, 1 + i % 4,
              static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF});
    c.SetBrush({BS_SOLID, static_cast<uint32_t>(i * 40503u) & 0xFFFFFF, 0});
    c.MoveTo(x, y);
    c.LineTo(x + 50, y + 10);
    c.LineTo(x + 60, y + 40);
    c.Polygon({{x, y}, {x + 30, y}, {x + 15, y + 25}, {x + 5, y + 20}});
    c.Rectangle(x + 10, y + 10, x + 40, y + 30);
    c.PolyPolygon(
        {{{x, y}, {x + 9, y}, {x + 5, y + 7}}, {{x + 20, y}, {x + 29, y}, {x + 25, y + 7}}});
    made += 10;  // create and select for pen and brush, and the deletes of the old ones
    ++i;
  }
}

// `count` text records in three faces, each with its advances, a face change every
// fourth record and a colour change every seventh.
void DrawText(TMetafileCanvas& c, int count) {
  static const char16_t* const kFaces[] = {u"Liberation Sans", u"Liberation Serif",
                                           u"Liberation Mono"};
  static const char16_t* const kWords[] = {u"Invoice 2026-0417", u"Total due: 1,250.00",
                                           u"Kitchen 12.4 m\u00B2", u"Stra\u00DFe 7, Ma\u00EFs",
                                           u"net 30 days"};
  for (int i = 0; i < count; ++i) {
    if (i % 4 == 0) {
      LOGFONTW lf;
      lf.lfHeight = -12 - (i / 4) % 3 * 4;
      lf.lfWeight = (i / 4) % 2 ? FW_BOLD : FW_NORMAL;
      lf.lfFaceName = kFaces[(i / 4) % 3];
      c.SetFont(lf);
    }
    if (i % 7 == 0) c.SetTextColor(static_cast<uint32_t>(i * 40503u) & 0xFFFFFF);
    c.TextOut(20 + (i * 37) % 600, 20 + (i * 53) % 1000, kWords[i % 5]);
  }
}

// A 500-page document drawn through VCLCanvas, saved in one call (pages that only draw are
// replayed as the next one comes and kept as deflated content until the save, their
// dictionaries compacted) or page by page (each recording replayed and written by its
// page's flush). The peak is the
// resident memory above what the process held before the document was made (ru_maxrss,
// so allocator slack and the deflater count too), with the output kept in a memory
// stream: that is the "plus the output" of the target. Run in a process of its own
// (this program started again with the mode as argument) so that no earlier run's peak
// or heap hides in it.
// Output that leaves the process, as a file's would: only counted.
class TCountingStream : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    fSize += static_cast<int64_t>(count);
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return fSize; }
  int64_t Size() override { return fSize; }

 private:
  int64_t fSize = 0;
};

void MemoryRun(bool pageByPage, bool outputInMemory) {
  const long baseKb = PeakKb();
  size_t largest = 0, output = 0, stored = 0;
  long beforeSaveKb = 0;
  {
    TPdfDocumentGDI doc;
    doc.SetDefaultPaperSize(psLetter);
    TMemoryStream memory;
    TCountingStream counted;
    TStream* out = outputInMemory ? static_cast<TStream*>(&memory) : &counted;
    // Finished pages kept as their syntax: at each flush page by page, as each page
    // replayed ahead is left in one call.
    doc.SetCompactFlushedPages(true);
    if (pageByPage) doc.SaveToStreamDirectBegin(out);
    for (int page = 0; page < 500; ++page) {
      doc.AddPage();
      TMetafileCanvas* c = doc.VCLCanvas();
      Draw(*c, 2000, page);
      // The largest recording, as its EMF bytes.
      largest = std::max(largest, c->Writer().Size());
      if (pageByPage) doc.SaveToStreamDirectPageFlush();
    }
    for (TPdfPage* p : doc.RawPages())
      stored += static_cast<TPdfPageGDI*>(p)->VCLMetaFileCompressed().size();
    beforeSaveKb = PeakKb() - baseKb;
    if (pageByPage)
      doc.SaveToStreamDirectEnd();
    else
      doc.SaveToStream(out);
    output = static_cast<size_t>(out->Size());
  }
  const long peakKb = PeakKb() - baseKb;
  // The target reads two ways: twice the metafile, plus the output; or twice the two.
  const double strict = (2.0 * largest + output) / 1048576.0;
  const double doubled = 2.0 * (largest + output) / 1048576.0;
  const double peak = peakKb / 1024.0;
  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf(
      "500 pages through VCLCanvas, %s, output %s: peak %.1f MB resident (%.1f MB before the "
      "end of the save, %.1f MB of it stored recordings), largest page metafile %.2f MB, output "
      "%.1f MB: target 2 x metafile + output = %.1f MB: %s; 2 x (metafile + output) = %.1f MB: "
      "%s\n",
      pageByPage ? "saved page by page" : "saved in one call",
      outputInMemory ? "in memory" : "to a file", peak, beforeSaveKb / 1024.0, stored / 1048576.0,
      largest / 1048576.0, output / 1048576.0, strict, verdict(peak < strict), doubled,
      verdict(peak < doubled));
  fflush(stdout);
}

void MemoryRunApart(const char* AMode) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "bench_metafile", AMode, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // "one-call" or "page-by-page", with "-file" for output that leaves the process: that
  // memory run alone, in this process (also for a heap profiler).
  if (argc > 1) {
    const std::string mode = argv[1];
    MemoryRun(mode.rfind("page-by-page", 0) == 0, mode.find("-file") == std::string::npos);
    return 0;
  }
  for (const char* mode : {"one-call", "page-by-page", "one-call-file", "page-by-page-file"})
    MemoryRunApart(mode);

  // Recording plus compressed storage.
  constexpr int kRounds = 200;
  size_t records = 0;
  std::string bytes;
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    TMetafileCanvas c(816, 1056);
    Draw(c, 10000, r);
    records += c.Writer().RecordCount() + 1;
    TEnhMetaFile mf;
    mf.LoadFromBytes(c.Finish());
    const std::string packed = mf.Compressed();
    if (r == 0) bytes = mf.Bytes();
  }
  const double rec = Seconds(start);
  std::printf("record + LZ4: %zu records in %.3f s: %.2f million records/s (target 5)\n", records,
              rec, records / rec / 1e6);

  // Replay into PDF operators.
  TEnhMetaFile mf;
  mf.LoadFromBytes(bytes);
  const size_t perReplay = mf.Header().Records;
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  size_t replayed = 0;
  double play = 0;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 10 == 0) doc.AddPage();
    start = Clock::now();
    doc.Canvas()->RenderMetaFile(mf);
    play += Seconds(start);
    replayed += perReplay;
  }
  std::printf(
      "replay: %zu records in %.3f s: %.2f million records/s (target 2), %zu records a drawing\n",
      replayed, play, replayed / play / 1e6, perReplay);

  // Text-heavy replay.
  TEnhMetaFile text;
  {
    TMetafileCanvas c(816, 1056);
    DrawText(c, 2000);
    text.LoadFromBytes(c.Finish());
  }
  TPdfDocumentGDI textDoc;
  textDoc.SetDefaultPaperSize(psLetter);
  constexpr int kTextRounds = 100;
  double textPlay = 0;
  for (int r = 0; r < kTextRounds; ++r) {
    if (r % 10 == 0) textDoc.AddPage();
    start = Clock::now();
    textDoc.Canvas()->RenderMetaFile(text);
    textPlay += Seconds(start);
  }
  const double textRecords = 2000.0 * kTextRounds;
  std::printf(
      "text replay: %.0f text records (%u records a drawing) in %.3f s: %.0f text records/s "
      "(target 500000)\n",
      textRecords, text.Header().Records, textPlay, textRecords / textPlay);
  return 0;
}
