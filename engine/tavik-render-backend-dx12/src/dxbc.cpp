/*
 * Checks finished shader containers and builds new ones, with one checksum routine serving both.
 * Inspection goes from the fixed header to the chunk table, the checksum and then the chunks, and
 * later reads rely on bounds proved by earlier steps. Building lays out header, offsets and chunks
 * first, then fills in the total size and last the checksum, because the checksum covers the size.
 * Words are copied in host byte order while tags are composed low byte first, so the code relies
 * on a little-endian host.
 */
#include "dxbc.hpp"

#include <bit>
#include <cstring>

namespace tavik_render_backend_dx12 {
namespace {

constexpr std::size_t kChecksumOffset = 4;
constexpr std::size_t kCoveredOffset = 20;  // magic and checksum come first
constexpr std::size_t kHeaderSize = 32;     // magic, checksum, version, total size, chunk count
constexpr std::uint32_t kMaxChunks = 64;

// The first character lands in the lowest byte, so the value equals the tag's four bytes read from
// memory: "DXBC" gives 0x43425844.
constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
         std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

// Does no bounds check: the caller must have proved that four bytes exist at `offset`. The copy
// works at any alignment, which matters because chunk offsets come from the container itself.
std::uint32_t read_u32(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void append_u32(std::vector<std::byte>& bytes, std::uint32_t value) {
  const auto* raw = reinterpret_cast<const std::byte*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

struct Md5State {
  std::array<std::uint32_t, 4> words{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

  // Reads exactly 64 bytes and adds the result into `words`, so blocks must be fed in order and
  // the caller must pad a short tail.
  void transform(const std::byte* block) {
    static constexpr std::array<std::uint32_t, 64> kSines = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // Four rotations for each group of 16 rounds: round 17 takes index 1 * 4 + 1 = 5, a rotation
    // by 9.
    static constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::array<std::uint32_t, 16> message{};
    std::memcpy(message.data(), block, 64);
    auto [a, b, c, d] = words;
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t mixed = 0;
      std::uint32_t word = 0;
      if (i < 16) {
        mixed = (b & c) | (~b & d);
        word = i;
      } else if (i < 32) {
        mixed = (d & b) | (~d & c);
        word = (5 * i + 1) % 16;
      } else if (i < 48) {
        mixed = b ^ c ^ d;
        word = (3 * i + 5) % 16;
      } else {
        mixed = c ^ (b | ~d);
        word = (7 * i) % 16;
      }
      // This sum needs the old `a`, and `c` below needs the old `b`, so the order of these five
      // statements matters.
      mixed += a + kSines[i] + message[word];
      a = d;
      d = c;
      c = b;
      b += std::rotl(mixed, kShifts[(i / 16) * 4 + i % 4]);
    }
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
  }
};

}  // namespace

std::array<std::uint32_t, 4> dxbc_checksum(std::span<const std::byte> covered) {
  Md5State state;
  const std::size_t full = covered.size() / 64 * 64;
  for (std::size_t offset = 0; offset < full; offset += 64) state.transform(covered.data() + offset);
  const std::span<const std::byte> rest = covered.subspan(full);
  // The container ends its hash with the bit count in the first word and
  // twice the byte count, plus one, in the last, instead of MD5's length field.
  const auto bits = static_cast<std::uint32_t>(covered.size() * 8);
  // `bits` is a multiple of 8, so the shift leaves an even number and the OR adds one: 12 covered
  // bytes give 96 bits and 24 + 1 = 25.
  const std::uint32_t last_word = (bits >> 2) | 1;
  std::array<std::byte, 64> block{};
  // A single closing block must also hold the bit count, the 0x80 marker and the last word, 9
  // bytes together, which leaves room for a tail of 55. A longer tail gets a block of its own with
  // the marker, and the two length words go into a further, otherwise zero block.
  if (rest.size() >= 56) {
    std::memcpy(block.data(), rest.data(), rest.size());
    block[rest.size()] = std::byte{0x80};
    state.transform(block.data());
    block.fill(std::byte{0});
    std::memcpy(block.data(), &bits, 4);
  } else {
    std::memcpy(block.data(), &bits, 4);
    if (!rest.empty()) std::memcpy(block.data() + 4, rest.data(), rest.size());
    // With a tail of 55 the marker lands on byte 59, just before the last word. With no tail it
    // lands on byte 4, so input that is a multiple of 64 bytes still gets a closing block.
    block[4 + rest.size()] = std::byte{0x80};
  }
  std::memcpy(block.data() + 60, &last_word, 4);
  state.transform(block.data());
  return state.words;
}

std::expected<ShaderCodeKind, std::string> inspect_shader_container(std::span<const std::byte> bytes) {
  if (bytes.size() < kHeaderSize || read_u32(bytes, 0) != fourcc("DXBC")) {
    return std::unexpected(std::string("not a DXBC container"));
  }
  // The match is exact, so truncated input and trailing bytes are both refused.
  if (read_u32(bytes, 24) != bytes.size()) return std::unexpected(std::string("DXBC container size mismatch"));
  const std::uint32_t chunk_count = read_u32(bytes, 28);
  // Proves that the whole offset table can be read: 3 chunks need 32 + 12 = 44 bytes. A count of
  // zero passes here and is refused at the end for having no program.
  if (chunk_count > kMaxChunks || kHeaderSize + std::size_t{chunk_count} * 4 > bytes.size()) {
    return std::unexpected(std::string("DXBC container chunk table out of bounds"));
  }
  const auto expected = dxbc_checksum(bytes.subspan(kCoveredOffset));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (read_u32(bytes, kChecksumOffset + i * 4) != expected[i]) {
      return std::unexpected(std::string("DXBC container checksum mismatch"));
    }
  }
  bool has_program = false;
  bool has_dxil = false;
  for (std::uint32_t i = 0; i < chunk_count; ++i) {
    const std::size_t offset = read_u32(bytes, kHeaderSize + i * 4);
    // Subtracting from the size, which is at least 32 here, avoids sums that could wrap. The
    // second test runs only once the chunk's tag and length are known to fit: in 100 bytes, a
    // chunk at 80 may carry at most 12 bytes of payload.
    if (offset > bytes.size() - 8 || read_u32(bytes, offset + 4) > bytes.size() - offset - 8) {
      return std::unexpected(std::string("DXBC container chunk out of bounds"));
    }
    const std::uint32_t tag = read_u32(bytes, offset);
    has_program = has_program || tag == fourcc("SHEX") || tag == fourcc("SHDR");
    has_dxil = has_dxil || tag == fourcc("DXIL");
  }
  // DXIL wins when both kinds of chunk are present, whatever their order, so the answer waits
  // until the loop has checked the bounds of every chunk.
  if (has_dxil) return ShaderCodeKind::Dxil;
  if (!has_program) return std::unexpected(std::string("DXBC container without a shader program"));
  return ShaderCodeKind::Dxbc;
}

namespace {

// The element count, the table's offset, six words per element, then the
// semantic names, NUL-terminated and padded to whole words.
std::vector<std::uint32_t> signature_chunk(std::span<const SignatureElement> elements) {
  // Offsets count from the start of this payload, and 8 is the byte length of these two words.
  // Without elements they are the whole payload.
  std::vector<std::uint32_t> words = {static_cast<std::uint32_t>(elements.size()), 8};
  std::vector<std::byte> names;
  const std::size_t names_start = (2 + elements.size() * 6) * 4;
  for (const SignatureElement& element : elements) {
    // `names.size()` is read before this element's name is appended, so it marks where that name
    // will start: 32 for the first of one element. The last word packs both masks, 0xF and 0x3
    // giving 0x30F.
    words.insert(words.end(), {static_cast<std::uint32_t>(names_start + names.size()), 0, element.system_value,
                               element.component_type, element.register_index,
                               element.mask | std::uint32_t{element.read_write_mask} << 8});
    for (const char c : element.semantic) names.push_back(static_cast<std::byte>(c));
    names.push_back(std::byte{0});
  }
  // "SV_Target" and its NUL take 10 bytes and grow to 12, so the loop below can copy four bytes at
  // every step.
  names.resize((names.size() + 3) / 4 * 4);
  for (std::size_t i = 0; i < names.size(); i += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, names.data() + i, 4);
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::vector<std::byte> make_dxbc_container(std::span<const std::uint32_t> program,
                                           std::span<const SignatureElement> inputs,
                                           std::span<const SignatureElement> outputs) {
  const std::vector<std::uint32_t> input_chunk = signature_chunk(inputs);
  const std::vector<std::uint32_t> output_chunk = signature_chunk(outputs);
  const std::array<std::uint32_t, 3> tags = {fourcc("ISGN"), fourcc("OSGN"), fourcc("SHEX")};
  // Runs parallel to `tags`. The spans borrow the two vectors above, which must stay alive and
  // unchanged until the chunks are written.
  const std::array<std::span<const std::uint32_t>, 3> chunks = {input_chunk, output_chunk, program};
  std::vector<std::byte> bytes;
  append_u32(bytes, fourcc("DXBC"));
  // Leaves 16 zero bytes where the checksum goes.
  bytes.resize(kCoveredOffset);
  append_u32(bytes, 1);
  append_u32(bytes, 0);  // total size, below
  append_u32(bytes, static_cast<std::uint32_t>(chunks.size()));
  // Each table entry points at a chunk's tag, hence the 8 extra bytes per chunk for tag and
  // length. With empty signatures the chunks start at 44, 60 and 76.
  std::size_t offset = kHeaderSize + chunks.size() * 4;
  for (const auto chunk : chunks) {
    append_u32(bytes, static_cast<std::uint32_t>(offset));
    offset += 8 + chunk.size_bytes();
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    append_u32(bytes, tags[i]);
    append_u32(bytes, static_cast<std::uint32_t>(chunks[i].size_bytes()));
    for (const std::uint32_t word : chunks[i]) append_u32(bytes, word);
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // Must precede the checksum, since byte 24 lies in the covered range.
  std::memcpy(bytes.data() + 24, &size, 4);
  const auto checksum = dxbc_checksum(std::span<const std::byte>(bytes).subspan(kCoveredOffset));
  std::memcpy(bytes.data() + kChecksumOffset, checksum.data(), 16);
  return bytes;
}

}  // namespace tavik_render_backend_dx12
