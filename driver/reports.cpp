/*
 * Writes what a run tells its user: lists of missing values and pictures, a progress line and a
 * closing summary. TProgress redraws one terminal line in place and remembers whether it is
 * showing, so that Clear can remove it before other text is written; the remaining functions keep
 * no state.
 */
#include "driver/reports_private.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "platform/base/codepage.h"

namespace quillet {

void ReportMisses(std::ostream& out, const std::vector<std::string>& misses) {
  if (misses.empty()) {
    out << "No concerns\n";
    return;
  }
  out << "The following replacements were empty or missing:\n";
  for (const std::string& miss : misses) out << "   " << miss << '\n';
}

void ReportPictures(std::ostream& out, const std::vector<std::string>& pictures) {
  if (pictures.empty()) return;
  out << "The following pictures could not be drawn:\n";
  for (const std::string& picture : pictures) out << "   " << picture << '\n';
}

std::string RecordLabel(int64_t line, int64_t number) {
  std::string label = "record " + std::to_string(number);
  if (line > 0) label += ", line " + std::to_string(line);
  return label;
}

TProgress::TProgress(std::ostream& err, bool terminal)
    : err_(err), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

void TProgress::Update(int64_t done, int64_t total) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // Draws only on a terminal, not in the first second, and at most once in 200 ms, so frequent
  // calls cost little.
  if (!terminal_ || now - start_ < seconds(1) || now - shown_ < milliseconds(200)) return;
  const double elapsed = duration<double>(now - start_).count();
  // The average since the start: 50 of 200 letters after 2 s give 25 letters/s and 6 s left. The
  // zero checks here and below avoid dividing by zero.
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  char line[160];
  // The carriage return goes back to the start of the line and the final escape erases the rest,
  // so a shorter text leaves nothing of a longer one.
  std::snprintf(line, sizeof line,
                "\rquillet: %lld of %lld letters, %.0f letters/s, %.0f s left\x1b[K",
                static_cast<long long>(done), static_cast<long long>(total), rate, left);
  err_ << line << std::flush;
  shown_ = now;
  visible_ = true;
}

void TProgress::Clear() {
  if (!visible_) return;
  err_ << "\r\x1b[K";
  visible_ = false;
  // Resetting the time lets the next Update redraw without waiting out the 200 ms.
  shown_ = {};
}

void ReportSummary(std::ostream& err, int64_t written, const std::string& into, int64_t failed,
                   int64_t missing, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char time[64];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  err << "quillet: " << written << " letters written";
  if (!into.empty()) err << " into " << into;
  err << ", " << failed << " failed, " << missing << " with missing values, " << time << '\n';
}

}  // namespace quillet
