/*
 * Opens a zip archive held in memory and hands out its entries, testing declared sizes against
 * limits before allocating for them. Opening searches for the end record from the back, parses the
 * central directory it points to and keeps the list of entries; entry data is not looked at yet.
 * Reading an entry goes through its local header to its bytes, then, if compressed, through a
 * decoder that fills a buffer of the declared size, and last through a CRC-32 check. Sizes and
 * checksums are taken from the central directory. Malformed input comes back as a ZipError.
 */
#include "tavik_zip/reader.hpp"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "little_endian.hpp"
#include "tavik_zip/zstd_frame.hpp"

namespace tavik_zip {
namespace {

using detail::load_u16;
using detail::load_u32;
using detail::load_u64;

// In an entry's 32-bit size or offset this value means that the real 64-bit number is in the zip64
// extra field. In the end record it marks a zip64 archive, which is refused.
constexpr std::uint32_t kZip64Marker = 0xffffffff;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kMaxCommentLength = 0xffff;

ZipError error(ZipErrorKind kind, std::string message) { return ZipError{kind, std::move(message)}; }

ZipError entry_error(ZipErrorKind kind, const EntryInfo& entry, std::string_view what) {
  return ZipError{kind, fmt::format("zip entry \"{}\": {}", entry.name, what)};
}

// a + b <= limit without wrapping.
bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a <= limit && b <= limit - a; }

// What the end record says about the central directory. `position` is where the record itself
// starts, and `open` uses it as the bound that the directory may not cross.
struct EndRecord {
  std::size_t position;
  std::uint32_t entry_count;
  std::uint64_t directory_size;
  std::uint64_t directory_offset;
};

// Scans backwards and takes the first signature whose comment fits in the archive, so the
// candidate nearest the end wins. Bytes left over after the comment are tolerated.
std::expected<EndRecord, ZipError> find_end_record(std::span<const std::uint8_t> archive) {
  if (archive.size() < detail::kEndOfCentralDirectorySize) {
    return std::unexpected(error(ZipErrorKind::NotAnArchive, "not a zip archive: too short for an end record"));
  }
  // The end record sits at the very end unless a comment (at most 65,535 bytes) follows it.
  const std::size_t last = archive.size() - detail::kEndOfCentralDirectorySize;
  // A 100,000-byte archive gives last = 99,978 and first = 34,443, so 65,536 positions are tried.
  // When `last` is at most 65,535 the scan goes down to 0.
  const std::size_t first = last > kMaxCommentLength ? last - kMaxCommentLength : 0;
  // The decrement happens after the comparison but before the body, so the body sees `last` down
  // to `first` inclusive and can reach 0 without using a wrapped index.
  for (std::size_t at = last + 1; at-- > first;) {
    if (load_u32(archive, at) != detail::kEndOfCentralDirectorySignature) continue;
    const std::size_t comment_length = load_u16(archive, at + 20);
    // The signature's four bytes can also occur by chance in a comment or in entry data. A
    // candidate whose comment would run past the archive is skipped and the search goes on.
    if (at + detail::kEndOfCentralDirectorySize + comment_length > archive.size()) continue;
    const std::uint16_t this_disk = load_u16(archive, at + 4);
    const std::uint16_t directory_disk = load_u16(archive, at + 6);
    const std::uint16_t entries_here = load_u16(archive, at + 8);
    const std::uint16_t entries_total = load_u16(archive, at + 10);
    const std::uint32_t size = load_u32(archive, at + 12);
    const std::uint32_t offset = load_u32(archive, at + 16);
    // Comes before the disk fields so that a zip64 archive is reported as such. It also keeps the
    // entry count returned below at 65,534 or less.
    if (entries_total == 0xffff || size == kZip64Marker || offset == kZip64Marker) {
      return std::unexpected(error(ZipErrorKind::Unsupported, "zip64 archives are not supported"));
    }
    if (this_disk != 0 || directory_disk != 0 || entries_here != entries_total) {
      return std::unexpected(error(ZipErrorKind::Unsupported, "archives split over several disks are not supported"));
    }
    return EndRecord{at, entries_total, size, offset};
  }
  return std::unexpected(error(ZipErrorKind::NotAnArchive, "not a zip archive: no end of central directory record"));
}

// Sizes and offset marked 0xffffffff live in the zip64 extra field, in this order.
std::expected<void, ZipError> apply_zip64_extra(EntryInfo& entry, std::span<const std::uint8_t> extra) {
  // The extra field holds values just for the members that carry the marker, so these flags decide
  // its layout. With size and offset marked but not the compressed size, it needs 16 bytes: size
  // at 0, offset at 8.
  const bool wants_size = entry.uncompressed_size == kZip64Marker;
  const bool wants_compressed = entry.compressed_size == kZip64Marker;
  const bool wants_offset = entry.local_header_offset == kZip64Marker;
  if (!wants_size && !wants_compressed && !wants_offset) return {};
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = load_u16(extra, at);
    const std::size_t length = load_u16(extra, at + 2);
    // A record that claims more bytes than remain ends the walk. The entry is then refused below,
    // since a marked value was never found.
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      const auto field = extra.subspan(at + 4, length);
      std::size_t used = 0;
      auto take = [&](std::uint64_t& value) {
        if (used + 8 > field.size()) return false;
        value = load_u64(field, used);
        used += 8;
        return true;
      };
      // The operators run left to right, so each `take` starts where the one before it stopped. A
      // failed `take` can leave the entry partly updated; the caller discards it along with the
      // error.
      if ((wants_size && !take(entry.uncompressed_size)) || (wants_compressed && !take(entry.compressed_size)) ||
          (wants_offset && !take(entry.local_header_offset))) {
        break;
      }
      return {};
    }
    at += 4 + length;
  }
  return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "its zip64 sizes are missing"));
}

