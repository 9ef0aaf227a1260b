#pragma once
// The debug text forms that streamed texture and mesh data show in log lines
// and error reports, and the check of a texture's archived bulk data, whose
// failure names the path to the failing part. Plain values; pure functions.
#include <cstdint>
#include <string>
#include <variant>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_asset_streamer {

// As the content store's error, except that an integrity failure names the
// requested hash rather than the whole id.
struct TextureArchiveError {
  using WriteError = tavik_content_addressable_storage::WriteError;
  using ReadError = tavik_content_addressable_storage::ReadError;
  using CheckedArchiveError = tavik_content_addressable_storage::CheckedArchiveError;
  struct IntegrityCheckFailed {
    tavik_content_addressable_storage::CasHash calculated;
    tavik_content_addressable_storage::CasHash requested;
  };
  // The alternatives are in tag order.
  std::variant<WriteError, ReadError, CheckedArchiveError, IntegrityCheckFailed> value;

  std::string debug() const;
};

// The archived bulk data of a texture: one byte vector, `payload`, 16 bytes.
inline constexpr std::size_t kArchivedTextureBulkSize = 16;
tavik_archive::Check check_archived_texture_bulk(tavik_archive::Validator& validator, std::uint64_t at,
                                                 std::uint64_t limit);

struct MeshletMeshHandle {
  std::uint32_t index = 0;
  std::string debug() const;
};

}  // namespace tavik_asset_streamer
