// A quillet serve process for a test: started on an ephemeral loopback port, its log
// collected, stopped by SIGTERM.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

class TServeProcess {
 public:
  // Runs `quillet serve --listen 127.0.0.1:0 ARGS...` and waits until it listens.
  explicit TServeProcess(const std::vector<std::string>& args);
  ~TServeProcess();
  int Port() const { return port_; }
  std::unique_ptr<httplib::Client> Client(double timeoutSeconds = 30) const;
  // Sends SIGTERM and returns the exit status (-signal when killed by one).
  int Stop();
  // Everything the server wrote to standard error so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = -1;
  int err_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string log_;
};

}  // namespace quillet::test
