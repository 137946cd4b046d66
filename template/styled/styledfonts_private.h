// Faces of the styled layout: found through fontconfig by family, weight and slant,
// measured from their own tables, and selected on the canvas for drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fonts/fonts.h"

namespace quillet {
class TPdfCanvas;
class TPdfFont;
}  // namespace quillet

namespace quillet::styled {

// One face: its handle, its vertical metrics in em and its advances.
class TFace {
 public:
  TFace(std::string family, bool bold, bool italic);
  const std::string& Family() const { return family_; }
  // The family of the face that serves it, which the document is asked for.
  const std::string& Drawn() const { return drawn_; }
  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }
  // Above and below the baseline, and the gap between lines, in em.
  double Ascent() const { return ascent_; }
  double Descent() const { return descent_; }
  double LineGap() const { return gap_; }
  // The advance of a text in em; text of a script whose letters join or combine (Arabic,
  // Devanagari, ...) by the advances of its shaped glyphs, as it is drawn.
  double Width(std::u16string_view text);
  bool Has(char16_t ch) const { return handle_ && handle_->GlyphOf(ch) != 0; }

 private:
  std::string family_, drawn_;
  bool bold_, italic_;
  std::unique_ptr<TFontHandle> handle_;
  double ascent_ = 0.9, descent_ = 0.25, gap_ = 0;
  double Shaped(std::u16string_view text);
  std::unordered_map<char16_t, float> widths_;
  std::unordered_map<std::u16string, double> shaped_;
  float ascii_[128];
};

// The faces one thread has opened, kept for the process: opening one costs far more than
// a letter.
TFace& FaceFor(const std::string& family, bool bold, bool italic);

}  // namespace quillet::styled
