#pragma once
// Builds a zip archive in memory, entry by entry, in the order they are added:
// stored or deflated (zlib, raw deflate) entries with fixed MS-DOS dates, no
// encryption, no extra fields, no comments. Used by the data kit and the
// results export. The output depends only on what is added (no clock is read),
// so the same entries always give the same bytes. Not thread-safe; one writer
// per archive.

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_zip/entry.hpp"
#include "tavik_zip/error.hpp"

namespace tavik_zip {

struct EntryOptions {
  Method method = Method::Deflate;  // Stored or Deflate
  int deflate_level = 6;            // 0-9, used by Deflate
  DosDateTime modified = {};        // 1980-01-01 00:00:00
  // Unix permission bits of a regular file, kept in the external attributes
  // (the archive says it was made on Unix so unzip restores them).
  std::uint16_t unix_permissions = 0644;
};

class ZipWriter {
 public:
  // Appends one entry. Refused (and the archive left as it was): an empty name,
  // a name with a NUL byte or over 65,535 bytes, a name already added, a
  // method other than Stored or Deflate, and anything that would need zip64
  // (more than 65,535 entries or an archive past 4 GiB).
  std::expected<void, ZipError> add(std::string_view name, std::span<const std::uint8_t> data,
                                    const EntryOptions& options = {});
  std::expected<void, ZipError> add(std::string_view name, std::string_view text, const EntryOptions& options = {});

  // The whole archive: local headers and data in order, then the central
  // directory and its end record. The writer is empty afterwards.
  std::vector<std::uint8_t> finish();

 private:
  struct CentralRecord {
    std::string name;
    std::uint16_t flags;
    Method method;
    DosDateTime modified;
    std::uint32_t crc32;
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    std::uint32_t external_attributes;
    std::uint32_t local_header_offset;
  };

  std::vector<std::uint8_t> bytes_;
  std::vector<CentralRecord> central_;
  std::set<std::string, std::less<>> names_;
  std::uint64_t central_bytes_ = 0;
};

}  // namespace tavik_zip
