/*
 * Makes a letter from an empty record to print the keys the template asks for, then, given values,
 * makes the letters of this shard's records and prints the distinct keys each one misses. A failed
 * letter is reported and the run goes on, while unreadable data or a changed record count ends it.
 */
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "driver/reports_private.h"
#include "driver/runs_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

int RunCheck(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TData& data, int64_t count, bool haveValues) {
  TLetter bare = MakeLetter(s, TRecord{}, false);
  if (!bare.Error.empty()) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << bare.Error << '\n';
    return kExitFailed;
  }
  if (s.Data && s.Data->UsesData())
    *env.Out << s.Data->KeyTree();
  else
    for (const std::string& key : Distinct(bare.Misses)) *env.Out << key << '\n';
  if (!haveValues) return kExitSuccess;
  bool lacking = false;
  int status = kExitSuccess;
  int64_t i = 0;
  try {
    data.Read([&](TRecord&& record) {
      // One record too many leaves i at count + 1 and one too few leaves it below count, so a
      // single comparison after the read catches both.
      if (i >= count) {
        i = count + 1;
        return false;
      }
      const int64_t index = i++;
      // Records of other shards are skipped only after being counted: with ShardCount 3 and
      // ShardIndex 1, records 2, 5 and 8 are checked.
      if (index % o.ShardCount != o.ShardIndex) return true;
      TLetter letter = MakeLetter(s, record, false);
      const std::string label = RecordLabel(record.Line, index + 1);
      if (!letter.Error.empty()) {
        *env.Err << "quillet: " << o.TemplateFile << " (" << label << "): " << letter.Error << '\n';
        status = kExitFailed;
        return true;
      }
      std::vector<std::string> keys = Distinct(letter.Misses);
      if (keys.empty()) return true;
      lacking = true;
      *env.Out << label << " lacks:";
      for (size_t k = 0; k < keys.size(); ++k) *env.Out << (k ? ", " : " ") << keys[k];
      *env.Out << '\n';
      return true;
    });
    if (i != count) throw Exception(ChangedMessage(data));
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }
  // A letter that could not be made outranks one that lacks values.
  if (status != kExitSuccess) return status;
  return lacking ? kExitMissing : kExitSuccess;
}

}  // namespace quillet
