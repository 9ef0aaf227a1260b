/*
 * Checks the way an error takes from its chain of causes to the log and to a report. Most tests
 * install a capture that keeps the reports in memory; the last one sends a report over HTTP to a
 * local Python service and reads back what arrived. A report is identified by the source file and
 * line passed with it, and that pair serves as both culprit and fingerprint.
 */
#include "orsane_benchmark/error_report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/loopback_script.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace orsane_benchmark {
namespace {

// Keeps every captured report; removes the capture when the test ends.
class CapturedReports {
 public:
  CapturedReports() {
    // The callback holds `this`, so the object must stay where it is and remove the capture before
    // it is destroyed, which the destructor does.
    set_error_report_capture([this](const ErrorReport& report) {
      // The lock lets reports arrive from other threads while a test reads the list.
      const std::lock_guard lock(mutex_);
      reports_.push_back(report);
    });
  }
  ~CapturedReports() { set_error_report_capture({}); }
  std::vector<ErrorReport> reports() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can look through it while more reports come
    // in.
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ErrorReport> reports_;
};

TEST(ErrorChainText, ListsTheErrorAndEachCause) {
  struct Case {
    ChainedError error;
    std::string text;
  };
  // A chain without a cause is its message alone, with no arrow; nested causes follow from the
  // outermost to the innermost.
  const std::vector<Case> cases = {
      {ChainedError("disk full"), "disk full"},
      {ChainedError("Could not write the run's archive", ChainedError("zip", ChainedError("disk full"))),
       "Could not write the run's archive -> zip -> disk full"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorChain{c.error}.to_string(), c.text);
}

TEST(ErrorReports, AreGroupedByTheirSourceLocation) {
  CapturedReports captured;
  report_error("Could not encode the benchmark run", "app/orsane-benchmark-run/src/benchmark.cpp", 766);
  // Same file and line with another message: the fingerprint has to stay the same, because it is
  // made from the location and not the text.
  report_error("another message", "app/orsane-benchmark-run/src/benchmark.cpp", 766);
  report_error("Benchmark submission failed", "app/orsane-benchmark-run/src/benchmark.cpp", 793);
  const auto reports = captured.reports();
  ASSERT_EQ(reports.size(), 3U);
  EXPECT_EQ(reports[0], (ErrorReport{"Could not encode the benchmark run",
                                     "app/orsane-benchmark-run/src/benchmark.cpp:766",
                                     {"app/orsane-benchmark-run/src/benchmark.cpp:766"}}));
  EXPECT_EQ(reports[1].fingerprint, reports[0].fingerprint);
  EXPECT_EQ(reports[2].fingerprint, std::vector<std::string>{"app/orsane-benchmark-run/src/benchmark.cpp:793"});
}

TEST(ErrorReports, LogTheChainAtErrorLevelAndReport) {
  CapturedReports captured;
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  log_and_report(kLogTarget, "Could not record the benchmark run",
                 ChainedError("Could not compute the run's scores", ChainedError("no table frames")), "benchmark.cpp",
                 704);
  const auto records = logs.records();
  // The whole chain makes one log record, not one per cause.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0],
            (tavik_foundation::testing::CapturedRecord{
                tavik_foundation::log::Level::Error, std::string(kLogTarget),
                "Could not record the benchmark run -> Could not compute the run's scores -> no table frames"}));
  ASSERT_EQ(captured.reports().size(), 1U);
  // The report carries only the outermost message; the causes appear in the log text.
  EXPECT_EQ(captured.reports()[0].message, "Could not record the benchmark run");
  EXPECT_EQ(captured.reports()[0].culprit, "benchmark.cpp:704");
}

// Records each request's path and body, one JSON line each, and answers 200.
constexpr const char* kEnvelopeService = R"PY(
import http.server, json, socketserver, sys
log = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode()
        with open(log, 'a') as f:
            f.write(json.dumps({'path': self.path, 'body': body}) + '\n')
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
server = socketserver.TCPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST(ErrorReports, GoToTheCrashReportEndpointWithoutWaiting) {
  tavik_foundation::testing::TempDir dir("orsane-benchmark-reports");
  const std::filesystem::path script = dir.path() / "service.py";
  // The temporary stream is closed at the end of this statement, so the script is completely
  // written before the service starts it.
  std::ofstream(script) << kEnvelopeService;
  tavik_foundation::testing::LoopbackScript service(script.string(), "{}", "orsane-benchmark-envelopes");
  // Reports are sent from detached threads, so the telemetry lives until the
  // process ends, as the program's does.
  static const std::unique_ptr<tavik_telemetry::Telemetry> telemetry = tavik_telemetry::Telemetry::create(
      "orsane", {"http://key@127.0.0.1:" + std::to_string(service.port()) + "/7", "", "", "", ""}, dir.path());
  // From here on reports go through this telemetry object, so the call has to come before
  // `report_error`.
  send_error_reports_through(*telemetry);
  report_error("Benchmark submission failed", "benchmark.cpp", 793);

  // The report arrives from its own thread; wait for it, ten seconds at most.
  std::vector<std::string> lines;
  // Looks every 20 ms and stops at the first logged line. If the deadline passes, `lines` is still
  // empty and the size check below fails the test instead of letting it hang.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       lines.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    lines = service.logged_lines();
  }
  set_error_report_capture({});
  ASSERT_EQ(lines.size(), 1U);
  const auto request = nlohmann::json::parse(lines[0]);
  // The 7 is the last path part of the address given to the telemetry above.
  EXPECT_EQ(request["path"], "/api/7/envelope/");
  const std::string body = request["body"];
  // The event is the third line of the body, after two header lines. For "a\nb\n{}\n" the second
  // line break is at 3 and the last at 6, so the cut starts at 4 and is 6 - 3 - 1 = 2 characters
  // long, which gives "{}". Without a final line break the length wraps around to a huge value and
  // the cut runs to the end of the body.
  const auto event = nlohmann::json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1,
                                                       body.rfind('\n') - body.find('\n', body.find('\n') + 1) - 1));
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"]["formatted"], "Benchmark submission failed");
  EXPECT_EQ(event["fingerprint"], nlohmann::json::array({"benchmark.cpp:793"}));
}

}  // namespace
}  // namespace orsane_benchmark