// Walks `count` records of varying length, each made of 46 fixed bytes, then name, extra field and
// comment. Entries keep their directory order, duplicate names are kept too, and bytes after the
// last record are ignored.
std::expected<std::vector<EntryInfo>, ZipError> read_central_directory(std::span<const std::uint8_t> directory,
                                                                       std::uint32_t count) {
  std::vector<EntryInfo> entries;
  // `open` has already held `count` to its entry limit, so the reservation is bounded before any
  // record has been seen.
  entries.reserve(count);
  std::size_t at = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (at + detail::kCentralHeaderSize > directory.size()) {
      return std::unexpected(error(ZipErrorKind::Truncated,
                                   fmt::format("zip central directory ends inside record {} of {}", index, count)));
    }
    if (load_u32(directory, at) != detail::kCentralHeaderSignature) {
      return std::unexpected(
          error(ZipErrorKind::Corrupt, fmt::format("zip central directory record {} has a bad signature", index)));
    }
    const std::size_t name_length = load_u16(directory, at + 28);
    const std::size_t extra_length = load_u16(directory, at + 30);
    const std::size_t comment_length = load_u16(directory, at + 32);
    // From at = 0, a 9-byte name, 36 bytes of extra field and no comment give end = 91, where the
    // next record starts. Testing `end` once also covers the name and extra subspans taken below.
    const std::size_t end = at + detail::kCentralHeaderSize + name_length + extra_length + comment_length;
    if (end > directory.size()) {
      return std::unexpected(error(ZipErrorKind::Truncated,
                                   fmt::format("zip central directory ends inside record {} of {}", index, count)));
    }
    EntryInfo entry;
    const auto name = directory.subspan(at + detail::kCentralHeaderSize, name_length);
    entry.name.assign(name.begin(), name.end());
    entry.version_made_by = load_u16(directory, at + 4);
    entry.flags = load_u16(directory, at + 8);
    entry.method = load_u16(directory, at + 10);
    entry.modified = DosDateTime{.date = load_u16(directory, at + 14), .time = load_u16(directory, at + 12)};
    entry.crc32 = load_u32(directory, at + 16);
    entry.compressed_size = load_u32(directory, at + 20);
    entry.uncompressed_size = load_u32(directory, at + 24);
    entry.external_attributes = load_u32(directory, at + 38);
    // Whether this offset lies inside the archive is tested in `raw_data`, not here, so an archive
    // with one bad offset still opens.
    entry.local_header_offset = load_u32(directory, at + 42);
    // A NUL cuts the name short for anything that treats it as a C string,
    // so two readers could disagree on which entry this is.
    if (entry.name.find('\0') != std::string::npos) {
      return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "the name holds a NUL byte"));
    }
    // Has to run after the sizes and the offset are loaded, because their marker values tell it
    // which ones to replace.
    if (auto zip64 =
            apply_zip64_extra(entry, directory.subspan(at + detail::kCentralHeaderSize + name_length, extra_length));
        !zip64) {
      return std::unexpected(std::move(zip64.error()));
    }
    entries.push_back(std::move(entry));
    at = end;
  }
  return entries;
}

