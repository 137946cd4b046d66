/* The workload written with libharu: the standard font through its WinAnsi encoder, every
   stream compressed, each line in a text object of its own. */
#include <hpdf.h>

#include "workload.h"

static int failed = 0;

static void OnError(HPDF_STATUS code, HPDF_STATUS detail, void* data) {
  (void)data;
  fprintf(stderr, "libharu: error 0x%04X, detail %u\n", (unsigned)code, (unsigned)detail);
  failed = 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTPUT.pdf [PAGES]\n", argv[0]);
    return 2;
  }
  const int pages = WorkloadPages(argc, argv);
  HPDF_Doc doc = HPDF_New(OnError, NULL);
  if (!doc) return 1;
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  HPDF_Font helvetica = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
  char text[kWorkloadLineSize];
  for (int p = 0; p < pages && !failed; ++p) {
    HPDF_Page page = HPDF_AddPage(doc);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    HPDF_Page_SetFontAndSize(page, helvetica, 9);
    for (int l = 0; l < kWorkloadLines; ++l) {
      WorkloadLine(text, p, l);
      HPDF_Page_BeginText(page);
      HPDF_Page_TextOut(page, (HPDF_REAL)kWorkloadLeft, (HPDF_REAL)WorkloadBaseline(l), text);
      HPDF_Page_EndText(page);
    }
  }
  if (!failed) HPDF_SaveToFile(doc, argv[1]);
  HPDF_Free(doc);
  return failed;
}
