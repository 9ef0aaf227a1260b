/*
 * Ties a controller and a view together with two channels: URLs go from the controller to the
 * view, which passes them to the opener when a window event is handled, and close notices come
 * back.
 */
#include "orsane_integrations/web_view.hpp"

#include "orsane_integrations/browser.hpp"

namespace orsane_integrations {

void WebViewController::open(const std::string& url) const { (void)open_requests.send(url); }

WebView::WebView(tavik_foundation::Receiver<std::string> open_requests, tavik_foundation::Sender<ClosedNotice> closed,
                 Opener opener)
    : open_requests_(std::move(open_requests)), closed_(std::move(closed)), opener_(std::move(opener)) {}

// Empties the queue without blocking, so one event serves several waiting URLs.
void WebView::handle_window_event() {
  while (auto url = open_requests_.try_recv()) opener_(*url);
}

void WebView::on_ipc_message(std::string_view message) {
  if (is_close_message(message)) (void)closed_.send(ClosedNotice{});
}

// "close:1" and "close,x" both match. Without a separator find_first_of gives npos and the whole
// text is compared, so "closed" does not match.
bool is_close_message(std::string_view message) { return message.substr(0, message.find_first_of(":,")) == "close"; }

WebViewParts create_web_view(WebView::Opener opener) {
  auto [open_sender, open_receiver] = tavik_foundation::channel<std::string>();
  auto [closed_sender, closed_receiver] = tavik_foundation::channel<ClosedNotice>();
  // Must be built before the return statement moves both senders away.
  auto login_host = std::make_shared<WebViewLoginHost>(open_sender, closed_sender);
  return WebViewParts{WebViewController{std::move(open_sender), std::move(closed_receiver)},
                      WebView(std::move(open_receiver), std::move(closed_sender), std::move(opener)),
                      std::move(login_host)};
}

WebViewParts create_web_view() {
  return create_web_view([](const std::string& url) { open_url(url); });
}

}  // namespace orsane_integrations
