/*
 * Values are shared buffers that are replaced, not written into: a get hands out a blob that
 * co-owns the buffer, while a put or an altered byte installs a new one. A blob read earlier
 * therefore keeps its old bytes. One mutex guards both the map and the read count.
 */
#pragma once
// A key-value store held in a map, for tests: counts the reads it serves and
// lets a test alter a stored byte as a damaged disk would.

#include <map>
#include <memory>
#include <mutex>

#include "tavik_key_value_store_api/kv_store.hpp"

namespace cas_test {

namespace kv = tavik_key_value_store_api;

class MemoryKvStore final : public kv::KvStore {
 public:
  // The key must be present, or `at` throws; the position must lie inside the value. Flipping the
  // same bit twice restores the value.
  void alter_byte(kv::ByteSpan key, std::size_t at) {
    std::lock_guard lock(mutex_);
    auto& value = values_.at(kv::Bytes(key.begin(), key.end()));
    // The stored buffer is const and may be held by a blob, so the change goes into a copy.
    auto altered = std::make_shared<kv::Bytes>(*value);
    (*altered)[at] ^= 0x01;
    value = altered;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 protected:
  void do_persist() override {}
  std::expected<void, kv::KvStoreError> do_put(kv::ByteSpan key, kv::ByteSpan value, const kv::Precondition&) override {
    std::lock_guard lock(mutex_);
    values_[kv::Bytes(key.begin(), key.end())] = std::make_shared<kv::Bytes>(value.begin(), value.end());
    return {};
  }
  std::expected<std::unique_ptr<kv::Blob>, kv::KvStoreError> do_get(kv::ByteSpan key) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a get of a missing key counts too; the split store test relies
    // on this.
    ++reads_;
    const auto found = values_.find(kv::Bytes(key.begin(), key.end()));
    if (found == values_.end()) return std::unexpected(kv::KvStoreError::key_not_found(key));
    return std::make_unique<SharedBlob>(found->second);
  }
  std::expected<bool, kv::KvStoreError> do_contains(kv::ByteSpan key) override {
    std::lock_guard lock(mutex_);
    return values_.contains(kv::Bytes(key.begin(), key.end()));
  }
  std::expected<void, kv::KvStoreError> do_flush() override { return {}; }

 private:
  struct SharedBlob final : kv::Blob {
    explicit SharedBlob(std::shared_ptr<const kv::Bytes> value) : value(std::move(value)) {}
    kv::ByteSpan bytes() const override { return *value; }
    std::shared_ptr<const kv::Bytes> value;
  };

  // Mutable so that the const counters can lock it.
  mutable std::mutex mutex_;
  std::map<kv::Bytes, std::shared_ptr<const kv::Bytes>> values_;
  int reads_ = 0;
};

}  // namespace cas_test
