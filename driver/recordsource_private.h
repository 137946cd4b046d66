// The records of a run, read one at a time as often as the run needs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/options.h"
#include "service/records.h"

namespace quillet {

class TStream;
class TScratchFile;

// Records of the data in file order, handed out together so that they can be read on
// any thread: a run of the file as it is (CSV, NDJSON), or the records read already.
struct TDataBatch {
  int64_t First = 0;  // the index of its first record in the file
  int64_t Count = 0;  // its records
  TRecordRun Run;
  std::vector<TRecord> Records;  // when it is no run
  bool Compare = false;          // with the records scanned
};
using TBatchSink = std::function<bool(TDataBatch&& batch)>;

// The records of a run, read one at a time as often as the run needs them, so that a
// merge holds only the records it is working on: the data file from its start each
// time (standard input, which can be read only once, saved to an unnamed temporary
// file first), or without --data the one record of the --set values. Every record has
// the --set values after its own, so that they win.
class TData {
 public:
  // Raises when standard input cannot be saved.
  TData(const TQuilletOptions& o, std::istream& in);
  ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // The name of the data in messages.
  const std::string& Name() const { return name_; }
  // True when every reading opens the file anew (no copy of a pipe or of standard input),
  // so that readings may run side by side.
  bool ReadsItsFile() const { return !file_.empty() && !saved_; }

  // Reads every record once: the data checked, the records counted and a hash of each
  // kept (8 bytes a record), so that the readings that begin after it can tell that the
  // file changed. Returns the count. Raises as Read does. Once a run, beside readings on
  // other threads (which then compare nothing if they began first).
  int64_t Scan() const;

  // Hands every record, in order, to `sink` until it stops the reading. Raises EDataError
  // for bad data and the stream's error for a file that cannot be read; after Scan, an
  // Exception with ChangedMessage at the first record that is not the one scanned (or
  // when there are more or fewer).
  void Read(const TRecordSink& sink) const;

  // Hands every record, in order, to `sink` in batches, `first` records in the first and
  // `size` in each after it, until it stops the reading: the records are read by Records,
  // on any thread. Raises what Read raises where the records are not read, after the
  // batches before it: the stream's errors, a bad CSV header, more or fewer records than
  // scanned.
  void ReadBatches(int64_t first, int64_t size, const TBatchSink& sink) const;
  // The records of a batch to `sink`, as Read hands them on; raises what Read raises at
  // the record it raises for (the batch's First plus the records handed on).
  void Records(TDataBatch& batch, const TRecordSink& sink) const;

 private:
  void ReadRaw(const TRecordSink& sink) const;
  void Parse(TStream& in, const TRecordSink& sink) const;
  // Keeps what `read` gives (a count of bytes, 0 at the end) in a scratch file.
  void Save(const std::function<size_t(char*, size_t)>& read);

  std::string file_;  // empty: no data; "-": standard input
  std::string name_;
  TDataFormat format_ = TDataFormat::dfNone;
  std::vector<std::pair<std::string, std::string>> extra_;
  std::unique_ptr<TScratchFile> saved_;   // the copy of standard input or of a pipe
  mutable std::vector<uint64_t> hashes_;  // of the records, once scanned
  mutable std::atomic<bool> scanned_{false};
};

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data);

}  // namespace quillet
