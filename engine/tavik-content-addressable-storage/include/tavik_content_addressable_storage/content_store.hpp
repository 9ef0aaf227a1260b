#pragma once
// `ContentStore`: immutable objects stored under their content ids in a
// key-value store, with a wrapper that verifies every read against its digest
// and a split that serves persistent256 ids from the packed store. Stores are
// shared through `ContentStoreHandle`s and safe to call from any thread; they
// hold nothing but the handles they were made with.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_content_addressable_storage {

using tavik_key_value_store_api::Blob;
using tavik_key_value_store_api::ByteView;
using tavik_key_value_store_api::KvStoreHandle;

class ContentStore {
 public:
  virtual ~ContentStore() = default;
  // Stores the object's archive under its id; `WriteError` when that fails.
  virtual std::expected<Cid, ContentStoreError> put(const Object& object) = 0;
  // The stored bytes in place; `ReadError` (e.g. `KeyNotFound`) otherwise.
  virtual std::expected<std::unique_ptr<Blob>, ContentStoreError> get(const Cid& cid) = 0;
  // Whether the id's object is stored; `ReadError` when the store cannot tell.
  virtual std::expected<bool, ContentStoreError> contains(const Cid& cid) = 0;
  virtual std::expected<ByteView, ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                               std::uint64_t length) = 0;
};

using ContentStoreHandle = std::shared_ptr<ContentStore>;

class KvContentStore final : public ContentStore {
 public:
  explicit KvContentStore(KvStoreHandle store) : store_(std::move(store)) {}
  std::expected<Cid, ContentStoreError> put(const Object& object) override;
  std::expected<std::unique_ptr<Blob>, ContentStoreError> get(const Cid& cid) override;
  std::expected<bool, ContentStoreError> contains(const Cid& cid) override;
  std::expected<ByteView, ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                       std::uint64_t length) override;

 private:
  KvStoreHandle store_;
};

// `get` and `get_range` hash the whole stored object and answer
// `IntegrityCheckFailed` (dropping the value) unless it matches the id's hash;
// a range is cut from the verified bytes, since a digest covers the object
// only as a whole. Objects are immutable under their ids, so once a range's
// object passed, later ranges of it are read without hashing it again (a
// streamer reading a large object page by page would otherwise hash it once
// per page); `get` hashes on every call.
// The rest forwards unchanged.
class IntegrityCheckedContentStore final : public ContentStore {
 public:
  explicit IntegrityCheckedContentStore(ContentStoreHandle inner) : inner_(std::move(inner)) {}
  std::expected<Cid, ContentStoreError> put(const Object& object) override { return inner_->put(object); }
  std::expected<std::unique_ptr<Blob>, ContentStoreError> get(const Cid& cid) override;
  std::expected<bool, ContentStoreError> contains(const Cid& cid) override { return inner_->contains(cid); }
  std::expected<ByteView, ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                       std::uint64_t length) override;

 private:
  bool verified(const Cid& cid) const;

  ContentStoreHandle inner_;
  mutable std::mutex verified_lock_;
  std::set<Cid> verified_;
};

// Reads of persistent256 ids go to `persistent`, all others and every `put`
// to `other` (objects made by `put` are never persistent256).
class SplitContentStore final : public ContentStore {
 public:
  SplitContentStore(ContentStoreHandle persistent, ContentStoreHandle other)
      : persistent_(std::move(persistent)), other_(std::move(other)) {}
  std::expected<Cid, ContentStoreError> put(const Object& object) override { return other_->put(object); }
  std::expected<std::unique_ptr<Blob>, ContentStoreError> get(const Cid& cid) override { return route(cid).get(cid); }
  std::expected<bool, ContentStoreError> contains(const Cid& cid) override { return route(cid).contains(cid); }
  std::expected<ByteView, ContentStoreError> get_range(const Cid& cid, std::uint64_t offset,
                                                       std::uint64_t length) override {
    return route(cid).get_range(cid, offset, length);
  }

 private:
  ContentStore& route(const Cid& cid) const { return cid.codec == Codec::Persistent256 ? *persistent_ : *other_; }

  ContentStoreHandle persistent_;
  ContentStoreHandle other_;
};

}  // namespace tavik_content_addressable_storage
