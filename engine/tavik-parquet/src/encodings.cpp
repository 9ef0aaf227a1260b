/*
 * Converts integer sequences to and from two compact byte forms. The hybrid form alternates runs
 * of one repeated value with bit-packed groups of eight; the delta form stores a first value and
 * then blocks of differences, each reduced by the block's smallest. Both encoders share pack() and
 * the variable-length integer writers, and both decoders walk their input with a Cursor and unpack
 * through get_bits() or the same word-wise read. Output is appended, so a decoder that fails may
 * leave some values behind in the vector.
 */
#include "encodings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace tavik_parquet::encoding {

namespace {

// Each block is 128 differences in 4 miniblocks of 32. Since 32 values at width w fill exactly 4 *
// w bytes, a miniblock needs no padding. The decoder takes its sizes from the header instead of
// these constants.
constexpr std::uint64_t kDeltaBlockSize = 128;
constexpr std::uint64_t kDeltaMiniblocks = 4;
constexpr std::uint64_t kDeltaMiniblockValues = kDeltaBlockSize / kDeltaMiniblocks;

// Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own.
std::uint64_t mask_for(int bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// Appends `values` packed at `width` bits each, in Parquet's order: least
// significant bit first, within and across bytes. The last byte is padded.
template <class T>
void pack(std::span<const T> values, int width, std::vector<std::uint8_t>& out) {
  const std::size_t old = out.size();
  out.resize(old + (values.size() * static_cast<std::size_t>(width) + 7) / 8);
  std::uint8_t* dst = out.data() + old;
  std::uint64_t buffer = 0;
  int filled = 0;
  const auto put = [&](std::uint64_t bits, int count) {
    // At most 7 bits wait in the buffer, so 56 more always fit.
    buffer |= (bits & mask_for(count)) << filled;
    filled += count;
    while (filled >= 8) {
      *dst++ = static_cast<std::uint8_t>(buffer);
      buffer >>= 8;
      filled -= 8;
    }
  };
  // The values 1, 2, 3 at width 2 become 1 + (2 << 2) + (3 << 4) = 57, a single byte.
  for (const T value : values) {
    // Wider values would not fit beside the waiting bits, so they go in as the low 32 bits and
    // then the rest, which is at most 32 more.
    if (width <= 56) {
      put(value, width);
    } else {
      put(value, 32);
      put(static_cast<std::uint64_t>(value) >> 32, width - 32);
    }
  }
  if (filled > 0) *dst = static_cast<std::uint8_t>(buffer);
}

// Reads `width` bits at bit position `bit` of `bytes`; the caller has checked
// that they lie inside.
std::uint64_t get_bits(std::span<const std::uint8_t> bytes, std::size_t bit, int width) {
  // For bit 13 and width 7, the value starts at byte 1, offset 5. Near the end of the bytes, the
  // loop below takes 3 bits from byte 1, then 4 from byte 2, placed above the first 3.
  const std::size_t first = bit / 8;
  const int offset = static_cast<int>(bit % 8);
  // Most values lie in one little-endian word that the bytes hold whole.
  if (offset + width <= 64 && bytes.size() >= 8 && first <= bytes.size() - 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + first, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return (word >> offset) & mask_for(width);
  }
  std::uint64_t value = 0;
  int produced = 0;
  while (produced < width) {
    const std::size_t byte = bit / 8;
    const int offset = static_cast<int>(bit % 8);
    const int take = std::min(8 - offset, width - produced);
    const std::uint64_t part = (bytes[byte] >> offset) & mask_for(take);
    value |= part << produced;
    produced += take;
    bit += static_cast<std::size_t>(take);
  }
  return value;
}

// A read position that never passes the end, so `bytes.size() - pos` cannot wrap. Code that moves
// `pos` directly must keep to that.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  // Seven bits per byte, lowest first, with the top bit set on all but the last: 0xAC 0x02 is 44 +
  // (2 << 7) = 300. It gives up when the bytes run out or a tenth byte still asks for more.
  std::optional<std::uint64_t> uleb128() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= bytes.size()) return std::nullopt;
      const std::uint8_t byte = bytes[pos++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> zigzag() {
    const auto raw = uleb128();
    if (!raw) return std::nullopt;
    // Undoes the interleaving of signs: 0, 1, 2, 3 stand for 0, -1, 1, -2.
    return static_cast<std::int64_t>(*raw >> 1) ^ -static_cast<std::int64_t>(*raw & 1);
  }
  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    // Compares with what is left instead of adding to `pos`, which a huge count could overflow.
    if (count > bytes.size() - pos) return std::nullopt;
    auto part = bytes.subspan(pos, count);
    pos += count;
    return part;
  }
};

