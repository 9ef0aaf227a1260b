#pragma once
// Feature toggles of the LMDB store. Read under each toggle's own lock at the
// moment they are used, so a change takes effect with the next operation.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_key_value_store_lmdb {

// `lmdb-store-max-set-attempts`: how often `put` tries a write (growing the
// map between tries) before it gives up and stops the program. 0 stops at once.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kLmdbStoreMaxSetAttempts;

// `lmdb-store-root`: root directory of the cooked database when the options
// give none; unset means the engine data directory.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kLmdbStoreRoot;

}  // namespace tavik_key_value_store_lmdb
