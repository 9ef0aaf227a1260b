/*
 * Turns the server's listen settings into addresses the client can connect to, and checks finished
 * endpoints. Building keeps only the text after the last colon and does not inspect it, so a bad
 * port passes through until is_loopback_tcp_endpoint refuses it.
 */
#include "tavik_zmq_client/server_address.hpp"

#include <cstdlib>
#include <string>

#include "tavik_foundation/utf8.hpp"

namespace tavik_zmq_client {

std::string loopback_address_for(const char* server_listen_address, unsigned default_port) {
  std::string listen = "tcp://0.0.0.0:" + std::to_string(default_port);
  // Null or non-UTF-8 counts as unset, which leaves the default port.
  if (server_listen_address != nullptr && tavik_foundation::is_valid_utf8(server_listen_address)) {
    listen = server_listen_address;
  }
  const std::size_t colon = listen.rfind(':');
  const std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);
  return "tcp://127.0.0.1:" + port;
}

std::string ServerAddress::toc_address_from_env() {
  return loopback_address_for(std::getenv(kTocAddressVariable.data()), kDefaultTocPort);
}

std::string ServerAddress::kv_address_from_env() {
  return loopback_address_for(std::getenv(kKvAddressVariable.data()), kDefaultKvPort);
}

bool is_loopback_tcp_endpoint(std::string_view address) {
  constexpr std::string_view kPrefix = "tcp://127.0.0.1:";
  if (!address.starts_with(kPrefix)) return false;
  const std::string_view port = address.substr(kPrefix.size());
  // Five digits at most keep value at or below 99999, so the sum below cannot overflow.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (const char digit : port) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace tavik_zmq_client
