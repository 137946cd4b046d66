// The versions of the libraries behind the platform services, for a program's --version.
#pragma once

#include <string>

namespace quillet {

/// One line per library ("FreeType 2.12.1"), as loaded at run time.
std::string PlatformLibraryVersions();

}  // namespace quillet
