#include "driver/commitqueue_private.h"

#include <exception>
#include <string>
#include <system_error>

#include "driver/outputfile.h"

namespace quillet {

TCommitQueue::TCommitQueue(std::function<void(TLetter&&)> report, int32_t committers)
    : report_(std::move(report)) {
  try {
    for (int32_t t = 0; t < committers; ++t) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer, or none: then committed on the reporting thread.
  }
}

TCommitQueue::~TCommitQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  due_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void TCommitQueue::Add(TLetter letter) {
  const auto now = std::chrono::steady_clock::now();
  if (!open_) {
    open_ = std::make_unique<TGroup>();
    openSince_ = now;
  }
  // A letter without a file joins the group too, to keep its place in the order.
  if (letter.File) {
    open_->Files.Add(std::move(letter.File));
    letter.InBatch = true;
  }
  open_->Letters.push_back(std::move(letter));
  if (open_->Files.Size() >= kBatchFiles || now - openSince_ >= kBatchTime) Dispatch();
  Drain(false);
}

void TCommitQueue::Finish() {
  Dispatch();
  Drain(true);
}

void TCommitQueue::Dispatch() {
  if (!open_) return;
  TGroup* group = open_.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(std::move(open_));
    if (!threads_.empty()) todo_.push_back(group);
  }
  // Without threads the batch is committed right here, with the mutex released because Commit
  // locks it itself.
  if (!threads_.empty())
    due_.notify_one();
  else
    Commit(*group);
}

void TCommitQueue::Drain(bool all) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!groups_.empty()) {
    if (!groups_.front()->Done) {
      if (!all && groups_.size() <= kWaiting) return;
      done_.wait(lock, [&] { return groups_.front()->Done; });
    }
    std::unique_ptr<TGroup> group = std::move(groups_.front());
    groups_.pop_front();
    // Reporting runs unlocked, so that committers can go on taking groups and marking them done.
    lock.unlock();
    for (TLetter& letter : group->Letters) report_(std::move(letter));
    lock.lock();
  }
}

void TCommitQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    due_.wait(lock, [&] { return stop_ || !todo_.empty(); });
    if (todo_.empty()) return;
    TGroup* group = todo_.front();
    todo_.pop_front();
    lock.unlock();
    Commit(*group);
    lock.lock();
  }
}

void TCommitQueue::Commit(TGroup& group) {
  std::vector<TSafeFileBatch::TOutcome> outcomes;
  std::string failure;
  try {
    outcomes = group.Files.Commit();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Outcomes are matched to files by position, so o advances only for letters in the batch; if the
  // commit threw, outcomes is empty and each of those letters gets the failure text.
  size_t o = 0;
  for (TLetter& letter : group.Letters) {
    if (!letter.InBatch) continue;
    const TSafeFileBatch::TOutcome* outcome = o < outcomes.size() ? &outcomes[o++] : nullptr;
    const std::string& error = outcome ? outcome->Error : failure;
    if (error.empty()) continue;
    letter.Error = CouldNotWrite(letter.Name, error);
    letter.Errno = outcome ? outcome->Errno : 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group.Done = true;
  }
  done_.notify_all();
}

}  // namespace quillet
