#pragma once
// How every reader of a stored archive opens it: the structure (root size,
// every offset inside the buffer) is always checked, since the bytes come from
// disk; with the archive-validation toggle on, the contents are checked too.
// Safe from any thread; the toggle is read once per archive.

#include <functional>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_content_addressable_storage {

// Full validation of every archive read (2936b4f8f185a4e6, retail false).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kArchiveValidation;

tavik_archive::CheckLevel archive_check_level();

// Runs `check` at the level the toggle asks for; a failure becomes
// `CheckedArchiveError` carrying the validator's text.
std::expected<void, ContentStoreError> access_archive(
    ByteSpan bytes, const std::function<tavik_archive::Check(tavik_archive::Validator&)>& check);

}  // namespace tavik_content_addressable_storage
