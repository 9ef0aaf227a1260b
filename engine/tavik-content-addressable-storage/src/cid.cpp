/*
 * Converts content ids between the value in memory, the text form and the 33 archived bytes, and
 * does the same for lists of ids inside larger archives. Text leaves through `hash_text` and
 * returns through `Cid::parse`, which accepts one spelling per id, so equal ids have equal texts.
 * Archived ids are written from `key()`, read by the load functions and checked by the check
 * functions, which share one layout: codec byte first, then the hash.
 */
#include "tavik_content_addressable_storage/cid.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavik_content_addressable_storage {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Each text sits at the index equal to its codec's number. `codec_text` looks up by that number
// and `parse` turns the index back into a codec, so the order must follow the enum.
constexpr std::array<std::string_view, kCodecCount> kCodecTexts = {"persistent256", "plain256", "commit256", "tree256",
                                                                   "texture256"};

std::optional<std::uint8_t> sextet(char c) {
  const auto at = kAlphabet.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(at);
}

// Strict padded base64url: a length that is a multiple of 4, padding only at
// the end, and zero bits past the last decoded byte.
std::optional<Bytes> decode_base64url(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two padding characters are counted; a third "=" reaches `sextet`, is not in the
  // alphabet and fails the decode.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  Bytes out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    const auto value = sextet(text[i]);
    if (!value) return std::nullopt;
    bits = (bits << 6) | *value;
    bit_count += 6;
    // A byte is emitted as soon as eight bits are pending, and the rest wait in `bits`. For "TWE="
    // the values 19 and 22 give 1238 with 12 bits: 1238 >> 4 is 77 and 6 remains. Adding 4 gives
    // 388 with 10 bits: 388 >> 2 is 97 and nothing remains.
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Without this, several texts would decode to the same bytes. The 43 characters of a hash carry
  // 258 bits, so two are spare and must be zero.
  if (bits != 0) return std::nullopt;
  // A final quantum of one sextet (or padding of three) decodes to no whole byte.
  if ((text.size() - padding) % 4 == 1) return std::nullopt;
  return out;
}

}  // namespace

std::string hash_text(const CasHash& hash) {
  std::string text;
  for (std::size_t i = 0; i < hash.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, hash.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? hash[i + k] : 0);
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes needs n + 1 characters and the rest is padding. The 32 bytes make ten
      // full groups and one of two bytes, which gives three characters and one "=", 44 in all.
      text.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return text;
}

std::string hash_debug(const CasHash& hash) { return fmt::format("CasHash([{}])", fmt::join(hash, ", ")); }

std::string_view codec_text(Codec codec) {
  const auto index = static_cast<std::size_t>(codec);
  // `load_cid` casts whatever byte is stored, so a codec outside the table can arrive here and
  // must not index it.
  return index < kCodecTexts.size() ? kCodecTexts[index] : std::string_view("invalid codec");
}

std::string Cid::text() const { return fmt::format("{}/{}", codec_text(codec), hash_text(hash)); }

std::optional<Cid> Cid::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto codec = std::find(kCodecTexts.begin(), kCodecTexts.end(), text.substr(0, slash));
  if (codec == kCodecTexts.end()) return std::nullopt;
  const auto bytes = decode_base64url(text.substr(slash + 1));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Cid cid{.codec = static_cast<Codec>(codec - kCodecTexts.begin()), .hash = {}};
  std::copy(bytes->begin(), bytes->end(), cid.hash.begin());
  return cid;
}

std::array<std::uint8_t, 33> Cid::key() const {
  std::array<std::uint8_t, 33> key{};
  key[0] = static_cast<std::uint8_t>(codec);
  std::copy(hash.begin(), hash.end(), key.begin() + 1);
  return key;
}

void put_cid(tavik_archive::Record& record, std::size_t at, const Cid& cid) {
  const auto key = cid.key();
  record.put_bytes(at, key);
}

Cid load_cid(ByteSpan bytes, std::uint64_t at) {
  const ByteSpan span = tavik_archive::load_span(bytes, at, kCidSize);
  Cid cid{.codec = static_cast<Codec>(span[0]), .hash = {}};
  std::copy(span.begin() + 1, span.end(), cid.hash.begin());
  return cid;
}

tavik_archive::Check check_cid(tavik_archive::Validator& validator, std::uint64_t at) {
  // At structure level a codec byte outside the enum passes, because it affects no offset or size.
  if (!validator.full()) return {};
  return tavik_archive::in_field(validator.tag(at, kCodecCount, "ArchivedCodec"), "ArchivedCid", "codec");
}

tavik_archive::Block write_versioned_cid(tavik_archive::Writer& writer, const VersionedCid& versions) {
  Bytes elements;
  for (const Cid& cid : versions.history) {
    const auto key = cid.key();
    elements.insert(elements.end(), key.begin(), key.end());
  }
  // The count is in ids, not bytes: three ids give 99 bytes and a count of 3.
  return writer.write_bytes(elements, versions.history.size());
}

VersionedCid load_versioned_cid(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  VersionedCid versions;
  // Expects a list that has already passed a check such as `check_versioned_cid`, since the stored
  // count sizes this allocation and bounds the loop.
  versions.history.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i)
    versions.history.push_back(load_cid(bytes, block.position + i * kCidSize));
  return versions;
}

tavik_archive::Check check_versioned_cid(tavik_archive::Validator& validator, std::uint64_t at, std::uint64_t limit) {
  auto list = validator.list(at, kCidSize, limit,
                             [&](std::uint64_t element, std::uint64_t) { return check_cid(validator, element); });
  if (!list)
    return tavik_archive::in_field(std::unexpected(std::move(list.error())), "ArchivedVersionedCid", "history");
  return {};
}

}  // namespace tavik_content_addressable_storage
