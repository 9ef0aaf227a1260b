#pragma once
// Pages the program shows to the user, above all the score service's login
// page. This platform has no embedded browser, so the system browser hosts
// them: any thread asks for a page through `WebViewController::open`; the
// window thread's `WebView` opens the waiting requests, in the order they were
// sent, each time it handles an event of the main window. A page that posts
// "close" ends the view; the controller's holder gets one `ClosedNotice` per
// such message. `WebViewLoginHost` is the login flow's host built on it: the
// login page goes to the view, and the redirect listener's answer to the
// browser counts as the page's "close".

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <tavik_foundation/channel.hpp>
#include <tavik_oauth/login_host.hpp>

namespace orsane_integrations {

struct ClosedNotice {};

// The application's end: kept by whoever opens pages and reads the notices.
struct WebViewController {
  tavik_foundation::Sender<std::string> open_requests;
  tavik_foundation::Receiver<ClosedNotice> closed_notices;

  // Any thread; a request sent after the window side is gone is dropped.
  void open(const std::string& url) const;
};

// The window thread's end.
class WebView {
 public:
  using Opener = std::function<void(const std::string& url)>;

  WebView(tavik_foundation::Receiver<std::string> open_requests, tavik_foundation::Sender<ClosedNotice> closed,
          Opener opener);

  // Opens every request waiting, without blocking.
  void handle_window_event();
  // A message a page posted; only "close" (alone, or followed by ':' or ',')
  // is acted on.
  void on_ipc_message(std::string_view message);

 private:
  tavik_foundation::Receiver<std::string> open_requests_;
  tavik_foundation::Sender<ClosedNotice> closed_;
  Opener opener_;
};

class WebViewLoginHost;

struct WebViewParts {
  WebViewController controller;
  WebView view;
  std::shared_ptr<WebViewLoginHost> login_host;
};

// Both ends and the login host; `opener` shows a page (the system browser
// unless a test says otherwise).
WebViewParts create_web_view(WebView::Opener opener);
WebViewParts create_web_view();

// The part of a posted message before its first ':' or ',' is exactly "close".
bool is_close_message(std::string_view message);

// The login flow's host: sends the login page to the view, sends a closed
// notice once the redirect listener has answered the browser, and keeps the
// system browser host's closing page, token file and provider address.
class WebViewLoginHost final : public tavik_oauth::web_flow::LoginHost {
 public:
  WebViewLoginHost(tavik_foundation::Sender<std::string> open_requests, tavik_foundation::Sender<ClosedNotice> closed)
      : open_requests_(std::move(open_requests)), closed_(std::move(closed)) {}

  // The login flow shares its host with its threads, so sends take the lock.
  void open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    (void)open_requests_.send(url);
  }
  void page_answered() override {
    std::lock_guard lock(mutex_);
    (void)closed_.send(ClosedNotice{});
  }
  std::string closing_page() override { return system_host_.closing_page(); }
  std::filesystem::path token_path() override { return system_host_.token_path(); }
  std::string base_url() override { return system_host_.base_url(); }

 private:
  std::mutex mutex_;
  tavik_foundation::Sender<std::string> open_requests_;
  tavik_foundation::Sender<ClosedNotice> closed_;
  tavik_oauth::web_flow::SystemBrowserLoginHost system_host_;
};

}  // namespace orsane_integrations