// How decoding stopped. Complete means that the stream reached its own end, perhaps with fewer
// bytes than declared; Incomplete, that the input ran out first; Overflow, that it produced more
// than the declared size.
enum class Ending { Complete, Incomplete, Overflow };

// Decoders share one shape: fill exactly the declared size, then make sure the
// stream ends there and not later.
struct DecodeResult {
  Ending ending;
  std::size_t produced;
  // Input bytes not used when decoding stopped. For a complete stream `read` accepts only 0.
  std::size_t input_left;
};

std::expected<DecodeResult, ZipError> inflate_into(const EntryInfo& entry, std::span<const std::uint8_t> input,
                                                   std::span<std::uint8_t> output) {
  z_stream stream{};
  // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "the inflater could not start"));
  }
  // Created only once `inflateInit2` has succeeded; from here on each return frees the inflater's
  // state.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, &inflateEnd);
  // zlib counts in `uInt`, so longer spans are handed over in several rounds of the loop.
  constexpr std::size_t kChunk = std::numeric_limits<uInt>::max();
  std::size_t in_used = 0;
  std::size_t out_used = 0;
  // When the output is full, this scratch buffer gives inflate room to go on to the end of the
  // stream without writing past `output`. A byte landing in it proves that the entry is longer
  // than declared. With a declared size of 0 it is used from the first round.
  std::array<std::uint8_t, 64> probe{};
  for (;;) {
    const bool output_full = out_used == output.size();
    const std::size_t in_chunk = std::min(kChunk, input.size() - in_used);
    const std::size_t out_chunk = output_full ? probe.size() : std::min(kChunk, output.size() - out_used);
    stream.next_in = const_cast<Bytef*>(input.data() + in_used);
    stream.avail_in = static_cast<uInt>(in_chunk);
    stream.next_out = output_full ? probe.data() : output.data() + out_used;
    stream.avail_out = static_cast<uInt>(out_chunk);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // zlib counts `avail_in` and `avail_out` down, so the differences are what this round used and
    // produced.
    const std::size_t consumed = in_chunk - stream.avail_in;
    const std::size_t produced = out_chunk - stream.avail_out;
    in_used += consumed;
    if (output_full && produced > 0) return DecodeResult{Ending::Overflow, out_used, input.size() - in_used};
    out_used += produced;
    if (result == Z_STREAM_END) return DecodeResult{Ending::Complete, out_used, input.size() - in_used};
    // Z_BUF_ERROR is not in this list: it reports that no progress was possible, which the test
    // below turns into Incomplete.
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR) {
      return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry,
                                         fmt::format("bad deflate data ({})", stream.msg ? stream.msg : "no detail")));
    }
    // If the input is used up after 40 of 100 bytes, the next round neither consumes nor produces,
    // and the result is Incomplete with 40. Without this exit, cut-off data would keep the loop
    // running forever.
    if (consumed == 0 && produced == 0) return DecodeResult{Ending::Incomplete, out_used, input.size() - in_used};
  }
}

