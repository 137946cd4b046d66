// A merge that a cluster's job runner spreads: the shard taken from the runner's index
// (--shard auto/N), a manifest of the letters each shard wrote (--manifest), and the
// check that the manifests of all shards cover every record once (--verify-manifest).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/merge.h"
#include "service/options.h"

namespace quillet {

// The index of this task among those of a Kubernetes Indexed Job (JOB_COMPLETION_INDEX)
// or a Slurm job array (SLURM_ARRAY_TASK_ID, counted from SLURM_ARRAY_TASK_MIN when
// set), for --shard auto/N. Empty when it is sound, else the error to show.
std::string ResolveAutoShard(TQuilletOptions& o, const TRunEnvironment& env);

// The lines of --manifest: one JSON object per letter written.
class TManifest {
 public:
  explicit TManifest(std::string file) : file_(std::move(file)) {}
  // The letter of record `number` (from 1) written to `name`.
  void Add(int64_t number, const std::string& name, int64_t pages, uint64_t bytes,
           const std::string& sha256, const std::vector<std::string>& missing);
  // Writes the file (whole or not at all); raises when it cannot.
  void Commit();

 private:
  std::string file_;
  std::mutex mutex_;
  std::string lines_;
};

// quillet --verify-manifest --data FILE MANIFEST...: every record of the data in exactly
// one manifest line. Reports what is missing, repeated or unknown; returns the exit status.
int RunVerifyManifest(const TQuilletOptions& o, const TRunEnvironment& env);

}  // namespace quillet
