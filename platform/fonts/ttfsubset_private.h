// A subset of a TrueType-outline face that keeps every glyph id: the glyphs not kept stay
// in the font with no outline. Made without HarfBuzz, which most letters otherwise never
// load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::ttfsubset {

/// Subsets face `faceIndex` of `data` (a font file, or a collection when it starts with
/// "ttcf"), keeping glyph 0, the glyphs the face's cmap gives `keepUnicodes`, the glyph ids
/// of `keepGlyphs` (ids past the face's last glyph ignored) and the components of every
/// kept composite glyph. `out` receives a single font file of the outline, metric, hinting
/// and naming tables (layout tables and the like are left out) with a new glyf and loca;
/// `kept`, when given, the kept glyph ids ascending. False, with `out` empty, when the face
/// is not one this subsetter makes (CFF outlines, no glyf or loca, no cmap it reads);
/// raises EFontSubsetError for a face whose tables are damaged.
bool Subset(const uint8_t* data, size_t size, unsigned faceIndex,
            const std::vector<uint16_t>& keepUnicodes, const std::vector<uint16_t>& keepGlyphs,
            std::string& out, std::vector<uint16_t>* kept);

}  // namespace quillet::ttfsubset