void write_zigzag(std::int64_t value, std::vector<std::uint8_t>& out) {
  write_uleb128((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63), out);
}

void write_bit_packed(std::span<const std::uint32_t> values, int bit_width, std::vector<std::uint8_t>& out) {
  // Ten values at width 3 make 2 groups and the header 5. Packing gives 4 bytes, and the resize
  // below extends them to the 6 that two full groups take.
  const std::size_t groups = (values.size() + 7) / 8;
  write_uleb128((groups << 1) | 1, out);
  const std::size_t start = out.size();
  pack(values, bit_width, out);
  // The last group is padded to eight values with zero bits.
  out.resize(start + groups * static_cast<std::size_t>(bit_width));
}

void write_rle_run(std::uint32_t value, std::size_t count, int bit_width, std::vector<std::uint8_t>& out) {
  // An even header marks a repeated run. Its value takes whole bytes, low byte first: at width 9
  // it fills two.
  write_uleb128(count << 1, out);
  for (int byte = 0; byte < (bit_width + 7) / 8; ++byte) out.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

// Sign-extends a physical bit pattern of `bits` bits.
std::int64_t as_signed(std::uint64_t value, int bits) {
  // Widths other than 32 are taken as 64; at 32, 0xFFFFFFFF becomes -1.
  return bits == 32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) : static_cast<std::int64_t>(value);
}

}  // namespace

int bit_width_for(std::uint64_t max_value) { return std::max(1, static_cast<int>(std::bit_width(max_value))); }

void write_uleb128(std::uint64_t value, std::vector<std::uint8_t>& out) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits, of which the top one is the continuation mark; the shift
    // below then drops the seven bits written.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void rle_hybrid_encode(std::span<const std::uint32_t> values, int bit_width, std::vector<std::uint8_t>& out) {
  // Runs of eight or more equal values become RLE runs; the rest is packed in
  // groups of eight. A packed run must end on a group boundary unless it ends
  // the data, so a repeated run first lends values to fill the open group.
  std::size_t literal_start = 0;
  std::size_t i = 0;
  while (i < values.size()) {
    std::size_t run = 1;
    while (i + run < values.size() && values[i + run] == values[i]) ++run;
    // After 1, 2, 3 come twenty 7s: 3 values are pending and `pad` is 5, so eight values are
    // packed and the other fifteen 7s become a run. Ten 7s would fall short of 5 + 8 and stay
    // pending with the rest.
    const std::size_t pending = i - literal_start;
    const std::size_t pad = (8 - pending % 8) % 8;
    if (run >= pad + 8) {
      if (pending + pad > 0) write_bit_packed(values.subspan(literal_start, pending + pad), bit_width, out);
      write_rle_run(values[i], run - pad, bit_width, out);
      literal_start = i + run;
    }
    i += run;
  }
  // Only this last packed run may hold a number of values that is not a multiple of eight; the
  // decoder drops the padding because it knows the count.
  if (literal_start < values.size()) write_bit_packed(values.subspan(literal_start), bit_width, out);
}

