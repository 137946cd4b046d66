/* The workload written with cairo's PDF surface. cairo has no way to use a standard font:
   it embeds a subset of the face it draws with, here Liberation Sans. */
#include <cairo-pdf.h>
#include <cairo.h>

#include "workload.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTPUT.pdf [PAGES]\n", argv[0]);
    return 2;
  }
  const int pages = WorkloadPages(argc, argv);
  const double height = 792;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], 612, height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  char text[kWorkloadLineSize];
  for (int p = 0; p < pages; ++p) {
    for (int l = 0; l < kWorkloadLines; ++l) {
      WorkloadLine(text, p, l);
      /* cairo counts y downwards from the top of the page. */
      cairo_move_to(cr, kWorkloadLeft, height - WorkloadBaseline(l));
      cairo_show_text(cr, text);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "cairo: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
