// bench_serve: a load generator of its own against `quillet serve` on 127.0.0.1, every
// run bounded in requests and in seconds.
//   bench_serve [--jobs J] [--requests N] [--seconds S] [--memory-requests M]
// Prints, for 1, 8 and 64 clients, with the template of --templates (parsed once) and
// with the template posted in each request: letters per second, p50 and p99 latency and
// errors; the rate of the same letters made in process on J threads; the server's memory
// over M requests; and what clients that misbehave leave behind (descriptors, memory).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/records.h"
#include "service/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures an HTTP letter server from outside, by running it as a child process and sending it
// requests over loopback sockets. Rendering is first timed in process as the yardstick, before the
// server exists and could compete for the processor. StartServer then supplies the port and pid on
// which everything later depends: Load opens client threads against the port, while the memory and
// descriptor counts are read from /proc under the pid. The misbehaving clients come last, run
// beside a normal load, and after them the server is stopped and reaped.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server process, its port and its pid for /proc.
struct TServer {
  pid_t pid = -1;
  int port = -1;
};

// Port 0 lets the system choose a free port, so the parent has to learn the number from the
// server's own log, which arrives through a pipe on its stderr.
TServer StartServer(const std::string& templates, int jobs) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  TServer server;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string j = std::to_string(jobs);
    // Abuse depends on the body limit given here: its oversized requests must exceed 1000000 bytes
    // to be refused.
    execl(QUILLET_EXE, QUILLET_EXE, "serve", "--listen", "127.0.0.1:0", "--templates",
          templates.c_str(), "--jobs", j.c_str(), "--max-body", "1000000", "--timeout", "10",
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, so text already printed there does not appear twice.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read returns 0 if the server dies. Otherwise
  // the loop below would wait forever.
  close(fds[1]);
  std::string log;
  char buffer[256];
  const std::string marker = "listening on 127.0.0.1:";
  // Waits for the line break after the marker, not just for the marker, since a read may end in
  // the middle of the port number. Until the marker is there, the search starts at the end of the
  // log and finds nothing.
  while (log.find('\n', log.find(marker) == std::string::npos ? log.size() : log.find(marker)) ==
         std::string::npos) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("quillet serve did not start: " + log);
    log.append(buffer, static_cast<size_t>(n));
  }
  server.port = std::stoi(log.substr(log.find(marker) + marker.size()));
  // The request log goes on to /dev/null from here.
  std::thread([fd = fds[0]] {
    char b[65536];
    while (read(fd, b, sizeof b) > 0) {
    }
    close(fd);
  }).detach();
  return server;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  // Sends small pieces at once instead of holding them back to be merged, a delay that would
  // otherwise show up in the latencies.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  // A silent server makes recv fail after ten seconds, so a client thread records an error and
  // does not hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the server into a false result; without it SIGPIPE would end the benchmark.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one response on a keep-alive connection; returns its status, or -1. `closing`
// tells whether the server closes the connection after it.
int ReadResponse(int fd, std::string& buffer, bool* closing = nullptr) {
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char b[65536];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return -1;
    buffer.append(b, static_cast<size_t>(n));
  }
  const std::string head = buffer.substr(0, end);
  int status = -1;
  std::sscanf(head.c_str(), "HTTP/1.1 %d", &status);
  size_t length = 0;
  const size_t at = head.find("Content-Length: ");
  // 16 is the length of "Content-Length: ". A response without that header, spelled exactly so, is
  // taken to have no body.
  if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
  while (buffer.size() < end + 4 + length) {
    char b[65536];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return -1;
    buffer.append(b, static_cast<size_t>(n));
  }
  if (closing) *closing = head.find("Connection: close") != std::string::npos;
  // Removes just this response. With the headers ending at 120 and a body of 5000, 5124 bytes go,
  // the 4 being the blank line, and what follows starts the next response.
  buffer.erase(0, end + 4 + length);
  return status;
}

