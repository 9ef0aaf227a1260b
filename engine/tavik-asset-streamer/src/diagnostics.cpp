/*
 * Turns streaming errors and handles into debug text and checks the payload of an archived
 * texture, naming the field path where the check failed.
 */
#include "tavik_asset_streamer/diagnostics.hpp"

#include <fmt/format.h>

namespace tavik_asset_streamer {

std::string TextureArchiveError::debug() const {
  namespace cas = tavik_content_addressable_storage;
  if (const auto* failed = std::get_if<IntegrityCheckFailed>(&value)) {
    return fmt::format("IntegrityCheckFailed {{ calculated: {}, requested: {} }}", cas::hash_debug(failed->calculated),
                       cas::hash_debug(failed->requested));
  }
  return std::visit(
      [](const auto& error) {
        // The visitor is compiled for every alternative, so this one needs a branch too, although
        // get_if has already answered it at run time.
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, IntegrityCheckFailed>) {
          return std::string();  // answered above
        } else {
          return cas::ContentStoreError(error).debug();
        }
      },
      value);
}

tavik_archive::Check check_archived_texture_bulk(tavik_archive::Validator& validator, std::uint64_t at,
                                                 std::uint64_t limit) {
  auto payload = validator.byte_string(at, limit);
  tavik_archive::Check check = payload ? tavik_archive::Check{} : std::unexpected(payload.error());
  // The inner call runs first, so the path is built from the inside out: ptr of ArchivedVec, then
  // payload of ArchivedTextureBulk.
  return tavik_archive::in_field(tavik_archive::in_field(std::move(check), "ArchivedVec", "ptr"), "ArchivedTextureBulk",
                                 "payload");
}

std::string MeshletMeshHandle::debug() const { return fmt::format("MeshletMeshHandle({})", index); }

}  // namespace tavik_asset_streamer
