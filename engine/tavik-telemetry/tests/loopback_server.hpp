#pragma once
// A loopback HTTP server for the tests (python3): records every POST it gets
// as a JSON file {"path", "headers" (lower-case names), "body"} in its
// directory and answers with a fixed status.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace telemetry_test {

inline constexpr const char* kServerScript = R"PY(
import http.server, json, os, sys
out, status = sys.argv[1], int(sys.argv[2])
count = 0
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        record = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body": body.decode('utf-8', 'replace')}
        count += 1
        with open(os.path.join(out, 'tmp'), 'w') as f: json.dump(record, f)
        os.rename(os.path.join(out, 'tmp'), os.path.join(out, 'request-%d.json' % count))
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args): pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(os.path.join(out, 'tmp'), 'w') as f: f.write(str(server.server_address[1]))
os.rename(os.path.join(out, 'tmp'), os.path.join(out, 'port'))
server.serve_forever()
)PY";

class LoopbackServer {
 public:
  explicit LoopbackServer(int status = 200) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string status_text = std::to_string(status);
      ::execlp("python3", "python3", "-c", kServerScript, dir_.c_str(), status_text.c_str(), nullptr);
      std::_Exit(127);
    }
    // Start-up handshake: the server writes its port once it listens.
    while (!std::filesystem::exists(dir_ / "port")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(dir_ / "port") >> port_;
  }
  ~LoopbackServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (int i = 1; std::filesystem::exists(dir_ / ("request-" + std::to_string(i) + ".json")); ++i) {
      std::ifstream in(dir_ / ("request-" + std::to_string(i) + ".json"));
      out.push_back(nlohmann::json::parse(in));
    }
    return out;
  }

 private:
  tavik_foundation::testing::TempDir temp_{"telemetry-server"};
  const std::filesystem::path dir_ = temp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
};

// Keeps the `path` member the tests read.
struct ScratchDir {
  tavik_foundation::testing::TempDir dir{"telemetry-test"};
  const std::filesystem::path& path = dir.path();
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace telemetry_test
