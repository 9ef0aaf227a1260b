#include "tavik_oauth/login_host.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <tavik_foundation/log.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

#include <cstring>
#include <thread>
#include <vector>

#include "tavik_oauth/keys.hpp"

extern char** environ;

namespace tavik_oauth::web_flow {

void open_in_system_browser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    TAVIK_ERROR("tavik_oauth::web_flow", "Could not start xdg-open to show the login page: {}", std::strerror(error));
    return;
  }
  // xdg-open hands the page to the browser and exits; reap it without waiting here.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
}

std::filesystem::path SystemBrowserLoginHost::token_path() {
  return tavik_local_persistent_data::directory() / kTokenFileName;
}

std::string SystemBrowserLoginHost::base_url() { return keys::kLoginBaseUrl.get(); }

}  // namespace tavik_oauth::web_flow
