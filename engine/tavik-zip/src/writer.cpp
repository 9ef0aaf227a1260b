/*
 * Builds a zip archive in memory by appending entries to one growing buffer, with the central
 * directory written last. An entry starts with a local header whose sizes and CRC-32 are zero; its
 * data follows, stored or deflated, and closing it patches the header and records it for the
 * directory. Only one entry can be open at a time, because its data goes at the end of the shared
 * buffer. An entry that is abandoned or refused before closing is cut off again. The size checks
 * made along the way already count the directory still to come.
 */
#include "tavik_zip/writer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "little_endian.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_zip {
namespace {

using detail::store_u16;
using detail::store_u32;

// The format version a reader needs, times ten: 1.0 for stored entries, 2.0 for deflated ones.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
// Upper byte 3: the attributes are Unix ones; lower byte: format version 2.0.
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;
// The Unix file type bits of a regular file; `close` adds the permissions.
constexpr std::uint32_t kRegularFile = 0100000;
// The largest value that the 32-bit size and offset fields can hold; no zip64 fields are written.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = 0xffff;

ZipError invalid(std::string_view name, std::string_view reason) {
  return ZipError{ZipErrorKind::InvalidEntry, fmt::format("zip entry \"{}\": {}", name, reason)};
}

// Bits 1-2 of the flags tell readers how hard the deflater tried (unzip shows
// them as Defl:N/X/F/S).
std::uint16_t deflate_level_flags(int level) {
  // Levels 8 and 9 give 2, level 1 gives 6 and level 2 gives 4. Level 0 and levels 3 to 7 leave
  // both bits clear.
  if (level >= 8) return 1u << 1;
  if (level == 1) return 3u << 1;
  if (level == 2) return 2u << 1;
  return 0;
}

// Deflate output is taken in pieces of this size; the archive grows by one
// piece at a time and gives back what a piece did not use.
constexpr std::size_t kDeflateOutputPiece = std::size_t{256} << 10;
// zlib counts in `uInt`: input is handed over in pieces no larger than this.
constexpr std::size_t kDeflateInputPiece = std::size_t{1} << 30;

// Overwrites four bytes in place, low byte first, so `at` to `at + 3` must already exist.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out[at++] = static_cast<std::uint8_t>(value >> shift);
}

bool has_non_ascii(std::string_view text) {
  // Where char is signed, the byte 0xc3 would compare as -61 without the cast and pass for ASCII.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// Owns the deflate state. zlib's state points back to its z_stream, so the stream must keep its
// address; holding it through a pointer lets the ZipEntryWriter move. It starts zeroed, so
// `deflateEnd` after a failed start finds no state and only returns an error code.
struct ZipEntryWriter::Deflater {
  z_stream stream{};
  ~Deflater() { deflateEnd(&stream); }
};

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string_view text,
                                             const EntryOptions& options) {
  return add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data,
                                             const EntryOptions& options) {
  auto entry = begin_entry(name, options, data.size());
  if (!entry) return std::unexpected(std::move(entry.error()));
  // On failure `entry` is destroyed on return, and its destructor takes off whatever was still
  // left of it in the archive.
  if (auto written = entry->write(data); !written) return written;
  return entry->close();
}

