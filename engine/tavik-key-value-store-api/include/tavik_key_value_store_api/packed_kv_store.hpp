#pragma once
// `PackedKvStore`: a whole key-value table held in memory and stored as one
// value, the packed index under "tavik::index.packed", in another store. Many
// small values cost one value of the inner store and are served from memory.
//
// Thread safety: one mutex guards the table; every operation holds it for its
// whole run, the write-back also across its `put` and `flush` on the inner
// store. The index is loaded once, on the first operation.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "tavik_key_value_store_api/kv_store.hpp"
#include "tavik_key_value_store_api/packed_index.hpp"

namespace tavik_key_value_store_api {

inline constexpr std::string_view kPackedIndexKey = "tavik::index.packed";

class PackedKvStore final : public KvStore {
 public:
  // No input or output happens until the first operation.
  explicit PackedKvStore(KvStoreHandle inner);
  // Writes the table back when it changed since it was loaded or last written;
  // a failed write is logged as an error.
  ~PackedKvStore() override;

  PackedKvStore(const PackedKvStore&) = delete;
  PackedKvStore& operator=(const PackedKvStore&) = delete;

  // Serialises the table and `put`s it into the inner store, then flushes
  // that. Returns the inner store's error unchanged; the table stays as it was.
  std::expected<void, KvStoreError> write_index();

 protected:
  // Writes back only a changed table; a failure is logged, not returned.
  void do_persist() override;
  // Refuses (with `Other`) keys, values or entry counts beyond the index's
  // limits, and any write over an index that did not decode.
  std::expected<void, KvStoreError> do_put(ByteSpan key, ByteSpan value, const Precondition& precondition) override;
  std::expected<std::unique_ptr<Blob>, KvStoreError> do_get(ByteSpan key) override;
  std::expected<bool, KvStoreError> do_contains(ByteSpan key) override;
  std::expected<ByteView, KvStoreError> do_get_range(ByteSpan key, std::uint64_t offset, std::uint64_t len) override;
  // Always writes the table back, changed or not.
  std::expected<void, KvStoreError> do_flush() override;

 private:
  struct Index {
    PackedTable table;
    // Set when the stored index did not decode: reads and writes fail with
    // `Other`, `contains` answers false, and the stored index is never
    // overwritten, so that its entries are not lost.
    std::optional<PackedIndexError> broken;
    bool loaded = false;
    bool changed = false;
  };

  // Loads the stored index on first use; call with `mutex_` held.
  Index& loaded_index();
  std::expected<void, KvStoreError> write_locked(Index& index);

  KvStoreHandle inner_;
  std::mutex mutex_;
  Index index_;
};

}  // namespace tavik_key_value_store_api
