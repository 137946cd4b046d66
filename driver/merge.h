// A conversion of the command line: the template loaded and parsed once, its records,
// the output name of each letter, letters made on several threads, sharding, progress,
// the miss report and the summary, --check and --strict.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "service/options.h"
#include "service/outputnames.h"
#include "service/records.h"

namespace quillet {

// What a run takes from the process around it.
struct TRunEnvironment {
  std::istream* In = nullptr;   // --data -
  std::ostream* Out = nullptr;  // -o -, the miss report and --check
  std::ostream* Err = nullptr;  // errors, progress and the summary
  bool ErrIsTerminal = false;   // progress is shown only on a terminal
  std::optional<std::string> SourceDateEpoch;
  int32_t Processors = 1;
  // The index of a cluster's task, for --shard auto/N.
  std::optional<std::string> JobCompletionIndex, SlurmArrayTaskId, SlurmArrayTaskMin;
};

struct TLetterSettings;

// The date (--date, else SOURCE_DATE_EPOCH) and the passwords of a run into s; an exit
// status when they cannot be had (told on env.Err), else nothing.
std::optional<int> PrepareRunSettings(const TQuilletOptions& o, const TRunEnvironment& env,
                                      TLetterSettings& s);

// Runs a TRunMode::rmConvert or rmCheck command line; returns the exit status.
int RunConversion(const TQuilletOptions& options, const TRunEnvironment& env);

}  // namespace quillet
