#pragma once
// `ServerAddress`: where the asset server's two endpoints are, one for pushed
// tables of contents and one for requests (workspace builds, toggle values).
// Whatever host an environment variable names, the client connects to this
// machine only: the defaults keep the port and always use 127.0.0.1.
//
// Pure functions apart from reading the environment; safe from any thread.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_zmq_client {

inline constexpr std::string_view kTocAddressVariable = "TAVIK_ASSET_SERVER_TOC_ADDRESS";
inline constexpr std::string_view kKvAddressVariable = "TAVIK_ASSET_SERVER_KV_ADDRESS";
inline constexpr unsigned kDefaultTocPort = 47001;
inline constexpr unsigned kDefaultKvPort = 47000;

// The client-side address for a server listening address as an environment
// variable gives it (unset: nullptr): "tcp://127.0.0.1:" and the text after its
// last ':'. Text that is not UTF-8 counts as unset.
std::string loopback_address_for(const char* server_listen_address, unsigned default_port);

struct ServerAddress {
  static std::string toc_address_from_env();
  static std::string kv_address_from_env();

  std::string toc_addr = toc_address_from_env();
  std::string kv_addr = kv_address_from_env();

  bool operator==(const ServerAddress&) const = default;
};

// True for "tcp://127.0.0.1:<port>" with a decimal port 1..65535: the only
// endpoints the client connects to.
bool is_loopback_tcp_endpoint(std::string_view address);

}  // namespace tavik_zmq_client

// Lets a toggle hold a `ServerAddress` (`{"toc-addr": ..., "kv-addr": ...}` or the two in a list).
template <>
struct tavik_feature_toggles::ToggleValue<tavik_zmq_client::ServerAddress>
    : tavik_feature_toggles::RecordForm<tavik_zmq_client::ServerAddress> {
  static constexpr std::string_view kTypeName = "tavik_zmq_client::ServerAddress";
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::required_field("toc-addr", &tavik_zmq_client::ServerAddress::toc_addr),
                      tavik_feature_toggles::required_field("kv-addr", &tavik_zmq_client::ServerAddress::kv_addr));
  // Both fields must be given; the schema still shows the defaults taken from the environment.
  static Json json_schema() {
    Json schema = RecordForm<tavik_zmq_client::ServerAddress>::json_schema();
    const tavik_zmq_client::ServerAddress defaults;
    schema["title"] = "ServerAddress";
    schema["properties"]["toc-addr"]["default"] = defaults.toc_addr;
    schema["properties"]["kv-addr"]["default"] = defaults.kv_addr;
    return schema;
  }
};
