/*
 * Holds the parts shared by the stores: the value digest, the texts of keys and errors, and the
 * cutting of byte ranges. A ranged read by default goes from `get` to `cut_range`, and the
 * resulting view co-owns the blob its bytes lie in. A bad range is an error in `cut_range` but
 * stops the program in `ByteView::slice`.
 */
#include "tavik_key_value_store_api/kv_store.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_key_value_store_api {

BlobHash sha512_256(ByteSpan bytes) {
  BlobHash digest{};
  unsigned int length = 0;
  const bool ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha512_256(), nullptr) == 1;
  // The reported length must fill the 32-byte array exactly, so a partly written digest is never
  // returned.
  TAVIK_ASSERT(ok && length == digest.size(), "SHA-512/256 digest failed");
  return digest;
}

// Bytes print as decimal numbers: "hi" gives `[104, 105]`, an empty key `[]`.
std::string format_key(ByteSpan key) { return fmt::format("[{}]", fmt::join(key, ", ")); }

namespace {

std::string format_optional(const std::optional<Bytes>& bytes) {
  // Keeps an absent value, `None`, apart from an empty one, `Some([])`.
  return bytes ? fmt::format("Some({})", format_key(*bytes)) : std::string("None");
}

}  // namespace

std::string ErrorCause::chain() const {
  std::string text = message;
  // Ends at the first cause without a source; "write failed" caused by "disk full" gives "write
  // failed: disk full".
  for (const ErrorCause* cause = source.get(); cause != nullptr; cause = cause->source.get()) {
    text += ": " + cause->message;
  }
  return text;
}

KvStoreError KvStoreError::other(std::string message, std::optional<ErrorCause> source) {
  auto cause = std::make_shared<ErrorCause>();
  cause->message = std::move(message);
  if (source) cause->source = std::make_shared<const ErrorCause>(std::move(*source));
  // Copies of the error share this one cause, which is const from here on.
  return Other{std::move(cause)};
}

std::string KvStoreError::display() const {
  struct Visitor {
    std::string operator()(const KeyNotFound& e) const {
      return fmt::format("Key `{}` not found in KvStore", format_key(e.key));
    }
    std::string operator()(const RangeOutOfBounds& e) const {
      // The end is printed as an unadded sum, `8..8+4`, because offset + len may overflow.
      return fmt::format("Range {}..{}+{} is out of bounds for the {}-byte value at key `{}`", e.offset, e.offset,
                         e.len, e.value_len, format_key(e.key));
    }
    std::string operator()(const CompareAndSwapFailed& e) const {
      return fmt::format("Compare-and-swap failed for key `{}`: expected `{}`, found `{}`", format_key(e.key),
                         format_optional(e.expected), format_optional(e.found));
    }
    // The cause is left out here; `debug()` and `source()` give it.
    std::string operator()(const Other&) const { return "KvStore"; }
  };
  return std::visit(Visitor{}, value_);
}

std::string KvStoreError::debug() const {
  struct Visitor {
    std::string operator()(const KeyNotFound& e) const { return fmt::format("KeyNotFound({})", format_key(e.key)); }
    std::string operator()(const RangeOutOfBounds& e) const {
      return fmt::format("RangeOutOfBounds {{ key: {}, offset: {}, len: {}, value_len: {} }}", format_key(e.key),
                         e.offset, e.len, e.value_len);
    }
    std::string operator()(const CompareAndSwapFailed& e) const {
      return fmt::format("CompareAndSwapFailed {{ key: {}, expected: {}, found: {} }}", format_key(e.key),
                         format_optional(e.expected), format_optional(e.found));
    }
    std::string operator()(const Other& e) const {
      // A null cause prints as `Other()`.
      return fmt::format("Other({})", e.cause ? e.cause->chain() : std::string());
    }
  };
  return std::visit(Visitor{}, value_);
}

const ErrorCause* KvStoreError::source() const {
  const Other* other = as<Other>();
  // The pointer is borrowed and lasts only while some copy of the error holds the cause.
  return other != nullptr ? other->cause.get() : nullptr;
}

ByteView ByteView::slice(std::size_t offset, std::size_t len) const {
  // The subtraction is reached only once `offset` is known to fit. With 10 bytes, 8 and 4 fail
  // since 4 > 2, while 10 and 0 give an empty view.
  TAVIK_ASSERT(offset <= bytes_.size() && len <= bytes_.size() - offset,
               "slice {}..{}+{} is out of bounds for a view of {} bytes", offset, offset, len, bytes_.size());
  return ByteView(owner_, bytes_.subspan(offset, len));
}

std::expected<ByteView, KvStoreError> cut_range(std::shared_ptr<const void> owner, ByteSpan value, ByteSpan key,
                                                std::uint64_t offset, std::uint64_t len) {
  const std::uint64_t value_len = value.size();
  // Written so that no sum can overflow: offset + len <= value_len.
  if (offset > value_len || len > value_len - offset) {
    return std::unexpected(RangeOutOfBounds{Bytes(key.begin(), key.end()), offset, len, value_len});
  }
  // Both numbers are now at most `value.size()`, so the casts lose nothing.
  return ByteView(std::move(owner), value.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(len)));
}

std::expected<ByteView, KvStoreError> KvStore::do_get_range(ByteSpan key, std::uint64_t offset, std::uint64_t len) {
  auto blob = get(key);
  if (!blob) return std::unexpected(std::move(blob.error()));
  // Shared ownership lets the view keep the blob alive after this function returns.
  std::shared_ptr<const Blob> owner = std::move(*blob);
  // Taken before `owner` is moved from; the move leaves the blob in place, so the span stays
  // valid.
  const ByteSpan value = owner->bytes();
  return cut_range(std::move(owner), value, key, offset, len);
}

}  // namespace tavik_key_value_store_api
