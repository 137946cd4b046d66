// The threads that render, apart from those that talk HTTP: a request waits for its
// render at most the timeout and then answers without it, and a full queue is refused
// at once instead of growing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

class TRenderPool {
 public:
  /// `threads` renders at once, `queue` more waiting.
  TRenderPool(size_t threads, size_t queue);
  ~TRenderPool();
  TRenderPool(const TRenderPool&) = delete;
  TRenderPool& operator=(const TRenderPool&) = delete;

  enum class TOutcome { Done, Full, TimedOut };
  /// Runs `work` on a render thread and waits for it until `timeout`. Full: the queue
  /// holds as many as it may, nothing was run. TimedOut: the work was given up; when it
  /// had not started it never runs, otherwise it finishes and its result is dropped
  /// (`work` must then own everything it touches).
  TOutcome Run(std::function<void()> work, std::chrono::milliseconds timeout);

  /// Renders running and waiting.
  size_t Busy() const;
  /// Lets the waiting work start until `deadline`, then waits for the running work to end.
  void Stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct TTask {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    bool abandoned = false;
  };
  void Loop();

  size_t queueLimit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<TTask>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillet
