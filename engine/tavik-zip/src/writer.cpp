#include "tavik_zip/writer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "little_endian.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_zip {
namespace {

using detail::store_u16;
using detail::store_u32;

constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
// Upper byte 3: the attributes are Unix ones; lower byte: format version 2.0.
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = 0xffff;

ZipError invalid(std::string_view name, std::string_view reason) {
  return ZipError{ZipErrorKind::InvalidEntry, fmt::format("zip entry \"{}\": {}", name, reason)};
}

// Bits 1-2 of the flags tell readers how hard the deflater tried (unzip shows
// them as Defl:N/X/F/S).
std::uint16_t deflate_level_flags(int level) {
  if (level >= 8) return 1u << 1;
  if (level == 1) return 3u << 1;
  if (level == 2) return 2u << 1;
  return 0;
}

std::expected<std::vector<std::uint8_t>, ZipError> deflate_raw(std::string_view name,
                                                               std::span<const std::uint8_t> data, int level) {
  z_stream stream{};
  // Negative window bits: raw deflate, as zip entries hold it (no zlib wrapper).
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(invalid(name, "the deflater could not start"));
  }
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  // deflateBound promises room for the whole stream, so anything but the end is a zlib fault.
  TAVIK_ASSERT(result == Z_STREAM_END, "deflate did not finish within deflateBound ({})", result);
  out.resize(stream.total_out);
  return out;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string_view text,
                                             const EntryOptions& options) {
  return add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data,
                                             const EntryOptions& options) {
  if (name.empty()) return std::unexpected(invalid(name, "the name is empty"));
  if (name.size() > 0xffff) return std::unexpected(invalid(name, "the name is longer than 65535 bytes"));
  if (name.find('\0') != std::string_view::npos) return std::unexpected(invalid(name, "the name holds a NUL byte"));
  if (names_.contains(name)) return std::unexpected(invalid(name, "the archive already has an entry of this name"));
  if (central_.size() >= kMaxEntries) return std::unexpected(invalid(name, "an archive holds at most 65535 entries"));
  if (options.method != Method::Stored && options.method != Method::Deflate) {
    return std::unexpected(
        invalid(name, fmt::format("method {} cannot be written", static_cast<std::uint16_t>(options.method))));
  }
  if (options.deflate_level < 0 || options.deflate_level > 9) {
    return std::unexpected(invalid(name, fmt::format("deflate level {} is not 0-9", options.deflate_level)));
  }
  if (data.size() > kMaxOffset) return std::unexpected(invalid(name, "the data is larger than 4 GiB"));

  std::vector<std::uint8_t> deflated;
  std::span<const std::uint8_t> stored = data;
  std::uint16_t flags = has_non_ascii(name) ? detail::kFlagUtf8Name : 0;
  if (options.method == Method::Deflate) {
    auto compressed = deflate_raw(name, data, options.deflate_level);
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    deflated = std::move(*compressed);
    stored = deflated;
    flags |= deflate_level_flags(options.deflate_level);
  }
  const std::uint64_t offset = bytes_.size();
  // The check counts the central directory too, so `finish` can never cross the line.
  const std::uint64_t directory_after = central_bytes_ + detail::kCentralHeaderSize + name.size();
  if (offset + detail::kLocalHeaderSize + name.size() + stored.size() + directory_after +
          detail::kEndOfCentralDirectorySize >
      kMaxOffset) {
    return std::unexpected(invalid(name, "the archive would pass 4 GiB"));
  }

  const CentralRecord record{
      .name = std::string(name),
      .flags = flags,
      .method = options.method,
      .modified = options.modified,
      .crc32 = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size())),
      .compressed_size = static_cast<std::uint32_t>(stored.size()),
      .uncompressed_size = static_cast<std::uint32_t>(data.size()),
      .external_attributes = (kRegularFile | (options.unix_permissions & 07777u)) << 16,
      .local_header_offset = static_cast<std::uint32_t>(offset),
  };
  store_u32(bytes_, detail::kLocalHeaderSignature);
  store_u16(bytes_, options.method == Method::Stored ? kVersionStored : kVersionDeflate);
  store_u16(bytes_, record.flags);
  store_u16(bytes_, static_cast<std::uint16_t>(record.method));
  store_u16(bytes_, record.modified.time);
  store_u16(bytes_, record.modified.date);
  store_u32(bytes_, record.crc32);
  store_u32(bytes_, record.compressed_size);
  store_u32(bytes_, record.uncompressed_size);
  store_u16(bytes_, static_cast<std::uint16_t>(name.size()));
  store_u16(bytes_, 0);  // extra field length
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  bytes_.insert(bytes_.end(), stored.begin(), stored.end());
  names_.insert(record.name);
  central_bytes_ = directory_after;
  central_.push_back(record);
  return {};
}

std::vector<std::uint8_t> ZipWriter::finish() {
  std::vector<std::uint8_t> out = std::move(bytes_);
  const std::size_t directory_offset = out.size();
  for (const CentralRecord& record : central_) {
    store_u32(out, detail::kCentralHeaderSignature);
    store_u16(out, kVersionMadeBy);
    store_u16(out, record.method == Method::Stored ? kVersionStored : kVersionDeflate);
    store_u16(out, record.flags);
    store_u16(out, static_cast<std::uint16_t>(record.method));
    store_u16(out, record.modified.time);
    store_u16(out, record.modified.date);
    store_u32(out, record.crc32);
    store_u32(out, record.compressed_size);
    store_u32(out, record.uncompressed_size);
    store_u16(out, static_cast<std::uint16_t>(record.name.size()));
    store_u16(out, 0);  // extra field length
    store_u16(out, 0);  // comment length
    store_u16(out, 0);  // disk number
    store_u16(out, 0);  // internal attributes
    store_u32(out, record.external_attributes);
    store_u32(out, record.local_header_offset);
    out.insert(out.end(), record.name.begin(), record.name.end());
  }
  const std::size_t directory_size = out.size() - directory_offset;
  store_u32(out, detail::kEndOfCentralDirectorySignature);
  store_u16(out, 0);  // this disk
  store_u16(out, 0);  // disk of the central directory
  store_u16(out, static_cast<std::uint16_t>(central_.size()));
  store_u16(out, static_cast<std::uint16_t>(central_.size()));
  store_u32(out, static_cast<std::uint32_t>(directory_size));
  store_u32(out, static_cast<std::uint32_t>(directory_offset));
  store_u16(out, 0);  // comment length
  bytes_.clear();
  central_.clear();
  names_.clear();
  central_bytes_ = 0;
  return out;
}

}  // namespace tavik_zip
