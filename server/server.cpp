/*
 * Serves letters over HTTP until a signal arrives and then drains. A POST is read and decoded on a
 * connection thread by Answer, which hands a shared TJob to the render pool and waits for at most
 * the timeout. The job fetches the template, parses options and data, renders, and leaves status,
 * headers and body for Answer to send. Template store, metrics, options cache and pool live in
 * TServerState and are shared by the threads. The calls go in the order ParseServeArgs, TServer,
 * Bind, Serve; Stop comes from another thread and makes Serve return.
 */
#include "server/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "server/metrics.h"
#include "server/renderpool.h"
#include "server/request.h"
#include "server/templatestore.h"
#include "service/records.h"
#include "service/service.h"

namespace quillet {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Posted templates kept parsed: so many, and so many bytes of packages at most.
constexpr size_t kPostedTemplates = 64;
// 256 shifted by 20 bits is 268435456 bytes.
constexpr uint64_t kPostedBytes = uint64_t{256} << 20;
// Seconds a client that got 503 is asked to wait.
constexpr int kRetryAfter = 1;
// A missing-keys header longer than this is left out (the check route tells them all).
constexpr size_t kMaxReportHeader = 8192;

// What a connection thread knows of the request it is answering, for the log line.
thread_local Clock::time_point tRequestStart;
// Set by the pre-routing handler and cleared by the logger. A request logged without having passed
// the former leaves it false, so the in-flight gauge is not lowered without having been raised.
thread_local bool tCounted = false;

// Negative numbers and empty strings mean not known in an error context and become null, so
// clients find the same members in every error.
json Nullable(int64_t v) { return v < 0 ? json(nullptr) : json(v); }
json Nullable(const std::string& v) { return v.empty() ? json(nullptr) : json(v); }

std::string ErrorBody(const std::string& message, const TErrorContext& c) {
  json body{{"error", message},
            {"kind", Nullable(c.Kind)},
            {"file", Nullable(c.File)},
            {"entry", Nullable(c.Entry)},
            {"line", Nullable(c.Line)},
            {"column", Nullable(c.Column)},
            {"offset", Nullable(c.Offset)},
            {"record", Nullable(c.Record)}};
  // Messages may quote bytes of the request that are not UTF-8; the replace handler keeps dump
  // from throwing on them.
  return body.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}

std::string ErrorBody(const std::string& message) { return ErrorBody(message, TErrorContext{}); }

// Unknown paths all become "other", which bounds the number of metric series and keeps client text
// out of labels and log lines.
std::string Route(const std::string& path) {
  for (const char* known : {"/render", "/check", "/healthz", "/readyz", "/metrics"})
    if (path == known) return known;
  return "other";
}

// A header value from a list of lists of keys: JSON, ASCII only, so no line break.
std::string ReportHeader(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Output options parsed once for each set that requests give: most give the same few.
class TOptionsCache {
 public:
  // The NUL after each name and value keeps sets apart: without it ("a","bc") and ("ab","c") would
  // give the same key. Order counts too, so the same options in another order are a separate
  // entry.
  std::shared_ptr<const TRenderOptions> Get(const TOptionList& options) {
    std::string key;
    for (const auto& [name, value] : options) {
      key += name;
      key += '\0';
      key += value;
      key += '\0';
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = parsed_.find(key);
      if (it != parsed_.end()) return it->second;
    }
    // Parsed without the lock, so that other requests do not wait. Two threads may parse the same
    // set at once; emplace keeps the first and each thread uses its own copy. A bad set throws
    // here and is never stored.
    auto parsed = std::make_shared<const TRenderOptions>(options);  // raises for bad ones
    std::lock_guard<std::mutex> lock(mutex_);
    // A full cache is emptied as a whole. Requests still rendering keep their options alive
    // through the shared pointer.
    if (parsed_.size() >= kEntries) parsed_.clear();
    parsed_.emplace(std::move(key), parsed);
    return parsed;
  }

 private:
  static constexpr size_t kEntries = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const TRenderOptions>> parsed_;
};

// One request's work on a render thread, and its answer. Shared with the connection
// thread, so that a render given up on still has what it uses.
struct TJob {
  TRenderRequest request;
  bool check = false;
  int status = 500;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Headers are dropped as well, because the error may come after some were added, for instance
  // when ZipLetters throws behind X-Quillet-Missing.
  void Fail(int code, const std::string& message, const TErrorContext& c) {
    status = code;
    type = "application/json";
    body = ErrorBody(message, c);
    headers.clear();
  }

  // Runs once on a render thread. The pool swallows whatever its work throws, so errors have to
  // become an answer here; the connection thread would otherwise send the default 500 with an
  // empty body.
  void Run(TTemplateStore& store, TMetrics& metrics, TOptionsCache& optionsCache,
           int64_t maxRecords) {
    try {
      bool hit = false;
      // An empty name means a posted template, whose bytes are moved out of the request and are
      // gone afterwards.
      TServiceTemplatePtr tmpl = request.TemplateName.empty()
                                     ? store.Posted(std::move(request.TemplateBytes), hit)
                                     : store.Named(request.TemplateName, hit);
      // Reached only when the store returned a template; one that fails to load counts neither as
      // a hit nor as a miss.
      metrics.Cache(hit);
      const std::shared_ptr<const TRenderOptions> parsed = optionsCache.Get(request.Options);
      const TRenderOptions& options = *parsed;
      TRecordSet records;
      if (request.Data) records = ReadJsonRecords(*request.Data, "data");
      // The letters of a request are held until it is answered.
      if (static_cast<int64_t>(records.Size()) > maxRecords)
        throw ERequestError(413, std::to_string(records.Size()) + " records; at most " +
                                     std::to_string(maxRecords) + " in one request");
      // The clock starts after the template, options and data are ready, so the histogram holds
      // only the making of letters or the check. A failed request throws past metrics.Render and
      // is not in it.
      const auto start = Clock::now();
      uint64_t letters = 0;
      if (check) {
        TChecked checked = CheckTemplate(*tmpl, request.Data ? &records : nullptr, options);
        json lacking = json::array();
        for (const auto& [number, keys] : checked.Lacking)
          lacking.push_back({{"record", number}, {"lacks", keys}});
        body = json{{"keys", checked.Keys}, {"records", lacking}}.dump(
                   -1, ' ', false, json::error_handler_t::replace) +
               "\n";
        status = 200;
      } else if (records.Many) {
        // The last argument keeps a request to one job: requests run side by side through the
        // pool's threads, and more jobs here would go beyond --jobs.
        TMerged merged = RenderMany(*tmpl, records, options, request.Combine, request.Pattern, 1);
        letters = merged.Missing.size();
        json missing = json::object();
        // Only letters that lack something are listed, under their number from 1: if just the
        // second of three lacks "name", the report is {"2":["name"]}.
        for (size_t i = 0; i < merged.Missing.size(); ++i)
          if (!merged.Missing[i].empty()) missing[std::to_string(i + 1)] = merged.Missing[i];
        std::string report = ReportHeader(missing);
        if (report.size() <= kMaxReportHeader) headers.emplace_back("X-Quillet-Missing", report);
        headers.emplace_back("X-Quillet-Letters", std::to_string(letters));
        // The type follows what RenderMany says it made, not what the request asked for, so that
        // type and body agree.
        type = merged.Combined ? "application/pdf" : "application/zip";
        body = merged.Combined ? std::move(merged.Combination) : ZipLetters(merged);
        status = 200;
      } else {
        // Reached when the data is absent or is not marked Many. Without a record the letter is
        // made from an empty one with the number -1.
        TRecord record = records.Empty() ? TRecord{} : records.Record(0);
        TRendered letter = RenderLetter(*tmpl, record, options, records.Empty() ? -1 : 1);
        letters = 1;
        std::string report = ReportHeader(letter.Missing);
        if (report.size() <= kMaxReportHeader) headers.emplace_back("X-Quillet-Missing", report);
        if (!letter.Pictures.empty())
          headers.emplace_back("X-Quillet-Pictures-Skipped", ReportHeader(letter.Pictures));
        headers.emplace_back("X-Quillet-Pages", std::to_string(letter.Pages));
        type = "application/pdf";
        body = std::move(letter.Pdf);
        status = 200;
      }
      metrics.Render(std::chrono::duration<double>(Clock::now() - start).count(), letters);
    } catch (const ERequestError& e) {
      // ERequestError derives from Exception, so it must be caught first to keep its own status;
      // below, every other Exception becomes 422.
      Fail(e.Status(), e.what(), e.Context());
    } catch (const EOptionsError& e) {
      Fail(400, e.what(), e.Context());
    } catch (const Exception& e) {
      Fail(422, e.what(), e.Context());
    } catch (const EDataError& e) {
      TErrorContext c;
      c.Kind = "data";
      c.File = "data";
      Fail(422, e.what(), c);
    } catch (const std::bad_alloc&) {
      Fail(507, "not enough memory for the letters", TErrorContext{});
    } catch (const std::exception& e) {
      Fail(500, e.what(), TErrorContext{});
    }
  }
};

void LogLine(const httplib::Request& req, const httplib::Response& res) {
  const double ms =
      tCounted ? std::chrono::duration<double, std::milli>(Clock::now() - tRequestStart).count()
               : 0.0;
  char line[512];
  const int n = std::snprintf(line, sizeof line, "quillet serve: %s %s %d %.1f ms %zu bytes\n",
                              req.method.substr(0, 16).c_str(), Route(req.path).c_str(), res.status,
                              ms, res.body.size());
  // One write, so that the lines of concurrent requests do not mix.
  if (n > 0) {
    // snprintf returns the length the full line would have had, which may exceed the buffer; the
    // minimum keeps the write to what was stored.
    ssize_t ignored = write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1));
    (void)ignored;
  }
}

}  // namespace

