// The colour profile embedded by PDF/A-1 output intents.
#pragma once

#include <string>

namespace quillet {

// The sRGB profile of Debian's icc-profiles-free (ICC version 2.3, a display profile
// for RGB with XYZ as connection space), compiled in.
const std::string& IccDisplayProfile();

}  // namespace quillet
