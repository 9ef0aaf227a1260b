#pragma once
// Reads a zip archive held in memory: the central directory on `open`, entry
// bytes on request. Every entry read is checked against its declared sizes and
// CRC-32, decompression never produces more than the entry declares or the
// limit allows, and the directory itself is bounded, so a hostile archive
// costs at most the limits. Methods: stored, deflate (zlib) and zstd (93).
// The reader never writes files; names are returned as the archive spells
// them, for the caller to interpret.
//
// The reader borrows the archive bytes: they must outlive it and every span it
// hands out. An opened reader is immutable; reads from several threads at once
// are safe.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_zip/entry.hpp"
#include "tavik_zip/error.hpp"

namespace tavik_zip {

struct ReadLimits {
  std::uint32_t max_entries = 65535;
  std::uint64_t max_central_directory_bytes = 16u << 20;
  // No entry may declare or produce more than this many bytes.
  std::uint64_t max_entry_bytes = 256u << 20;
  // Nor all entries together: many entries just under the per-entry limit
  // would otherwise inflate a small archive into many gigabytes. Checked on
  // `open` from the declared sizes, which every read then holds the entry to.
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
};

// One central-directory record. `method` is the raw number: an archive may
// name methods this reader cannot decode (compare with `Method` values).
struct EntryInfo {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  DosDateTime modified;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;

  bool is_method(Method m) const { return method == static_cast<std::uint16_t>(m); }
};

class ZipReader {
 public:
  // Parses the end record and the central directory. Entry data is not looked
  // at until asked for, so one damaged entry does not hide the others.
  static std::expected<ZipReader, ZipError> open(std::span<const std::uint8_t> archive, const ReadLimits& limits = {});

  // In central-directory order.
  const std::vector<EntryInfo>& entries() const { return entries_; }

  // The last entry of that name (as python's zipfile does), or null.
  const EntryInfo* find(std::string_view name) const;

  // The entry's content, decompressed and checked (sizes, CRC-32).
  std::expected<std::vector<std::uint8_t>, ZipError> read(const EntryInfo& entry) const;
  std::expected<std::vector<std::uint8_t>, ZipError> read(std::string_view name) const;

  // A stored entry's bytes inside the archive, without a copy, checked like
  // `read`. `NotStored` for other methods, `OutOfRange` when the local header
  // or the data runs past the archive.
  std::expected<std::span<const std::uint8_t>, ZipError> stored_bytes(const EntryInfo& entry) const;

  // Where the entry's (possibly compressed) data lies in the archive, from its
  // local header; `OutOfRange` when it does not fit.
  std::expected<std::span<const std::uint8_t>, ZipError> raw_data(const EntryInfo& entry) const;

 private:
  ZipReader(std::span<const std::uint8_t> archive, ReadLimits limits, std::vector<EntryInfo> entries)
      : archive_(archive), limits_(limits), entries_(std::move(entries)) {}

  std::span<const std::uint8_t> archive_;
  ReadLimits limits_;
  std::vector<EntryInfo> entries_;
};

}  // namespace tavik_zip
