/*
 * Keeps the compiled-in profile bytes in one string, built on the first call and shared
 * afterwards.
 */
#include "pdf/document/pdficc_private.h"

namespace quillet {

namespace {

constexpr char kSrgbProfile[] = {
#include "quillet/srgbprofile.inc"
};

}  // namespace

const std::string& IccDisplayProfile() {
  static const std::string profile(kSrgbProfile, sizeof kSrgbProfile);
  return profile;
}

}  // namespace quillet
