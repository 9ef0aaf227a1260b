/*
 * Runs a caller's check over archive bytes at a level chosen by a feature toggle, and reports a
 * failure in the content store's own error type.
 */
#include "tavik_content_addressable_storage/archive_access.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_content_addressable_storage {

TAVIK_FEATURE_TOGGLE(kArchiveValidation, "2936b4f8f185a4e6", false);

tavik_archive::CheckLevel archive_check_level() {
  return kArchiveValidation.get() ? tavik_archive::CheckLevel::Full : tavik_archive::CheckLevel::Structure;
}

std::expected<void, ContentStoreError> access_archive(
    ByteSpan bytes, const std::function<tavik_archive::Check(tavik_archive::Validator&)>& check) {
  tavik_archive::Validator validator(bytes, archive_check_level());
  // Only the text of the validator's error survives, so callers cannot tell failed checks apart by
  // type.
  if (auto checked = check(validator); !checked) return std::unexpected(CheckedArchiveError{checked.error().text()});
  return {};
}

}  // namespace tavik_content_addressable_storage