std::expected<DecodeResult, ZipError> zstd_into(const EntryInfo& entry, std::span<const std::uint8_t> input,
                                                std::span<std::uint8_t> output) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "the zstd decoder could not start"));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer out{output.data(), output.size(), 0};
  std::array<std::uint8_t, 64> probe{};
  std::size_t last_hint = 1;
  for (;;) {
    const bool output_full = out.pos == out.size;
    // The probe starts at position 0 in each round, so a position above 0 after the call means
    // output beyond the declared size. `target` is a reference so that decoding into `out`
    // advances its own position.
    ZSTD_outBuffer probe_out{probe.data(), probe.size(), 0};
    ZSTD_outBuffer& target = output_full ? probe_out : out;
    const std::size_t in_before = in.pos;
    const std::size_t out_before = target.pos;
    // Returns 0 when a frame is fully decoded and flushed, an error code on failure, and otherwise
    // a hint that more work or input is needed.
    const std::size_t hint = ZSTD_decompressStream(context.get(), &target, &in);
    if (ZSTD_isError(hint)) {
      return std::unexpected(
          entry_error(ZipErrorKind::Corrupt, entry, fmt::format("bad zstd data ({})", ZSTD_getErrorName(hint))));
    }
    if (output_full && probe_out.pos > 0) return DecodeResult{Ending::Overflow, out.pos, in.size - in.pos};
    last_hint = hint;
    // A finished frame with no input left ends the entry; more input may hold further frames.
    if (hint == 0 && in.pos == in.size) return DecodeResult{Ending::Complete, out.pos, 0};
    // Without progress another call would not help. A hint other than 0 then means that the frame
    // was cut short.
    if (in.pos == in_before && target.pos == out_before) {
      return DecodeResult{last_hint == 0 ? Ending::Complete : Ending::Incomplete, out.pos, in.size - in.pos};
    }
  }
}

}  // namespace

// The directory is parsed only after its entry count, size and position have passed, which holds
// work and memory to the caller's limits. One bad directory record fails the whole archive, while
// local headers are left to later reads.
std::expected<ZipReader, ZipError> ZipReader::open(std::span<const std::uint8_t> archive, const ReadLimits& limits) {
  auto end = find_end_record(archive);
  if (!end) return std::unexpected(std::move(end.error()));
  if (end->entry_count > limits.max_entries) {
    return std::unexpected(error(
        ZipErrorKind::LimitExceeded,
        fmt::format("zip archive has {} entries, more than the limit of {}", end->entry_count, limits.max_entries)));
  }
  if (end->directory_size > limits.max_central_directory_bytes) {
    return std::unexpected(
        error(ZipErrorKind::LimitExceeded, fmt::format("zip central directory has {} bytes, more than the limit of {}",
                                                       end->directory_size, limits.max_central_directory_bytes)));
  }
  // A directory of 92 bytes at 500 just fits before an end record at 592; with 93 bytes it would
  // overlap the record. A gap between the two is accepted. Passing this test also keeps the
  // subspan below inside the archive.
  if (!fits(end->directory_offset, end->directory_size, end->position)) {
    return std::unexpected(error(ZipErrorKind::Truncated,
                                 fmt::format("zip central directory ({} bytes at {}) runs past its end record at {}",
                                             end->directory_size, end->directory_offset, end->position)));
  }
  auto entries = read_central_directory(archive.subspan(end->directory_offset, end->directory_size), end->entry_count);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Sum of the declared sizes. With a limit of 100 and a total of 70, an entry of 40 is more than
  // the 30 left, so the total becomes 101 and the archive is refused.
  std::uint64_t total = 0;
  for (const EntryInfo& entry : *entries) {
    // Each term is at most 2^64-1 and there are at most 65,535 of them, so
    // saturating at the limit keeps the sum from wrapping.
    total = entry.uncompressed_size > limits.max_total_bytes - std::min(total, limits.max_total_bytes)
                ? limits.max_total_bytes + 1
                : total + entry.uncompressed_size;
    if (total > limits.max_total_bytes) {
      return std::unexpected(
          error(ZipErrorKind::LimitExceeded,
                fmt::format("zip entries declare more than the limit of {} bytes in all", limits.max_total_bytes)));
    }
  }
  return ZipReader(archive, limits, std::move(*entries));
}

// Searches from the back, so among duplicate names the last entry in the directory wins. The
// result points into `entries_`, or is null when no name matches exactly.
const EntryInfo* ZipReader::find(std::string_view name) const {
  const auto found =
      std::find_if(entries_.rbegin(), entries_.rend(), [&](const EntryInfo& entry) { return entry.name == name; });
  return found == entries_.rend() ? nullptr : &*found;
}

