// The page-writing workload of bench/peers/workload.h written with quillet, the way the
// template engine draws its words: SetFont and TextOut for every line, 9 pt Helvetica as
// the standard Type 1 font (StandardFontsReplace), compressed content streams.
//
//   bench_peers OUTPUT.pdf [PAGES] [--flush [--keep-pages]] [--threads N]
//                                              write the document; --flush writes every page
//                                              as soon as it is drawn and compacts the pages
//                                              it has finished (--keep-pages: leaves them
//                                              whole, as by default); --threads N deflates
//                                              the streams on N worker threads
//                                              (CompressionThreads; 1, the default, deflates
//                                              on the calling thread)
//   bench_peers --deflate-floor [PAGES]        time zlib alone on the same content streams
//   bench_peers --construct                    time the document constructor alone
//   bench_peers --workload-text [PAGES]        time making the workload's lines alone
//   bench_peers                                one run into a temporary file
//
// Each mode prints one line of "key=value" figures (milliseconds, bytes) on stdout.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/objects/pdfobjects.h"
#include "platform/io/streams.h"
#include "workload.h"

using namespace quillet;

namespace {

using TClock = std::chrono::steady_clock;

const TDateTime kFixedDate = EncodeDateTime(2024, 1, 2, 3, 4, 5);

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

int gThreads = 1;
// Page flushes compact the pages they have finished (CompactFlushedPages), as a caller
// writing a long document page by page does; --keep-pages leaves them whole.
bool gCompact = true;

std::unique_ptr<TPdfDocument> NewLetterDocument() {
  auto doc = std::make_unique<TPdfDocument>();
  doc->SetCompressionThreads(gThreads);
  doc->SetCompactFlushedPages(gCompact);
  doc->SetDefaultPaperSize(psLetter);
  doc->SetStandardFontsReplace(true);
  // Fixed dates make the output the same from run to run, so builds can be compared.
  doc->Info()->SetCreationDate(kFixedDate);
  return doc;
}

// One page of the workload on a new page of the document.
void DrawPage(TPdfDocument& doc, int page) {
  doc.AddPage();
  TPdfCanvas* canvas = doc.Canvas();
  char text[kWorkloadLineSize];
  for (int l = 0; l < kWorkloadLines; ++l) {
    const int len = WorkloadLine(text, page, l);
    canvas->SetFont("Helvetica", 9, TPdfFontStyles(), -1, -1, false);
    canvas->TextOut(static_cast<float>(kWorkloadLeft), static_cast<float>(WorkloadBaseline(l)),
                    std::string_view(text, static_cast<size_t>(len)));
  }
}

int WriteDocument(const std::string& path, int pages, bool flush) {
  const auto start = TClock::now();
  auto doc = NewLetterDocument();
  const double construct = MsSince(start);
  const auto drawStart = TClock::now();
  double draw = 0, save = 0;
  if (flush) {
    TFileStream file(path, TFileStream::Mode::fmCreate);
    doc->SaveToStreamDirectBegin(&file, kFixedDate);
    for (int p = 0; p < pages; ++p) {
      DrawPage(*doc, p);
      doc->SaveToStreamDirectPageFlush();
    }
    draw = MsSince(drawStart);
    const auto saveStart = TClock::now();
    doc->SaveToStreamDirectEnd();
    save = MsSince(saveStart);
  } else {
    for (int p = 0; p < pages; ++p) DrawPage(*doc, p);
    draw = MsSince(drawStart);
    const auto saveStart = TClock::now();
    TFileStream file(path, TFileStream::Mode::fmCreate);
    doc->SaveToStream(&file, kFixedDate);
    save = MsSince(saveStart);
  }
  const auto freeStart = TClock::now();
  doc.reset();
  const double release = MsSince(freeStart);
  std::printf("construct=%.2f draw=%.2f save=%.2f free=%.2f total=%.2f\n", construct, draw, save,
              release, MsSince(start));
  return 0;
}

// The content streams quillet writes for the workload, before compression.
std::vector<std::string> ContentStreams(int pages) {
  auto doc = NewLetterDocument();
  for (int p = 0; p < pages; ++p) DrawPage(*doc, p);
  std::vector<std::string> streams;
  streams.reserve(static_cast<size_t>(pages));
  for (TPdfPage* page : doc->RawPages()) {
    auto* contents = dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
    if (!contents) std::abort();
    streams.push_back(contents->Writer().ToPDFString());
  }
  return streams;
}

// zlib alone on those streams, one zlib-framed deflate at level 7 per stream: with one
// deflate state reset between streams (the cheapest way zlib can be asked for them, the
// floor), and with a state set up and torn down for each stream.
int DeflateFloor(int pages) {
  const std::vector<std::string> streams = ContentStreams(pages);
  size_t in = 0, biggest = 0;
  for (const std::string& s : streams) {
    in += s.size();
    biggest = std::max(biggest, s.size());
  }
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(biggest)));
  size_t compressed = 0;
  auto deflateAll = [&](bool reuse) {
    compressed = 0;
    const auto start = TClock::now();
    z_stream z{};
    bool ready = false;
    for (const std::string& s : streams) {
      if (!ready) {
        if (deflateInit2(&z, 7, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
        ready = true;
      } else if (deflateReset(&z) != Z_OK) {
        std::abort();
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
      z.avail_in = static_cast<uInt>(s.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
      compressed += z.total_out;
      if (!reuse) {
        deflateEnd(&z);
        ready = false;
      }
    }
    if (ready) deflateEnd(&z);
    return MsSince(start);
  };
  constexpr int kRepeats = 5;
  std::vector<double> reused, fresh;
  for (int r = 0; r < kRepeats; ++r) {
    reused.push_back(deflateAll(true));
    fresh.push_back(deflateAll(false));
  }
  std::sort(reused.begin(), reused.end());
  std::sort(fresh.begin(), fresh.end());
  std::printf("deflate=%.2f deflate_fresh=%.2f streams=%zu input=%zu output=%zu\n",
              reused[kRepeats / 2], fresh[kRepeats / 2], streams.size(), in, compressed);
  return 0;
}

// Making the workload's lines alone (formatting them with snprintf, as every program of the
// benchmark does), so that the writer's own share of a run can be told apart.
int WorkloadText(int pages) {
  constexpr int kRepeats = 5;
  std::vector<double> times;
  size_t bytes = 0;
  char text[kWorkloadLineSize];
  for (int r = 0; r < kRepeats; ++r) {
    bytes = 0;
    const auto start = TClock::now();
    for (int p = 0; p < pages; ++p)
      for (int l = 0; l < kWorkloadLines; ++l)
        bytes += static_cast<size_t>(WorkloadLine(text, p, l));
    times.push_back(MsSince(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("text=%.2f bytes=%zu\n", times[kRepeats / 2], bytes);
  return 0;
}

// The document constructor alone, and the enumeration of the installed faces that it
// leaves to the first use of the face list (this workload never uses it).
int Construct() {
  const auto start = TClock::now();
  auto doc = NewLetterDocument();
  const double construct = MsSince(start);
  const auto facesStart = TClock::now();
  const size_t faces = doc->Fonts().Faces().size();
  std::printf("construct=%.2f faces=%.2f count=%zu\n", construct, MsSince(facesStart), faces);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool flush = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--flush") {
      flush = true;
    } else if (args[i] == "--keep-pages") {
      gCompact = false;
    } else if (args[i] == "--threads" && i + 1 < args.size()) {
      gThreads = std::atoi(args[++i].c_str());
      if (gThreads < 1) gThreads = 1;
    } else {
      rest.push_back(args[i]);
    }
  }
  auto pagesAt = [&rest](size_t i) {
    const int n = rest.size() > i ? std::atoi(rest[i].c_str()) : 0;
    return n > 0 ? n : static_cast<int>(kWorkloadPages);
  };
  try {
    if (rest.empty()) {
      // A single run into a temporary file, as `make bench` runs every benchmark.
      char path[] = "/tmp/bench_peers_XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0) return 1;
      close(fd);
      const int rc = WriteDocument(path, kWorkloadPages, false);
      unlink(path);
      return rc;
    }
    if (rest[0] == "--deflate-floor") return DeflateFloor(pagesAt(1));
    if (rest[0] == "--construct") return Construct();
    if (rest[0] == "--workload-text") return WorkloadText(pagesAt(1));
    if (rest[0].starts_with("--")) {
      std::fprintf(
          stderr,
          "usage: bench_peers [OUTPUT.pdf [PAGES] [--flush [--keep-pages]] [--threads N]]\n");
      return 2;
    }
    return WriteDocument(rest[0], pagesAt(1), flush);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_peers: %s\n", e.what());
    return 1;
  }
}
