/*
 * Judges asset references and optional fields in archived bytes, and locates an asset's root
 * record once its payload has passed. Each check returns its failure as a value, to which callers
 * add field names on the way out. The reference check has the shape of a value check, so it can be
 * passed directly to the optional one.
 */
#include "tavik_asset_ref/archived_asset_ref.hpp"

#include "tavik_content_addressable_storage/archive_access.hpp"

#include <fmt/format.h>

namespace tavik_asset_ref {

tavik_archive::Check check_asset_ref(tavik_archive::Validator& validator, std::uint64_t at) {
  auto checked =
      tavik_archive::in_field(tavik_content_addressable_storage::check_cid(validator, at), "ArchivedTypedCid", "cid");
  return tavik_archive::in_field(std::move(checked), "ArchivedAssetRef", "cid");
}

tavik_archive::Check check_optional(tavik_archive::Validator& validator, std::uint64_t at, const ValueCheck& value) {
  const std::uint8_t tag = tavik_archive::load_u8(validator.bytes(), at);
  if (tag == 0) return {};
  if (tag == 1) return value(validator, at + 1);
  if (!validator.full()) return {};
  return std::unexpected(tavik_archive::archive_error(fmt::format("invalid Option tag {}", tag)));
}

std::expected<std::uint64_t, tavik_content_addressable_storage::ContentStoreError> access_archived_root(
    tavik_archive::ByteSpan payload, std::size_t root_size,
    const std::function<tavik_archive::Check(tavik_archive::Validator&, std::uint64_t)>& check_root) {
  std::uint64_t position = 0;
  auto accessed = tavik_content_addressable_storage::access_archive(payload, [&](tavik_archive::Validator& validator) {
    // Bytes shorter than the root are refused at every level rather than read before their start.
    auto root = validator.root(root_size);
    if (!root) return tavik_archive::Check(std::unexpected(std::move(root.error())));
    // The callback can return only a Check, so the position leaves through the captured variable,
    // which is read only after access has succeeded.
    position = *root;
    return check_root(validator, *root);
  });
  if (!accessed) return std::unexpected(accessed.error());
  return position;
}

}  // namespace tavik_asset_ref