// Returns the entry's bytes as they lie in the archive, still compressed if they were. The span
// points into `archive_`, so it must not outlive those bytes. Range checks come before the loads,
// which check nothing themselves.
std::expected<std::span<const std::uint8_t>, ZipError> ZipReader::raw_data(const EntryInfo& entry) const {
  const std::uint64_t offset = entry.local_header_offset;
  // A zip64 field can supply any 64-bit offset, so the range is tested without forming a sum that
  // might wrap.
  if (!fits(offset, detail::kLocalHeaderSize, archive_.size())) {
    return std::unexpected(entry_error(ZipErrorKind::OutOfRange, entry,
                                       fmt::format("local header at {} lies outside the archive", offset)));
  }
  if (load_u32(archive_, offset) != detail::kLocalHeaderSignature) {
    return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "bad local header signature"));
  }
  // The start of the data depends on the local header's own lengths, because its extra field may
  // differ from the central one. At offset 100, an 8-byte name and 4 bytes of extra field put the
  // data at 142.
  const std::size_t name_length = load_u16(archive_, offset + 26);
  const std::size_t extra_length = load_u16(archive_, offset + 28);
  const std::uint64_t data_offset = offset + detail::kLocalHeaderSize + name_length + extra_length;
  // The local header's copies of the sizes are not read. This test also covers the name subspan
  // below, since the name ends at or before `data_offset`.
  if (!fits(data_offset, entry.compressed_size, archive_.size())) {
    return std::unexpected(entry_error(ZipErrorKind::OutOfRange, entry,
                                       fmt::format("{} bytes of data at {} run past the archive's {} bytes",
                                                   entry.compressed_size, data_offset, archive_.size())));
  }
  // The local and central headers must describe the same entry; a reader that
  // trusts one and an unpacker that trusts the other would see different files.
  const auto local_name = archive_.subspan(offset + detail::kLocalHeaderSize, name_length);
  if (!std::equal(local_name.begin(), local_name.end(), entry.name.begin(), entry.name.end())) {
    return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "the local header names another entry"));
  }
  if (load_u16(archive_, offset + 8) != entry.method) {
    return std::unexpected(entry_error(ZipErrorKind::Corrupt, entry, "the local header gives another method"));
  }
  return archive_.subspan(data_offset, entry.compressed_size);
}

namespace {

// Holds the checks that need only the directory entry, so both reading paths can refuse an entry
// before touching its bytes.
std::expected<void, ZipError> check_declared(const EntryInfo& entry, const ReadLimits& limits) {
  if ((entry.flags & detail::kFlagEncrypted) != 0) {
    return std::unexpected(entry_error(ZipErrorKind::Unsupported, entry, "encrypted entries are not supported"));
  }
  if (entry.uncompressed_size > limits.max_entry_bytes) {
    return std::unexpected(entry_error(
        ZipErrorKind::LimitExceeded, entry,
        fmt::format("declares {} bytes, more than the limit of {}", entry.uncompressed_size, limits.max_entry_bytes)));
  }
  return {};
}

// The most bytes an entry's compressed data can decode to. Deflate gives at
// most 258 bytes for a length code of two bits and a distance code of one bit
// (1032 to 1); zstd at most 128 KiB per block of four bytes.
std::uint64_t most_output_of(const EntryInfo& entry) {
  constexpr std::uint64_t kDeflateRatio = 1032;
  const std::uint64_t compressed = entry.compressed_size;
  // 10 compressed bytes allow 11 * 1032 = 11,352 bytes. `read` calls this after `raw_data` has
  // held the compressed size to the archive's own size, which keeps the product far from wrapping.
  if (entry.is_method(Method::Deflate)) return (compressed + 1) * kDeflateRatio;
  return (compressed + 1) * kZstdMaxBytesPerInputByte;
}

std::expected<void, ZipError> check_crc(const EntryInfo& entry, std::span<const std::uint8_t> content) {
  // `crc32_z` takes a size_t length, so the content need not be split. Empty content has CRC-32 0,
  // and an empty entry must declare just that.
  const auto actual = static_cast<std::uint32_t>(crc32_z(0, content.data(), content.size()));
  if (actual != entry.crc32) {
    return std::unexpected(
        entry_error(ZipErrorKind::ChecksumMismatch, entry,
                    fmt::format("CRC-32 is {:08x}, the archive declares {:08x}", actual, entry.crc32)));
  }
  return {};
}

}  // namespace