std::expected<ZipEntryWriter, ZipError> ZipWriter::begin_entry(std::string_view name, const EntryOptions& options,
                                                               std::uint64_t expected_bytes) {
  // The refusals from here to the deflater's start come before `bytes_` is touched, so they leave
  // the archive as it was.
  if (entry_open_) return std::unexpected(invalid(name, "another entry is still being written"));
  if (name.empty()) return std::unexpected(invalid(name, "the name is empty"));
  if (name.size() > 0xffff) return std::unexpected(invalid(name, "the name is longer than 65535 bytes"));
  if (name.find('\0') != std::string_view::npos) return std::unexpected(invalid(name, "the name holds a NUL byte"));
  // `names_` is filled when an entry closes, so the name of a dropped entry can be used again.
  if (names_.contains(name)) return std::unexpected(invalid(name, "the archive already has an entry of this name"));
  if (central_.size() >= kMaxEntries) return std::unexpected(invalid(name, "an archive holds at most 65535 entries"));
  if (options.method != Method::Stored && options.method != Method::Deflate) {
    return std::unexpected(
        invalid(name, fmt::format("method {} cannot be written", static_cast<std::uint16_t>(options.method))));
  }
  if (options.deflate_level < 0 || options.deflate_level > 9) {
    return std::unexpected(invalid(name, fmt::format("deflate level {} is not 0-9", options.deflate_level)));
  }
  std::unique_ptr<ZipEntryWriter::Deflater> deflater;
  std::uint16_t flags = has_non_ascii(name) ? detail::kFlagUtf8Name : 0;
  if (options.method == Method::Deflate) {
    deflater = std::make_unique<ZipEntryWriter::Deflater>();
    // Negative window bits: raw deflate, as zip entries hold it (no zlib wrapper).
    if (deflateInit2(&deflater->stream, options.deflate_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return std::unexpected(invalid(name, "the deflater could not start"));
    }
    flags |= deflate_level_flags(options.deflate_level);
  }
  const std::uint64_t offset = bytes_.size();
  // Room for the entry's data at most (deflate's bound when deflated) and for
  // finishing the archive after it: pages never written are never touched, so
  // reserving too much costs address space only, while growing would copy
  // the archive.
  const std::uint64_t expected = std::min(expected_bytes, kMaxOffset);
  const std::uint64_t data_room = deflater ? deflateBound(&deflater->stream, static_cast<uLong>(expected)) : expected;
  const std::uint64_t directory_room =
      central_bytes_ + detail::kCentralHeaderSize + name.size() + detail::kEndOfCentralDirectorySize;
  // Storing 1000 bytes as a.txt in an empty archive reserves 30 + 5 + 1000 + 73 = 1108 bytes,
  // exactly the size of the finished archive. An expected size of 0 reserves nothing.
  if (expected_bytes != 0) {
    bytes_.reserve(static_cast<std::size_t>(
        std::min(offset + detail::kLocalHeaderSize + name.size() + data_room + directory_room, kMaxOffset)));
  }
  // Sizes and CRC-32 are filled in when the entry closes.
  store_u32(bytes_, detail::kLocalHeaderSignature);
  store_u16(bytes_, options.method == Method::Stored ? kVersionStored : kVersionDeflate);
  store_u16(bytes_, flags);
  store_u16(bytes_, static_cast<std::uint16_t>(options.method));
  store_u16(bytes_, options.modified.time);
  store_u16(bytes_, options.modified.date);
  // CRC-32, compressed size and uncompressed size, at 14, 18 and 22 bytes into the header, where
  // `close` patches them.
  store_u32(bytes_, 0);
  store_u32(bytes_, 0);
  store_u32(bytes_, 0);
  store_u16(bytes_, static_cast<std::uint16_t>(name.size()));
  store_u16(bytes_, 0);  // extra field length
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  ZipEntryWriter entry(*this, std::string(name), options, flags, offset, std::move(deflater));
  // An archive that could not even take the empty entry refuses it now.
  if (auto fits = entry.within_limit(0); !fits) return std::unexpected(std::move(fits.error()));
  entry_open_ = true;
  return entry;
}

// Keeps a pointer to the archive, so the ZipWriter must outlive an open entry and stay at the same
// address.
ZipEntryWriter::ZipEntryWriter(ZipWriter& archive, std::string name, const EntryOptions& options, std::uint16_t flags,
                               std::uint64_t header_offset, std::unique_ptr<Deflater> deflater)
    : archive_(&archive),
      name_(std::move(name)),
      options_(options),
      flags_(flags),
      header_offset_(header_offset),
      deflater_(std::move(deflater)) {}

// Taking `archive_` away detaches the source, so its destructor does nothing; otherwise it would
// cut off the entry that the new object is still writing. The CRC-32 and the byte count move
// along, so an entry can change hands between writes.
ZipEntryWriter::ZipEntryWriter(ZipEntryWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      name_(std::move(other.name_)),
      options_(other.options_),
      flags_(other.flags_),
      header_offset_(other.header_offset_),
      deflater_(std::move(other.deflater_)),
      crc32_(other.crc32_),
      uncompressed_size_(other.uncompressed_size_) {}

ZipEntryWriter::~ZipEntryWriter() { drop(); }

// Undoes an open entry by cutting the buffer back to where its header began. That works because
// nothing else is appended while the entry is open. Once the entry is closed or dropped, this does
// nothing.
void ZipEntryWriter::drop() {
  if (archive_ == nullptr) return;
  archive_->bytes_.resize(static_cast<std::size_t>(header_offset_));
  archive_->entry_open_ = false;
  archive_ = nullptr;
}

// Drops the entry on failure, so it cannot be written or closed afterwards. `more` counts
// uncompressed bytes. Their total is tested separately, because 5 GiB of zeros would deflate to
// far less and still not fit the 32-bit size field.
std::expected<void, ZipError> ZipEntryWriter::within_limit(std::uint64_t more) {
  // The check counts the central directory too, so `finish` can never cross the line.
  const std::uint64_t directory_after = archive_->central_bytes_ + detail::kCentralHeaderSize + name_.size();
  if (archive_->bytes_.size() + more + directory_after + detail::kEndOfCentralDirectorySize > kMaxOffset ||
      uncompressed_size_ + more > kMaxOffset) {
    const std::string name = name_;
    drop();
    return std::unexpected(invalid(name, "the archive would pass 4 GiB"));
  }
  return {};
}

std::expected<void, ZipError> ZipEntryWriter::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, ZipError> ZipEntryWriter::write(std::span<const std::uint8_t> data) {
  TAVIK_ASSERT(archive_ != nullptr, "zip entry \"{}\" written after it was closed or dropped", name_);
  // The limit is tested before any byte is taken in, and a failure here has already dropped the
  // entry.
  if (auto fits = within_limit(data.size()); !fits) return fits;
  crc32_ = static_cast<std::uint32_t>(crc32_z(crc32_, data.data(), data.size()));
  uncompressed_size_ += data.size();
  if (!deflater_) {
    archive_->bytes_.insert(archive_->bytes_.end(), data.begin(), data.end());
    return {};
  }
  return deflate(data, false);
}

// Feeds the data to zlib and appends what comes out to the archive. zlib may hold output back
// between calls, so the stream is complete only after a call with `last` set.
std::expected<void, ZipError> ZipEntryWriter::deflate(std::span<const std::uint8_t> data, bool last) {
  z_stream& stream = deflater_->stream;
  std::vector<std::uint8_t>& out = archive_->bytes_;
  for (;;) {
    const std::size_t piece = std::min(data.size(), kDeflateInputPiece);
    // Z_FINISH may go only with the final piece of input. `close` passes no data, so the piece and
    // the size are both 0 and finishing starts at once.
    const bool finishing = last && piece == data.size();
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(piece);
    int result = Z_OK;
    do {
      // `resize` can move the buffer, so `next_out` is taken anew in each round.
      const std::size_t used = out.size();
      out.resize(used + kDeflateOutputPiece);
      stream.next_out = out.data() + used;
      stream.avail_out = static_cast<uInt>(kDeflateOutputPiece);
      result = ::deflate(&stream, finishing ? Z_FINISH : Z_NO_FLUSH);
      // What deflate wrote of the piece: never more than the piece itself.
      const std::size_t unused = std::min<std::size_t>(stream.avail_out, kDeflateOutputPiece);
      out.resize(used + (kDeflateOutputPiece - unused));
      // A full output piece may leave more to come, input or not.
    } while (stream.avail_out == 0 || (finishing && result != Z_STREAM_END));
    // Z_BUF_ERROR is no failure here: it says that there was nothing to do, as when the round
    // before filled its output piece exactly and left nothing pending.
    TAVIK_ASSERT(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR, "deflate failed ({})", result);
    data = data.subspan(piece - stream.avail_in);
    // Tests again with the bytes really produced, since deflate makes incompressible data slightly
    // longer.
    if (auto fits = within_limit(0); !fits) return fits;
    if (data.empty() || finishing) return {};
  }
}

std::expected<void, ZipError> ZipEntryWriter::close() {
  TAVIK_ASSERT(archive_ != nullptr, "zip entry \"{}\" closed twice or after it was dropped", name_);
  if (deflater_) {
    // The rest of the stream must be in the buffer before the compressed size is worked out from
    // the buffer's length.
    if (auto finished = deflate({}, true); !finished) return finished;
  }
  ZipWriter& archive = *archive_;
  const std::uint64_t data_offset = header_offset_ + detail::kLocalHeaderSize + name_.size();
  // The casts to 32 bits lose nothing, because `within_limit` has held the sizes and offsets to
  // that range. Permissions 0644 become 0100644 shifted left by 16, which is 0x81a40000.
  const ZipWriter::CentralRecord record{
      .name = name_,
      .flags = flags_,
      .method = options_.method,
      .modified = options_.modified,
      .crc32 = crc32_,
      .compressed_size = static_cast<std::uint32_t>(archive.bytes_.size() - data_offset),
      .uncompressed_size = static_cast<std::uint32_t>(uncompressed_size_),
      .external_attributes = (kRegularFile | (options_.unix_permissions & 07777u)) << 16,
      .local_header_offset = static_cast<std::uint32_t>(header_offset_),
  };
  put_u32(archive.bytes_, static_cast<std::size_t>(header_offset_ + 14), record.crc32);
  put_u32(archive.bytes_, static_cast<std::size_t>(header_offset_ + 18), record.compressed_size);
  put_u32(archive.bytes_, static_cast<std::size_t>(header_offset_ + 22), record.uncompressed_size);
  archive.names_.insert(record.name);
  archive.central_bytes_ += detail::kCentralHeaderSize + name_.size();
  archive.central_.push_back(record);
  archive.entry_open_ = false;
  // Detaching marks the entry as done; with the pointer still set, the destructor would cut it off
  // the archive.
  archive_ = nullptr;
  deflater_.reset();
  return {};
}

// Moves the buffer out and appends one directory record per closed entry, in closing order, then
// the end record. With no entries the result is the 22-byte end record alone.
std::vector<std::uint8_t> ZipWriter::finish() {
  TAVIK_ASSERT(!entry_open_, "a zip archive finished while an entry is still being written");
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
  // Taken before the end record is appended, as the size covers the directory records alone.
  const std::size_t directory_size = out.size() - directory_offset;
  store_u32(out, detail::kEndOfCentralDirectorySignature);
  store_u16(out, 0);  // this disk
  store_u16(out, 0);  // disk of the central directory
  store_u16(out, static_cast<std::uint16_t>(central_.size()));
  store_u16(out, static_cast<std::uint16_t>(central_.size()));
  store_u32(out, static_cast<std::uint32_t>(directory_size));
  store_u32(out, static_cast<std::uint32_t>(directory_offset));
  store_u16(out, 0);  // comment length
  // A moved-from vector has unspecified content, so `bytes_` is emptied explicitly. With the other
  // members reset too, the writer can start a new archive whose offsets count from 0.
  bytes_.clear();
  central_.clear();
  names_.clear();
  central_bytes_ = 0;
  return out;
}

}  // namespace tavik_zip
