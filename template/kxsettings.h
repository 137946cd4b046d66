// The settings of a letter: what the caller chooses before the layout runs, kept as one
// value so that a letter's look can be copied, compared and handed on whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "template/kxtemplate.h"

namespace quillet {

/// How the template document lays out its letters.
struct TKXLetterSettings {
  /// Family name of all text ("Arial" in the demonstration).
  std::string font;
  /// Point size of text that no style sizes.
  int32_t fontsize = 9;
  /// When true, the sizes the styles give are ignored.
  bool fixedfontsize = false;
  /// Kept for the page numbers; no page number is drawn.
  bool DrawPageNumber = false;
  std::string DrawPageNumberText;
  /// Bounds on what the template and its letters may cost.
  TKXLimits Limits;
  /// Measures a word for the flow: the width in points of the code-page bytes `word` (the
  /// UTF-8 of a word the code page cannot hold) in the font at `size` points. Empty: the
  /// canvas measures (the production path); tests give a known width function.
  std::function<double(const std::string& word, int32_t size, bool bold)> WordMeasure;
};

}  // namespace quillet
