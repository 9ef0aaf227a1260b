/*
 * Creates, parses and prints 128-bit UUIDs. Parsing picks a form by length alone and returns at
 * once on success; only a rejected text goes through the slower scan that words the error.
 * Printing always gives the lower-case hyphenated form, whichever form was parsed. The JSON codec
 * reads a string and passes a parse error on through the reader.
 */
#include "orsane_highscore_api/uuid.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <random>

#include "tavik_foundation/utf8.hpp"

namespace orsane_highscore_api {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Precondition: at least 32 characters, as the length is not checked here. A stray hyphen fails
// like any other non-hex character.
std::optional<Uuid> parse_digits(std::string_view digits) {
  Uuid uuid;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return uuid;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses both a missing hyphen at the four fixed places and a hyphen anywhere else, which
    // leaves exactly 32 characters for parse_digits.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits += text[i];
  }
  return parse_digits(digits);
}

// Why a text is no identifier, in the words of the service's own parser, so
// that both sides report a bad identifier alike.
std::string failure_reason(std::string_view input) {
  // Checked first because the later messages quote characters from the input.
  if (!tavik_foundation::is_valid_utf8(input)) return "non-UTF8 input";
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::array<std::size_t, 4> group_bounds{};
  for (std::size_t index = 0; index < body.size();) {
    const std::size_t start = index;
    const char byte = body[index];
    if (static_cast<unsigned char>(byte) >= 0x80) {
      // decode_code_point moves `next` past the whole character, so the message quotes all its
      // bytes rather than the first alone.
      std::size_t next = index;
      (void)tavik_foundation::decode_code_point(body, next);
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
          "found `{}` at {}",
          body.substr(start, next - start), start + offset + 1);
    }
    if (byte == '-') {
      // Only four bounds are stored, but counting goes on so that the group count message is
      // right.
      if (hyphens < 4) group_bounds[hyphens] = index;
      ++hyphens;
    } else if (hex_value(byte) < 0) {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
          "found `{}` at {}",
          byte, index + offset + 1);
    }
    ++index;
  }
  if (hyphens == 0 && simple) {
    return fmt::format("invalid length: expected length 32 for simple format, found {}", input.size());
  }
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  constexpr std::array<std::size_t, 5> kBlockStarts{0, 9, 14, 19, 24};
  constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
  for (std::size_t i = 0; i < 4; ++i) {
    // Hyphens belong at 8, 13, 18 and 23, one before each following block. A first hyphen at 7
    // reports group 0 as expected 8, found 7.
    if (group_bounds[i] != kBlockStarts[i + 1] - 1) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", i, kGroupLengths[i],
                         group_bounds[i] - kBlockStarts[i]);
    }
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", input.size() - kBlockStarts[4]);
}

}  // namespace

Uuid Uuid::random_v4() {
  Uuid uuid;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues where the last call
  // stopped.
  while (filled < uuid.bytes.size()) {
    const ssize_t got = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < uuid.bytes.size()) {
    std::random_device device;
    // Refills all sixteen bytes, including those getrandom had already supplied.
    for (std::uint8_t& byte : uuid.bytes) byte = static_cast<std::uint8_t>(device());
  }
  // Sets the version nibble to 4, so 0xAB becomes 0x4B. The next line sets the top two bits to the
  // variant 10, so 0xFF becomes 0xBF.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Uuid> parsed;
  // Plain digits take 32 characters, hyphenated 36, braced 36 + 2 = 38, and the URN form 36 + 9 =
  // 45.
  if (text.size() == 32) {
    parsed = parse_digits(text);
  } else if (text.size() == 36) {
    parsed = parse_hyphenated(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    parsed = parse_hyphenated(text.substr(1, 36));
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    parsed = parse_hyphenated(text.substr(9));
  }
  if (parsed) return *parsed;
  return std::unexpected(failure_reason(text));
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits per byte make the groups 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

Uuid Codec<Uuid>::read(Reader& r) {
  const std::string text = r.read_string("a UUID string");
  std::expected<Uuid, std::string> uuid = Uuid::parse(text);
  // Relies on fail not returning, since the next line dereferences the result.
  if (!uuid) r.fail("UUID parsing failed: " + uuid.error());
  return *uuid;
}

}  // namespace orsane_highscore_api::record_json
