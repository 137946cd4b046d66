/*
 * Reads the data of a run as often as asked, from the file itself or from a scratch copy of input
 * that can be read only once. ReadRaw is the common path: it opens the source, parses it and
 * appends the --set values. Scan keeps a hash of each record, and readings begun after it compare
 * theirs to detect a changed file. ReadBatches cuts CSV and NDJSON into unparsed runs that Records
 * parses later, possibly on other threads, while JSON is parsed at once and handed out as records.
 */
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
  // When stat fails, or for a directory, nothing is copied here; the error is left to the reading
  // that opens the path.
  if (::stat(file_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    TFileStream source(file_, TFileStream::Mode::fmOpenRead);
    Save([&](char* buffer, size_t size) { return source.Read(buffer, size); });
  }
}

// Defined here because the header only declares TScratchFile, and unique_ptr needs the full type
// to delete it.
TData::~TData() = default;

namespace {

// FNV-1a over a record's keys, values, nested values and line: which record changed matters, not
// how.
uint64_t RecordHash(const TRecord& record) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Without it the texts "ab", "c" and "a", "bc" would hash alike.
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
  // A record that only moved to another line therefore counts as changed.
  add(std::to_string(record.Line));
  return h;
}

}  // namespace

// The hashes include the --set values, because ReadRaw appends them first; whoever compares later
// must hash records in the same state.
int64_t TData::Scan() const {
  std::vector<uint64_t> hashes;
  ReadRaw([&](TRecord&& record) {
    hashes.push_back(RecordHash(record));
    return true;
  });
  hashes.shrink_to_fit();
  hashes_ = std::move(hashes);
  // Stored last, with release order: a thread that sees true through its acquire load also sees
  // the finished hashes_.
  scanned_.store(true, std::memory_order_release);
  return static_cast<int64_t>(hashes_.size());
}

void TData::Read(const TRecordSink& sink) const {
  // The flag is read once, at the start, so a reading that began before the scan ended compares
  // nothing throughout.
  if (!scanned_.load(std::memory_order_acquire)) return ReadRaw(sink);
  size_t n = 0;
  bool stopped = false;
  ReadRaw([&](TRecord&& record) {
    // Checked before the sink sees the record, so a changed or surplus record is not handed on.
    if (n >= hashes_.size() || RecordHash(record) != hashes_[n])
      throw Exception(ChangedMessage(*this));
    ++n;
    if (sink(std::move(record))) return true;
    stopped = true;
    return false;
  });
  // Catches a file that became shorter. After an early stop the count proves nothing, so it is
  // skipped.
  if (!stopped && n != hashes_.size()) throw Exception(ChangedMessage(*this));
}

// Takes one of two ways: runs of text cut from the file, or records parsed here. In both, hand
// numbers the batches and notes when the sink stops.
void TData::ReadBatches(int64_t first, int64_t size, const TBatchSink& sink) const {
  const bool compare = scanned_.load(std::memory_order_acquire);
  int64_t next = 0;
  bool stopped = false;
  auto hand = [&](TDataBatch&& batch) {
    // Each batch starts where the counts before it end; Records needs this index to find the right
    // hashes.
    batch.First = next;
    batch.Compare = compare;
    next += batch.Count;
    if (!sink(std::move(batch))) stopped = true;
    return !stopped;
  };
  // JSON is not cut into runs, and without a file there is just the one record of --set values.
  const bool runs = !file_.empty() && format_ != TDataFormat::dfJson;
  if (runs) {
    auto split = [&](TStream& in) {
      const TRecordRunSink each = [&](TRecordRun&& run) {
        TDataBatch batch;
        batch.Count = run.Records;
        batch.Run = std::move(run);
        return hand(std::move(batch));
      };
      if (format_ == TDataFormat::dfNdjson)
        SplitNdjsonRecords(in, name_, first, size, each);
      else
        SplitCsvRecords(in, name_, first, size, each);
    };
    if (saved_) {
      TScratchFile::TReader in(*saved_);
      split(in);
    } else {
      TFileStream in(file_, TFileStream::Mode::fmOpenRead);
      split(in);
    }
  } else {
    // Read here, and handed out together.
    TDataBatch batch;
    int64_t want = first;
    // Hands out what has gathered and starts afresh; an empty batch is skipped. With first 2, size
    // 5 and 9 records, the batches hold 2, 5 and 2 records and begin at 0, 2 and 7.
    auto pass = [&] {
      batch.Count = static_cast<int64_t>(batch.Records.size());
      TDataBatch out = std::move(batch);
      batch = TDataBatch();
      want = size;
      return out.Count == 0 || hand(std::move(out));
    };
    try {
      ReadRaw([&](TRecord&& record) {
        batch.Records.push_back(std::move(record));
        return static_cast<int64_t>(batch.Records.size()) < want || pass();
      });
    } catch (...) {
      // The records read before the error still go out, then the error follows. If the sink itself
      // raised, batch was already emptied and nothing is handed out twice.
      if (!stopped) pass();
      throw;
    }
    if (!stopped) pass();
  }
  // Only the number of records is compared here; their content is compared in Records.
  if (compare && !stopped && next != static_cast<int64_t>(hashes_.size()))
    throw Exception(ChangedMessage(*this));
}

void TData::Records(TDataBatch& batch, const TRecordSink& sink) const {
  int64_t index = batch.First;
  auto each = [&](TRecord&& record, bool read) {
    // Records parsed from a run still lack the --set values, while those from ReadRaw have them.
    // They must be added before the hash is taken, as Scan hashed them so.
    if (read)
      for (const auto& kv : extra_) record.Values.push_back(kv);
    if (batch.Compare && (index >= static_cast<int64_t>(hashes_.size()) ||
                          RecordHash(record) != hashes_[static_cast<size_t>(index)]))
      throw Exception(ChangedMessage(*this));
    ++index;
    return sink(std::move(record));
  };
  // No run text means that the records were parsed in ReadBatches.
  if (batch.Run.Text.empty()) {
    for (TRecord& record : batch.Records)
      if (!each(std::move(record), false)) return;
    // The records were moved out to the sink, so a batch of this kind can be handed on once.
    return;
  }
  const TRecordSink read = [&](TRecord&& record) { return each(std::move(record), true); };
  if (format_ == TDataFormat::dfNdjson)
    ReadNdjsonRun(batch.Run, name_, read);
  else
    ReadCsvRun(batch.Run, name_, read);
}

void TData::ReadRaw(const TRecordSink& sink) const {
  const TRecordSink withExtra = [&](TRecord&& record) {
    for (const auto& kv : extra_) record.Values.push_back(kv);
    return sink(std::move(record));
  };
  if (file_.empty()) {
    // Without a data file the run has one record, made of the --set values alone.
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
    // Errors of the source and of the scratch file both end here and get the name of the data.
    throw Exception(name_ + ": " + e.what());
  }
}

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data) {
  return data.Name() + ": the file changed while it was read";
}

}  // namespace quillet
