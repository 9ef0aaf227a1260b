#pragma once
// Who and what made a run: the `ClientId` of the installation and the program
// process. The other identity records (`Version`, `Luid`, `PciAddress`) belong
// to the driver information and come with it. Plain values.

#include <expected>
#include <string>
#include <string_view>

#include "orsane_highscore_api/driver_info.hpp"
#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/uuid.hpp"

namespace orsane_highscore_api {

struct ClientId {
  Uuid session_id;  // one per program process
  Uuid install_id;  // one per installation, kept in the "tavik_install_id" file

  std::string to_json() const;
  static std::expected<ClientId, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const ClientId&, const ClientId&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<ClientId> {
  static constexpr std::string_view name = "ClientId";
  static constexpr auto fields =
      std::make_tuple(field("session_id", &ClientId::session_id), field("install_id", &ClientId::install_id));
};

}  // namespace orsane_highscore_api::record_json
