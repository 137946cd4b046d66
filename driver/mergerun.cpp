#include <unistd.h>

#include <cerrno>
#include <climits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/cluster.h"
#include "driver/commitqueue_private.h"
#include "driver/inputs_private.h"
#include "driver/letterarchive_private.h"
#include "driver/outputfile.h"
#include "driver/reports_private.h"
#include "driver/runs_private.h"
#include "package/zlibhelpers.h"
#include "platform/base/datetime.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "service/service.h"

namespace quillet {

namespace {

// The letters of one run, made on `jobs` threads and reported in record order on the
// calling thread as they are done. The records come from a reader thread through a
// short queue and the letters wait for their report in a window of a few per thread, so
// that memory does not grow with the number of records.
class TMergeRun {
 public:
  TMergeRun(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
            const TData& data, int64_t count)
      : o_(o),
        env_(env),
        s_(s),
        data_(data),
        count_(count),
        progress_(*env.Err, env.ErrIsTerminal) {}

  int Run() {
    if (!o_.Manifest.empty()) manifest_ = std::make_unique<TManifest>(o_.Manifest);
    const int32_t asked = o_.Jobs > 0 ? o_.Jobs : std::max(1, env_.Processors);
    if (count_ < 0 && asked > 1) return RunCounting(asked);
    if (count_ < 0) {
      try {
        count_ = Count();
      } catch (const std::exception& e) {
        *env_.Err << "quillet: " << e.what() << '\n';
        return kExitFailed;
      }
      if (count_ == 0) return NoRecords();
    }
    if (const int status = Prepare(asked); status >= 0) return status;
    const int32_t jobs = static_cast<int32_t>(std::min<int64_t>(asked, total_ - 1));
    try {
      if (jobs > 1)
        RunThreads(jobs, [] { return true; });
      else
        RunInline();
    } catch (const std::exception& e) {
      readError_ = e.what();
    }
    return Finish();
  }

 private:
  struct TItem {
    int64_t index = 0;  // of the record in the file
    TRecord record;
  };
  // A batch of records on its way, numbered in file order.
  struct TBatch {
    int64_t seq = 0;
    TDataBatch data;
  };

  // The records in the file; raises for bad data.
  // The records counted, each with its hash, so that the readings after it compare them.
  int64_t Count() const { return data_.Scan(); }

  // Letters are made while the records are counted and their names checked beside them,
  // so that no thread waits for that reading; none is written before it is done, and
  // should it fail, none is.
  int RunCounting(int32_t jobs) {
    counting_ = true;
    writable_ = false;
    int census = -1;  // the exit status it ends the run with, -1 to go on
    std::thread counter([&] {
      int status = -1;
      try {
        count_ = Count();
        status = count_ == 0 ? NoRecords() : Prepare(jobs);
      } catch (const std::exception& e) {
        *env_.Err << "quillet: " << e.what() << '\n';
        status = kExitFailed;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        census = status;
        counted_ = true;
      }
      countedCv_.notify_all();
    });
    // Waits for the census; true when the letters may be written.
    auto counted = [&] {
      std::unique_lock<std::mutex> lock(mutex_);
      countedCv_.wait(lock, [&] { return counted_; });
      if (census >= 0) return false;
      writable_ = true;
      lock.unlock();
      writableCv_.notify_all();
      return true;
    };
    try {
      RunThreads(jobs, counted);
    } catch (const std::exception& e) {
      readError_ = e.what();
    }
    counter.join();
    if (census >= 0) return census;
    // The reading of the letters did not compare its records with a count it had.
    if (readError_.empty() && read_ != count_ && !cancelledRead_) changed_ = true;
    return Finish();
  }

  int NoRecords() {
    *env_.Err << "quillet: " << data_.Name() << ": no records\n";
    return kExitSuccess;
  }

