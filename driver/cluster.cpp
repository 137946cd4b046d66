/*
 * Takes a run's shard from its job runner, collects manifest lines for the letters written, and
 * checks afterwards that the manifests together name every record once. ResolveAutoShard fills in
 * ShardIndex, so it must run before anything uses that. TManifest gathers its lines in memory
 * under a mutex, and nothing reaches the file before Commit. RunVerifyManifest counts the data's
 * records first, since that count decides which record numbers are known, then files each manifest
 * line under its record and reports gaps and repeats.
 */
#include "driver/cluster.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <ostream>

#include "driver/outputfile.h"
#include "driver/recordsource_private.h"

namespace quillet {

namespace {

bool ParseIndex(const std::string& text, int64_t& value) {
  // Twelve digits at most keep std::stoll within int64_t, so it cannot throw on the digits let
  // through below.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoll(text);
  return true;
}

}  // namespace

std::string ResolveAutoShard(TQuilletOptions& o, const TRunEnvironment& env) {
  if (!o.ShardAuto) return {};
  const std::string shard = "--shard auto/" + std::to_string(o.ShardCount);
  int64_t k = 0;
  std::string from;
  if (env.JobCompletionIndex) {
    from = "JOB_COMPLETION_INDEX";
    if (!ParseIndex(*env.JobCompletionIndex, k))
      return shard + ": JOB_COMPLETION_INDEX '" + *env.JobCompletionIndex + "' is not an index";
  } else if (env.SlurmArrayTaskId) {
    from = "SLURM_ARRAY_TASK_ID";
    int64_t min = 0;
    if (!ParseIndex(*env.SlurmArrayTaskId, k))
      return shard + ": SLURM_ARRAY_TASK_ID '" + *env.SlurmArrayTaskId + "' is not an index";
    // In an array numbered from 1, task 4 becomes shard 3; a minimum that is unset, not an index
    // or above the task's own number leaves k as it is.
    if (env.SlurmArrayTaskMin && ParseIndex(*env.SlurmArrayTaskMin, min) && min <= k) k -= min;
  } else {
    return shard + ": neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set";
  }
  if (k >= o.ShardCount)
    return shard + ": " + from + " gives shard " + std::to_string(k) + ", beyond " +
           std::to_string(o.ShardCount - 1);
  o.ShardIndex = static_cast<int32_t>(k);
  return {};
}

void TManifest::Add(int64_t number, const std::string& name, int64_t pages, uint64_t bytes,
                    const std::string& sha256, const std::vector<std::string>& missing) {
  const nlohmann::json line{{"record", number}, {"output", name},   {"pages", pages},
                            {"bytes", bytes},   {"sha256", sha256}, {"missing", missing}};
  // Invalid UTF-8 in a name or key is replaced, where the default handler would throw.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The line is built before the lock is taken, so that threads wait only for the append.
  std::lock_guard<std::mutex> lock(mutex_);
  lines_ += text;
}

void TManifest::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  TOutputFile file(file_);
  file.Write(lines_.data(), lines_.size());
  file.Commit();
}

int RunVerifyManifest(const TQuilletOptions& o, const TRunEnvironment& env) {
  int64_t count = 0;
  try {
    TData data(o, *env.In);
    data.Read([&](TRecord&&) {
      ++count;
      return true;
    });
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }
  // Where each record was seen: the manifest and its line.
  std::map<int64_t, std::vector<std::string>> seen;
  int64_t unknown = 0;
  for (const std::string& name : o.Manifests) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      *env.Err << "quillet: " << name << ": cannot be read\n";
      return kExitFailed;
    }
    std::string text;
    int64_t lineNumber = 0;
    while (std::getline(in, text)) {
      ++lineNumber;
      if (text.empty()) continue;
      const std::string where = name + ":" + std::to_string(lineNumber);
      // With exceptions turned off, bad JSON comes back as a discarded value, which the test below
      // refuses along with lines that have no integer record.
      nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
      if (line.is_discarded() || !line.is_object() || !line.contains("record") ||
          !line["record"].is_number_integer()) {
        *env.Err << "quillet: " << where << ": not a manifest line\n";
        return kExitFailed;
      }
      const int64_t record = line["record"].get<int64_t>();
      // Record numbers start at 1, so with 10 records both 0 and 11 are unknown; such a line is
      // counted and the check goes on.
      if (record < 1 || record > count) {
        *env.Out << where << ": record " << record << " is not in " << o.DataFile << '\n';
        ++unknown;
        continue;
      }
      seen[record].push_back(where);
    }
  }
  int64_t missing = 0, repeated = 0;
  for (int64_t r = 1; r <= count; ++r) {
    auto it = seen.find(r);
    if (it == seen.end()) {
      *env.Out << "record " << r << ": in no manifest\n";
      ++missing;
    } else if (it->second.size() > 1) {
      *env.Out << "record " << r << ": in " << it->second.size() << " lines:";
      for (const std::string& w : it->second) *env.Out << ' ' << w;
      *env.Out << '\n';
      // A record found in three lines adds one here, whereas every line with an unknown number
      // adds one to unknown.
      ++repeated;
    }
  }
  *env.Err << "quillet: " << count << " records, " << (count - missing) << " in the manifests, "
           << missing << " missing, " << repeated << " more than once, " << unknown << " unknown\n";
  return missing + repeated + unknown == 0 ? kExitSuccess : kExitMissing;
}

}  // namespace quillet
