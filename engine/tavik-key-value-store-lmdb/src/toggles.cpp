/*
 * Defines two toggles: a limit of 4 set attempts, and a root directory that is unset by default.
 */
#include "tavik_key_value_store_lmdb/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_key_value_store_lmdb {

TAVIK_FEATURE_TOGGLE(kLmdbStoreMaxSetAttempts, "714c3786e6ccab76", 4u);
TAVIK_FEATURE_TOGGLE(kLmdbStoreRoot, "2ea71c424b39d6b4");

}  // namespace tavik_key_value_store_lmdb
