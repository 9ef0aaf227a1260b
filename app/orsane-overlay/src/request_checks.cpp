/*
 * Reduces HTTP requests to a small request head and decides from that head alone which answer they
 * get. A parser is bounded first, then fed, and its message is flattened by head_of; the two
 * vetting functions work on the result without touching a socket. One answers page requests, the
 * other returns a refusal for a websocket upgrade or nothing when it may go ahead. response_of
 * turns an answer back into a Beast message.
 */
#include "orsane_overlay/request_checks.hpp"

#include <fmt/format.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>

#include "http_request.hpp"

namespace orsane_overlay {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kPageType = "text/html; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Inputs of different length compare unequal. The casts matter because tolower is undefined for
// negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

namespace detail {

// Must run before the first byte is put into the parser, as the limits are checked while parsing.
void bound(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
  parser.body_limit(kMaxRequestBodyBytes);
}

RequestHead head_of(const http::request<http::string_body>& request) {
  RequestHead head;
  head.method = std::string(request.method_string());
  head.target = std::string(request.target());
  if (const auto host = request.find(http::field::host); host != request.end()) head.host = std::string(host->value());
  // find yields a single Host field, so a repetition is recorded here for the vetting functions to
  // reject.
  head.repeated_host = request.count(http::field::host) > 1;
  if (const auto origin = request.find(http::field::origin); origin != request.end()) {
    head.origin = std::string(origin->value());
  }
  head.websocket_upgrade = boost::beast::websocket::is_upgrade(request);
  return head;
}

http::response<http::string_body> response_of(const HttpAnswer& answer, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::content_type,
               boost::beast::string_view(answer.content_type.data(), answer.content_type.size()));
  response.body() = std::string(answer.body);
  response.keep_alive(false);
  // Derives Content-Length from the body, so it has to follow the body assignment.
  response.prepare_payload();
  return response;
}

}  // namespace detail

std::expected<RequestHead, std::string> read_request(std::string_view bytes) {
  detail::RequestParser parser;
  detail::bound(parser);
  boost::system::error_code error;
  std::size_t offset = 0;
  while (!parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), error);
    if (error == http::error::need_more) {
      // need_more is fatal only once the input is used up; with bytes left over, the error is
      // cleared and the loop offers them again.
      if (offset + used >= bytes.size()) return std::unexpected(std::string("incomplete request"));
      error = {};
    } else if (error) {
      return std::unexpected(error.message());
    }
    offset += used;
    // Without this check, a put that consumes nothing would repeat forever on the same bytes.
    if (used == 0 && !parser.is_done()) return std::unexpected(std::string("incomplete request"));
  }
  return detail::head_of(parser.get());
}

bool host_is_loopback(std::string_view host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  // The port is mandatory and the name may not be empty: for port 8080, "localhost:8080" leaves
  // "localhost", while "localhost" and ":8080" are refused.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equal_ignoring_case(name, "localhost");
}

bool origin_is_page(const std::optional<std::string>& origin, std::uint16_t http_port) {
  // A request without an Origin header passes; one that has it must match a page address exactly,
  // including scheme and port.
  if (!origin) return true;
  return *origin == fmt::format("http://localhost:{}", http_port) ||
         *origin == fmt::format("http://127.0.0.1:{}", http_port);
}

HttpAnswer answer_page_request(const RequestHead& request, std::uint16_t http_port, std::string_view page) {
  if (request.repeated_host) return {400, kTextType, "Bad Request"};
  // Checked before the target, so a foreign host gets 403 even for a path that does not exist.
  if (!request.host || !host_is_loopback(*request.host, http_port)) return {403, kTextType, "Forbidden"};
  if (request.target == "/" || request.target == "/overlay") return {200, kPageType, page};
  return {404, kTextType, "Not Found"};
}

std::optional<HttpAnswer> refuse_upgrade(const RequestHead& request, const ServerPorts& ports) {
  if (request.repeated_host) return HttpAnswer{400, kTextType, "Bad Request"};
  // The host must name the websocket port, whereas the origin below must name the HTTP port,
  // because the page is loaded from one and connects to the other.
  if (!request.host || !host_is_loopback(*request.host, ports.websocket)) {
    return HttpAnswer{403, kTextType, "Forbidden"};
  }
  if (!origin_is_page(request.origin, ports.http)) return HttpAnswer{403, kTextType, "Forbidden"};
  if (!request.websocket_upgrade) return HttpAnswer{400, kTextType, "Bad Request"};
  return std::nullopt;
}

}  // namespace orsane_overlay
