// quillet serve: an HTTP/1.1 server that makes letters in process. Requests are read
// and answered on connection threads; letters are made on render threads of their own
// (see renderpool.h), with templates from the store (see templatestore.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

struct TServeOptions {
  std::string Host = "127.0.0.1";
  int Port = 8080;  ///< 0: any free port (it is printed at start)
  std::string Templates;
  int32_t Jobs = 0;                       ///< 0: one per processor
  int32_t Queue = -1;                     ///< requests waiting for a render; -1: 4 per job
  uint64_t MaxBody = uint64_t{64} << 20;  ///< bytes of a request body
  double Timeout = 30;                    ///< seconds a render may take
  int64_t MaxRecords = 10000;             ///< records of one request (its letters are held)
};

struct TParsedServe {
  TServeOptions Options;
  std::string Error;  ///< the usage error, empty when the arguments are sound
  bool Help = false;
};

/// The arguments after "serve". Reads nothing.
TParsedServe ParseServeArgs(const std::vector<std::string>& args);
std::string ServeUsage();

class TServerState;

class TServer {
 public:
  /// Opens the templates directory; raises Exception when it cannot.
  explicit TServer(const TServeOptions& options);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  /// Binds the address; returns the port (the chosen one for port 0), or raises.
  int Bind();
  /// Serves until Stop(); loads the templates of the directory meanwhile. Returns once
  /// every request in flight is answered (or the timeout has passed).
  void Serve();
  /// Stops accepting; safe from any thread.
  void Stop();

 private:
  std::unique_ptr<TServerState> state_;
};

/// The whole `quillet serve` run: parses, binds, serves until SIGTERM or SIGINT, and
/// returns the exit status.
int RunServe(const std::vector<std::string>& args);

}  // namespace quillet
