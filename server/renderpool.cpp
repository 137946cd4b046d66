#include "server/renderpool.h"

namespace quillet {

TRenderPool::TRenderPool(size_t threads, size_t queue) : queueLimit_(queue) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

TRenderPool::~TRenderPool() { Stop(std::chrono::steady_clock::now()); }

void TRenderPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::shared_ptr<TTask> task = std::move(queue_.front());
    queue_.pop_front();
    {
      std::lock_guard<std::mutex> t(task->mutex);
      if (task->abandoned) continue;
      task->started = true;
    }
    ++running_;
    lock.unlock();
    try {
      task->work();
    } catch (...) {
      // The work reports its own errors; nothing may end the thread.
    }
    task->work = nullptr;  // what it holds goes now, not when the request is done
    {
      std::lock_guard<std::mutex> t(task->mutex);
      task->finished = true;
    }
    task->done.notify_all();
    lock.lock();
    --running_;
    idle_.notify_all();
  }
}

TRenderPool::TOutcome TRenderPool::Run(std::function<void()> work,
                                       std::chrono::milliseconds timeout) {
  auto task = std::make_shared<TTask>();
  task->work = std::move(work);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.size() >= queueLimit_ + threads_.size() - running_) {
      return TOutcome::Full;
    }
    queue_.push_back(task);
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> t(task->mutex);
  if (task->done.wait_for(t, timeout, [&] { return task->finished; })) return TOutcome::Done;
  task->abandoned = true;
  return TOutcome::TimedOut;
}

size_t TRenderPool::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ + queue_.size();
}

void TRenderPool::Stop(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait_until(lock, deadline, [&] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    queue_.clear();  // their requests answer 504 when their time is up
  }
  wake_.notify_all();
  // Renders are bounded by the template limits, so each ends; the caller's watchdog
  // ends the process should one not end by the deadline.
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace quillet
