#pragma once
// Content ids: the SHA-512/256 digest of an object's stored bytes plus a codec
// byte, with their text form ("plain256/" and 44 base64url characters) and
// their 33-byte archived form (codec, then hash), which is also the object's
// key in the key-value store. Plain values; pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "tavik_archive/archive.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_content_addressable_storage {

using Bytes = tavik_archive::Bytes;
using ByteSpan = tavik_archive::ByteSpan;

using CasHash = std::array<std::uint8_t, 32>;
using BlobHash = tavik_key_value_store_api::BlobHash;

// The SHA-512/256 digest by which objects are named and blobs checked.
inline CasHash cas_hash(ByteSpan bytes) { return tavik_key_value_store_api::sha512_256(bytes); }

// Padded base64url: 44 characters, the last one "=".
std::string hash_text(const CasHash& hash);
// "CasHash([1, 2, ...])".
std::string hash_debug(const CasHash& hash);

enum class Codec : std::uint8_t {
  Persistent256 = 0,
  Plain256 = 1,
  Commit256 = 2,
  Tree256 = 3,
  Texture256 = 4,
};
inline constexpr std::uint8_t kCodecCount = 5;

std::string_view codec_text(Codec codec);

struct Cid {
  Codec codec = Codec::Plain256;
  CasHash hash{};

  bool operator==(const Cid&) const = default;
  auto operator<=>(const Cid&) const = default;

  // The codec's text, "/", then the hash's text.
  std::string text() const;
  // The text form back, or nothing for any text that is no id.
  static std::optional<Cid> parse(std::string_view text);
  // The 33-byte archive: the key of the object in the key-value store.
  std::array<std::uint8_t, 33> key() const;
};

// A `Cid` marked with the asset type it names; stored exactly like a `Cid`.
template <class Asset>
struct TypedCid {
  Cid cid;
  bool operator==(const TypedCid&) const = default;
};

// The successive versions of one asset, oldest first; the last is current.
struct VersionedCid {
  std::vector<Cid> history;

  bool operator==(const VersionedCid&) const = default;
};

// Archived forms, for the records that embed them.
inline constexpr std::size_t kCidSize = 33;
inline constexpr std::size_t kVersionedCidSize = 16;

void put_cid(tavik_archive::Record& record, std::size_t at, const Cid& cid);
Cid load_cid(ByteSpan bytes, std::uint64_t at);
// The codec byte must name a codec (checked only by full validation).
tavik_archive::Check check_cid(tavik_archive::Validator& validator, std::uint64_t at);

// Writes the history's elements; put the result with `Record::put_list`.
tavik_archive::Block write_versioned_cid(tavik_archive::Writer& writer, const VersionedCid& versions);
VersionedCid load_versioned_cid(ByteSpan bytes, std::uint64_t at);
// Fails naming "ArchivedVersionedCid" and `history`.
tavik_archive::Check check_versioned_cid(tavik_archive::Validator& validator, std::uint64_t at, std::uint64_t limit);

}  // namespace tavik_content_addressable_storage

template <>
struct fmt::formatter<tavik_content_addressable_storage::Cid> : fmt::formatter<std::string_view> {
  auto format(const tavik_content_addressable_storage::Cid& cid, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(cid.text(), ctx);
  }
};
