/* The page-writing workload every program of this benchmark writes: a number of US-letter
   pages (500 unless the command line says otherwise) of 60 lines each, 9 pt Helvetica,
   compressed content streams. Every line is different, so nothing can be cached away.
   Plain C, so that the C programs include it as well. */
#ifndef QUILLET_BENCH_PEERS_WORKLOAD_H
#define QUILLET_BENCH_PEERS_WORKLOAD_H

#include <stdio.h>
#include <stdlib.h>

enum { kWorkloadPages = 500, kWorkloadLines = 60, kWorkloadLineSize = 160 };

/* The text of one line; page and line count from 0. Returns its length. */
static inline int WorkloadLine(char* out, int page, int line) {
  return snprintf(out, kWorkloadLineSize,
                  "Page %d, line %d: The quick brown fox jumps over the lazy dog; "
                  "invoice %d-%d totals $%d.%02d (net).",
                  page, line, page * 7 + 3, line * 13 + 1, page * 31 + line, (page + line) % 100);
}

/* Baseline of a line, in PDF points from the bottom of the page, and its left edge. */
static inline double WorkloadBaseline(int line) { return 750.0 - 12.0 * line; }
static const double kWorkloadLeft = 36.0;

/* Command line of the peer programs: OUTPUT [PAGES]. */
static inline int WorkloadPages(int argc, char** argv) {
  if (argc < 3) return kWorkloadPages;
  const int pages = atoi(argv[2]);
  return pages > 0 ? pages : kWorkloadPages;
}

#endif
