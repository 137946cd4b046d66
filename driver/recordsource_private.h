// The records of a run, read one at a time as often as the run needs them.
#pragma once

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

  // Hands every record, in order, to `sink` until it stops the reading. Raises EDataError
  // for bad data and the stream's error for a file that cannot be read.
  void Read(const TRecordSink& sink) const;

 private:
  void Parse(TStream& in, const TRecordSink& sink) const;
  void Save(std::istream& in);

  std::string file_;  // empty: no data; "-": standard input
  std::string name_;
  bool json_ = false;
  std::vector<std::pair<std::string, std::string>> extra_;
  std::unique_ptr<TScratchFile> saved_;  // the copy of standard input
};

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data);

}  // namespace quillet
