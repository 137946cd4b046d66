// The canvas operations the template engine draws and measures with.
#pragma once

#include <string_view>

#include "platform/codepage.h"

namespace quillet {

class TPdfCanvas;

// Selects `name` at `size` points, bold or not; false when no font serves the name.
bool KXSetFont(TPdfCanvas* canvas, const RawUtf8& name, float size, bool bold);
float KXTextWidth(TPdfCanvas* canvas, std::string_view text);
void KXTextOut(TPdfCanvas* canvas, float x, float y, std::string_view text);
void KXSetStrokeBlack(TPdfCanvas* canvas);

}  // namespace quillet
