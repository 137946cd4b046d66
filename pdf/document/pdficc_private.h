// The colour profile embedded by PDF/A-1 output intents.
#pragma once

#include <string>

namespace quillet {

// A 560-byte ICC version 2.1 display (mntr) profile for RGB with XYZ as connection
// space, built from the published primaries, white point and 563/256 gamma of the
// Adobe RGB (1998) colour space: ten tags (cprt, desc, wtpt, bkpt, rTRC, gTRC, bTRC,
// rXYZ, gXYZ, bXYZ).
const std::string& IccDisplayProfile();

}  // namespace quillet
