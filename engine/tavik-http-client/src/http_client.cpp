/*
 * Performs one blocking request on a libcurl handle of its own and sorts the outcome into a reply
 * or one of three kinds of error. `send` has the address checked before any connection is made,
 * then builds the headers and options, and runs the transfer while `collect_body` fills a sink on
 * its stack. The HTTP status and curl's result together decide what is returned. The header list,
 * sink and error buffer are used by the handle during the transfer, so they must live until it
 * ends.
 */
#include "tavik_http_client/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tavik_http_client {

// No reply means no status: the 0 stored here is a filler that `status_code` turns into nothing.
HttpError HttpError::transport(std::string url, std::string reason, bool timed_out) {
  return HttpError(Kind::Transport, std::move(url), 0, std::move(reason), std::nullopt, timed_out);
}

HttpError HttpError::status(std::string url, std::uint16_t status, std::optional<std::string> body) {
  return HttpError(Kind::Status, std::move(url), status, {}, std::move(body), false);
}

HttpError HttpError::body_failure(std::string url, std::uint16_t status, std::string reason, bool timed_out) {
  return HttpError(Kind::Body, std::move(url), status, std::move(reason), std::nullopt, timed_out);
}

std::optional<std::uint16_t> HttpError::status_code() const {
  if (kind_ == Kind::Transport) return std::nullopt;
  return status_;
}

std::string HttpError::to_string() const {
  switch (kind_) {
    case Kind::Transport: return fmt::format("error sending request for url ({}): {}", url_, reason_);
    case Kind::Status: return fmt::format("HTTP status {} for url ({})", status_, url_);
    case Kind::Body: return fmt::format("error reading the reply body of url ({}): {}", url_, reason_);
  }
  return {};
}

bool is_loopback_host(std::string_view host) {
  std::string h(host);
  // Lower-cased by hand, so that the result does not depend on the locale.
  std::ranges::transform(h, h.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // A URL's IPv6 host comes in brackets, which `inet_pton` does not accept.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

void initialise() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until the set-up is done.
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    TAVIK_ASSERT(code == CURLE_OK, "libcurl could not be initialised: {}", curl_easy_strerror(code));
  });
}

namespace {

// These deleters hand curl's objects to curl's own clean-up functions, so that each early return
// below releases them.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_long = false;
};

// curl calls this for each piece that arrives. With a limit of 10 and 8 bytes held, 2 more are
// taken, while 3 more stop the transfer and none of them are kept.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    sink->too_long = true;
    return 0;  // makes curl stop the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

// Proxies come from the standard variables (libcurl reads them), but a
// loopback address is never sent through one, so a token meant for a local
// service cannot leave the machine through a proxy.
std::string no_proxy_list() {
  // Setting curl's no-proxy option replaces its own reading of these variables, so their values
  // are added by hand.
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      list += ',';
      list += value;
    }
  }
  return list;
}

struct Destination {
  bool loopback = false;
};

// Plain http only to this machine: anything else could be read or changed on the way.
std::expected<Destination, std::string> check_destination(const std::string& url) {
  // curl's own parser is used, so the host judged here is the one curl will connect to. With no
  // flags set, an address without a scheme is refused, not completed.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("the address is not a valid URL"));
  }
  // curl allocates the text and wants it back through `curl_free`, so a copy is returned.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(std::string("the address is not a valid URL"));
  if (*scheme != "http" && *scheme != "https")
    return std::unexpected(fmt::format("the scheme {} is not supported", *scheme));
  const std::optional<std::string> host = part(CURLUPART_HOST);
  if (!host) return std::unexpected(std::string("the address is not a valid URL"));
  const bool loopback = is_loopback_host(*host);
  if (*scheme == "http" && !loopback)
    return std::unexpected(std::string("plain http is used only for loopback addresses"));
  return Destination{loopback};
}

}  // namespace

std::expected<HttpReply, HttpError> send(const HttpRequest& request, const HttpLimits& limits) {
  const std::expected<Destination, std::string> destination = check_destination(request.url);
  if (!destination) return std::unexpected(HttpError::transport(request.url, destination.error()));

  initialise();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpError::transport(request.url, "could not create an HTTP client"));
  CURL* handle = easy.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  const auto add_header = [&](const std::string& line) {
    // Appending to a list that has entries returns the same head. The owner must therefore let go
    // of it before taking it again, or `reset` would free the list just grown.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    TAVIK_ASSERT(grown != nullptr, "out of memory for an HTTP header");
    (void)headers.release();
    headers.reset(grown);
  };
  bool content_type_given = false;
  for (const auto& [name, value] : request.headers) {
    add_header(name + ": " + value);
    if (name == "Content-Type") content_type_given = true;
  }
  // A POST body is raw bytes unless the caller names a type; curl would
  // otherwise announce a form. No "Expect: 100-continue" round trip either.
  if (!content_type_given) add_header("Content-Type:");
  // A line with nothing after the colon, here and above, makes curl leave out its own header of
  // that name.
  add_header("Expect:");

  BodySink sink;
  sink.limit = limits.max_reply_bytes;
  // Starts empty, so that text in it afterwards means curl had something more precise to say than
  // its general message.
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, destination->loopback ? "http,https" : "https");
  // When no redirects are allowed, a 302 comes back as an ordinary reply.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, limits.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
  // An empty proxy turns off those from the environment too. The no-proxy list alone would miss
  // other loopback hosts such as 127.0.0.2.
  if (destination->loopback) curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // `curl_easy_setopt` is variadic and reads a `long` for these options, so the casts must stay.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
  // Keeps curl from using signals for its time limits, which would not suit calls from several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  if (request.method == HttpRequest::Method::Post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Given explicitly because the body may contain zero bytes, where curl would otherwise stop
    // counting.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // A null pointer would make curl ask a read callback for the body, so an empty one is passed
    // as "".
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                     request.body.empty() ? "" : static_cast<const void*>(request.body.data()));
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  const std::string reason = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
  const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;

  // The status stays 0 until a response arrives, so this catches failures before any reply. A
  // time-out halfway through a 200 body goes on to become a `Body` error.
  if (status == 0) {
    return std::unexpected(HttpError::transport(request.url, result == CURLE_OK ? "no HTTP reply" : reason, timed_out));
  }
  const auto code = static_cast<std::uint16_t>(status);
  const bool body_whole = result == CURLE_OK && !sink.too_long;
  // An error status outranks a broken body: a 500 whose body exceeds the cap is still a `Status`
  // error, only without its body.
  if (status >= 400) {
    return std::unexpected(HttpError::status(
        request.url, code, body_whole ? std::optional<std::string>(std::move(sink.body)) : std::nullopt));
  }
  // For a body over the cap, curl itself reports just a write error, so the real cause is named
  // here.
  if (!body_whole) {
    return std::unexpected(
        HttpError::body_failure(request.url, code, sink.too_long ? "the reply body is too long" : reason, timed_out));
  }
  // The text belongs to the handle and goes with it when `send` returns, hence the copy.
  char* content_type = nullptr;
  std::optional<std::string> type;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    type = std::string(content_type);
  }
  return HttpReply{code, std::move(sink.body), std::move(type)};
}

}  // namespace tavik_http_client
