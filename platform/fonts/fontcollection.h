// One face of a TrueType collection (.ttc) as a font file of its own, for consumers
// that take single fonts only (a PDF's embedded font program among them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

/// Face `index` of the collection in `data`: its table directory and the tables it
/// names, copied and 4-byte aligned, with the table checksums and the head table's
/// checksum adjustment made for the new file. Every glyph and table is kept. False (and
/// `out` empty) when the data is not a collection, the index is not in it, the face's
/// directory is not a font's, a directory or table lies outside the data, or the
/// face's tables add up to more than the whole collection.
bool ExtractCollectionFace(const uint8_t* data, size_t size, int index, std::string& out);

}  // namespace quillet