  // Names the letters and readies their outputs; -1 to go on, or the exit status.
  int Prepare(int32_t jobs) {
    many_ = count_ > 1;
    try {
      if (!Name()) return kExitUsage;
    } catch (const std::exception& e) {
      *env_.Err << "quillet: " << e.what() << '\n';
      return kExitFailed;
    }
    // The records of this shard: those whose number minus one modulo N is K.
    total_ = count_ > o_.ShardIndex ? (count_ - 1 - o_.ShardIndex) / o_.ShardCount + 1 : 0;
    if (total_ == 0) {
      *env_.Err << "quillet: no records to convert\n";
      return kExitSuccess;
    }
    jobs = static_cast<int32_t>(std::min<int64_t>(jobs, total_ - 1));
    if (zip_) {
      try {
        archive_ = std::make_unique<TLetterArchive>(output_, *env_.Out,
                                                    s_.Date ? *s_.Date : NowLocal(), !o_.NoSync);
      } catch (const std::exception& e) {
        *env_.Err << "quillet: " << e.what() << '\n';
        return kExitFailed;
      }
    }
    const bool files = many_ && !toStdout_ && !zip_;
    // Many files: put in place in batches on committer threads. Files with new names wait
    // for theirs open, so the process may want more descriptors.
    if (files && !o_.NoSync) RaiseOpenFileLimit();
    // Committers mostly wait for the disk, which serves several files' flushes together:
    // one for every two threads making letters, up to eight. Files that are not flushed
    // are put in place at once by the thread that made them.
    if (files && !o_.NoSync)
      commits_ = std::make_unique<TCommitQueue>([this](TLetter&& l) { Report(std::move(l)); },
                                                std::clamp(jobs / 2, 1, 8));
    return -1;
  }

  // Puts the last letters in place and tells how the run went.
  int Finish() {
    // The letters made are whole: their files go in place whatever stopped the run.
    if (commits_) commits_->Finish();
    // So does the archive of the letters made, unless writing it failed.
    // An archive of no letter (all held back or failed) is not made; on standard output
    // it is, as something there may wait for it.
    if (archive_ && !archiveFailed_ && (written_ > 0 || toStdout_)) {
      try {
        archive_->Finish();
      } catch (const std::exception& e) {
        ArchiveFailed(e.what());
      }
    }
    progress_.Clear();
    // A record that could not be read comes before anything the reader met after it.
    if (!error_.empty()) readError_ = error_;
    if (readError_.empty() && changed_) readError_ = ChangedMessage(data_);
    if (!readError_.empty()) {
      ++failed_;
      *env_.Err << "quillet: " << readError_ << '\n';
    }

    if (manifest_) {
      // What was written is listed, whatever stopped the run.
      try {
        manifest_->Commit();
      } catch (const std::exception& e) {
        ++failed_;
        *env_.Err << "quillet: " << o_.Manifest << ": " << e.what() << '\n';
      }
    }
    if (stopped_) {
      const int64_t left = total_ - written_ - lettersFailed_ - held_;
      *env_.Err << "quillet: stopped after that error, " << left << " letters not written\n";
    }
    if (many_ || o_.ShardCount > 1 || zip_) Summary();
    if (failed_ > 0) return kExitFailed;
    if (held_ > 0) return kExitMissing;
    return kExitSuccess;
  }

  bool Mine(int64_t index) const { return index % o_.ShardCount == o_.ShardIndex; }

  // The name of record i.
  std::string NameOf(const TRecord& record, int64_t i) const {
    if (toStdout_ && !zip_) return "-";
    return pattern_.Expand(record, i + 1, count_);
  }

