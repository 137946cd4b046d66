// Pictures of any kind the system reads, drawn into a box of the page: JPEG, PNG and GIF
// through the image registry, Windows and enhanced metafiles through the metafile player.
// The one call both layouts draw a template's pictures with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TPdfDocument;
struct TPdfBox;

/// Draws the picture held in ABytes scaled into ABox (lower-left corner Left, Top and the
/// size, in PDF units) on the current page. Returns what was left out of a metafile (its
/// records that have no counterpart the player draws), empty when all of it was drawn.
/// Raises EPdfInvalidValue naming the problem for bytes of no such kind or that cannot be
/// read.
std::vector<std::string> DrawPictureInBox(TPdfDocument& ADoc, std::string_view ABytes,
                                          const TPdfBox& ABox);

}  // namespace quillet