// Everything the threads share. Members are built in the order of their declaration: `queue` is
// worked out from `jobs`, and `pool` from both. They are destroyed in reverse, so the pool joins
// its threads while the store, metrics and options cache, which jobs use through `this`, still
// exist. Keep `pool` declared after those three.
class TServerState {
 public:
  // Works out the defaults. hardware_concurrency may return 0, hence at least one job. The queue
  // is four per job but not under 64: 4 jobs give 64, 32 jobs give 128. A timeout of 2.5 becomes
  // 2500 ms, and a tiny one is raised to 1 ms so that it does not round to nothing.
  explicit TServerState(const TServeOptions& o)
      : options(o),
        store(o.Templates, kPostedTemplates, kPostedBytes),
        jobs(o.Jobs > 0 ? o.Jobs
                        : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()))),
        queue(o.Queue >= 0 ? static_cast<size_t>(o.Queue)
                           : std::max<size_t>(64, 4 * static_cast<size_t>(jobs))),
        timeout(std::chrono::milliseconds(
            static_cast<int64_t>(std::llround(std::max(0.001, o.Timeout) * 1000)))),
        pool(static_cast<size_t>(jobs), queue) {
    Routes();
  }

  void Routes();
  void Answer(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, bool check);

  TServeOptions options;
  TTemplateStore store;
  TMetrics metrics;
  TOptionsCache optionsCache;
  int listenSocket = -1;  // as the library made it, for its backlog
  int32_t jobs;
  size_t queue;
  std::chrono::milliseconds timeout;
  TRenderPool pool;
  httplib::Server http;
};

// Reads the body, decodes it, lets the pool do the work and copies the job's answer into `res`. It
// runs on a connection thread and blocks it until the render is done or given up.
void TServerState::Answer(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader, bool check) {
  TRequestInput in;
  in.ContentType = req.get_header_value("Content-Type");
  for (const auto& [k, v] : req.params) in.Query.emplace(k, v);
  in.Multipart = req.is_multipart_form_data();
  // The body within the size limit and the time limit: a client that sends too slowly
  // holds its connection thread no longer than a render may take.
  const auto deadline = Clock::now() + timeout;
  uint64_t received = 0;
  bool tooLarge = false, tooSlow = false;
  // Called for each piece before it is stored, so memory stays within the limit. Returning false
  // makes the library stop reading, and the flags then tell why.
  auto more = [&](size_t n) {
    received += n;
    if (received > options.MaxBody) tooLarge = true;
    if (Clock::now() > deadline) tooSlow = true;
    return !tooLarge && !tooSlow;
  };
  bool read = false;
  if (in.Multipart) {
    read = reader(
        [&](const httplib::MultipartFormData& part) {
          in.Parts.push_back({part.name, part.filename, {}});
          // No bytes yet: this call only looks at the clock and the flags.
          return more(0);
        },
        [&](const char* data, size_t n) {
          if (!more(n)) return false;
          // The content of a part arrives after its header, so the last part in the list is the
          // one it belongs to.
          in.Parts.back().Content.append(data, n);
          return true;
        });
  } else {
    read = reader([&](const char* data, size_t n) {
      if (!more(n)) return false;
      in.Body.append(data, n);
      return true;
    });
  }
  auto fail = [&](int status, const std::string& message, const TErrorContext& c) {
    res.status = status;
    res.set_content(ErrorBody(message, c), "application/json");
  };
  // A declared length over the limit is refused by the library before any byte is read.
  if (!read && !tooSlow && req.has_header("Content-Length") &&
      std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > options.MaxBody)
    tooLarge = true;
  // Either flag also makes `read` false, so both are looked at before the general 400 below.
  if (tooLarge) {
    // The rest of the body may still be unread, so the client is told that this connection is not
    // to be used again.
    res.set_header("Connection", "close");
    return fail(413,
                "the request body is larger than " + std::to_string(options.MaxBody) + " bytes",
                TErrorContext{});
  }
  if (tooSlow) {
    res.set_header("Connection", "close");
    return fail(408, "the request body came too slowly", TErrorContext{});
  }
  if (!read) return fail(400, "the request body could not be read", TErrorContext{});

  auto job = std::make_shared<TJob>();
  job->check = check;
  try {
    // Decoding happens before the pool is asked, so a malformed request takes no render slot.
    job->request = DecodeRequest(in);
  } catch (const ERequestError& e) {
    return fail(e.Status(), e.what(), e.Context());
  }
  in = TRequestInput{};  // the job holds what it needs
  // The lambda holds its own reference to the job, since a render that was given up may go on
  // after this function has returned.
  const TRenderPool::TOutcome outcome = pool.Run(
      [job, this] { job->Run(store, metrics, optionsCache, options.MaxRecords); }, timeout);
  switch (outcome) {
    case TRenderPool::TOutcome::Full:
      res.set_header("Retry-After", std::to_string(kRetryAfter));
      return fail(503, "the server is busy; try again", TErrorContext{});
    // The render may still be writing to the job, so none of its fields may be read here.
    case TRenderPool::TOutcome::TimedOut:
      return fail(504, "the letters took longer than the timeout", TErrorContext{});
    case TRenderPool::TOutcome::Done: break;
  }
  // Only after Done is the job finished and its answer free to be read and moved.
  res.status = job->status;
  for (const auto& [k, v] : job->headers) res.set_header(k, v);
  res.set_content(std::move(job->body), job->type);
}

void TServerState::Routes() {
  // With 4 jobs and a queue of 64 there are 84 threads: 68 can wait for renders, and 16 are left
  // for health checks, metrics and refusals. The library owns the returned object.
  http.new_task_queue = [this] {
    // A thread per connection that may wait for a render, and some for the rest.
    return new httplib::ThreadPool(static_cast<size_t>(jobs) + queue + 16);
  };
  http.set_payload_max_length(static_cast<size_t>(options.MaxBody));
  // Whole seconds, rounded up and at least 1: 0.5 becomes 1 and 2.5 becomes 3. The exact limit on
  // a body is the deadline in Answer.
  const auto seconds = static_cast<time_t>(std::ceil(std::max(1.0, options.Timeout)));
  http.set_read_timeout(seconds);
  http.set_write_timeout(seconds);
  http.set_socket_options([this](int sock) {
    listenSocket = sock;
    const int one = 1;
    // Allows a restarted server to bind the port while connections of the old one linger in
    // TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The headers and the body go in separate writes: without this the body waits for
    // the client's delayed acknowledgement of the headers.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  });
  http.set_keep_alive_timeout(5);
  http.set_keep_alive_max_count(10000);
  // Starts the clock and raises the gauge that the logger lowers again. Unhandled lets the normal
  // routing go on.
  http.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    tRequestStart = Clock::now();
    tCounted = true;
    metrics.Enter();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    LogLine(req, res);
    metrics.Request(Route(req.path), res.status, res.body.size());
    if (tCounted) metrics.Leave();
    tCounted = false;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Errors made by Answer have their JSON body already; only those raised by the library itself
    // get one here.
    if (!res.body.empty()) return;
    const char* text = res.status == 404   ? "no such route"
                       : res.status == 413 ? "the request body is larger than the limit"
                       : res.status == 405 ? "method not allowed"
                                           : "the request could not be read";
    res.set_content(ErrorBody(text), "application/json");
  });
  // For what escapes a handler on the connection thread. Errors of a render do not come this way,
  // since TJob::Run turns them into an answer.
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string message = "internal error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          message = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(ErrorBody(message), "application/json");
      });

  // Says only that the process answers; whether the templates are loaded is the matter of /readyz.
  http.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\n", "text/plain");
  });
  http.Get("/readyz", [this](const httplib::Request&, httplib::Response& res) {
    if (store.Ready()) {
      res.set_content("ready\n", "text/plain");
    } else {
      res.status = 503;
      res.set_content("loading templates\n", "text/plain");
    }
  });
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics.Text(), "text/plain; version=0.0.4");
  });
  // The variant with a content reader leaves the reading to Answer, which can then apply its own
  // size and time limits.
  http.Post("/render",
            [this](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) { Answer(req, res, reader, false); });
  http.Post("/check",
            [this](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) { Answer(req, res, reader, true); });
}

// Creating the state registers the routes and starts the render threads, but nothing listens
// before Bind.
TServer::TServer(const TServeOptions& options) : state_(std::make_unique<TServerState>(options)) {}

// Defined here because destroying the unique_ptr needs the full TServerState.
TServer::~TServer() = default;

// Returns the port really bound, which for port 0 is the one the system chose. The error message
// names the port that was asked for.
int TServer::Bind() {
  const TServeOptions& o = state_->options;
  int port = o.Port;
  if (port == 0) {
    port = state_->http.bind_to_any_port(o.Host);
  } else if (!state_->http.bind_to_port(o.Host, port)) {
    port = -1;
  }
  if (port < 0)
    throw Exception("cannot listen on " + o.Host + ":" + std::to_string(o.Port), ContextOf("io"));
  return port;
}

// Needs a successful Bind before it. Templates load on a thread of their own, so that /healthz
// answers meanwhile and /readyz says 503 until the store is ready.
void TServer::Serve() {
  std::thread loader([this] {
    for (const std::string& problem : state_->store.LoadAll())
      std::cerr << "quillet serve: " << problem << std::endl;
  });
  // Blocks until Stop. The pool is stopped only afterwards, so requests already taken can still
  // get their renders.
  state_->http.listen_after_bind();
  loader.join();
  state_->pool.Stop(Clock::now() + state_->timeout);
}

void TServer::Stop() { state_->http.stop(); }