bool rle_hybrid_decode(std::span<const std::uint8_t> in, int bit_width, std::size_t count,
                       std::vector<std::uint32_t>& out) {
  if (bit_width < 0 || bit_width > 32) return false;
  Cursor cursor{in};
  std::size_t remaining = count;
  while (remaining > 0) {
    const auto header = cursor.uleb128();
    if (!header) return false;
    if ((*header & 1) == 0) {
      const std::uint64_t run = *header >> 1;
      // At width 0 the run has no value bytes and stands for zeros.
      const auto bytes = cursor.take(static_cast<std::size_t>((bit_width + 7) / 8));
      if (!bytes || run == 0) return false;
      std::uint32_t value = 0;
      for (std::size_t b = 0; b < bytes->size(); ++b) value |= static_cast<std::uint32_t>((*bytes)[b]) << (8 * b);
      // A value with bits above the width is malformed. Width 32 is left out because shifting by
      // 32 would be undefined.
      if (bit_width < 32 && (value >> bit_width) != 0) return false;
      // The run length comes from the input, so it is cut to what the caller still wants before it
      // sizes the output.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run, remaining));
      out.insert(out.end(), take, value);
      remaining -= take;
    } else {
      const std::uint64_t groups = *header >> 1;
      // Bounding the groups by the input size also keeps the multiplications below from
      // overflowing.
      if (groups == 0 || groups > (in.size() + 1)) return false;
      const std::size_t values = static_cast<std::size_t>(groups * 8);
      const std::size_t wanted = std::min(values, remaining);
      // Writers may leave out the unused tail of the last group's bytes.
      const std::size_t available_bytes =
          std::min<std::size_t>(groups * static_cast<std::size_t>(bit_width), in.size() - cursor.pos);
      // With 10 values wanted at width 3, two groups would take 6 bytes, but 4 are enough: 30 bits
      // fit in 32.
      if (wanted * static_cast<std::size_t>(bit_width) > available_bytes * 8) return false;
      const auto bytes = cursor.bytes.subspan(cursor.pos, available_bytes);
      const std::size_t first = out.size();
      out.resize(first + wanted);
      std::uint32_t* dst = out.data() + first;
      const auto width = static_cast<std::size_t>(bit_width);
      // A value of at most 32 bits starting anywhere in a byte lies in the
      // eight bytes from that byte; those values are read as whole words.
      const std::size_t whole =
          bytes.size() < 8 ? 0 : std::min(wanted, ((bytes.size() - 8) * 8) / std::max<std::size_t>(width, 1) + 1);
      const std::uint64_t mask = mask_for(bit_width);
      // For 12 bytes at width 10, `whole` is 32 / 10 + 1 = 4: value 3 starts in byte 3 and its
      // word ends at byte 11, while value 4 would need byte 13.
      for (std::size_t v = 0; v < whole; ++v) {
        const std::size_t bit = v * width;
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + bit / 8, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        dst[v] = static_cast<std::uint32_t>((word >> (bit % 8)) & mask);
      }
      for (std::size_t v = whole; v < wanted; ++v) {
        dst[v] = static_cast<std::uint32_t>(get_bits(bytes, v * width, bit_width));
      }
      // Steps over the padding as well as the wanted values, so that the next header is read from
      // the right place.
      cursor.pos += available_bytes;
      remaining -= wanted;
    }
  }
  return true;
}