  // Checks the output names of every record (also those of other shards, so that every
  // shard refuses the same merge) before anything is written.
  bool Name() {
    // Without -o, the letters go next to the template, named after it as it is written
    // (braces in it are no fields).
    std::string output = o_.Output;
    if (output.empty()) output = WithExtension(o_.TemplateFile, many_ ? "-{n}.pdf" : ".pdf");
    toStdout_ = output == "-";
    output_ = output;
    // Many letters on standard output go there as one archive.
    zip_ = IsZipOutput(output) || (toStdout_ && many_);
    // What the messages about the names name.
    const std::string named = zip_ ? "--zip-pattern " + o_.ZipPattern : "-o " + output;
    try {
      pattern_ = zip_                 ? TOutputPattern(o_.ZipPattern)
                 : !o_.Output.empty() ? TOutputPattern(output)
                 : many_ ? TOutputPattern::Numbered(WithExtension(o_.TemplateFile, "-"), ".pdf")
                         : TOutputPattern::Literal(output);
    } catch (const EDataError& e) {
      std::string message = e.what();
      if (zip_ && message.starts_with("-o ")) message = "--zip-pattern " + message.substr(3);
      Usage(message);
      return false;
    }
    if (many_ && !pattern_.HasFields()) {
      Usage(named + ": " + std::to_string(count_) + " records need {n} or {KEY} in the name" +
            (zip_ ? "" : ", or --combine"));
      return false;
    }
    if (zip_) {
      // Values never make a name bad (they are made safe); the pattern's own text may.
      const std::string problem = TZipWrite::NameProblem(pattern_.Expand(TRecord{}, 1, count_));
      if (!problem.empty()) {
        Usage(named + ": " + problem);
        return false;
      }
      if (const std::string input = inputs_.Named(output_); !toStdout_ && !input.empty()) {
        Usage(OutputIsInputMessage(output_, output_, input));
        return false;
      }
    }
    // The names are those of files (not of entries of an archive, nor standard output).
    const bool files = !toStdout_ && !zip_;
    if (files) {
      // What runs ended by force (SIGKILL, a crash) left behind goes before anything is
      // listed or written.
      if (const std::optional<std::string> dir = pattern_.FixedDirectory())
        RemoveStaleTemporaryFiles(*dir);
      // Most names of a merge are new: listed once, they are not looked up one by one.
      if (many_)
        if (const std::optional<std::string> dir = pattern_.FixedDirectory())
          listing_ = std::make_unique<TDirectoryListing>(*dir, kListedNames);
    }
    // Names made of {n} and text alone differ from record to record: their numbers
    // differ and have the same width.
    const std::vector<std::string> keys = pattern_.Keys();
    if (keys.empty()) {
      for (int64_t i = 0; files && i < count_; ++i)
        if (!NameFits(output, pattern_.Expand(TRecord(), i + 1, count_), i)) return false;
      return true;
    }
    // One reading for the keys and the hashes of the names, which are far smaller than
    // the names; a second one only to confirm a repeated hash on the names themselves.
    std::vector<bool> found(keys.size(), false);
    std::vector<uint64_t> hashes;
    if (many_) hashes.reserve(static_cast<size_t>(count_));
    int64_t i = 0;
    bool fits = true;
    data_.Read([&](TRecord&& record) {
      if (i >= count_) return false;
      for (size_t k = 0; k < keys.size(); ++k)
        if (!found[k]) found[k] = RecordValue(record, keys[k]) != nullptr;
      const std::string name = pattern_.Expand(record, i + 1, count_);
      if (files && !NameFits(output, name, i)) {
        fits = false;
        return false;
      }
      if (many_) hashes.push_back(std::hash<std::string>()(name));
      ++i;
      return true;
    });
    if (!fits) return false;
    if (i != count_) throw Exception(ChangedMessage(data_));
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!found[k]) {
        Usage(named + ": no record has a value named \"" + keys[k] + "\"");
        return false;
      }
    }
    if (!many_) return true;
    std::vector<uint64_t> repeated = hashes;
    std::sort(repeated.begin(), repeated.end());
    size_t kept = 0;
    for (size_t a = 0; a < repeated.size();) {
      size_t b = a + 1;
      while (b < repeated.size() && repeated[b] == repeated[a]) ++b;
      if (b - a > 1) repeated[kept++] = repeated[a];
      a = b;
    }
    repeated.resize(kept);
    repeated.shrink_to_fit();
    if (repeated.empty()) return true;
    // The earliest record to repeat a name, and the first record of that name.
    std::unordered_map<std::string, int64_t> seen;
    int64_t firstSame = -1, secondSame = -1;
    std::string same;
    i = 0;
    data_.Read([&](TRecord&& record) {
      if (i >= count_) return false;
      const int64_t index = i++;
      if (!std::binary_search(repeated.begin(), repeated.end(), hashes[static_cast<size_t>(index)]))
        return true;
      std::string name = pattern_.Expand(record, index + 1, count_);
      auto [it, added] = seen.emplace(name, index);
      if (added) return true;
      firstSame = it->second;
      secondSame = index;
      same = std::move(name);
      return false;
    });
    if (secondSame >= 0) {
      Usage(named + ": records " + std::to_string(firstSame + 1) + " and " +
            std::to_string(secondSame + 1) + " both give the name " + same);
      return false;
    }
    return true;
  }

