/*
 * Follows a web view from a request to open a page to the notice that it closed. create_web_view
 * returns three connected ends: requests made through the controller or the host wait in order
 * until the view handles a window event, and close messages reaching the view become notices for
 * the controller. The last test puts a real OAuth login flow on top, with a plain socket playing
 * the browser that returns from the provider.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <tavik_oauth/web_flow.hpp>

#include "orsane_integrations/web_view.hpp"

namespace orsane_integrations {
namespace {

using namespace std::chrono_literals;

// The text before the first ':' or ',' must be exactly "close", in that case and without blanks.
// "close:now" leaves "close" and closes the view; ":close" leaves nothing and does not.
TEST(WebView, OnlyACloseMessageClosesTheView) {
  const std::pair<const char*, bool> cases[] = {
      {"close", true},  {"close:now", true}, {"close,1", true}, {"closed", false},
      {"Close", false}, {"", false},         {":close", false}, {"close ", false},
  };
  for (const auto& [message, closes] : cases) EXPECT_EQ(is_close_message(message), closes) << message;

  auto [controller, view, host] = create_web_view([](const std::string&) {});
  view.on_ipc_message("closed");
  EXPECT_FALSE(controller.closed_notices.try_recv());
  view.on_ipc_message("close:done");
  view.on_ipc_message("close");
  // Notices are queued, not merged into a flag: two close messages give two notices, and the third
  // attempt finds none.
  EXPECT_TRUE(controller.closed_notices.try_recv());
  EXPECT_TRUE(controller.closed_notices.try_recv());
  EXPECT_FALSE(controller.closed_notices.try_recv());
}

TEST(WebView, RequestsFromAnyThreadOpenInOrderAtTheNextWindowEvent) {
  std::vector<std::string> opened;
  auto [controller, view, host] = create_web_view([&](const std::string& url) { opened.push_back(url); });
  controller.open("https://a.invalid/1");
  // The thread gets its own copy of `host`. Joining it here fixes the order of the two requests
  // and shows that neither call opens a page by itself, on whichever thread it is made.
  std::thread([host = host] { host->open_url("https://login.invalid/authorize?state=x&scope=openid"); }).join();
  EXPECT_TRUE(opened.empty());
  view.handle_window_event();
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://a.invalid/1", "https://login.invalid/authorize?state=x&scope=openid"}));
  // The first event emptied the queue, so a second one opens nothing again.
  view.handle_window_event();
  EXPECT_EQ(opened.size(), 2u);
}

// Binding with port 0 lets the kernel pick an unused port, and getsockname reads it back into
// `address`. The socket is closed so that the login listener can bind the port itself.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Plays the browser coming back from the provider: sends the redirect and
// returns the listener's answer.
std::string send_redirect(std::uint16_t port, const std::string& request) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener may not be accepting yet, so a refused connection is tried again with a new
    // socket, for up to 10 s.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(20ms);
      continue;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[1024];
    // The answer can arrive in pieces, so it is read until the listener closes the connection, or
    // until an error or the 10 s receive limit ends the loop.
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, count);
    ::close(fd);
    return answer;
  }
  return {};
}

TEST(WebView, LoginPageOpensInTheViewAndTheListenersAnswerClosesIt) {
  std::vector<std::string> opened;
  auto [controller, view, host] = create_web_view([&](const std::string& url) { opened.push_back(url); });
  const std::uint16_t port = free_loopback_port();
  auto config = tavik_oauth::web_flow::make_config(host, port);
  ASSERT_TRUE(config) << config.error().message;
  auto login = tavik_oauth::web_flow::open_login_page(*config, {"openid"});
  // The login page request went through `host` into the queue, so it takes a window event to open
  // it.
  view.handle_window_event();
  ASSERT_EQ(opened.size(), 1u);
  const auto state_at = opened[0].find("state=");
  ASSERT_NE(state_at, std::string::npos) << opened[0];
  const std::string state = opened[0].substr(state_at + 6, opened[0].find('&', state_at) - state_at - 6);
  EXPECT_FALSE(controller.closed_notices.try_recv()) << "nothing closes before the browser is answered";

  // The redirect has to return the state of this very login, which is why it was cut out of the
  // opened address.
  const std::string answer = send_redirect(port, "GET /?code=abc&state=" + state + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find(std::string(tavik_oauth::web_flow::kSystemBrowserClosingPage)), std::string::npos) << answer;
  // Waits, because the notice need not have arrived by the time the answer has been read.
  EXPECT_TRUE(controller.closed_notices.recv_for(10s));
  tavik_oauth::web_flow::cancel_current_listener();
}

}  // namespace
}  // namespace orsane_integrations