void delta_encode(std::span<const std::uint64_t> values, int physical_bits, std::vector<std::uint8_t>& out) {
  const std::uint64_t mask = mask_for(physical_bits);
  write_uleb128(kDeltaBlockSize, out);
  write_uleb128(kDeltaMiniblocks, out);
  write_uleb128(values.size(), out);
  // The first value travels in the header, so the blocks hold one difference fewer than there are
  // values. 7, 5, 3, 1, 2 gives -2, -2, -2, 1, stored as the minimum -2 and then 0, 0, 0, 3 at
  // width 2.
  write_zigzag(values.empty() ? 0 : as_signed(values[0], physical_bits), out);

  std::array<std::uint64_t, kDeltaBlockSize> adjusted{};
  for (std::size_t start = 1; start < values.size(); start += kDeltaBlockSize) {
    const std::size_t count = std::min<std::size_t>(values.size() - start, kDeltaBlockSize);
    std::int64_t min_delta = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < count; ++k) {
      // Subtracting unsigned lets the difference wrap: at 32 bits, going from the largest to the
      // smallest signed value is a step of 1.
      const std::int64_t delta = as_signed((values[start + k] - values[start + k - 1]) & mask, physical_bits);
      adjusted[k] = static_cast<std::uint64_t>(delta);
      min_delta = std::min(min_delta, delta);
    }
    write_zigzag(min_delta, out);
    // No difference is below the minimum, so each result is non-negative and fits the physical
    // width, which is the widest that delta_decode() accepts.
    for (std::size_t k = 0; k < count; ++k) adjusted[k] = (adjusted[k] - static_cast<std::uint64_t>(min_delta)) & mask;
    // A short last block pads its last miniblock with zeros and leaves out
    // the miniblocks it does not reach.
    std::fill(adjusted.begin() + static_cast<std::ptrdiff_t>(count), adjusted.end(), 0);
    std::uint8_t widths[kDeltaMiniblocks] = {};
    const std::size_t used = (count + kDeltaMiniblockValues - 1) / kDeltaMiniblockValues;
    for (std::size_t m = 0; m < used; ++m) {
      std::uint64_t max = 0;
      for (std::size_t k = 0; k < kDeltaMiniblockValues; ++k)
        max = std::max(max, adjusted[m * kDeltaMiniblockValues + k]);
      widths[m] = static_cast<std::uint8_t>(std::bit_width(max));
    }
    // All the widths are written, with 0 for miniblocks that are left out. A used miniblock also
    // has width 0, and no bytes, when its differences all equal the minimum.
    out.insert(out.end(), std::begin(widths), std::end(widths));
    for (std::size_t m = 0; m < used; ++m) {
      pack(std::span<const std::uint64_t>(adjusted.data() + m * kDeltaMiniblockValues, kDeltaMiniblockValues),
           widths[m], out);
    }
  }
}

bool delta_decode(std::span<const std::uint8_t> in, int physical_bits, std::size_t count,
                  std::vector<std::uint64_t>& out) {
  const std::uint64_t mask = mask_for(physical_bits);
  Cursor cursor{in};
  const auto block_size = cursor.uleb128();
  const auto miniblocks = cursor.uleb128();
  const auto total = cursor.uleb128();
  const auto first = cursor.zigzag();
  if (!block_size || !miniblocks || !total || !first) return false;
  if (*block_size == 0 || *block_size % 128 != 0 || *block_size > (1u << 16)) return false;
  // A multiple of 32 values makes every miniblock a whole number of bytes, so the division by 8
  // below is exact.
  if (*miniblocks == 0 || *block_size % *miniblocks != 0 || (*block_size / *miniblocks) % 32 != 0) return false;
  if (*total != count) return false;
  if (count == 0) return true;
  const std::size_t per_miniblock = static_cast<std::size_t>(*block_size / *miniblocks);

  std::uint64_t previous = static_cast<std::uint64_t>(*first) & mask;
  out.push_back(previous);
  std::size_t produced = 1;
  while (produced < count) {
    const auto min_delta = cursor.zigzag();
    const auto widths = cursor.take(static_cast<std::size_t>(*miniblocks));
    if (!min_delta || !widths) return false;
    // Stops once the last value is out: widths of later miniblocks are not checked and no bytes
    // are taken for them.
    for (std::size_t m = 0; m < widths->size() && produced < count; ++m) {
      const int width = (*widths)[m];
      if (width > physical_bits) return false;
      const auto bytes = cursor.take(per_miniblock * static_cast<std::size_t>(width) / 8);
      if (!bytes) return false;
      for (std::size_t k = 0; k < per_miniblock && produced < count; ++k) {
        const std::uint64_t delta = get_bits(*bytes, k * static_cast<std::size_t>(width), width);
        // Unsigned addition wraps as the encoder's subtraction did: 7 with minimum -2 and stored 0
        // gives 5.
        previous = (previous + static_cast<std::uint64_t>(*min_delta) + delta) & mask;
        out.push_back(previous);
        ++produced;
      }
    }
  }
  return true;
}

}  // namespace tavik_parquet::encoding
