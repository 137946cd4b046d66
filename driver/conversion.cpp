#include "driver/merge.h"

#include <exception>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "driver/cluster.h"
#include "driver/passwords.h"
#include "driver/recordsource_private.h"
#include "driver/runs_private.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "service/letter.h"
#include "template/kxdocument.h"

namespace quillet {

int RunConversion(const TQuilletOptions& given, const TRunEnvironment& env) {
  TQuilletOptions o = given;
  if (std::string error = ResolveAutoShard(o, env); !error.empty()) {
    *env.Err << "quillet: " << error << '\n';
    return kExitUsage;
  }
  TLetterSettings s;
  s.Options = &o;
  // The date of reproducible output: --date, else SOURCE_DATE_EPOCH.
  s.Date = o.Date;
  if (!s.Date && env.SourceDateEpoch) {
    s.Date = ParseSourceDateEpoch(*env.SourceDateEpoch);
    if (!s.Date) {
      *env.Err << "quillet: SOURCE_DATE_EPOCH: '" << *env.SourceDateEpoch
               << "' is not a count of seconds since 1970\n";
      return kExitUsage;
    }
  }
  if (o.Encrypt)
    if (const int rc = ReadPasswords(o, env, s.UserPassword, s.OwnerPassword)) return rc;

  // The records, read once here to the end: bad data is reported before anything is
  // made, and the count gives {n} its width. They are read again as the run goes.
  std::optional<TData> data;
  int64_t count = 0;
  try {
    data.emplace(o, *env.In);
    data->Read([&](TRecord&&) {
      ++count;
      return true;
    });
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }
  const bool haveData = !o.DataFile.empty();

  // The template, loaded and parsed once for every letter.
  std::shared_ptr<const TKXTemplate> tmpl;
  try {
    tmpl = TKXTemplate::LoadFromFile(o.TemplateFile);
    if (s.Date) s.Seed = LetterSeed(o, *tmpl, *s.Date);
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Template = tmpl.get();

  if (o.Mode == TRunMode::rmCheck)
    return RunCheck(o, env, s, *data, count, haveData || !o.Sets.empty());
  if (count == 0) {
    *env.Err << "quillet: " << o.DataFile << ": no records\n";
    return kExitSuccess;
  }
  if (o.Combine) return RunCombined(o, env, s, *data, count);
  return RunMerge(o, env, s, *data, count);
}

}  // namespace quillet
