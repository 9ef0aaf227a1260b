#pragma once
// For tests of code built on `KvStore`: an in-memory store that counts writes
// and flushes, can be made to refuse writes (as a read-only store does) or to
// fail reads other than by a missing key. Every operation takes one mutex; the
// public fields are for the test's own thread, between operations.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_key_value_store_api::testing {

class MemoryKvStore final : public KvStore {
 public:
  bool read_only = false;
  // When set, `get` of any key fails with this `Other` message.
  std::optional<std::string> failing_reads;
  int puts = 0;
  int flushes = 0;
  std::map<Bytes, std::shared_ptr<const Bytes>> values;

  void set(std::string_view key, Bytes value) {
    values[Bytes(as_bytes(key).begin(), as_bytes(key).end())] = std::make_shared<const Bytes>(std::move(value));
  }
  std::optional<Bytes> stored(std::string_view key) const {
    const auto found = values.find(Bytes(as_bytes(key).begin(), as_bytes(key).end()));
    return found == values.end() ? std::nullopt : std::optional<Bytes>(*found->second);
  }

 protected:
  void do_persist() override {}
  std::expected<void, KvStoreError> do_put(ByteSpan key, ByteSpan value, const Precondition&) override {
    std::lock_guard lock(mutex_);
    if (read_only) return std::unexpected(KvStoreError::other("read-only"));
    ++puts;
    values[Bytes(key.begin(), key.end())] = std::make_shared<const Bytes>(value.begin(), value.end());
    return {};
  }
  std::expected<std::unique_ptr<Blob>, KvStoreError> do_get(ByteSpan key) override {
    std::lock_guard lock(mutex_);
    if (failing_reads) return std::unexpected(KvStoreError::other(*failing_reads));
    const auto found = values.find(Bytes(key.begin(), key.end()));
    if (found == values.end()) return std::unexpected(KvStoreError::key_not_found(key));
    struct Shared final : Blob {
      std::shared_ptr<const Bytes> value;
      ByteSpan bytes() const override { return *value; }
    };
    auto blob = std::make_unique<Shared>();
    blob->value = found->second;
    return blob;
  }
  std::expected<bool, KvStoreError> do_contains(ByteSpan key) override {
    std::lock_guard lock(mutex_);
    if (failing_reads) return std::unexpected(KvStoreError::other(*failing_reads));
    return values.contains(Bytes(key.begin(), key.end()));
  }
  std::expected<void, KvStoreError> do_flush() override {
    std::lock_guard lock(mutex_);
    ++flushes;
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace tavik_key_value_store_api::testing
