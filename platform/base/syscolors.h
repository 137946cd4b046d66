// System colours: the platform's palette of user-interface colours by index. Linux has
// no such palette, so a fixed table of the classic Windows defaults stands in.
#pragma once

#include <cstdint>

namespace quillet {

constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_MENUBAR = 30;

/// The colour (00BBGGRR, red in the lowest byte) of system colour `index`
/// (COLOR_SCROLLBAR .. COLOR_MENUBAR); 0 for any other index.
uint32_t GetSysColor(int index);

}  // namespace quillet
