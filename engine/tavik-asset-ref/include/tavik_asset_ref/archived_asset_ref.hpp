#pragma once
// Asset references and optional fields inside zero-copy archived assets, and
// the access to an archived asset's root record. An `ArchivedAssetRef` is the
// 33-byte archived content id of the referenced asset (its asset type is fixed
// by the field's declared type, not stored). An archived optional field is a
// one-byte tag (0 absent, 1 present) followed by the value. Every archived
// asset format checks them through these functions, so they are judged alike.
// Pure functions over borrowed bytes; safe from any thread.

#include "tavik_asset_ref/asset_ref.hpp"

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"

#include <cstdint>
#include <expected>
#include <functional>

namespace tavik_asset_ref {

inline constexpr std::size_t kArchivedAssetRefSize = tavik_content_addressable_storage::kCidSize;

// Valid exactly when its content id is (full checking: the codec tag names a codec).
tavik_archive::Check check_asset_ref(tavik_archive::Validator& validator, std::uint64_t at);

template <AssetType T>
AssetRef<T> load_asset_ref(tavik_archive::ByteSpan bytes, std::uint64_t at) {
  return AssetRef<T>{tavik_content_addressable_storage::load_cid(bytes, at)};
}

// Checks the value of a present optional field; called with the value's position.
using ValueCheck = std::function<tavik_archive::Check(tavik_archive::Validator&, std::uint64_t)>;

// Tag 0: valid whatever follows. Tag 1: the value at offset 1 checked by `value`. Any other tag is
// invalid; tags are contents, so only full checking looks at them (a present value is always checked).
tavik_archive::Check check_optional(tavik_archive::Validator& validator, std::uint64_t at, const ValueCheck& value);

// The position of the root record of `root_size` bytes in the payload of a stored plain object,
// after checking the payload as that archived type (`check_root` gets the root's position); the
// payload's structure is always checked, its contents when archive validation is on. Errors of
// the stored object, or the validator's description of the failure.
std::expected<std::uint64_t, tavik_content_addressable_storage::ContentStoreError> access_archived_root(
    tavik_archive::ByteSpan payload, std::size_t root_size,
    const std::function<tavik_archive::Check(tavik_archive::Validator&, std::uint64_t root)>& check_root);

}  // namespace tavik_asset_ref
