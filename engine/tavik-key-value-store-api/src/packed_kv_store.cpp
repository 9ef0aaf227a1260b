/*
 * Keeps many small values in one in-memory table that is stored as a single value of an inner
 * store. The first operation that needs the table loads it; puts change only memory and mark it
 * changed; a flush, or the destructor if changes are pending, writes the whole table back. One
 * mutex covers the table and its flags, and the helpers loaded_index and write_locked expect it to
 * be held already. An index that cannot be decoded is remembered as broken, which makes later
 * reads, puts and flushes fail.
 */
#include "tavik_key_value_store_api/packed_kv_store.hpp"

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_key_value_store_api {

namespace {

constexpr const char* kLogTarget = "tavik_key_value_store_api::packed_kv_store";

// Shares ownership of the value, so its bytes stay valid after the lock is released, the key is
// overwritten or the store is gone.
class PackedBlob final : public Blob {
 public:
  explicit PackedBlob(PackedValue value) : value_(std::move(value)) {}
  ByteSpan bytes() const override { return *value_; }

 private:
  PackedValue value_;
};

KvStoreError broken_index_error(const PackedIndexError& error) {
  return KvStoreError::other(fmt::format("`{}` could not be decoded", kPackedIndexKey), ErrorCause{error.message()});
}

}  // namespace

PackedKvStore::PackedKvStore(KvStoreHandle inner) : inner_(std::move(inner)) {
  TAVIK_ASSERT(inner_ != nullptr, "a packed store needs an inner store");
}

// Runs while the members are still alive; in a base class destructor the table would already be
// destroyed.
PackedKvStore::~PackedKvStore() { do_persist(); }

PackedKvStore::Index& PackedKvStore::loaded_index() {
  if (index_.loaded) return index_;
  // Set before the read so that an absent or broken index also counts as loaded and is not fetched
  // or logged again.
  index_.loaded = true;
  auto stored = inner_->get(as_bytes(kPackedIndexKey));
  if (!stored) {
    if (stored.error().is<KeyNotFound>()) return index_;
    // Going on with an empty table here would let the next flush replace an index that exists but
    // could not be read.
    TAVIK_PANIC("Failed to load `{}`: {}", kPackedIndexKey, stored.error().debug());
  }
  auto table = parse_packed_index((*stored)->bytes());
  if (table) {
    index_.table = std::move(*table);
  } else {
    TAVIK_ERROR(kLogTarget, "Ignoring `{}`: {}; it is kept as stored and no entry of it is served", kPackedIndexKey,
                table.error().message());
    index_.broken = table.error();
  }
  return index_;
}

std::expected<void, KvStoreError> PackedKvStore::write_locked(Index& index) {
  // The table is empty when the index is broken, so writing it would destroy the stored bytes.
  if (index.broken) return std::unexpected(broken_index_error(*index.broken));
  const Bytes serialized = serialize_packed_index(index.table);
  if (auto put = inner_->put(as_bytes(kPackedIndexKey), serialized); !put) return put;
  if (auto flushed = inner_->flush(); !flushed) return flushed;
  // Cleared only after both the put and the flush succeed; after a failure the destructor still
  // tries again.
  index.changed = false;
  return {};
}

std::expected<void, KvStoreError> PackedKvStore::write_index() {
  std::lock_guard lock(mutex_);
  // Loads first and ignores `changed`, so flushing an unused store writes back what is stored, or
  // an empty index if there is none.
  return write_locked(loaded_index());
}

void PackedKvStore::do_persist() {
  std::lock_guard lock(mutex_);
  // An index that was never loaded cannot have changed.
  if (!index_.loaded || !index_.changed) return;
  // Nothing can be returned from here, so a failure is only logged.
  if (auto written = write_locked(index_); !written) {
    TAVIK_ERROR(kLogTarget, "Failed to write back `{}`; its changes are lost: {}", kPackedIndexKey,
                written.error().debug());
  }
}

std::expected<void, KvStoreError> PackedKvStore::do_put(ByteSpan key, ByteSpan value, const Precondition&) {
  std::lock_guard lock(mutex_);
  Index& index = loaded_index();
  if (index.broken) return std::unexpected(broken_index_error(*index.broken));
  // Refused now, because the same size would fail the assertion in append_u32 and stop the program
  // at the next flush.
  if (key.size() > kPackedIndexLimit || value.size() > kPackedIndexLimit) {
    return std::unexpected(KvStoreError::other(
        fmt::format("a {}-byte key or {}-byte value does not fit the packed index", key.size(), value.size())));
  }
  Bytes owned_key(key.begin(), key.end());
  // A full table still accepts a new value for a key it holds, since the count does not grow.
  if (index.table.size() >= kPackedIndexLimit && !index.table.contains(owned_key)) {
    return std::unexpected(KvStoreError::other("the packed index is full"));
  }
  // The old value is replaced by a new object, not edited, so blobs and views handed out earlier
  // keep their bytes.
  index.table.insert_or_assign(std::move(owned_key), std::make_shared<const Bytes>(value.begin(), value.end()));
  index.changed = true;
  return {};
}

std::expected<std::unique_ptr<Blob>, KvStoreError> PackedKvStore::do_get(ByteSpan key) {
  std::lock_guard lock(mutex_);
  const Index& index = loaded_index();
  if (index.broken) return std::unexpected(broken_index_error(*index.broken));
  const auto found = index.table.find(Bytes(key.begin(), key.end()));
  if (found == index.table.end()) return std::unexpected(KvStoreError::key_not_found(key));
  return std::make_unique<PackedBlob>(found->second);
}

std::expected<bool, KvStoreError> PackedKvStore::do_contains(ByteSpan key) {
  std::lock_guard lock(mutex_);
  const Index& index = loaded_index();
  if (index.broken) return std::unexpected(broken_index_error(*index.broken));
  return index.table.contains(Bytes(key.begin(), key.end()));
}

std::expected<ByteView, KvStoreError> PackedKvStore::do_get_range(ByteSpan key, std::uint64_t offset,
                                                                  std::uint64_t len) {
  std::lock_guard lock(mutex_);
  const Index& index = loaded_index();
  if (index.broken) return std::unexpected(broken_index_error(*index.broken));
  const auto found = index.table.find(Bytes(key.begin(), key.end()));
  if (found == index.table.end()) return std::unexpected(KvStoreError::key_not_found(key));
  const PackedValue& value = found->second;
  // The value is passed as the owner too, so the view keeps it alive without copying. For
  // "second", offset 2 and length 4 give "cond".
  return cut_range(value, *value, key, offset, len);
}

std::expected<void, KvStoreError> PackedKvStore::do_flush() { return write_index(); }

}  // namespace tavik_key_value_store_api
