/*
 * Gives the client id and the build information their JSON conversion through record_json, the
 * first as member functions and the second as free functions; a failed read comes back as a
 * ReadError.
 */
#include "orsane_highscore_api/identity.hpp"
#include "orsane_highscore_api/build_info.hpp"

namespace orsane_highscore_api {

std::string ClientId::to_json() const { return record_json::to_json(*this); }

std::expected<ClientId, record_json::ReadError> ClientId::from_json(std::string_view text) {
  return record_json::from_json<ClientId>(text);
}

std::string build_info_to_json(const BuildInfo& info) { return record_json::to_json(info); }

std::expected<BuildInfo, record_json::ReadError> build_info_from_json(std::string_view text) {
  return record_json::from_json<BuildInfo>(text);
}

}  // namespace orsane_highscore_api
