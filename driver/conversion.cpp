#include "driver/merge.h"

#include <exception>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "driver/cluster.h"
#include "driver/inputs_private.h"
#include "driver/passwords.h"
#include "driver/recordsource_private.h"
#include "driver/runs_private.h"
#include "platform/base/codepage.h"
#include "platform/io/streams.h"
#include "service/letter.h"
#include "service/letterdata.h"
#include "template/kxdocument.h"

namespace quillet {

std::optional<int> PrepareRunSettings(const TQuilletOptions& o, const TRunEnvironment& env,
                                      TLetterSettings& s) {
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
    if (const int rc = MakeEncryption(o, env, s.Encryption)) return rc;
  return std::nullopt;
}

int RunConversion(const TQuilletOptions& given, const TRunEnvironment& env) {
  TQuilletOptions o = given;
  if (std::string error = ResolveAutoShard(o, env); !error.empty()) {
    *env.Err << "quillet: " << error << '\n';
    return kExitUsage;
  }
  TLetterSettings s;
  if (const std::optional<int> status = PrepareRunSettings(o, env, s)) return *status;

  // The records, read once to the end: bad data is reported before anything is written,
  // and the count gives {n} its width. They are read again as the run goes. A merge from
  // a file counts them beside its first letters (-1 here), the others before they start.
  std::optional<TData> data;
  int64_t count = 0;
  const bool countLater =
      o.Mode == TRunMode::rmConvert && !o.Combine && !o.DataFile.empty() && o.DataFile != "-";
  try {
    data.emplace(o, *env.In);
    // Counted beside the letters only when read straight from its file: a copy of a pipe
    // is one stream, which two readers at once would tear apart.
    if (countLater && data->ReadsItsFile())
      count = -1;
    else
      count = data->Scan();
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }
  const bool haveData = !o.DataFile.empty();

  // The template, loaded and parsed once for every letter.
  std::shared_ptr<const TKXTemplate> tmpl;
  std::shared_ptr<const TStyledTemplate> styled;
  try {
    if (o.Layout == TLayout::lyStyled) {
      styled = LoadStyledTemplate(o.TemplateFile);
      tmpl = styled->Shared();
    } else {
      tmpl = TKXTemplate::LoadFromFile(o.TemplateFile);
      // The fixed flow lays out content.xml and nothing else.
      if (!tmpl->HasContent()) throw Exception("content.xml not found in file");
    }
    if (s.Date) s.Seed = LetterSeed(o, *tmpl, *s.Date);
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Template = tmpl.get();
  s.Styled = styled.get();
  std::optional<TDataTemplate> dataTemplate;
  try {
    dataTemplate.emplace(tmpl->Content(), tmpl->Styles());
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Data = &*dataTemplate;
  s.DataSettings = DataSettingsOf(o);

  if (o.Mode == TRunMode::rmCheck)
    return RunCheck(o, env, s, *data, count, haveData || !o.Sets.empty());
  if (count == 0) {
    *env.Err << "quillet: " << o.DataFile << ": no records\n";
    return kExitSuccess;
  }
  if (o.Combine) {
    if (const std::string input = TInputFiles(o).Named(o.Output); !input.empty()) {
      *env.Err << "quillet: " << OutputIsInputMessage(o.Output, o.Output, input)
               << "; see 'quillet --help'\n";
      return kExitUsage;
    }
    return RunCombined(o, env, s, *data, count);
  }
  return RunMerge(o, env, s, *data, count);
}

}  // namespace quillet
