// EMF files to PDF: one page per metafile, sized to its frame, the drawing replayed.
#pragma once

#include "driver/merge.h"
#include "service/options.h"

namespace quillet {

// Converts the metafiles of o (o.Metafiles) into one PDF at o.Output ("-": standard
// output), written whole or not at all. Messages go to env.Err; the result is the exit
// status (0 done, 1 failed, 2 a setting that cannot be had). With o.MetafileForms each
// metafile becomes a form XObject drawn on its page, so that a file named several times is
// held in the PDF once. The document settings apply as to letters: PDF version, PDF/A,
// font embedding, encryption, the document information, the date and compression.
int RunEmfConversion(const TQuilletOptions& o, const TRunEnvironment& env);

}  // namespace quillet
