#include "tavik_asset_streamer/diagnostics.hpp"

#include <fmt/format.h>

namespace tavik_asset_streamer {

std::string TextureArchiveError::debug() const {
  namespace cas = tavik_content_addressable_storage;
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, WriteError>) {
          return fmt::format("WriteError({})", error.error.debug());
        } else if constexpr (std::is_same_v<T, ReadError>) {
          return fmt::format("ReadError({})", error.error.debug());
        } else if constexpr (std::is_same_v<T, CheckedArchiveError>) {
          return fmt::format("CheckedArchiveError({})", error.error.text());
        } else {
          return fmt::format("IntegrityCheckFailed {{ calculated: {}, requested: {} }}", cas::hash_debug(error.calculated),
                             cas::hash_debug(error.requested));
        }
      },
      value);
}

tavik_archive::Check check_archived_texture_bulk(tavik_archive::Validator& validator, std::uint64_t at,
                                                 std::uint64_t limit) {
  auto payload = validator.byte_string(at, limit);
  tavik_archive::Check check = payload ? tavik_archive::Check{} : std::unexpected(payload.error());
  return tavik_archive::in_field(tavik_archive::in_field(std::move(check), "ArchivedVec", "ptr"),
                                 "ArchivedTextureBulk", "payload");
}

std::string MeshletMeshHandle::debug() const { return fmt::format("MeshletMeshHandle({})", index); }

}  // namespace tavik_asset_streamer
