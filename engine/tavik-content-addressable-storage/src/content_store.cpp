/*
 * Implements the key-value backed store, the digest-checking wrapper around another store, and the
 * texts of their shared error type. A `put` serializes the object, derives the id from those bytes
 * and writes them under the id's key; reads go from id to key and wrap store failures as
 * `ReadError`. The checking wrapper reads through its inner store and remembers which ids passed a
 * range read, a set guarded by a mutex.
 */
#include "tavik_content_addressable_storage/content_store.hpp"

#include <fmt/format.h>

namespace tavik_content_addressable_storage {

// The short form leaves out the key-value store's own error for reads and writes; `debug` includes
// it.
std::string ContentStoreError::display() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, WriteError>) {
          return "Write error";
        } else if constexpr (std::is_same_v<T, ReadError>) {
          return "Read error";
        } else if constexpr (std::is_same_v<T, CheckedArchiveError>) {
          return "Failed to correctly interpret data: " + error.text;
        } else {
          return fmt::format("Failed to verify integrity {} (calculated: {})", error.requested.text(),
                             hash_text(error.calculated));
        }
      },
      value_);
}

std::string ContentStoreError::debug() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, WriteError>) {
          return fmt::format("WriteError({})", error.error.debug());
        } else if constexpr (std::is_same_v<T, ReadError>) {
          return fmt::format("ReadError({})", error.error.debug());
        } else if constexpr (std::is_same_v<T, CheckedArchiveError>) {
          // The `:?` format quotes and escapes the text, so line breaks or quotes in it stay
          // readable inside the parentheses.
          return fmt::format("CheckedArchiveError({:?})", error.text);
        } else {
          return fmt::format("IntegrityCheckFailed {{ calculated: {}, requested: {} }}", hash_debug(error.calculated),
                             error.requested.text());
        }
      },
      value_);
}

std::expected<Cid, ContentStoreError> KvContentStore::put(const Object& object) {
  const Bytes stored = serialize(object);
  // The digest is taken over the same buffer that is stored below, which is what lets a later read
  // be checked against the id. Equal objects serialize alike, so putting one twice writes the same
  // bytes to the same key.
  const Cid cid{.codec = object_codec(object), .hash = cas_hash(stored)};
  const auto key = cid.key();
  if (auto put = store_->put(key, stored); !put) return std::unexpected(WriteError{put.error()});
  return cid;
}

std::expected<std::unique_ptr<Blob>, ContentStoreError> KvContentStore::get(const Cid& cid) {
  const auto key = cid.key();
  auto blob = store_->get(key);
  if (!blob) return std::unexpected(ReadError{blob.error()});
  return std::move(*blob);
}

std::expected<bool, ContentStoreError> KvContentStore::contains(const Cid& cid) {
  const auto key = cid.key();
  auto stored = store_->contains(key);
  if (!stored) return std::unexpected(ReadError{stored.error()});
  return *stored;
}

std::expected<ByteView, ContentStoreError> KvContentStore::get_range(const Cid& cid, std::uint64_t offset,
                                                                     std::uint64_t length) {
  const auto key = cid.key();
  auto view = store_->get_range(key, offset, length);
  if (!view) return std::unexpected(ReadError{view.error()});
  return std::move(*view);
}

std::expected<std::unique_ptr<Blob>, ContentStoreError> IntegrityCheckedContentStore::get(const Cid& cid) {
  auto blob = inner_->get(cid);
  if (!blob) return blob;
  const CasHash calculated = cas_hash((*blob)->bytes());
  // Only the hash is compared; the codec is not part of the digest and so is not confirmed here.
  if (calculated != cid.hash) return std::unexpected(IntegrityCheckFailed{calculated, cid});
  return blob;
}

bool IntegrityCheckedContentStore::verified(const Cid& cid) const {
  std::lock_guard lock(verified_lock_);
  return verified_.contains(cid);
}

std::expected<ByteView, ContentStoreError> IntegrityCheckedContentStore::get_range(const Cid& cid, std::uint64_t offset,
                                                                                   std::uint64_t length) {
  // The lock is already released when the inner store is read, so slow reads do not block other
  // threads.
  if (verified(cid)) return inner_->get_range(cid, offset, length);
  auto blob = get(cid);
  if (!blob) return std::unexpected(std::move(blob.error()));
  {
    // Reached only after `get` matched the digest. Two threads may both hash the same new object,
    // and the second insert changes nothing. Entries are never removed, so the set grows with the
    // number of distinct ids read by range.
    std::lock_guard lock(verified_lock_);
    verified_.insert(cid);
  }
  std::shared_ptr<const Blob> owner = std::move(*blob);
  // The bytes are taken in their own statement because `owner` is moved in the call below, and the
  // order in which arguments are evaluated is unspecified.
  const auto value = owner->bytes();
  const auto key = cid.key();
  auto view = tavik_key_value_store_api::cut_range(std::move(owner), value, key, offset, length);
  // A range that cannot be cut is a read error, not an integrity failure, and the id stays
  // recorded as verified.
  if (!view) return std::unexpected(ReadError{view.error()});
  return std::move(*view);
}

}  // namespace tavik_content_addressable_storage
