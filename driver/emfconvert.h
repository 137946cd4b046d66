// EMF files to PDF: one page per metafile, sized to its frame, the drawing replayed.
#pragma once

#include <string>
#include <vector>

namespace quillet {

// Converts the metafiles into one PDF at outPath ("-": standard output), written whole or
// not at all. Messages go to stderr; the result is the exit status (0 done, 1 failed).
// With asForms each metafile becomes a form XObject drawn on its page, so that a file
// named several times is held in the PDF once. A compressLevel from 1 to 12 is the
// deflate level of the streams; 0 keeps the document's default.
int RunEmfConversion(const std::vector<std::string>& emfFiles, const std::string& outPath,
                     bool asForms = false, int compressLevel = 0);

}  // namespace quillet
