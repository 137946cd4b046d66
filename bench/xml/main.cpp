// Bytes per node of the template's node tree. Every allocation of the process is counted,
// so the figure is what the tree really holds (nodes, attributes, strings and lists)
// divided by its nodes, and the peak is the most the reader had at any one time.
//
// Usage: bench_xml [paragraphs] [template.odt ...]
//   With no package: a synthetic content.xml of styles with many attributes, paragraphs of
//   spans nested three deep, and placeholders. Each package given is loaded as a letter
//   would load it and measured the same way (an error is printed instead).
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "template/kxdocument.h"
#include "template/kxnode_private.h"

namespace {

std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void* Counted(void* p) {
  if (!p) throw std::bad_alloc();
  int64_t now = live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a) {
  size_t align = static_cast<size_t>(a);
  return Counted(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }

using namespace quillet;

namespace {

struct TCount {
  uint64_t nodes = 0;
  uint64_t attributes = 0;
};

TCount CountTree(const TKXNode& root) {
  TCount c;
  std::vector<const TKXNode*> pending{&root};
  while (!pending.empty()) {
    const TKXNode* node = pending.back();
    pending.pop_back();
    ++c.nodes;
    c.attributes += node->attributes.Count();
    for (size_t i = 0; i < node->subnodes.Count(); ++i) pending.push_back(node->subnodes.Object(i));
  }
  return c;
}

// Office-like content: automatic styles with several attributes each, then paragraphs of
// text with spans nested three deep, a placeholder in most of them.
std::string Synthetic(int paragraphs) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "office:version=\"1.3\"><office:automatic-styles>";
  for (int i = 0; i < paragraphs / 10 + 1; ++i) {
    std::string n = std::to_string(i);
    s += "<style:style style:name=\"P" + n +
         "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
         "<style:paragraph-properties fo:margin-top=\"0in\" fo:margin-bottom=\"0.0835in\" "
         "fo:line-height=\"115%\" fo:text-align=\"start\"/>"
         "<style:text-properties fo:font-size=\"11pt\" fo:font-weight=\"bold\" "
         "style:font-name=\"Liberation Serif\" fo:color=\"#000000\"/></style:style>";
  }
  s += "</office:automatic-styles><office:body><office:text>";
  for (int i = 0; i < paragraphs; ++i) {
    std::string n = std::to_string(i % (paragraphs / 10 + 1));
    s += "<text:p text:style-name=\"P" + n +
         "\">Dear <text:span text:style-name=\"T1\">"
         "%%firstname%% <text:span text:style-name=\"T2\">of <text:span "
         "text:style-name=\"T3\">&amp; %%city%%</text:span></text:span></text:span>, "
         "we write<text:line-break/>to say<text:tab/>that.</text:p>\n";
  }
  s += "</office:text></office:body></office:document-content>";
  return s;
}

void Report(const char* what, const TCount& c, int64_t held, int64_t top, uint64_t bytes,
            double seconds) {
  std::printf("%s\n", what);
  if (bytes)
    std::printf("  content.xml         %llu bytes\n", static_cast<unsigned long long>(bytes));
  std::printf("  nodes               %llu (%llu attributes)\n",
              static_cast<unsigned long long>(c.nodes),
              static_cast<unsigned long long>(c.attributes));
  std::printf("  tree                %lld bytes held, peak %lld bytes while reading\n",
              static_cast<long long>(held), static_cast<long long>(top));
  if (c.nodes)
    std::printf("  bytes/node          %.1f (peak %.1f)\n", static_cast<double>(held) / c.nodes,
                static_cast<double>(top) / c.nodes);
  // With many attributes to a node, the cost of each item tells more.
  if (c.attributes > c.nodes)
    std::printf("  bytes/item          %.1f per node or attribute\n",
                static_cast<double>(held) / static_cast<double>(c.nodes + c.attributes));
  if (seconds > 0) std::printf("  reading             %.1f MB/s\n", bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int paragraphs = argc > 1 ? std::atoi(argv[1]) : 50000;
  if (paragraphs < 1) paragraphs = 1;
  using clock = std::chrono::steady_clock;
  {
    const std::string text = Synthetic(paragraphs);
    // Best of three readings for the speed; the memory is the same each time.
    double best = 0;
    int64_t held = 0, top = 0;
    TCount count;
    for (int run = 0; run < 3; ++run) {
      const int64_t before = live.load();
      peak.store(before);
      auto t0 = clock::now();
      auto tree = ParseXMLText(text);
      double seconds = std::chrono::duration<double>(clock::now() - t0).count();
      if (run == 0 || seconds < best) best = seconds;
      held = live.load() - before;
      top = peak.load() - before;
      count = CountTree(*tree);
    }
    Report("synthetic content.xml", count, held, top, text.size(), best);
  }
  for (int i = 2; i < argc; ++i) {
    TKXPDFDocument doc(false, 0, false);
    const int64_t before = live.load();
    peak.store(before);
    try {
      doc.LoadFromODT(argv[i]);
      Report(argv[i], CountTree(*doc.top()), live.load() - before, peak.load() - before, 0, 0);
    } catch (const std::exception& e) {
      std::printf("%s\n  %s (peak %lld bytes)\n", argv[i], e.what(),
                  static_cast<long long>(peak.load() - before));
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory           %ld KiB\n", usage.ru_maxrss);
  return 0;
}