std::string JsonRequest(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds a multipart body with the template as a file part and the record as a text part. The
// boundary must not occur in either, and the two closing dashes mark the last part.
std::string FormRequest(const std::string& tmpl, const std::string& data) {
  const std::string boundary = "quilletbenchboundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"template\"; "
                     "filename=\"letter.odt\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                     tmpl + "\r\n--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + data + "\r\n--" +
                     boundary + "--\r\n";
  return "POST /render HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
         "boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Failed requests are included in requests and latencies as well as in errors. Load returns the
// latencies sorted, as Percentile needs them.
struct TRun {
  uint64_t requests = 0, errors = 0;
  double seconds = 0;
  std::vector<double> latencies;  // ms
  std::vector<int> firstErrors;   // their statuses, -1 for none
};

// Gives an empty string without errors, so it can be appended to any report line; statuses 413 and
// -1 give " (first: 413 -1)".
std::string Statuses(const TRun& run) {
  std::string out;
  for (int s : run.firstErrors) out += " " + std::to_string(s);
  return out.empty() ? out : " (first:" + out + ")";
}

// `clients` connections sending `request` until `limit` requests or `seconds` passed.
TRun Load(int port, const std::string& request, int clients, uint64_t limit, double seconds) {
  // Shared by all clients: each takes a number before sending, so together they never send more
  // than the limit, however the work is spread.
  std::atomic<uint64_t> next{0};
  std::mutex mutex;
  TRun run;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      // Latencies are collected per thread and merged under the lock at the end, which keeps the
      // clients from waiting for each other between requests.
      std::vector<double> mine;
      uint64_t errors = 0;
      int fd = Connect(port);
      std::string buffer;
      // The deadline is checked only before a request, so one already under way is finished and
      // the run may last a little longer than asked.
      while (next++ < limit && Clock::now() < deadline) {
        if (fd < 0) fd = Connect(port);
        // The clock starts after any reconnect, so connecting counts in the run's total time but
        // not in a request's latency.
        const auto t0 = Clock::now();
        bool closing = false;
        const int status =
            fd >= 0 && SendAll(fd, request) ? ReadResponse(fd, buffer, &closing) : -1;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 200) {
          std::lock_guard<std::mutex> lock(mutex);
          if (run.firstErrors.size() < 5) run.firstErrors.push_back(status);
        }
        if (status != 200) ++errors;
        // After a failure the position in the response stream is unknown. A new connection with an
        // empty buffer keeps leftover bytes from being read as the next answer.
        if (status != 200 || closing) {
          if (fd >= 0) close(fd);
          fd = -1;
          buffer.clear();
        }
      }
      if (fd >= 0) close(fd);
      std::lock_guard<std::mutex> lock(mutex);
      run.latencies.insert(run.latencies.end(), mine.begin(), mine.end());
      run.errors += errors;
    });
  }
  for (std::thread& t : threads) t.join();
  // Taken after the joins, so the time covers the last request of the slowest client.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.requests = run.latencies.size();
  std::sort(run.latencies.begin(), run.latencies.end());
  return run;
}

// With ten values, p = 0.5 picks index 5 and p = 0.99 picks index 9. The clamp to the last index
// matters for p = 1, which would point one past the end.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1,
                         static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

