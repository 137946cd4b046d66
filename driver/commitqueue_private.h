// Letters whose files are written but not yet in place, put there in batches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/io/streams.h"
#include "service/letter.h"

namespace quillet {

// Letters whose files are written but not yet in place, put there in batches on a thread
// of its own, so that the waits for the disk overlap each other and the making of the
// next letters. Letters come in record order and are reported in it, each once its file
// is in place or has failed.
class TCommitQueue {
 public:
  // `committers` threads put batches in place side by side: the disk takes several
  // flushes at once faster than one after the other.
  TCommitQueue(std::function<void(TLetter&&)> report, int32_t committers);
  ~TCommitQueue();
  TCommitQueue(const TCommitQueue&) = delete;
  TCommitQueue& operator=(const TCommitQueue&) = delete;

  // The next letter in record order; reports the letters whose batches are done.
  void Add(TLetter letter);

  // Every letter added put in place and reported.
  void Finish();

 private:
  // Each file is flushed on its own, which costs only its own data: a flush of the whole
  // file system would also wait for whatever else is left to write there (a directory
  // just emptied, another program's output), and every letter after its batch with it.
  struct TGroup {
    std::vector<TLetter> Letters;
    TSafeFileBatch Files{TBatchFlush::bfEachFile};
    bool Done = false;
  };

  void Dispatch();
  // Reports the done groups at the front; with `all`, or while too many files wait, waits
  // for the next one.
  void Drain(bool all);
  void Run();
  // Puts the group's files in place and gives its letters their outcome.
  void Commit(TGroup& group);

  // A batch goes when it holds this many files or its first letter has waited this long;
  // at most kWaiting batches wait (or are being committed), as each file waiting holds
  // disk space and a slot: enough that the threads making letters go on while the disk
  // takes several batches' flushes, and wait only when it falls behind them for long.
  static constexpr size_t kBatchFiles = 64;
  static constexpr std::chrono::milliseconds kBatchTime{30};
  static constexpr size_t kWaiting = 32;

  std::function<void(TLetter&&)> report_;
  std::unique_ptr<TGroup> open_;  // on the reporting thread
  std::chrono::steady_clock::time_point openSince_;
  std::mutex mutex_;
  std::condition_variable due_, done_;
  std::deque<std::unique_ptr<TGroup>> groups_;  // dispatched, in order
  std::deque<TGroup*> todo_;                    // of those, not yet taken by the committer
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillet
