// quillet serve end to end: a server process on an ephemeral loopback port, asked over
// HTTP as a client would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "package/zipread.h"
#include "tests/server/serverprocess.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

using nlohmann::json;

// The fixture is read anew on each call and returned by value, so a test may cut or change its
// copy without touching another's.
std::string Letter() { return ReadFile(FixturePath("office-letter.odt")); }

// A multipart form as a browser would post it. The data part has an empty file name, and the
// template goes out as letter.odt whatever bytes are passed, so callers can post another document
// through the same helper.
httplib::MultipartFormDataItems Form(const std::string& tmpl, const std::string& data) {
  return {{"template", tmpl, "letter.odt", "application/vnd.oasis.opendocument.text"},
          {"data", data, "", "application/json"}};
}

// `n` records for a request that takes a while.
std::string ManyRecords(int n) {
  // The names differ by their number, Ann 0, Ann 1 and so on, so no two records are alike.
  json records = json::array();
  for (int i = 0; i < n; ++i) records.push_back({{"firstname", "Ann " + std::to_string(i)}});
  return records.dump();
}

// Writes to the same out.pdf on every call, so a caller must keep the returned text and not the
// file. Two calls inside one comparison are fine, since each has returned its text before the
// other starts.
std::string PdfText(const std::string& pdf, const TempDir& dir) {
  const std::string path = WriteTempFile(dir, "out.pdf", pdf);
  // A failed check is only noted here and the text is still returned: the fatal ASSERT forms need
  // a function that returns void.
  EXPECT_TRUE(QpdfCheck(path));
  return PdfToText(path);
}

// GoogleTest builds a new fixture for each test, so every test has its own directories and may
// change templates freely. The server is a local of the test body and is therefore gone before
// these directories are destroyed.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTempFile(templates_, "office-letter.odt", Letter());
    mkdir(templates_.File("sub").c_str(), 0755);
    WriteTempFile(templates_, "sub/letter.odt", Letter());
    WriteTempFile(outside_, "secret.odt", Letter());
    // Two ways out of the template directory that a look at the name alone would miss: a link to a
    // file, and a link to a directory with the file named below it. The error cases ask for both
    // and expect 403.
    ASSERT_EQ(symlink(outside_.File("secret.odt").c_str(), templates_.File("out.odt").c_str()), 0);
    ASSERT_EQ(symlink(outside_.path().c_str(), templates_.File("outdir").c_str()), 0);
  }
  // Options passed in replace the default ones as a whole, so a test that gives its own has to
  // repeat --jobs if it depends on the number of render threads.
  std::unique_ptr<TServeProcess> Start(std::vector<std::string> extra = {"--jobs", "2"}) {
    std::vector<std::string> args{"--templates", templates_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<TServeProcess>(args);
    // Ready once the templates of the directory are parsed.
    auto client = server->Client();
    // Waits up to 500 pauses of 10 ms, about five seconds, and then returns the server whether or
    // not it became ready; a test would then fail at its own first request.
    for (int i = 0; i < 500; ++i) {
      auto res = client->Get("/readyz");
      // The result is empty while nothing answers on the port yet, so it has to be tested before
      // its status is read.
      if (res && res->status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server;
  }
  // A body that is not JSON makes the parser throw, which fails the test that asked.
  static json ErrorOf(const httplib::Result& res) { return json::parse(res->body); }

  TempDir templates_, outside_, work_;
};

// The requests share one server and the counters at the end add them all up, so adding or removing
// a request here changes the expected metrics.
TEST_F(ServeTest, RoutesAnswerLettersChecksAndMetrics) {
  auto server = Start();
  auto c = server->Client();
  auto health = c->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // A posted template and one record: one PDF with the value, and the keys it lacked.
  auto posted = c->Post("/render", Form(Letter(), R"({"firstname": "Ann", "surname": "Lee"})"));
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200) << posted->body;
  EXPECT_EQ(posted->get_header_value("Content-Type"), "application/pdf");
  EXPECT_NE(PdfText(posted->body, work_).find("Ann"), std::string::npos);
  // The header carries a JSON array of key names. The record gave firstname but no street, so only
  // the second of these may appear in it.
  const json missing = json::parse(posted->get_header_value("X-Quillet-Missing"));
  EXPECT_TRUE(std::find(missing.begin(), missing.end(), "street") != missing.end());
  EXPECT_TRUE(std::find(missing.begin(), missing.end(), "firstname") == missing.end());

  // A template of the directory by name, many records: a ZIP of letters named by pattern.
  json body{{"template", "sub/letter.odt"},
            {"data", json::array({{{"firstname", "Bo"}}, {{"firstname", "Cy"}}})},
            {"pattern", "{firstname}.pdf"}};
  auto zip = c->Post("/render", body.dump(), "application/json");
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200) << zip->body;
  EXPECT_EQ(zip->get_header_value("Content-Type"), "application/zip");
  TZipRead archive(reinterpret_cast<const uint8_t*>(zip->body.data()), zip->body.size());
  for (const char* name : {"Bo", "Cy"}) {
    // The pattern {firstname}.pdf turns the record of Bo into Bo.pdf. A negative index means there
    // is no such entry, and the test must stop before unzipping with it.
    const int32_t i = archive.NameToIndex(std::string(name) + ".pdf");
    ASSERT_GE(i, 0) << name;
    EXPECT_NE(PdfText(archive.UnZip(i), work_).find(name), std::string::npos);
  }

  // combine=true in the query: one PDF of both letters.
  body.erase("pattern");
  // The body still holds the template name and both records; the pattern was taken out so that the
  // query alone decides the form of the answer.
  auto combined = c->Post("/render?combine=true", body.dump(), "application/json");
  ASSERT_TRUE(combined);
  ASSERT_EQ(combined->status, 200) << combined->body;
  EXPECT_EQ(combined->get_header_value("Content-Type"), "application/pdf");
  const std::string text = PdfText(combined->body, work_);
  EXPECT_NE(text.find("Bo"), std::string::npos);
  EXPECT_NE(text.find("Cy"), std::string::npos);

  // Options of the data-driven templates pass through; nested data is taken.
  auto nested = c->Post("/render?locale=de-CH",
                        Form(Letter(), R"({"firstname": "Ed", "order": {"items": [1, 2]}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->status, 200) << nested->body;

  // The check: every key once, and what each record lacks.
  json check{{"template", "office-letter.odt"},
             {"data", json::array({{{"firstname", "A"}}, json::object()})}};
  auto checked = c->Post("/check", check.dump(), "application/json");
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->status, 200) << checked->body;
  const json report = json::parse(checked->body);
  EXPECT_TRUE(std::find(report["keys"].begin(), report["keys"].end(), "firstname") !=
              report["keys"].end());
  ASSERT_EQ(report["records"].size(), 2u);
  // Records are numbered from 1 in the report, so the entry at index 1 says 2. That record is the
  // empty object, which is why it lacks firstname.
  EXPECT_EQ(report["records"][1]["record"], 2);
  const json& lacks = report["records"][1]["lacks"];
  EXPECT_TRUE(std::find(lacks.begin(), lacks.end(), "firstname") != lacks.end());

  auto metrics = c->Get("/metrics");
  ASSERT_TRUE(metrics);
  // Four posts to /render succeeded, with 1, 2, 2 and 1 records, which makes 6 letters. The check
  // of two records adds none to the letters, while the 5 timings fit the four renders and the
  // check.
  for (const char* line : {"quillet_requests_total{route=\"/render\",status=\"200\"} 4",
                           "quillet_letters_total 6", "quillet_render_seconds_count 5"})
    EXPECT_NE(metrics->body.find(line), std::string::npos) << line << "\n" << metrics->body;
  // This request at least; the one before may still be leaving when the gauge is read.
  const size_t gauge = metrics->body.find("\nquillet_requests_in_flight ");
  ASSERT_NE(gauge, std::string::npos) << metrics->body;
  // 28 is the length of the search key with its leading newline and trailing space, so the number
  // starts right there. The newline ties the match to the start of a line, and stoi stops at the
  // end of the digits.
  EXPECT_GE(std::stoi(metrics->body.substr(gauge + 28)), 1) << metrics->body;
  // One log line per request: method, route, status, milliseconds, bytes.
  EXPECT_NE(server->Log().find("quillet serve: POST /render 200 "), std::string::npos);
  EXPECT_NE(server->Log().find(" ms " + std::to_string(posted->body.size()) + " bytes\n"),
            std::string::npos)
      << server->Log();
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ServeTest, ErrorsAnswerWithStatusAndStructuredBody) {
  // The limits are small so that the cases can pass them cheaply: 300000 spaces against a body of
  // 200000 bytes, and four empty records against three.
  auto server = Start({"--jobs", "2", "--max-body", "200000", "--max-records", "3"});
  auto c = server->Client();
  struct TCase {
    const char* what;
    std::string target;
    std::string body;
    std::string type;
    int status;
    const char* kind;  // of the error body, or null
  };
  const std::vector<TCase> cases = {
      {"leaves by ..", "/render", R"({"template": "../secret.odt"})", "application/json", 403,
       "request"},
      {"absolute", "/render", R"({"template": "/etc/passwd"})", "application/json", 403, "request"},
      {"link out", "/render", R"({"template": "out.odt"})", "application/json", 403, nullptr},
      {"dir link out", "/render", R"({"template": "outdir/secret.odt"})", "application/json", 403,
       nullptr},
      {"none such", "/render", R"({"template": "nope.odt"})", "application/json", 404, nullptr},
      {"bad data", "/render", R"({"template": "office-letter.odt", "data": [1]})",
       "application/json", 422, "data"},
      {"bad option", "/render?pdf_version=9", R"({"template": "office-letter.odt"})",
       "application/json", 400, "options"},
      {"unknown option", "/render?output=/tmp/x", R"({"template": "office-letter.odt"})",
       "application/json", 400, "request"},
      {"password in URL", "/render?encrypt=true&owner_password=x",
       R"({"template": "office-letter.odt"})", "application/json", 400, "request"},
      {"no JSON", "/render", "{", "application/json", 400, "request"},
      {"number out of range", "/render", R"({"template": "office-letter.odt", "data": 1e999})",
       "application/json", 400, "request"},
      {"other type", "/render", "x", "text/plain", 415, "request"},
      {"too large", "/render", std::string(300000, ' '), "application/json", 413, nullptr},
      {"too many records", "/render",
       R"({"template": "office-letter.odt", "data": [{}, {}, {}, {}]})", "application/json", 413,
       "request"},
  };
  // One server and one client go through all the cases in turn, so a server brought down by one
  // case shows up as an empty result in the next.
  for (const TCase& t : cases) {
    auto res = c->Post(t.target, t.body, t.type);
    ASSERT_TRUE(res) << t.what;
    EXPECT_EQ(res->status, t.status) << t.what << ": " << res->body;
    const json error = ErrorOf(res);
    EXPECT_TRUE(error["error"].is_string()) << t.what;
    // Where no kind is given, only the status and the presence of an error text are checked.
    if (t.kind) {
      EXPECT_EQ(error["kind"], t.kind) << t.what << ": " << res->body;
    }
  }

  // A damaged template: 422 naming what is wrong, and the next request is unharmed.
  std::string damaged = Letter();
  // A ZIP archive keeps its directory at the end, so half the file has lost it. The HTTP request
  // itself is complete, and the fault lies in the template alone.
  damaged.resize(damaged.size() / 2);
  auto bad = c->Post("/render", Form(damaged, "{}"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 422) << bad->body;
  const json error = ErrorOf(bad);
  for (const char* field : {"error", "file", "line", "record"})
    EXPECT_TRUE(error.contains(field)) << field;
  // The error names the form part, not the file name letter.odt that was sent along with it.
  EXPECT_EQ(error["file"], "template");
  auto good = c->Post("/render", Form(Letter(), "{}"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);

  // Passwords in the body are taken: an encrypted letter.
  auto encrypted =
      c->Post("/render", httplib::MultipartFormDataItems{{"template", Letter(), "l.odt", ""},
                                                         {"encrypt", "true", "", ""},
                                                         {"owner_password", "owner", "", ""},
                                                         {"user_password", "user", "", ""}});
  ASSERT_TRUE(encrypted);
  ASSERT_EQ(encrypted->status, 200) << encrypted->body;
  const std::string path = WriteTempFile(work_, "enc.pdf", encrypted->body);
  // The user password must open the file, and the run without a password must fail; a letter left
  // unencrypted would pass the first check but not the second.
  EXPECT_TRUE(QpdfCheck(path, "--password=user"));
  EXPECT_NE(RunCommand("qpdf --check " + ShellQuote(path) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ServeTest, BusyServerAnswers503AndSlowRenders504) {
  // One render thread and no waiting places mean that a second render has nowhere to go. The 20
  // second limit leaves the slow request time to finish with 200.
  auto server = Start({"--jobs", "1", "--queue", "0", "--timeout", "20"});
  const std::string slow = ManyRecords(4000);
  // The async policy is needed: a deferred call would run only at get(), after the request that is
  // meant to find the server busy.
  auto first = std::async(std::launch::async, [&] {
    return server->Client()->Post("/render?combine=true", Form(Letter(), slow));
  });
  // While the one render thread is busy (the slow request in flight beside the metrics
  // request, its body read), the next request is refused at once.
  for (int i = 0; i < 500; ++i) {
    auto m = server->Client()->Get("/metrics");
    if (m && m->body.find("\nquillet_requests_in_flight 2") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The gauge can already count the slow request before its rendering has begun; this pause gives
  // it time to occupy the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto busy = server->Client()->Post("/render", Form(Letter(), "{}"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  auto done = first.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(server->Stop(), 0);

  auto hurried = Start({"--jobs", "1", "--timeout", "0.05"});
  // The same 4000 records now meet a limit of 50 ms, so the request runs out of time instead of
  // being turned away.
  auto late = hurried->Client()->Post("/render?combine=true", Form(Letter(), slow));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 504);
  // The connection thread was freed: the server answers the next request.
  auto health = hurried->Client()->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// A raw connection to the server, for clients that misbehave.
int RawConnection(int port) {
  // The caller owns the descriptor and has to close it. It is returned even if connecting failed,
  // and the first send then fails the test.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST_F(ServeTest, SlowAndVanishingClientsLeaveTheOthersServed) {
  auto server = Start({"--jobs", "2", "--timeout", "1"});
  // A client gone halfway through its body.
  const std::string head =
      "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    const int fd = RawConnection(server->Port());
    // MSG_NOSIGNAL makes a send on a connection the server has closed return an error; otherwise
    // SIGPIPE would end the whole test process.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Four of the 100 announced bytes, after which the connection closes. Twenty such clients far
    // outnumber the two render threads, so threads held by them would be missed by the requests
    // that follow.
    ASSERT_EQ(send(fd, "{\"te", 4, MSG_NOSIGNAL), 4);
    close(fd);
  }
  // A client sending a byte every half second is answered 408 once its second is up.
  const int slow = RawConnection(server->Port());
  ASSERT_EQ(send(slow, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  auto meanwhile = std::async(
      std::launch::async, [&] { return server->Client()->Post("/render", Form(Letter(), "{}")); });
  // Four bytes over two seconds never complete the body but keep the connection active. A limit
  // that started afresh with each byte would not run out, so this checks a limit on the whole
  // request.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (send(slow, " ", 1, MSG_NOSIGNAL) != 1) break;
  }
  char answer[64] = {};
  // The text compared next, HTTP/1.1 408, is 12 characters long, so fewer bytes than that could
  // not be judged. One byte of the buffer stays zero as the terminator.
  ASSERT_GT(recv(slow, answer, sizeof answer - 1, 0), 12);
  EXPECT_EQ(std::string(answer, 12), "HTTP/1.1 408");
  close(slow);
  auto done = meanwhile.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ServeTest, TemplatesAreCachedAndReloadedWhenChanged) {
  auto server = Start();
  auto c = server->Client();
  auto hits = [&] {
    auto m = c->Get("/metrics");
    const std::string key = "\nquillet_template_cache_hits_total ";
    return std::stoi(m->body.substr(m->body.find(key) + key.size()));
  };
  // Counted from the present value, so the test does not depend on what loading the directory at
  // start did to the counter.
  const int before = hits();
  ASSERT_EQ(c->Post("/render", Form(Letter(), "{}"))->status, 200);
  // The first post of these bytes is no hit, although the directory holds a template with the same
  // content; the second post of them is.
  EXPECT_EQ(hits(), before);
  ASSERT_EQ(c->Post("/render", Form(Letter(), "{}"))->status, 200);
  EXPECT_EQ(hits(), before + 1);

  // A named template is served parsed, and parsed again once its file changes.
  const std::string named = R"({"template": "office-letter.odt", "data": {"firstname": "Di"}})";
  ASSERT_EQ(c->Post("/render", named, "application/json")->status, 200);
  EXPECT_EQ(hits(), before + 2);
  WriteTempFile(templates_, "office-letter.odt", ReadFile(FixturePath("picture-letter.odt")));
  auto changed = c->Post("/render", named, "application/json");
  ASSERT_TRUE(changed) << server->Log();
  ASSERT_EQ(changed->status, 200);
  // The request after the change must not count as a hit. The count is read before the direct post
  // below, which could otherwise blur it.
  EXPECT_EQ(hits(), before + 2);
  auto direct = c->Post(
      "/render", Form(ReadFile(FixturePath("picture-letter.odt")), R"({"firstname": "Di"})"));
  // Equal text from the named template and from the new bytes posted directly shows that the new
  // file was rendered, not the old parsed one.
  EXPECT_EQ(PdfText(changed->body, work_), PdfText(direct->body, work_));
}

TEST_F(ServeTest, SigtermFinishesTheRequestsInFlightAndExitsZero) {
  auto server = Start({"--jobs", "1"});
  auto running = std::async(std::launch::async, [&] {
    return server->Client()->Post("/render?combine=true", Form(Letter(), ManyRecords(2000)));
  });
  // Gives the request time to reach the server; stopped earlier, it might not yet be in flight and
  // could be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int port = server->Port();
  EXPECT_EQ(server->Stop(), 0);
  auto done = running.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_TRUE(QpdfCheckBytes(done->body));
  // A new client has to open a new connection, and with the server process ended there is nothing
  // listening on the port.
  httplib::Client after("127.0.0.1", port);
  EXPECT_FALSE(after.Get("/healthz"));
}

}  // namespace
}  // namespace quillet::test
