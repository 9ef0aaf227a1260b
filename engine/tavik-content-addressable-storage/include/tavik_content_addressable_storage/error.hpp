#pragma once
// `ContentStoreError`: what the content stores and archive readers report.
// Plain values, safe to copy between threads.

#include <string>
#include <variant>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_content_addressable_storage {

using tavik_key_value_store_api::KvStoreError;

struct WriteError {
  KvStoreError error;
};
struct ReadError {
  KvStoreError error;
};
struct CheckedArchiveError {
  std::string text;
};
struct IntegrityCheckFailed {
  CasHash calculated;
  Cid requested;
};

// The alternatives are in tag order.
class ContentStoreError {
 public:
  using Variant = std::variant<WriteError, ReadError, CheckedArchiveError, IntegrityCheckFailed>;

  ContentStoreError(WriteError e) : value_(std::move(e)) {}
  ContentStoreError(ReadError e) : value_(std::move(e)) {}
  ContentStoreError(CheckedArchiveError e) : value_(std::move(e)) {}
  ContentStoreError(IntegrityCheckFailed e) : value_(std::move(e)) {}

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  const Variant& value() const { return value_; }

  std::string display() const;
  std::string debug() const;

 private:
  Variant value_;
};

}  // namespace tavik_content_addressable_storage
