// Styled letters per second: a template read once, then N letters laid out on one thread,
// each into its own document saved to memory, as a merge makes them; and the peak memory
// of the process. Without a template named: a one-page letter, then a three-page invoice
// whose table repeats its header rows on every page.
//
// Usage: bench_styled [count] [template.odt]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/streams.h"
#include "template/kxdocument.h"
#include "template/styled/styledlayout.h"

using namespace quillet;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::vector<std::string> paths{QUILLET_STYLED_ODT, QUILLET_STYLED_INVOICE};
  if (argc > 2) paths.assign(1, argv[2]);
  for (const std::string& path : paths) {
    try {
      const auto tmpl = LoadStyledTemplate(path);
      TKXNameValueList values;
      values.SetValue("name", "Arlen Vossberg");
      values.SetValue("number", "2027-0113");
      values.SetValue("item1", "phase two");
      size_t bytes = 0;
      int pages = 0;
      auto one = [&] {
        TKXPDFDocument doc(false, 0, false);
        doc.SetEmbeddedTTF(true);
        doc.NewDoc();
        TStyledSettings settings;
        settings.Values = &values;
        settings.Date = 44075.375;
        pages = tmpl->AppendLetter(doc, settings).Pages;
        TMemoryStream stream;
        doc.SaveToStream(&stream, 44075.375);
        bytes = stream.DataString().size();
      };
      one();  // faces opened, tables built: what every later letter finds ready
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) one();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf(
          "%d styled letters of %d page(s), %zu bytes each: %.0f letters/s (target 1500), "
          "peak %.1f MiB (target < 30)\n",
          count, pages, bytes, count / seconds, static_cast<double>(usage.ru_maxrss) / 1024);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_styled: %s\n", e.what());
      return 1;
    }
  }
  return 0;
}