TParsedServe ParseServeArgs(const std::vector<std::string>& args) {
  TParsedServe parsed;
  TServeOptions& o = parsed.Options;
  CLI::App app{"quillet serve"};
  // Without a name this removes the library's own help flag, so that --help is an ordinary flag
  // and RunServe prints the usage.
  app.set_help_flag();
  std::string listen, timeout;
  app.add_flag("--help", parsed.Help);
  app.add_option("--listen", listen);
  app.add_option("--templates", o.Templates);
  app.add_option("--jobs", o.Jobs);
  app.add_option("--queue", o.Queue);
  app.add_option("--max-body", o.MaxBody);
  app.add_option("--timeout", timeout);
  app.add_option("--max-records", o.MaxRecords);
  // Returns a copy of `parsed` with Error set; options read so far may be in it, so callers must
  // look at Error first.
  auto fail = [&](const std::string& message) {
    parsed.Error = "quillet serve: " + message + "; see 'quillet serve --help'";
    return parsed;
  };
  try {
    // CLI11 takes a vector of arguments from the back, so the first argument has to be the last
    // element.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  if (!listen.empty()) {
    // The last colon parts host and port, so IPv6 works: "[::1]:8080" splits at index 5, and the
    // brackets are then taken off to leave "::1".
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return fail("--listen: expected ADDR:PORT");
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const std::string port = listen.substr(colon + 1);
    const long p = std::strtol(port.c_str(), &end, 10);
    // The whole text must be a number: "80x" stops at the x and is refused. Empty text needs its
    // own test, because strtol gives 0 for it with nothing left over.
    if (port.empty() || *end != '\0' || p < 0 || p > 65535)
      return fail("--listen: '" + port + "' is not a port");
    o.Host = host;
    o.Port = static_cast<int>(p);
  }
  // 0 is let through because it makes TServerState use one job per processor.
  if (o.Jobs < 0 || o.Jobs > 1024) return fail("--jobs: expected a count from 1");
  // Checked only if given: a negative Queue tells TServerState to work out the size from the jobs.
  if (app.count("--queue") && (o.Queue < 0 || o.Queue > 100000))
    return fail("--queue: expected a count from 0");
  if (app.count("--max-body") && o.MaxBody == 0) return fail("--max-body: expected bytes");
  if (o.MaxRecords < 1) return fail("--max-records: expected a count from 1");
  if (!timeout.empty()) {
    char* end = nullptr;
    o.Timeout = std::strtod(timeout.c_str(), &end);
    // Written as !(x > 0) so that NaN is refused too. The upper bound is one day and also shuts
    // out infinity.
    if (*end != '\0' || !(o.Timeout > 0) || o.Timeout > 86400)
      return fail("--timeout: '" + timeout + "' is not a count of seconds");
  }
  return parsed;
}

// The defaults are spelled out by hand here, so a change to those of TServeOptions or TServerState
// must be made in this text as well.
std::string ServeUsage() {
  return R"(Usage: quillet serve [OPTIONS]

Makes letters over HTTP/1.1: POST /render, POST /check, GET /healthz, /readyz, /metrics.

  --listen ADDR:PORT   the address to listen on (default 127.0.0.1:8080; port 0: any)
  --templates DIR      templates a request may name; nothing outside it is read
  --jobs N             letters made at once (default: one per processor)
  --queue N            requests that may wait for a render (default: 4 per job, 64 at least)
  --max-body BYTES     the largest request body (default 67108864)
  --timeout S          seconds a request may take to send and to render (default 30)
  --max-records N      records of one request, whose letters it holds (default 10000)

SIGTERM or SIGINT: no new connection is taken, the requests in flight are answered
(for at most the timeout), and the server exits with status 0.
)";
}

// Returns the exit status: 0 after help or a normal stop, 2 for bad arguments, 1 when the server
// cannot start or fails.
int RunServe(const std::vector<std::string>& args) {
  TParsedServe parsed = ParseServeArgs(args);
  if (parsed.Help) {
    std::cout << ServeUsage();
    return 0;
  }
  if (!parsed.Error.empty()) {
    std::cerr << parsed.Error << '\n';
    return 2;
  }
  // The signals are taken by a thread of their own; every other thread blocks them.
  sigset_t stopSignals;
  // The mask must be set before the server is created: threads inherit it, and the TServer
  // constructor already starts the render threads. A thread without it could take the signal and
  // end the process by default.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a client that has gone then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  try {
    TServer server(parsed.Options);
    const int port = server.Bind();
    std::cerr << "quillet serve: listening on " << parsed.Options.Host << ":" << port << std::endl;
    // Sleeps in sigwait until one of the two signals comes, then stops the server and turns into a
    // watchdog: with a timeout of 30 it waits 35 seconds before it ends the process.
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      std::cerr << "quillet serve: stopping" << std::endl;
      server.Stop();
      // Requests still running past the timeout do not keep the process.
      std::this_thread::sleep_for(std::chrono::duration<double>(parsed.Options.Timeout + 5));
      std::cerr << "quillet serve: stopped with requests unanswered" << std::endl;
      // Leaves without running destructors, since those would join render threads that may still
      // be busy.
      std::_Exit(0);
    });
    // Detached, because joining it would hold up a clean exit until its sleep is over; if Serve
    // returns in time, the process ends first.
    waiter.detach();
    server.Serve();
    std::cerr << "quillet serve: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillet serve: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace quillet
