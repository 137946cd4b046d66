// The comment records of a metafile that carry navigation: byte 0 of the comment data is
// the kind, the rest its payload.
//   pgcOutline       byte 0 the outline level, then the title in UTF-8
//   pgcBookmark      the bookmark name in UTF-8
//   pgcLink,         the link rectangle (left, top, right, bottom: 32-bit little-endian,
//   pgcLinkNoBorder  device units), then the target bookmark's name in UTF-8
// The vertical position of outlines and bookmarks is the metafile's current position.
#pragma once

#include <cstdint>

namespace quillet {

enum TPdfGDIComment : uint8_t { pgcOutline = 0, pgcBookmark = 1, pgcLink = 2, pgcLinkNoBorder = 3 };

}  // namespace quillet