// strtol skips the blanks after "VmRSS:" and stops before the unit. The result is -1 if the
// process has no readable status entry.
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Counts the entries of the process's fd directory, leaving out "." and "..". An unreadable
// directory gives 0.
int Descriptors(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The same letters made in process on `threads` threads, for `seconds`: letters per second.
double InProcess(const std::string& tmplBytes, const std::string& data, int threads,
                 double seconds) {
  using namespace quillet;
  // The template and the record are read once, before the clock starts, and shared by all threads,
  // so only rendering is timed.
  auto tmpl = LoadTemplateBytes(tmplBytes, "letter.odt");
  const TRenderOptions options({});
  const TRecordSet records = ReadJsonRecords(data, "data");
  std::atomic<uint64_t> made{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      while (Clock::now() < deadline) {
        RenderLetter(*tmpl, records.Record(0), options, 1);
        ++made;
      }
    });
  for (std::thread& t : pool) t.join();
  // Letters finished just after the deadline are counted, and dividing by the time really elapsed
  // accounts for them.
  return static_cast<double>(made) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Clients that misbehave, beside `clients` well-behaved ones; prints what is left behind.
void Abuse(const TServer& server, const std::string& tmpl, const std::string& good) {
  const long rss0 = RssKiB(server.pid);
  const int fds0 = Descriptors(server.pid);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bad{0}, badErrors{0};
  std::vector<std::thread> abusers;
  // Disconnects halfway through the body.
  abusers.emplace_back([&] {
    const std::string request = FormRequest(tmpl, "{}");
    while (!stop) {
      const int fd = Connect(server.port);
      if (fd < 0) continue;
      // The headers announce the full body, so after half of the request the server is still
      // waiting for the rest when the connection closes.
      SendAll(fd, request.substr(0, request.size() / 2));
      close(fd);
      ++bad;
    }
  });
  // Slow clients: a byte a second, each for five seconds.
  for (int s = 0; s < 4; ++s)
    abusers.emplace_back([&] {
      const std::string request = JsonRequest("/render", good.substr(0, 0) + "{\"template\": ");
      const int fd = Connect(server.port);
      // Five rounds of one byte send just "POST ", so the server never gets a complete request
      // line from these clients.
      for (size_t i = 0; i < 5 && !stop && fd >= 0; ++i) {
        SendAll(fd, request.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      if (fd >= 0) close(fd);
      ++bad;
    });
  // Bodies over the limit, declared and chunked, and malformed multipart.
  abusers.emplace_back([&] {
    const std::string big = JsonRequest("/render", std::string(2000000, ' '));
    const std::string chunk(65536, 'x');
    while (!stop) {
      std::string buffer;
      int fd = Connect(server.port);
      if (fd < 0) continue;
      // The first 300 bytes hold all the headers and only a little of the body, so the 413 has to
      // come from the declared length of 2000000 alone.
      if (!SendAll(fd, big.substr(0, 300)) || ReadResponse(fd, buffer) != 413) ++badErrors;
      close(fd);
      fd = Connect(server.port);
      std::string chunked =
          "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      SendAll(fd, chunked);
      // Twenty chunks of 65536 bytes make 1310720. The limit is passed within the sixteenth, as
      // fifteen make 983040, and no length was declared beforehand.
      for (int i = 0; i < 20; ++i) {
        char size[32];
        // Chunk sizes are written in hexadecimal, so 65536 becomes "10000".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        // A failed send may mean that the server has already refused and closed, so the loop ends
        // but the answer is still read.
        if (!SendAll(fd, size + chunk + "\r\n")) break;
      }
      buffer.clear();
      if (ReadResponse(fd, buffer) != 413) ++badErrors;
      close(fd);
      fd = Connect(server.port);
      const std::string malformed =
          "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
          "boundary=zz\r\nContent-Length: 40\r\n\r\n--zz\r\nContent-Disposition: nonsense\r\n\r\n";
      buffer.clear();
      const int status =
          SendAll(fd, malformed.substr(0, malformed.size())) ? ReadResponse(fd, buffer) : -1;
      if (status != 400) ++badErrors;
      close(fd);
      bad += 3;
    }
  });
  // The normal load runs on this thread while the abusers work in the background. Its time limit
  // of six seconds outlasts the five rounds of the slow clients.
  const TRun run = Load(server.port, good, 8, 1000000, 6);
  // Set only after the load has ended, so the connections of the looping abusers overlap the whole
  // measurement.
  stop = true;
  for (std::thread& t : abusers) t.join();
  // Connections the server has not noticed closed yet are given their timeout.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf(
      "misbehaving clients: %llu bad requests (%llu answered otherwise than 413/400) beside "
      "8 clients: %.0f letters/s, p99 %.2f ms, %llu errors%s\n",
      static_cast<unsigned long long>(bad.load()),
      static_cast<unsigned long long>(badErrors.load()),
      static_cast<double>(run.requests) / run.seconds, Percentile(run.latencies, 0.99),
      static_cast<unsigned long long>(run.errors), Statuses(run).c_str());
  std::printf("  descriptors %d before, %d after; memory %ld KiB before, %ld KiB after\n", fds0,
              Descriptors(server.pid), rss0, RssKiB(server.pid));
}

}  // namespace

int main(int argc, char** argv) {
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  uint64_t requests = 20000, memoryRequests = 100000;
  double seconds = 10;
  // Options are read in pairs of name and value. An unknown name is skipped with its value, and a
  // last name without one is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--jobs") jobs = std::atoi(argv[i + 1]);
    if (a == "--requests") requests = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    if (a == "--memory-requests") memoryRequests = std::strtoull(argv[i + 1], nullptr, 10);
  }
  // The final 0 keeps a value already set by the caller. This has to precede the first rendering
  // and the fork, since the server inherits the environment.
  setenv("FONTCONFIG_FILE", QUILLET_TEST_FONTS_CONF, 0);
  char dir[] = "/tmp/bench-serve-XXXXXX";
  // mkdtemp writes the chosen name into the array in place, so dir has to be modifiable.
  if (!mkdtemp(dir)) return 1;
  const std::string tmpl = ReadFile(QUILLET_LETTER_ODT);
  { std::ofstream(std::string(dir) + "/office-letter.odt", std::ios::binary) << tmpl; }
  const std::string data =
      R"({"firstname": "Ann", "surname": "Lee", "street": "1 Main Street", "city": "Eastholm",)"
      R"( "postalcode": "12345", "country": "Freeland", "chairdirector": "Bo Rask"})";
  // The record is inserted as a nested JSON object, not as a quoted string.
  const std::string cached =
      JsonRequest("/render", R"({"template": "office-letter.odt", "data": )" + data + "}");
  const std::string posted = FormRequest(tmpl, data);

  std::printf("quillet serve on 127.0.0.1, %d render threads, office-letter.odt, one record\n",
              jobs);
  const double inProcess = InProcess(tmpl, data, jobs, std::min(seconds, 5.0));
  std::printf("in process, %d threads: %.0f letters/s\n", jobs, inProcess);

  const TServer server = StartServer(dir, jobs);
  // The result is dropped; this run only keeps first-request costs out of the measured ones.
  Load(server.port, cached, 8, 2000, 2);  // warm up
  for (const auto& [name, request] : {std::pair{"cached", &cached}, std::pair{"posted", &posted}}) {
    for (int clients : {1, 8, 64}) {
      const TRun run = Load(server.port, *request, clients, requests, seconds);
      const double rate = static_cast<double>(run.requests) / run.seconds;
      std::printf(
          "%s template, %2d clients: %7.0f letters/s (%3.0f %% of in process), p50 %6.2f ms, "
          "p99 %6.2f ms, %llu errors of %llu%s\n",
          name, clients, rate, 100 * rate / inProcess, Percentile(run.latencies, 0.5),
          Percentile(run.latencies, 0.99), static_cast<unsigned long long>(run.errors),
          static_cast<unsigned long long>(run.requests), Statuses(run).c_str());
    }
  }

  // Memory over many requests: sampled at each tenth.
  std::printf("memory over %llu requests (64 clients, cached template), KiB:",
              static_cast<unsigned long long>(memoryRequests));
  uint64_t errors = 0;
  TRun failures;
  for (int step = 0; step < 10; ++step) {
    // By default each step sends 10000 requests, with 120 seconds as its bound. Fewer than ten
    // memory requests divide to 0, and the steps then send nothing.
    const TRun run = Load(server.port, cached, 64, memoryRequests / 10, 120);
    errors += run.errors;
    for (int e : run.firstErrors)
      if (failures.firstErrors.size() < 5) failures.firstErrors.push_back(e);
    std::printf(" %ld", RssKiB(server.pid));
    // The line has no line break yet, so it is flushed to show each sample as it is taken.
    std::fflush(stdout);
  }
  std::printf(" (%llu errors%s)\n", static_cast<unsigned long long>(errors),
              Statuses(failures).c_str());

  Abuse(server, tmpl, cached);

  kill(server.pid, SIGTERM);
  int status = 0;
  waitpid(server.pid, &status, 0);
  // An exit status exists only if the server ended by itself; -1 stands for an end by a signal.
  std::printf("SIGTERM: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::string cleanup = std::string("rm -rf ") + dir;
  // The exit code tells only whether the temporary directory could be removed. Request errors
  // appear in the printed lines alone.
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
