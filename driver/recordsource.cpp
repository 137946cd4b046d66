#include "driver/recordsource_private.h"

#include <sys/stat.h>

#include <functional>
#include <istream>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/io/streams.h"

namespace quillet {

TData::TData(const TQuilletOptions& o, std::istream& in)
    : file_(o.DataFile), format_(o.DataFormat), extra_(o.Sets) {
  if (file_.empty()) return;
  name_ = file_ == "-" ? "standard input" : file_;
  if (file_ == "-") {
    Save([&](char* buffer, size_t size) {
      in.read(buffer, static_cast<std::streamsize>(size));
      return static_cast<size_t>(in.gcount());
    });
    return;
  }
  // A pipe or a process substitution can be read only once, and a named pipe would wait
  // for a writer at every reading: kept as standard input is.
  struct stat st;
  if (::stat(file_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    TFileStream source(file_, TFileStream::Mode::fmOpenRead);
    Save([&](char* buffer, size_t size) { return source.Read(buffer, size); });
  }
}

TData::~TData() = default;

namespace {

// FNV-1a over a record's keys, values, nested values and line: which record changed matters, not
// how.
uint64_t RecordHash(const TRecord& record) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;  // a separator no UTF-8 text holds
  };
  for (const auto& [key, value] : record.Values) {
    add(key);
    add(value);
  }
  // The nested values too: names, texts and the shape (64 levels at most).
  auto tree = [&](const auto& self, const TDataValue& v) -> void {
    add(std::string(1, static_cast<char>('0' + static_cast<int>(v.Kind()))));
    add(v.Text());
    for (const auto& [name, member] : v.Members()) {
      add(name);
      self(self, member);
    }
    for (const TDataValue& element : v.Elements()) self(self, element);
  };
  if (record.Nested) tree(tree, *record.Nested);
  add(std::to_string(record.Line));
  return h;
}

}  // namespace

int64_t TData::Scan() const {
  std::vector<uint64_t> hashes;
  ReadRaw([&](TRecord&& record) {
    hashes.push_back(RecordHash(record));
    return true;
  });
  hashes.shrink_to_fit();
  hashes_ = std::move(hashes);
  scanned_.store(true, std::memory_order_release);
  return static_cast<int64_t>(hashes_.size());
}

void TData::Read(const TRecordSink& sink) const {
  if (!scanned_.load(std::memory_order_acquire)) return ReadRaw(sink);
  size_t n = 0;
  bool stopped = false;
  ReadRaw([&](TRecord&& record) {
    if (n >= hashes_.size() || RecordHash(record) != hashes_[n])
      throw Exception(ChangedMessage(*this));
    ++n;
    if (sink(std::move(record))) return true;
    stopped = true;
    return false;
  });
  if (!stopped && n != hashes_.size()) throw Exception(ChangedMessage(*this));
}

void TData::ReadRaw(const TRecordSink& sink) const {
  const TRecordSink withExtra = [&](TRecord&& record) {
    for (const auto& kv : extra_) record.Values.push_back(kv);
    return sink(std::move(record));
  };
  if (file_.empty()) {
    withExtra(TRecord());
  } else if (saved_) {
    // A reading of its own, from the start: several may go on at once.
    TScratchFile::TReader in(*saved_);
    Parse(in, withExtra);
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

void TData::Save(const std::function<size_t(char*, size_t)>& read) {
  try {
    saved_ = std::make_unique<TScratchFile>();
    char buffer[65536];
    while (const size_t n = read(buffer, sizeof buffer)) saved_->WriteBuffer(buffer, n);
  } catch (const EStreamError& e) {
    throw Exception(name_ + ": " + e.what());
  }
}

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data) {
  return data.Name() + ": the file changed while it was read";
}

}  // namespace quillet
