// The style record of the template engine: what an automatic style of content.xml
// decides for the layout. Also the conversions of OpenDocument lengths and numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

class TKXNode;

class TKXStyle {
 public:
  std::string name;
  std::string family;
  int32_t columnsspanned = 1;
  bool dobold = false;
  int32_t fontsize = 0;       // 0: the style gives no size
  TKXNode* kxnode = nullptr;  // the style element (not owned)
};

/// A length such as 7in, 2.5cm or 12pt in whole points (cut towards zero); 0 when it
/// holds no number. Units other than in and cm count as points.
int32_t ExtractPixelString(std::string_view s);
float Inches2Points(double AInches);
float Centimeters2Points(double ACentimeters);

/// A decimal integer with an optional sign, within 32 bits.
bool TryStrToInt(std::string_view s, int32_t& value);
/// The same; raises EConvertError "'<s>' is not a valid integer value" otherwise.
int32_t StrToInt(std::string_view s);

}  // namespace quillet
