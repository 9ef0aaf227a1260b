#pragma once
// The key-value store interface of the asset storage: byte values addressed by
// byte keys. Implemented by the LMDB store (tavik-key-value-store-lmdb) and the
// in-memory packed store (packed_kv_store.hpp); the content-addressed store and
// the raw asset store are built on top of `KvStoreHandle`s.
//
// Thread safety: every operation of every store may be called concurrently
// from any thread. Blobs and views keep what their bytes live in alive and may
// be moved to and dropped on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/core.h>

namespace tavik_key_value_store_api {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// The 32-byte SHA-512/256 digest of a value's bytes.
using BlobHash = std::array<std::uint8_t, 32>;

BlobHash sha512_256(ByteSpan bytes);

// Keys and values are usually written as text in code; this views them as bytes.
inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A key in its debug form: its byte values in decimal, "[114, 111, 111, 116]".
std::string format_key(ByteSpan key);

// ---------------------------------------------------------------------------
// Errors

// The cause behind an `Other` error: a message and, usually, the storage
// engine's own error below it.
struct ErrorCause {
  std::string message;
  std::shared_ptr<const ErrorCause> source = {};

  // The message followed by ": " and each cause below it.
  std::string chain() const;
};

struct KeyNotFound {
  Bytes key;
};

struct RangeOutOfBounds {
  Bytes key;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  std::uint64_t value_len = 0;
};

// Part of the shared vocabulary; no store of this engine raises it.
struct CompareAndSwapFailed {
  Bytes key;
  std::optional<Bytes> expected;
  std::optional<Bytes> found;
};

struct Other {
  std::shared_ptr<const ErrorCause> cause;
};

// The alternatives are in tag order.
class KvStoreError {
 public:
  using Variant = std::variant<KeyNotFound, RangeOutOfBounds, CompareAndSwapFailed, Other>;

  KvStoreError(KeyNotFound e) : value_(std::move(e)) {}
  KvStoreError(RangeOutOfBounds e) : value_(std::move(e)) {}
  KvStoreError(CompareAndSwapFailed e) : value_(std::move(e)) {}
  KvStoreError(Other e) : value_(std::move(e)) {}

  static KvStoreError key_not_found(ByteSpan key) { return KeyNotFound{Bytes(key.begin(), key.end())}; }
  // An `Other` whose cause is `message`, itself caused by `source` when given.
  static KvStoreError other(std::string message, std::optional<ErrorCause> source = std::nullopt);

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  const Variant& value() const { return value_; }

  // "Key `[1, 2]` not found in KvStore", ...; `Other` displays only "KvStore".
  std::string display() const;
  // The variant's name and its fields: "KeyNotFound([1, 2])",
  // "RangeOutOfBounds { key: [1], offset: 8, len: 4, value_len: 10 }".
  std::string debug() const;
  // The cause chain: the boxed cause of `Other`, nothing for the others.
  const ErrorCause* source() const;

 private:
  Variant value_;
};

// ---------------------------------------------------------------------------
// Values handed out by reads

// A value returned by `get`: the bytes where they lie, without a copy. The blob
// keeps their storage (a read transaction, a shared buffer) alive until dropped.
class Blob {
 public:
  virtual ~Blob() = default;
  virtual ByteSpan bytes() const = 0;
  BlobHash hash() const { return sha512_256(bytes()); }
};

// An immutable, reference-counted slice of bytes that keeps its owner (a blob,
// a buffer) alive; sub-slicing shares the owner and copies nothing.
class ByteView {
 public:
  ByteView() = default;
  ByteView(std::shared_ptr<const void> owner, ByteSpan bytes) : owner_(std::move(owner)), bytes_(bytes) {}

  ByteSpan bytes() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Stops the program when the range is not inside the view.
  ByteView slice(std::size_t offset, std::size_t len) const;

 private:
  std::shared_ptr<const void> owner_;
  ByteSpan bytes_;
};

// ---------------------------------------------------------------------------
// The store

// Carried by `put`; every caller passes it empty and no store reads it.
using Precondition = std::optional<Bytes>;

// Public operations are non-virtual so that the range rule of `get_range` and
// the defaults live in one place; stores implement the `do_` hooks.
class KvStore {
 public:
  virtual ~KvStore() = default;

  // Writes pending state back where a store has any; failures are reported by
  // the store (logged), never returned.
  void persist() { do_persist(); }
  // Kept for interface compatibility; does nothing in every store.
  void reserved_hook() {}
  // Replaces an existing value.
  std::expected<void, KvStoreError> put(ByteSpan key, ByteSpan value, const Precondition& precondition = {}) {
    return do_put(key, value, precondition);
  }
  // `KeyNotFound` with a copy of the key when absent.
  std::expected<std::unique_ptr<Blob>, KvStoreError> get(ByteSpan key) { return do_get(key); }
  // Whether a value is stored under `key`; an error when the store cannot
  // tell (it could not be read), which says nothing about the key.
  std::expected<bool, KvStoreError> contains(ByteSpan key) { return do_contains(key); }
  // Value bytes `offset` to `offset + len` without a copy; `RangeOutOfBounds`
  // when the sum overflows or passes the value's end.
  std::expected<ByteView, KvStoreError> get_range(ByteSpan key, std::uint64_t offset, std::uint64_t len) {
    return do_get_range(key, offset, len);
  }
  std::expected<void, KvStoreError> flush() { return do_flush(); }

 protected:
  virtual void do_persist() = 0;
  virtual std::expected<void, KvStoreError> do_put(ByteSpan key, ByteSpan value, const Precondition& precondition) = 0;
  virtual std::expected<std::unique_ptr<Blob>, KvStoreError> do_get(ByteSpan key) = 0;
  virtual std::expected<bool, KvStoreError> do_contains(ByteSpan key) = 0;
  // By default `get`, then `cut_range` of the blob.
  virtual std::expected<ByteView, KvStoreError> do_get_range(ByteSpan key, std::uint64_t offset, std::uint64_t len);
  virtual std::expected<void, KvStoreError> do_flush() = 0;
};

using KvStoreHandle = std::shared_ptr<KvStore>;

// The range rule shared by every store: a view of `offset`..`offset + len` of
// the owner's `value`, or `RangeOutOfBounds` naming `key`.
std::expected<ByteView, KvStoreError> cut_range(std::shared_ptr<const void> owner, ByteSpan value, ByteSpan key,
                                                std::uint64_t offset, std::uint64_t len);

}  // namespace tavik_key_value_store_api

template <>
struct fmt::formatter<tavik_key_value_store_api::KvStoreError> : fmt::formatter<std::string_view> {
  // "{}" displays the error, "{:?}"-like debug text is `error.debug()`.
  auto format(const tavik_key_value_store_api::KvStoreError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
