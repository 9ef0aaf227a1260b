#pragma once
// Builds a zip archive in memory, entry by entry, in the order they are added:
// stored or deflated (zlib, raw deflate) entries with fixed MS-DOS dates, no
// encryption, no extra fields, no comments. Used by the data kit and the
// results export. The output depends only on what is added (no clock is read),
// so the same entries always give the same bytes, whether an entry is added
// whole or streamed in pieces of any size through `begin_entry`: a streamed
// entry costs the archive's own bytes and no copy of its input. Not
// thread-safe; one writer per archive, one open entry at a time.

#include <cstdint>
#include <expected>
#include <memory>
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

class ZipWriter;

// One entry being written; from `ZipWriter::begin_entry`. Its bytes go to the
// archive as they come (deflated on the way), and its sizes and CRC-32 are put
// in its header by `close`. An entry dropped before `close`, or refused on
// the way, leaves the archive as it was before it began. The archive's writer
// must stay where it is, neither moved nor destroyed, while the entry lives.
class ZipEntryWriter {
 public:
  ZipEntryWriter(ZipEntryWriter&& other) noexcept;
  ZipEntryWriter& operator=(ZipEntryWriter&&) = delete;
  ZipEntryWriter(const ZipEntryWriter&) = delete;
  ZipEntryWriter& operator=(const ZipEntryWriter&) = delete;
  ~ZipEntryWriter();

  // Refused when the archive would pass 4 GiB (the entry is then dropped).
  std::expected<void, ZipError> write(std::span<const std::uint8_t> data);
  std::expected<void, ZipError> write(std::string_view text);
  // Ends the entry; the writer is spent afterwards.
  std::expected<void, ZipError> close();

 private:
  friend class ZipWriter;
  struct Deflater;
  ZipEntryWriter(ZipWriter& archive, std::string name, const EntryOptions& options, std::uint16_t flags,
                 std::uint64_t header_offset, std::unique_ptr<Deflater> deflater);
  std::expected<void, ZipError> append_stored(std::span<const std::uint8_t> data);
  std::expected<void, ZipError> deflate(std::span<const std::uint8_t> data, bool last);
  std::expected<void, ZipError> within_limit(std::uint64_t more);
  void drop();

  ZipWriter* archive_;
  std::string name_;
  EntryOptions options_;
  std::uint16_t flags_;
  std::uint64_t header_offset_;
  std::unique_ptr<Deflater> deflater_;
  std::uint32_t crc32_ = 0;
  std::uint64_t uncompressed_size_ = 0;
};

class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(ZipWriter&&) = default;
  ZipWriter& operator=(ZipWriter&&) = default;

  // Starts an entry to be streamed, refused as `add` refuses (and while
  // another entry is open). `expected_bytes`, when known, is room reserved for
  // the entry's stored data, so a large entry does not make the archive grow
  // by copying itself.
  std::expected<ZipEntryWriter, ZipError> begin_entry(std::string_view name, const EntryOptions& options = {},
                                                      std::uint64_t expected_bytes = 0);

  // Appends one entry. Refused (and the archive left as it was): an empty name,
  // a name with a NUL byte or over 65,535 bytes, a name already added, a
  // method other than Stored or Deflate, and anything that would need zip64
  // (more than 65,535 entries or an archive past 4 GiB).
  std::expected<void, ZipError> add(std::string_view name, std::span<const std::uint8_t> data,
                                    const EntryOptions& options = {});
  std::expected<void, ZipError> add(std::string_view name, std::string_view text, const EntryOptions& options = {});

  // The whole archive: local headers and data in order, then the central
  // directory and its end record. The writer is empty afterwards. Not while
  // an entry is open.
  std::vector<std::uint8_t> finish();

 private:
  friend class ZipEntryWriter;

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
  bool entry_open_ = false;
};

}  // namespace tavik_zip