  // Whether the name of record `index` can be written without losing anything: no part
  // of it longer than the file system takes, and not the name of one of the run's inputs.
  // Says why not.
  bool NameFits(const std::string& output, const std::string& name, int64_t index) {
    const std::string label = many_ ? "record " + std::to_string(index + 1) + " gives " : "";
    for (size_t from = 0; from <= name.size();) {
      size_t to = name.find('/', from);
      if (to == std::string::npos) to = name.size();
      if (to - from > kNameMax) {
        Usage("-o " + output + ": " + label + "a name of " + std::to_string(to - from) +
              " bytes (" + Excerpt(std::string_view(name).substr(from, to - from)) +
              "), more than the " + std::to_string(kNameMax) + " a file name may have");
        return false;
      }
      from = to + 1;
    }
    if (name.size() >= kPathMax) {
      Usage("-o " + output + ": " + label + "a path of " + std::to_string(name.size()) +
            " bytes (" + Excerpt(name) + "), more than the system takes");
      return false;
    }
    if (Absent(name)) return true;
    const std::string input = inputs_.Named(name);
    if (input.empty()) return true;
    Usage(OutputIsInputMessage(output, name, input));
    return false;
  }

  void Usage(const std::string& message) {
    *env_.Err << "quillet: " << message << "; see 'quillet --help'\n";
  }

  // Reads the records of this shard in order, each with its index in the file, to `take`
  // (false stops the reading); notes a file that no longer holds the records counted.
  template <class TTake>
  void ReadMine(TTake&& take) {
    int64_t i = 0;
    bool stopped = false;
    data_.Read([&](TRecord&& record) {
      if (!counting_ && i >= count_) {
        changed_ = true;
        return false;
      }
      const int64_t index = i++;
      if (!Mine(index)) return true;
      stopped = !take(index, std::move(record));
      return !stopped;
    });
    if (counting_) {
      // Compared with the count once there is one.
      read_ = i;
      cancelledRead_ = stopped;
    } else if (i != count_ && !stopped) {
      changed_ = true;
    }
  }

  // One thread: each letter made just before it is reported, as the records are read.
  void RunInline() {
    ReadMine([&](int64_t index, TRecord&& record) {
      MaybeProgress();
      Deliver(Make(index, record));
      return !stopped_;
    });
  }