// Gives a stored entry without copying it: the span points into `archive_`. The CRC-32 is computed
// over all the bytes again on each call.
std::expected<std::span<const std::uint8_t>, ZipError> ZipReader::stored_bytes(const EntryInfo& entry) const {
  if (!entry.is_method(Method::Stored)) {
    return std::unexpected(
        entry_error(ZipErrorKind::NotStored, entry, fmt::format("method {}, not stored", entry.method)));
  }
  if (auto declared = check_declared(entry, limits_); !declared) return std::unexpected(std::move(declared.error()));
  // Stored data is its own output, so the two sizes must agree. The limit already tested on the
  // uncompressed size then holds for the returned span as well.
  if (entry.compressed_size != entry.uncompressed_size) {
    return std::unexpected(entry_error(ZipErrorKind::SizeMismatch, entry,
                                       fmt::format("stored with {} bytes but declares {} uncompressed",
                                                   entry.compressed_size, entry.uncompressed_size)));
  }
  auto data = raw_data(entry);
  if (!data) return std::unexpected(std::move(data.error()));
  if (auto crc = check_crc(entry, *data); !crc) return std::unexpected(std::move(crc.error()));
  return *data;
}

// Returns a copy that the caller owns. Compressed content is handed over only when the stream's
// end, the output size, the input used and the CRC-32 all agree with the directory entry.
std::expected<std::vector<std::uint8_t>, ZipError> ZipReader::read(const EntryInfo& entry) const {
  if (entry.is_method(Method::Stored)) {
    auto data = stored_bytes(entry);
    if (!data) return std::unexpected(std::move(data.error()));
    return std::vector<std::uint8_t>(data->begin(), data->end());
  }
  // Must come before the steps below, which treat whatever is not Deflate as Zstd.
  if (!entry.is_method(Method::Deflate) && !entry.is_method(Method::Zstd)) {
    return std::unexpected(entry_error(ZipErrorKind::Unsupported, entry,
                                       fmt::format("compression method {} is not supported", entry.method)));
  }
  if (auto declared = check_declared(entry, limits_); !declared) return std::unexpected(std::move(declared.error()));
  auto data = raw_data(entry);
  if (!data) return std::unexpected(std::move(data.error()));
  // The output is allocated at the declared size, so a size the data could
  // never fill is refused before it costs memory.
  if (entry.uncompressed_size > most_output_of(entry)) {
    return std::unexpected(entry_error(ZipErrorKind::SizeMismatch, entry,
                                       fmt::format("declares {} bytes, more than its {} compressed bytes can hold",
                                                   entry.uncompressed_size, entry.compressed_size)));
  }

  std::vector<std::uint8_t> content(entry.uncompressed_size);
  auto decoded =
      entry.is_method(Method::Deflate) ? inflate_into(entry, *data, content) : zstd_into(entry, *data, content);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  switch (decoded->ending) {
    case Ending::Overflow:
      return std::unexpected(
          entry_error(ZipErrorKind::SizeMismatch, entry,
                      fmt::format("decompresses past its declared {} bytes", entry.uncompressed_size)));
    case Ending::Incomplete:
      return std::unexpected(entry_error(
          ZipErrorKind::Corrupt, entry,
          fmt::format("compressed data ends early, after {} of {} bytes", decoded->produced, entry.uncompressed_size)));
    case Ending::Complete: break;
  }
  // Complete says only that the stream ended: an entry that declares 100 bytes but ends after 90
  // gets here with produced = 90.
  if (decoded->produced != entry.uncompressed_size) {
    return std::unexpected(entry_error(
        ZipErrorKind::SizeMismatch, entry,
        fmt::format("decompresses to {} bytes but declares {}", decoded->produced, entry.uncompressed_size)));
  }
  // If the entry has 50 compressed bytes and the stream ends after 44, `input_left` is 6 and the
  // entry is refused, even when its content has the right size.
  if (decoded->input_left != 0) {
    return std::unexpected(entry_error(ZipErrorKind::SizeMismatch, entry,
                                       fmt::format("compressed data ends {} bytes before its declared {} bytes",
                                                   decoded->input_left, entry.compressed_size)));
  }
  if (auto crc = check_crc(entry, content); !crc) return std::unexpected(std::move(crc.error()));
  return content;
}

std::expected<std::vector<std::uint8_t>, ZipError> ZipReader::read(std::string_view name) const {
  const EntryInfo* entry = find(name);
  if (entry == nullptr) {
    return std::unexpected(error(ZipErrorKind::NotFound, fmt::format("zip archive has no entry \"{}\"", name)));
  }
  return read(*entry);
}

}  // namespace tavik_zip
