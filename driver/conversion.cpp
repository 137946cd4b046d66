#include "driver/merge.h"

#include <exception>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "driver/cluster.h"
#include "driver/recordsource_private.h"
#include "driver/runs_private.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "service/letter.h"
#include "template/kxdocument.h"

namespace quillet {

namespace {

std::string ReadInput(const std::string& file, const TRunEnvironment& env) {
  if (file != "-") return ReadFileBytes(file);
  std::string text((std::istreambuf_iterator<char>(*env.In)), std::istreambuf_iterator<char>());
  return text;
}

std::u16string ReadPassword(const std::string& inline_, const std::string& file,
                            const TRunEnvironment& env) {
  if (file.empty()) return Utf8ToUtf16(inline_);
  std::string text = ReadInput(file, env);
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return Utf8ToUtf16(text);
}

}  // namespace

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
  try {
    if (o.Encrypt) {
      s.UserPassword = ReadPassword(o.UserPassword, o.UserPasswordFile, env);
      s.OwnerPassword = ReadPassword(o.OwnerPassword, o.OwnerPasswordFile, env);
      if (s.OwnerPassword.empty()) {
        *env.Err << "quillet: the owner password is empty; see 'quillet --help'\n";
        return kExitUsage;
      }
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }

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
  TKXTreePtr tree;
  std::map<std::string, TKXPicture> pictures;
  try {
    TKXPDFDocument loader(false, 0, false);
    loader.LoadFromODT(o.TemplateFile);
    tree = std::move(loader.top);
    pictures = std::move(loader.pictures);
    if (s.Date) s.Seed = LetterSeed(o, *s.Date);
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Tree = tree.get();
  s.Pictures = &pictures;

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