  // `ready` is asked once the first letter is made and the other threads are at work:
  // false stops the run before anything is written.
  template <class TReady>
  void RunThreads(int32_t jobs, TReady&& ready) {
    // Room for stalls: a thread that stops for a few milliseconds (the machine busy, a
    // slow rename) must not hold up the others while they wait for its report. A
    // finished letter waiting in the window holds little more than its name.
    window_ = std::max<size_t>(1024, 64 * static_cast<size_t>(jobs));
    capacity_ = 256 + 16 * static_cast<size_t>(jobs);
    results_ = std::vector<std::optional<TLetter>>(window_);
    std::vector<std::thread> threads;
    // Stopped and joined however this ends: a thread still joinable would end the process.
    struct TJoin {
      TMergeRun& run;
      std::vector<std::thread>& threads;
      ~TJoin() {
        {
          // Under both locks, so that no waiter checks it just before and sleeps on.
          std::scoped_lock lock(run.mutex_, run.queueMutex_);
          run.cancelled_ = true;
        }
        run.queueSpace_.notify_all();
        run.queueReady_.notify_all();
        run.space_.notify_all();
        run.writableCv_.notify_all();
        run.readCv_.notify_all();
        for (std::thread& t : threads)
          if (t.joinable()) t.join();
      }
    } join{*this, threads};
    // Batches small enough that every thread's stays well inside the window.
    batch_ = std::clamp<int64_t>(static_cast<int64_t>(window_) / (8 * jobs), 1, 64) * o_.ShardCount;
    capacity_ = 4 + 2 * static_cast<size_t>(jobs);
    threads.emplace_back([this] { Produce(); });

    // The first letter alone: once the tree has been laid out, the layout only reads it,
    // and the others can share it on every thread. Should it fail, they all run here.
    TBatch batch;
    std::vector<TItem> items;
    if (Pop(batch)) items = Read(batch);
    if (items.empty()) {
      ready();
      return;
    }
    TItem& item = items.front();
    TLetter first = Made(item.index, item.record);
    const bool shared = first.Error.empty();
    size_t workers = 0;
    try {
      for (int32_t t = 0; shared && t < jobs; ++t) {
        threads.emplace_back([this] { Worker(); });
        ++workers;
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for.
    }
    if (!ready()) return;
    Place(first, item.record);
    Deliver(std::move(first));
    if (workers == 0) {
      // In order on this thread: nothing after a record that cannot be read is made.
      while (!stopped_ && errorBatch_ == kNone && Pop(batch))
        for (TItem& next : Read(batch)) {
          if (stopped_) break;
          MaybeProgress();
          Deliver(Make(next.index, next.record));
        }
      return;
    }
    for (int64_t k = 1; k < total_; ++k) {
      MaybeProgress();
      std::unique_lock<std::mutex> lock(mutex_);
      std::optional<TLetter>& slot = results_[static_cast<size_t>(k) % window_];
      // Woken by a worker only when one waits for room; otherwise a look every
      // millisecond takes every letter done meanwhile, where a wake-up for each letter
      // would cost the threads making them more than the report itself.
      while (!slot && !ReadEnds(k)) {
        ready_.wait_for(lock, kReportEvery);
        if (!slot) MaybeProgress();
      }
      if (!slot) break;  // the reading ended early
      TLetter letter = std::move(*slot);
      slot.reset();
      released_ = k + 1;
      // Threads waiting for room are woken every few letters, and whenever the next one
      // is not there yet (its thread may be among them), not all of them for each letter.
      const bool waiting =
          spaceWaiters_ > 0 && (released_ % 16 == 0 || !results_[released_ % window_]);
      lock.unlock();
      if (waiting) space_.notify_all();
      Deliver(std::move(letter));
      if (stopped_) break;
    }
  }

  // The reader thread: the records of the file into the queue in batches, in order, to be
  // read on the threads that make their letters.
  void Produce() {
    std::string error;
    int64_t read = 0;
    bool stopped = false;
    int64_t seq = 0;
    try {
      // The first batch ends at this shard's first record, which is made alone.
      data_.ReadBatches(o_.ShardIndex + 1, batch_, [&](TDataBatch&& batch) {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueSpace_.wait(lock, [&] { return queue_.size() < capacity_ || cancelled_; });
        if (cancelled_) {
          stopped = true;
          return false;
        }
        read = batch.First + batch.Count;
        queue_.push_back(TBatch{seq++, std::move(batch)});
        lock.unlock();
        queueReady_.notify_one();
        // Records beyond those counted: the file changed, and they are not made.
        if (!counting_ && read > count_) {
          changed_ = true;
          stopped = true;
          return false;
        }
        return true;
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (counting_) {
      // Compared with the count once there is one.
      read_ = read;
      cancelledRead_ = stopped;
    } else if (read < count_ && !stopped && error.empty()) {
      changed_ = true;
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queueDone_ = true;
    }
    queueReady_.notify_all();
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) changed_ = false;  // stopped, not changed
    if (readError_.empty()) readError_ = std::move(error);
    produced_ = Before(counting_ ? read : std::min(read, count_));
    readDone_ = true;
    ready_.notify_all();
  }

  // How many of this shard's records come before record `index` of the file.
  int64_t Before(int64_t index) const {
    return index <= o_.ShardIndex ? 0 : (index - o_.ShardIndex - 1) / o_.ShardCount + 1;
  }

  // The next batch of the queue; false once the reader is done and the queue empty.
  bool Pop(TBatch& batch) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueReady_.wait(lock, [&] { return !queue_.empty() || queueDone_ || cancelled_; });
    if (queue_.empty() || cancelled_) return false;
    batch = std::move(queue_.front());
    queue_.pop_front();
    const bool wake = queue_.size() == capacity_ / 2;
    lock.unlock();
    if (wake) queueSpace_.notify_one();
    return true;
  }

  // This shard's records of a batch. Where reading them fails, the error is kept when it
  // is the earliest in the file so far, and the records before it are given.
  std::vector<TItem> Read(TBatch& batch) {
    std::vector<TItem> items;
    int64_t index = batch.data.First;
    std::string error;
    try {
      data_.Records(batch.data, [&](TRecord&& record) {
        if (!counting_ && index >= count_) return false;
        const int64_t i = index++;
        if (Mine(i)) items.push_back(TItem{i, std::move(record)});
        return true;
      });
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "?";
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error.empty()) {
        if (index < errorIndex_) {
          errorIndex_ = index;
          errorBatch_ = batch.seq;
          error_ = std::move(error);
        }
      } else {
        readBatches_.insert(batch.seq);
        while (readBatches_.erase(readThrough_) > 0) ++readThrough_;
      }
    }
    readCv_.notify_all();
    return items;
  }

  // Whether the letters of batch `seq` may be written: every batch before it was read
  // without an error, so that no letter after the first bad record is.
  bool Readable(int64_t seq) {
    std::unique_lock<std::mutex> lock(mutex_);
    readCv_.wait(lock, [&] { return readThrough_ >= seq || errorBatch_ < seq || cancelled_; });
    return readThrough_ >= seq && !cancelled_;
  }

  // Whether the report has reached the end of what was read: all of it, or the first
  // record that could not be read (once every batch before it was read). Under mutex_.
  bool ReadEnds(int64_t k) const {
    return (readDone_ && k >= produced_) ||
           (errorBatch_ <= readThrough_ && k >= Before(errorIndex_));
  }

  void Worker() {
    TBatch batch;
    while (Pop(batch)) {
      std::vector<TItem> items = Read(batch);
      bool readable = false;
      for (TItem& item : items) {
        const int64_t k = item.index / o_.ShardCount;  // its place in the report
        TLetter letter = Made(item.index, item.record);
        if (!writable_) {
          std::unique_lock<std::mutex> lock(mutex_);
          writableCv_.wait(lock, [&] { return writable_ || cancelled_; });
          if (cancelled_) return;
        }
        if (!readable && !(readable = Readable(batch.seq))) break;
        Place(letter, item.record);
        std::unique_lock<std::mutex> lock(mutex_);
        ++spaceWaiters_;
        // No room: the report is behind, and must not wait out its look.
        if (k >= released_ + static_cast<int64_t>(window_)) ready_.notify_one();
        space_.wait(lock,
                    [&] { return k < released_ + static_cast<int64_t>(window_) || cancelled_; });
        --spaceWaiters_;
        if (cancelled_) return;
        results_[static_cast<size_t>(k) % window_] = std::move(letter);
        const bool waiting = spaceWaiters_ > 0;
        lock.unlock();
        if (waiting) ready_.notify_one();
      }
    }
  }

  // Makes the letter of record `index` and writes it; its outcome waits for the report.
  TLetter Make(int64_t index, const TRecord& record) {
    TLetter letter = Made(index, record);
    Place(letter, record);
    return letter;
  }

  // The letter of record `index`, in memory.
  TLetter Made(int64_t index, const TRecord& record) {
    TLetter letter = MakeLetter(s_, record, true);
    letter.Line = record.Line;
    letter.Index = index;
    if (manifest_ && letter.Error.empty() && !letter.Held) {
      letter.Bytes = letter.Pdf.size();
      letter.Sha256 = Sha256Hex(letter.Pdf);
    }
    return letter;
  }

  // Names the letter and writes it, once the names are known to be sound.
  void Place(TLetter& letter, const TRecord& record) {
    letter.Name = NameOf(record, letter.Index);
    if (zip_) {
      // On the letter's thread, so that the archive only copies bytes.
      if (letter.Error.empty() && !letter.Held)
        letter.Crc = Crc32(0, letter.Pdf.data(), letter.Pdf.size());
    } else if (letter.Error.empty() && !letter.Held && !toStdout_) {
      try {
        if (commits_)
          letter.File = WriteOutputFileClosed(letter.Name, letter.Pdf, Absent(letter.Name));
        else
          WriteOutputFile(letter.Name, letter.Pdf, !o_.NoSync);
      } catch (const Exception& e) {
        letter.Error = e.what();
        letter.Errno = e.Context().Errno;
      } catch (const std::exception& e) {
        letter.Error = e.what();
      }
      letter.Pdf = std::string();
    }
  }

  // Whether the directory listing made at the start lacks the file of `name`.
  bool Absent(const std::string& name) const {
    if (!listing_) return false;
    const size_t slash = name.rfind('/');
    return listing_->Absent(slash == std::string::npos ? std::string_view(name)
                                                       : std::string_view(name).substr(slash + 1));
  }

  void MaybeProgress() { progress_.Update(reported_, total_); }

  // The next letter in record order, reported now or once its file is in place.
  void Deliver(TLetter letter) {
    if (commits_)
      commits_->Add(std::move(letter));
    else
      Report(std::move(letter));
  }

  // The outcome of the next letter in record order.
  void Report(TLetter letter) {
    ++reported_;
    std::ostream& report = toStdout_ ? *env_.Err : *env_.Out;
    const std::string& name = letter.Name;
    // Made only for a message: most letters of a merge have none.
    auto where = [&] {
      return letter.TemplateError ? o_.TemplateFile
             : zip_               ? (toStdout_ ? "standard output" : output_) + ": " + name
             : toStdout_          ? std::string("standard output")
                                  : name;
    };
    auto label = [&] {
      return many_ ? " (" + RecordLabel(letter.Line, letter.Index + 1) + ")" : std::string();
    };
    // A message goes on a line of its own, the progress line is drawn again after it.
    const bool message =
        !letter.Error.empty() || letter.Held || (!o_.Quiet && (!many_ || !letter.Misses.empty()));
    if (message) progress_.Clear();
    if (stopped_) {
      // After an error that every letter meets: counted, not told one by one.
      if (letter.Error.empty() && !letter.Held) ++written_;
      return;
    }
    if (!letter.Error.empty()) {
      ++failed_;
      ++lettersFailed_;
      *env_.Err << "quillet: " << where() << label() << ": " << letter.Error << '\n';
      if (many_ && EveryLetterMeets(letter)) Stop();
      return;
    }
    if (!letter.Misses.empty()) ++missing_;
    if (!o_.Quiet) {
      if (many_) {
        if (!letter.Misses.empty() || !letter.Pictures.empty()) {
          report << where() << label() << ":\n";
          if (!letter.Misses.empty()) ReportMisses(report, letter.Misses);
          ReportPictures(report, letter.Pictures);
        }
      } else {
        ReportMisses(report, letter.Misses);
        ReportPictures(report, letter.Pictures);
      }
    }
    if (letter.Held) {
      ++held_;
      *env_.Err << "quillet: " << where() << label()
                << ": not written, values are empty or missing (--strict)\n";
      return;
    }
    ++written_;
    if (archive_) {
      if (archiveFailed_) {
        --written_;
        ++failed_;
        return;
      }
      try {
        archive_->Add(name, letter.Pdf, letter.Crc);
      } catch (const std::exception& e) {
        ArchiveFailed(e.what());
        return;
      }
      if (manifest_)
        manifest_->Add(letter.Index + 1, name, letter.Pages, letter.Bytes, letter.Sha256,
                       Distinct(letter.Misses));
      return;
    }
    if (toStdout_) {
      env_.Out->write(letter.Pdf.data(), static_cast<std::streamsize>(letter.Pdf.size()));
      env_.Out->flush();
      if (!*env_.Out) {
        --written_;
        ++failed_;
        *env_.Err << "quillet: standard output: could not write the PDF\n";
        return;
      }
    }
    if (manifest_)
      manifest_->Add(letter.Index + 1, name, letter.Pages, letter.Bytes, letter.Sha256,
                     Distinct(letter.Misses));
  }

  // Whether every later letter would fail as `letter` did: the disk or the file size
  // limit is full, or the one directory of the names is gone or closed to the user.
  bool EveryLetterMeets(const TLetter& letter) const {
    switch (letter.Errno) {
      case ENOSPC:
      case EDQUOT:
      case EROFS:
      case EFBIG: return true;
      case ENOENT:
      case ENOTDIR:
      case EACCES: {
        const std::optional<std::string> dir = pattern_.FixedDirectory();
        return dir && ::access(dir->empty() ? "." : dir->c_str(), W_OK | X_OK) != 0;
      }
      default: return false;
    }
  }

  // Ends the making of letters; the ones made are still put in place and counted.
  void Stop() {
    stopped_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    queueSpace_.notify_all();
    queueReady_.notify_all();
    space_.notify_all();
    readCv_.notify_all();
  }

  void Summary() {
    ReportSummary(*env_.Err, written_,
                  zip_ ? (toStdout_ ? std::string("standard output") : output_) : std::string(),
                  failed_, missing_, progress_.Start());
  }

  // Writing the archive failed: no letter goes into it any more and it is not put in
  // place (on standard output, what was written stays there).
  // Every letter that went into it is lost with it.
  void ArchiveFailed(const std::string& message) {
    archiveFailed_ = true;
    failed_ += written_;
    written_ = 0;
    progress_.Clear();
    *env_.Err << "quillet: " << message << '\n';
  }

  const TQuilletOptions& o_;
  const TRunEnvironment& env_;
  const TLetterSettings& s_;
  const TData& data_;
  const TInputFiles inputs_{o_};
  int64_t count_;      // records in the file; -1 until counted
  int64_t total_ = 0;  // records of this shard
  bool many_ = false;
  TOutputPattern pattern_ = TOutputPattern::Literal("");
  bool toStdout_ = false;
  bool zip_ = false;    // the letters go into one archive
  std::string output_;  // -o, or the name made from the template
  std::unique_ptr<TLetterArchive> archive_;
  bool archiveFailed_ = false;
  TProgress progress_;
  int64_t reported_ = 0;
  int64_t written_ = 0, failed_ = 0, missing_ = 0, held_ = 0;
  int64_t lettersFailed_ = 0;  // of failed_, the letters
  bool stopped_ = false;       // by an error that every later letter would meet

  // The records on their way to the workers, under queueMutex_, and the letters on
  // their way to the report, under mutex_: two locks, so that taking a record never
  // waits for a letter being handed in.
  std::mutex queueMutex_;
  std::condition_variable queueReady_, queueSpace_;
  bool queueDone_ = false;  // the reader has put its last record in the queue
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<TBatch> queue_;
  size_t capacity_ = 0;  // of the queue, in batches
  int64_t batch_ = 1;    // records in a batch
  // The batches read, as they are read: every one before readThrough_, and those after
  // it in readBatches_; the earliest record that could not be read, its batch and why.
  static constexpr int64_t kNone = INT64_MAX;
  std::condition_variable readCv_;
  std::set<int64_t> readBatches_;
  int64_t readThrough_ = 0;
  int64_t errorIndex_ = kNone, errorBatch_ = kNone;
  std::string error_;
  int64_t produced_ = 0;
  bool readDone_ = false;
  std::atomic<bool> cancelled_{false};
  // While the records are counted beside the letters: until then no letter is written.
  bool counting_ = false;
  bool counted_ = false;
  std::atomic<bool> writable_{true};
  std::condition_variable countedCv_, writableCv_;
  int64_t read_ = 0;            // records the letters' reading found
  bool cancelledRead_ = false;  // it was stopped before the end
  bool changed_ = false;
  std::string readError_;
  std::vector<std::optional<TLetter>> results_;  // letter k at k % window_
  size_t window_ = 1;
  int32_t spaceWaiters_ = 0;  // workers waiting for room in the window
  int64_t released_ = 1;      // letters taken for their report; the window starts after them
  // The output directory as it was at the start, when the names have one (at most this
  // many names are kept, 8 bytes each).
  static constexpr size_t kListedNames = 1 << 20;
  static constexpr size_t kNameMax = NAME_MAX;
  static constexpr size_t kPathMax = PATH_MAX;
  static constexpr std::chrono::milliseconds kReportEvery{1};
  std::unique_ptr<TDirectoryListing> listing_;
  std::unique_ptr<TManifest> manifest_;
  std::unique_ptr<TCommitQueue> commits_;  // many files; declared last, so it goes first
};

}  // namespace

int RunMerge(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TData& data, int64_t count) {
  TMergeRun run(o, env, s, data, count);
  return run.Run();
}

}  // namespace quillet
