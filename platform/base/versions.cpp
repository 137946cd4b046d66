/*
 * Builds the version text by asking FreeType, fontconfig and HarfBuzz in turn, one line each.
 */
#include "platform/base/versions.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/fonts/harfbuzz_private.h"

namespace quillet {

std::string PlatformLibraryVersions() {
  std::string text;
  FT_Library library = nullptr;
  // FreeType reports its version through a library handle, so one is opened briefly; if that
  // fails, its line is left out.
  if (FT_Init_FreeType(&library) == 0) {
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    FT_Done_FreeType(library);
    text += "FreeType " + std::to_string(major) + "." + std::to_string(minor) + "." +
            std::to_string(patch) + "\n";
  }
  // One number holds all three parts: 21301 reads as 2.13.1.
  const int fc = FcGetVersion();
  text += "fontconfig " + std::to_string(fc / 10000) + "." + std::to_string(fc / 100 % 100) + "." +
          std::to_string(fc % 100) + "\n";
  text += "HarfBuzz " + harfbuzz::VersionText() + "\n";
  return text;
}

}  // namespace quillet
