// The value of a placeholder, shared by both layouts.
#pragma once

#include <string>
#include <string_view>

#include "template/kxvalues.h"

namespace quillet {

/// The value of `key` (UTF-8, any ASCII letter case) in `values`; a key without a value
/// goes to `misses` as the template spells it.
std::string PlaceholderValue(const TKXNameValueList& values, std::string_view key,
                             TKXStringList& misses);

}  // namespace quillet
