// A deferred drawing record: a word, a line or a picture that the layout placed on a logical page
// and that is drawn once all pages exist.
#pragma once

#include <cstdint>
#include <string>

#include "template/kxdocumentbase.h"

namespace quillet {

class TKXDrawLater {
 public:
  int32_t page = 0;
  std::string text;  // ANSI bytes (UTF-8 when unicode); empty for a line
  bool bold = false;
  bool unicode = false;  // a word outside the code page, drawn through the Unicode path
  int32_t fontsize = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t x2 = 0;  // a record is a line when x2 > 0
  int32_t y2 = 0;
  TPdfColor col = 0;
  /// A picture: `text` holds its name in the package, drawn pw by ph points with its top
  /// left corner at (x, y).
  bool picture = false;
  float pw = 0;
  float ph = 0;
};

}  // namespace quillet
