#include "driver/recordsource_private.h"

#include <istream>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace quillet {

TData::TData(const TQuilletOptions& o, std::istream& in)
    : file_(o.DataFile), format_(o.DataFormat), extra_(o.Sets) {
  if (file_.empty()) return;
  name_ = file_ == "-" ? "standard input" : file_;
  if (file_ == "-") Save(in);
}

TData::~TData() = default;

void TData::Read(const TRecordSink& sink) const {
  const TRecordSink withExtra = [&](TRecord&& record) {
    for (const auto& kv : extra_) record.Values.push_back(kv);
    return sink(std::move(record));
  };
  if (file_.empty()) {
    withExtra(TRecord());
  } else if (saved_) {
    if (saved_->Seek(0, TSeekOrigin::soBeginning) != 0)
      throw Exception(name_ + ": cannot read the copy in " + saved_->Directory());
    Parse(*saved_, withExtra);
  } else {
    TFileStream in(file_, TFileStream::Mode::fmOpenRead);
    Parse(in, withExtra);
  }
}

void TData::Parse(TStream& in, const TRecordSink& sink) const {
  if (format_ == TDataFormat::dfJson)
    StreamJsonRecords(in, name_, sink);
  else if (format_ == TDataFormat::dfNdjson)
    StreamNdjsonRecords(in, name_, sink);
  else
    StreamCsvRecords(in, name_, sink);
}

void TData::Save(std::istream& in) {
  try {
    saved_ = std::make_unique<TScratchFile>();
    char buffer[65536];
    while (in) {
      in.read(buffer, sizeof buffer);
      saved_->WriteBuffer(buffer, static_cast<size_t>(in.gcount()));
    }
  } catch (const EStreamError& e) {
    throw Exception(name_ + ": " + e.what());
  }
}

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data) {
  return data.Name() + ": the file changed while it was read";
}

}  // namespace quillet
