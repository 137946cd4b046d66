#include "template/kxcanvas.h"

#include "platform/exceptions.h"

namespace quillet {

// Until the canvas has its text operators, nothing is drawn and measuring fails.
bool KXSetFont(TPdfCanvas*, const RawUtf8&, float, bool) { return true; }
float KXTextWidth(TPdfCanvas*, std::string_view) { throw Exception("TextWidth"); }
void KXTextOut(TPdfCanvas*, float, float, std::string_view) {}
void KXSetStrokeBlack(TPdfCanvas*) {}

}  // namespace quillet
