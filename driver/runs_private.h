// The three ways of a conversion with a template: letters in files of their own, one
// combined document, and a check of the values. Each returns the exit status.
#pragma once

#include <cstdint>

#include "driver/merge.h"
#include "driver/recordsource_private.h"
#include "service/letter.h"

namespace quillet {

// The letters of the `count` records, each in a file of its own (or the one letter on
// standard output, or all in one archive), made on several threads. A `count` of -1:
// the records are counted here, beside the first letters.
int RunMerge(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TData& data, int64_t count);

// --combine: every letter one after the other in one document, an outline entry each.
int RunCombined(const TQuilletOptions& o, const TRunEnvironment& env, TLetterSettings s,
                const TData& data, int64_t count);

// --check: every placeholder once, then what each record lacks (with `haveValues`).
int RunCheck(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TData& data, int64_t count, bool haveValues);

}  // namespace quillet
