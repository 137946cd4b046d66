// The workload written with PoDoFo's streamed document, which writes each page as it is
// finished; the font is the standard Helvetica with the WinAnsi encoding.
#include <podofo/podofo.h>

#include <cstdio>

#include "workload.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pdf [PAGES]\n", argv[0]);
    return 2;
  }
  const int pages = WorkloadPages(argc, argv);
  try {
    PoDoFo::PdfStreamedDocument doc(argv[1]);
    PoDoFo::PdfFont* helvetica =
        doc.CreateFont("Helvetica", false, false, false,
                       PoDoFo::PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                       PoDoFo::PdfFontCache::eFontCreationFlags_AutoSelectBase14);
    const PoDoFo::PdfRect letter =
        PoDoFo::PdfPage::CreateStandardPageSize(PoDoFo::ePdfPageSize_Letter);
    PoDoFo::PdfPainter painter;
    char text[kWorkloadLineSize];
    for (int p = 0; p < pages; ++p) {
      painter.SetPage(doc.CreatePage(letter));
      painter.SetFont(helvetica);
      helvetica->SetFontSize(9);
      for (int l = 0; l < kWorkloadLines; ++l) {
        WorkloadLine(text, p, l);
        painter.DrawText(kWorkloadLeft, WorkloadBaseline(l), text);
      }
      painter.FinishPage();
    }
    doc.Close();
  } catch (const PoDoFo::PdfError& e) {
    std::fprintf(stderr, "PoDoFo: error %d\n", static_cast<int>(e.GetError()));
    return 1;
  }
  return 0;
}
