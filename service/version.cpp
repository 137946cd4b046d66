// The text of --version.
#include <nettle/version.h>
#include <zlib.h>
#include <CLI/Version.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/versions.h"
#include "service/options.h"

namespace quillet {

// zlib and nettle are asked through functions, so their lines show the library in use at run time;
// the nlohmann-json and CLI11 macros give the versions compiled in.
std::string VersionText() {
  std::string text = std::string("quillet ") + QUILLET_VERSION + "\n";
  text += std::string("zlib ") + zlibVersion() + "\n";
  // Nothing is appended to this text, so it must bring its own line ends.
  text += PlatformLibraryVersions();
  text += "nettle " + std::to_string(nettle_version_major()) + "." +
          std::to_string(nettle_version_minor()) + "\n";
  text += "nlohmann-json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
          std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
          std::to_string(NLOHMANN_JSON_VERSION_PATCH) + "\n";
  text += std::string("CLI11 ") + CLI11_VERSION + "\n";
  return text;
}

}  // namespace quillet
