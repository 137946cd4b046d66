// What a run tells its user: the values and pictures a letter lacks, the progress line
// on a terminal and the summary of a merge.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "service/letter.h"

namespace quillet {

// Today's report of the demonstration run.
void ReportMisses(std::ostream& out, const std::vector<std::string>& misses);

// The pictures a letter lacks, after its misses; nothing when it has them all.
void ReportPictures(std::ostream& out, const std::vector<std::string>& pictures);

// "record N, line L" (the line when known).
std::string RecordLabel(int64_t line, int64_t number);

// The progress line of a run on a terminal: letters done of all, letters per second,
// time left; drawn at most five times a second, once the run has taken a second.
class TProgress {
 public:
  TProgress(std::ostream& err, bool terminal);
  // The line for `done` letters of `total`, when it is due.
  void Update(int64_t done, int64_t total);
  // Clears the line (before a message, or at the end); the next update draws it again.
  void Clear();
  std::chrono::steady_clock::time_point Start() const { return start_; }

 private:
  std::ostream& err_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_{};
  bool visible_ = false;
};

// The last line of a merge: "quillet: W letters written[ into NAME], F failed, M with
// missing values, S s", the seconds counted from `start`. `into` is empty for files of
// their own.
void ReportSummary(std::ostream& err, int64_t written, const std::string& into, int64_t failed,
                   int64_t missing, std::chrono::steady_clock::time_point start);

}  // namespace quillet
