/*
 * Runs the server executable as a child process whose standard error feeds a pipe. A reader thread
 * appends what arrives to a log under a mutex, and the constructor polls that log for the
 * listening line to learn the port. Clients can then be made for that port until the child is
 * stopped or the object is destroyed.
 */
#include "tests/server/serverprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillet::test {

TServeProcess::TServeProcess(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv{QUILLET_EXE, "serve", "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails; _exit keeps the child from running the exit handlers and
    // flushing the stdio buffers copied from the parent.
    _exit(127);
  }
  // With the parent's write end open, read would never reach end of file and joining the reader
  // would hang.
  close(fds[1]);
  err_ = fds[0];
  reader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.append(buffer, static_cast<size_t>(n));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string marker = "listening on 127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t at = log_.find(marker);
      // The newline shows the port has arrived whole; a read ending after "80" of "8080" would
      // otherwise give port 80.
      if (at != std::string::npos && log_.find('\n', at) != std::string::npos) {
        port_ = std::stoi(log_.substr(at + marker.size()));
        return;
      }
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child has been reaped, so its id may be reused and must not be signalled.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string log = Log();
  if (pid_ > 0) kill(pid_, SIGKILL);
  close(err_);
  err_ = -1;
  if (reader_.joinable()) reader_.join();
  throw std::runtime_error("quillet serve did not start: " + log);
}

TServeProcess::~TServeProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (err_ >= 0) close(err_);
}

std::unique_ptr<httplib::Client> TServeProcess::Client(double timeoutSeconds) const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // 1.5 seconds become 1500000 microseconds, passed on as 1 second and 500000 microseconds.
  const auto us = static_cast<long>(timeoutSeconds * 1e6);
  client->set_read_timeout(us / 1000000, us % 1000000);
  client->set_write_timeout(us / 1000000, us % 1000000);
  return client;
}

int TServeProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // The reader drains the pipe to its end, so Log() is complete after this.
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM itself gives -15.
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

std::string TServeProcess::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

}  // namespace quillet::test
