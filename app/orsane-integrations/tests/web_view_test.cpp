#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orsane_integrations/web_view.hpp"

namespace orsane_integrations {
namespace {

TEST(WebView, OnlyACloseMessageClosesTheView) {
  const std::pair<const char*, bool> cases[] = {
      {"close", true},  {"close:now", true}, {"close,1", true}, {"closed", false},
      {"Close", false}, {"", false},         {":close", false}, {"close ", false},
  };
  for (const auto& [message, closes] : cases) EXPECT_EQ(is_close_message(message), closes) << message;

  auto [controller, view] = create_web_view([](const std::string&) {});
  view.on_ipc_message("closed");
  EXPECT_FALSE(controller.closed_notices.try_recv());
  view.on_ipc_message("close:done");
  view.on_ipc_message("close");
  EXPECT_TRUE(controller.closed_notices.try_recv());
  EXPECT_TRUE(controller.closed_notices.try_recv());
  EXPECT_FALSE(controller.closed_notices.try_recv());
}

TEST(WebView, RequestsFromAnyThreadOpenInOrderAtTheNextWindowEvent) {
  std::vector<std::string> opened;
  auto [controller, view] = create_web_view([&](const std::string& url) { opened.push_back(url); });
  WebViewLoginHost host(controller.open_requests);
  controller.open("https://a.invalid/1");
  host.open_url("https://login.invalid/authorize?state=x&scope=openid");
  EXPECT_TRUE(opened.empty());
  view.handle_window_event();
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://a.invalid/1", "https://login.invalid/authorize?state=x&scope=openid"}));
  view.handle_window_event();
  EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace orsane_integrations
