#include "orsane_ui/qr.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>

#include "orsane_ui/style.hpp"

namespace orsane_ui::qr {

namespace {

// Level M, by version (index 0 unused): error-correction codewords per block
// and the number of blocks (ISO/IEC 18004 table 9).
constexpr std::array<std::uint8_t, 41> kEccPerBlock = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                                       24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                                       28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<std::uint8_t, 41> kBlocks = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                                  9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                                  26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};
// Level M's two format bits.
constexpr std::uint32_t kFormatLevelM = 0;

enum class Mode : std::uint8_t { Numeric, Alphanumeric, Byte };
constexpr std::size_t kModes = 3;
constexpr std::array<std::uint32_t, kModes> kModeIndicator = {0x1, 0x2, 0x4};

// The count field's width: versions 1-9, 10-26 and 27-40 differ.
std::uint32_t count_bits(Mode mode, std::uint32_t version) {
  constexpr std::array<std::array<std::uint32_t, 3>, kModes> kBits = {{{10, 12, 14}, {9, 11, 13}, {8, 16, 16}}};
  const std::size_t group = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  return kBits[static_cast<std::size_t>(mode)][group];
}

constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

std::optional<std::uint32_t> alphanumeric_value(unsigned char c) {
  const std::size_t at = kAlphanumeric.find(static_cast<char>(c));
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint32_t>(at);
}

bool encodable(Mode mode, unsigned char c) {
  switch (mode) {
    case Mode::Numeric: return c >= '0' && c <= '9';
    case Mode::Alphanumeric: return alphanumeric_value(c).has_value();
    case Mode::Byte: return true;
  }
  return false;
}

struct Segment {
  Mode mode = Mode::Byte;
  std::string_view text;
};

// The segments with the fewest bits for `version`'s count widths: a shortest
// path over (character, mode), costs in sixths of a bit so that numeric
// (10 bits per 3) and alphanumeric (11 bits per 2) characters are exact.
std::vector<Segment> compact_segments(std::string_view text, std::uint32_t version) {
  if (text.empty()) return {};
  constexpr std::array<std::uint64_t, kModes> kCharCost = {20, 33, 48};
  constexpr std::uint64_t kUnreachable = std::numeric_limits<std::uint64_t>::max() / 2;
  std::array<std::uint64_t, kModes> header{};
  for (std::size_t m = 0; m < kModes; ++m) header[m] = (4 + count_bits(static_cast<Mode>(m), version)) * 6;
  // came_from[i][m]: the mode of character i - 1 on the cheapest path that codes character i in mode m.
  std::vector<std::array<std::uint8_t, kModes>> came_from(text.size());
  std::array<std::uint64_t, kModes> cost = header;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::array<std::uint64_t, kModes> next{};
    for (std::size_t m = 0; m < kModes; ++m) {
      next[m] = kUnreachable;
      if (!encodable(static_cast<Mode>(m), c)) continue;
      for (std::size_t from = 0; from < kModes; ++from) {
        if (cost[from] >= kUnreachable) continue;
        // A switch closes the previous segment on a whole bit.
        const std::uint64_t base = from == m ? cost[from] : (cost[from] + 5) / 6 * 6 + header[m];
        if (i == 0 && from != m) continue;  // the first character starts its own segment
        if (base + kCharCost[m] < next[m]) {
          next[m] = base + kCharCost[m];
          came_from[i][m] = static_cast<std::uint8_t>(from);
        }
      }
    }
    cost = next;
  }
  std::size_t mode = static_cast<std::size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  std::vector<Mode> modes(text.size());
  for (std::size_t i = text.size(); i-- > 0;) {
    modes[i] = static_cast<Mode>(mode);
    mode = came_from[i][mode];
  }
  std::vector<Segment> segments;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || modes[i] != modes[start]) {
      segments.push_back({modes[start], text.substr(start, i - start)});
      start = i;
    }
  }
  return segments;
}

class BitBuffer {
 public:
  void append(std::uint32_t value, std::uint32_t bits) {
    for (std::uint32_t i = bits; i-- > 0;) bits_.push_back(((value >> i) & 1U) != 0);
  }
  std::size_t size() const { return bits_.size(); }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < out.size() * 8; ++i) {
      if (bits_[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80U >> (i % 8)));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

void append_segment(BitBuffer& bits, const Segment& segment, std::uint32_t version) {
  bits.append(kModeIndicator[static_cast<std::size_t>(segment.mode)], 4);
  bits.append(static_cast<std::uint32_t>(segment.text.size()), count_bits(segment.mode, version));
  const std::string_view text = segment.text;
  switch (segment.mode) {
    case Mode::Numeric:
      for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < n; ++j) value = value * 10 + static_cast<std::uint32_t>(text[i + j] - '0');
        bits.append(value, static_cast<std::uint32_t>(n * 3 + 1));
      }
      break;
    case Mode::Alphanumeric:
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::uint32_t first = *alphanumeric_value(static_cast<unsigned char>(text[i]));
        if (i + 1 < text.size()) {
          bits.append(first * 45 + *alphanumeric_value(static_cast<unsigned char>(text[i + 1])), 11);
        } else {
          bits.append(first, 6);
        }
      }
      break;
    case Mode::Byte:
      for (const char c : text) bits.append(static_cast<unsigned char>(c), 8);
      break;
  }
}

std::size_t segment_bits(const std::vector<Segment>& segments, std::uint32_t version) {
  BitBuffer bits;
  for (const Segment& segment : segments) append_segment(bits, segment, version);
  return bits.size();
}

std::uint32_t side(std::uint32_t version) { return version * 4 + 17; }

// Modules left for codewords once the function patterns are placed.
std::uint32_t raw_data_modules(std::uint32_t version) {
  std::uint32_t result = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const std::uint32_t align = version / 7 + 2;
    result -= (25 * align - 10) * align - 55;
    if (version >= 7) result -= 36;
  }
  return result;
}

std::uint32_t data_codewords(std::uint32_t version) {
  return raw_data_modules(version) / 8 - std::uint32_t{kEccPerBlock[version]} * kBlocks[version];
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gf_multiply(std::uint8_t x, std::uint8_t y) {
  std::uint32_t z = 0;
  for (int i = 7; i >= 0; --i) {
    z = (z << 1) ^ ((z >> 7) * 0x11DU);
    z ^= ((static_cast<std::uint32_t>(y) >> i) & 1U) * x;
  }
  return static_cast<std::uint8_t>(z);
}

std::vector<std::uint8_t> rs_divisor(std::size_t degree) {
  std::vector<std::uint8_t> result(degree, 0);
  result.back() = 1;
  std::uint8_t root = 1;
  for (std::size_t i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < result.size(); ++j) {
      result[j] = gf_multiply(result[j], root);
      if (j + 1 < result.size()) result[j] ^= result[j + 1];
    }
    root = gf_multiply(root, 0x02);
  }
  return result;
}

std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data, const std::vector<std::uint8_t>& divisor) {
  std::vector<std::uint8_t> result(divisor.size(), 0);
  for (const std::uint8_t b : data) {
    const std::uint8_t factor = b ^ result.front();
    result.erase(result.begin());
    result.push_back(0);
    for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= gf_multiply(divisor[i], factor);
  }
  return result;
}

// The data codewords split into blocks, each followed by its error
// correction, then interleaved column by column.
std::vector<std::uint8_t> interleaved_codewords(const std::vector<std::uint8_t>& data, std::uint32_t version) {
  const std::size_t blocks = kBlocks[version];
  const std::size_t ecc = kEccPerBlock[version];
  const std::size_t raw = raw_data_modules(version) / 8;
  const std::size_t short_blocks = blocks - raw % blocks;
  const std::size_t short_length = raw / blocks;
  const std::vector<std::uint8_t> divisor = rs_divisor(ecc);
  std::vector<std::vector<std::uint8_t>> parts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t length = short_length - ecc + (i < short_blocks ? 0 : 1);
    std::vector<std::uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(at),
                                    data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    const std::vector<std::uint8_t> check = rs_remainder(block, divisor);
    if (i < short_blocks) block.push_back(0);  // a gap the long blocks fill
    block.insert(block.end(), check.begin(), check.end());
    parts.push_back(std::move(block));
  }
  std::vector<std::uint8_t> out;
  out.reserve(raw);
  for (std::size_t i = 0; i < parts.front().size(); ++i) {
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (i != short_length - ecc || j >= short_blocks) out.push_back(parts[j][i]);
    }
  }
  return out;
}

class Matrix {
 public:
  explicit Matrix(std::uint32_t version)
      : version_(version), size_(side(version)), dark_(size_ * size_, false), function_(size_ * size_, false) {}

  std::uint32_t size() const { return size_; }
  bool dark(std::uint32_t x, std::uint32_t y) const { return dark_[y * size_ + x]; }
  bool function(std::uint32_t x, std::uint32_t y) const { return function_[y * size_ + x]; }
  void set_function(std::uint32_t x, std::uint32_t y, bool dark) {
    dark_[y * size_ + x] = dark;
    function_[y * size_ + x] = true;
  }
  void set(std::uint32_t x, std::uint32_t y, bool dark) { dark_[y * size_ + x] = dark; }
  const std::vector<bool>& modules() const { return dark_; }

  void draw_function_patterns() {
    for (std::uint32_t i = 0; i < size_; ++i) {
      set_function(6, i, i % 2 == 0);
      set_function(i, 6, i % 2 == 0);
    }
    finder(3, 3);
    finder(size_ - 4, 3);
    finder(3, size_ - 4);
    const std::vector<std::uint32_t> centres = alignment_centres();
    const std::size_t n = centres.size();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const bool under_finder = (i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0);
        if (!under_finder) alignment(centres[i], centres[j]);
      }
    }
    format_bits(0);  // reserves the area; the chosen mask rewrites it
    version_bits();
  }

  void format_bits(std::uint32_t mask) {
    const std::uint32_t data = kFormatLevelM << 3 | mask;
    std::uint32_t rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537U);
    const std::uint32_t bits = (data << 10 | rem) ^ 0x5412U;
    const auto bit = [bits](std::uint32_t i) { return ((bits >> i) & 1U) != 0; };
    for (std::uint32_t i = 0; i <= 5; ++i) set_function(8, i, bit(i));
    set_function(8, 7, bit(6));
    set_function(8, 8, bit(7));
    set_function(7, 8, bit(8));
    for (std::uint32_t i = 9; i < 15; ++i) set_function(14 - i, 8, bit(i));
    for (std::uint32_t i = 0; i < 8; ++i) set_function(size_ - 1 - i, 8, bit(i));
    for (std::uint32_t i = 8; i < 15; ++i) set_function(8, size_ - 15 + i, bit(i));
    set_function(8, size_ - 8, true);  // the dark module
  }

  // Codeword bits in the standard's two-column zigzag, from the bottom right.
  void place(const std::vector<std::uint8_t>& codewords) {
    std::size_t i = 0;
    const std::size_t total = codewords.size() * 8;
    for (std::int64_t right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;  // skips the vertical timing column
      for (std::uint32_t vert = 0; vert < size_; ++vert) {
        for (std::uint32_t j = 0; j < 2; ++j) {
          const auto x = static_cast<std::uint32_t>(right) - j;
          const bool upward = ((right + 1) & 2) == 0;
          const std::uint32_t y = upward ? size_ - 1 - vert : vert;
          if (function(x, y) || i >= total) continue;
          set(x, y, ((codewords[i >> 3] >> (7 - (i & 7))) & 1U) != 0);
          ++i;
        }
      }
    }
  }

  void apply_mask(std::uint32_t mask) {
    for (std::uint32_t y = 0; y < size_; ++y) {
      for (std::uint32_t x = 0; x < size_; ++x) {
        if (!function(x, y) && masked(mask, x, y)) set(x, y, !dark(x, y));
      }
    }
  }

  // The four penalty rules of the standard's mask evaluation.
  std::uint64_t penalty() const {
    std::uint64_t result = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const bool rows = pass == 0;
      for (std::uint32_t a = 0; a < size_; ++a) {
        std::uint32_t run = 0;
        bool colour = false;
        for (std::uint32_t b = 0; b < size_; ++b) {
          const bool d = rows ? dark(b, a) : dark(a, b);
          if (b > 0 && d == colour) {
            ++run;
          } else {
            if (run >= 5) result += 3 + (run - 5);
            colour = d;
            run = 1;
          }
        }
        if (run >= 5) result += 3 + (run - 5);
        // 1:1:3:1:1 with four light modules on one side.
        constexpr std::array<bool, 11> kFinderLeft = {true, false, true,  true,  true, false,
                                                      true, false, false, false, false};
        constexpr std::array<bool, 11> kFinderRight = {false, false, false, false, true, false,
                                                       true,  true,  true,  false, true};
        for (std::uint32_t b = 0; b + 11 <= size_; ++b) {
          bool left = true;
          bool right = true;
          for (std::uint32_t k = 0; k < 11; ++k) {
            const bool d = rows ? dark(b + k, a) : dark(a, b + k);
            left = left && d == kFinderLeft[k];
            right = right && d == kFinderRight[k];
          }
          if (left) result += 40;
          if (right) result += 40;
        }
      }
    }
    std::uint64_t dark_count = 0;
    for (std::uint32_t y = 0; y < size_; ++y) {
      for (std::uint32_t x = 0; x < size_; ++x) {
        if (dark(x, y)) ++dark_count;
        if (x + 1 < size_ && y + 1 < size_) {
          const bool d = dark(x, y);
          if (dark(x + 1, y) == d && dark(x, y + 1) == d && dark(x + 1, y + 1) == d) result += 3;
        }
      }
    }
    const std::uint64_t total = std::uint64_t{size_} * size_;
    const std::uint64_t deviation = dark_count * 2 > total ? dark_count * 2 - total : total - dark_count * 2;
    result += deviation * 10 / total * 10;
    return result;
  }

 private:
  static bool masked(std::uint32_t mask, std::uint32_t x, std::uint32_t y) {
    switch (mask) {
      case 0: return (x + y) % 2 == 0;
      case 1: return y % 2 == 0;
      case 2: return x % 3 == 0;
      case 3: return (x + y) % 3 == 0;
      case 4: return (x / 3 + y / 2) % 2 == 0;
      case 5: return x * y % 2 + x * y % 3 == 0;
      case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
      default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
  }

  void finder(std::uint32_t cx, std::uint32_t cy) {
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        const int distance = std::max(std::abs(dx), std::abs(dy));
        const std::int64_t x = std::int64_t{cx} + dx;
        const std::int64_t y = std::int64_t{cy} + dy;
        if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
        set_function(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), distance != 2 && distance != 4);
      }
    }
  }

  void alignment(std::uint32_t cx, std::uint32_t cy) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        set_function(static_cast<std::uint32_t>(std::int64_t{cx} + dx),
                     static_cast<std::uint32_t>(std::int64_t{cy} + dy), std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    }
  }

  std::vector<std::uint32_t> alignment_centres() const {
    if (version_ == 1) return {};
    const std::uint32_t n = version_ / 7 + 2;
    const std::uint32_t step = (version_ * 8 + n * 3 + 5) / (n * 4 - 4) * 2;
    std::vector<std::uint32_t> centres(n);
    centres[0] = 6;
    std::uint32_t at = size_ - 7;
    for (std::uint32_t i = n - 1; i >= 1; --i, at -= step) centres[i] = at;
    return centres;
  }

  void version_bits() {
    if (version_ < 7) return;
    std::uint32_t rem = version_;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25U);
    const std::uint32_t bits = version_ << 12 | rem;
    for (std::uint32_t i = 0; i < 18; ++i) {
      const bool bit = ((bits >> i) & 1U) != 0;
      const std::uint32_t a = size_ - 11 + i % 3;
      const std::uint32_t b = i / 3;
      set_function(a, b, bit);
      set_function(b, a, bit);
    }
  }

  std::uint32_t version_;
  std::uint32_t size_;
  std::vector<bool> dark_;
  std::vector<bool> function_;
};

// The data bits padded to the version's capacity: terminator, byte
// boundary, then the alternating pad codewords.
std::vector<std::uint8_t> data_with_padding(const std::vector<Segment>& segments, std::uint32_t version) {
  BitBuffer bits;
  for (const Segment& segment : segments) append_segment(bits, segment, version);
  const std::size_t capacity = std::size_t{data_codewords(version)} * 8;
  bits.append(0, static_cast<std::uint32_t>(std::min<std::size_t>(4, capacity - bits.size())));
  bits.append(0, static_cast<std::uint32_t>((8 - bits.size() % 8) % 8));
  for (std::uint32_t pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) bits.append(pad, 8);
  return bits.bytes();
}

}  // namespace

std::expected<QrImage, QrError> encode_link(std::string_view text) {
  for (std::uint32_t version = 1; version <= 40; ++version) {
    const std::vector<Segment> segments = compact_segments(text, version);
    if (segment_bits(segments, version) > std::size_t{data_codewords(version)} * 8) continue;
    Matrix matrix(version);
    matrix.draw_function_patterns();
    matrix.place(interleaved_codewords(data_with_padding(segments, version), version));
    std::uint32_t best_mask = 0;
    std::uint64_t best_penalty = std::numeric_limits<std::uint64_t>::max();
    for (std::uint32_t mask = 0; mask < 8; ++mask) {
      matrix.apply_mask(mask);
      matrix.format_bits(mask);
      const std::uint64_t penalty = matrix.penalty();
      if (penalty < best_penalty) {
        best_penalty = penalty;
        best_mask = mask;
      }
      matrix.apply_mask(mask);  // a mask is its own inverse
    }
    matrix.apply_mask(best_mask);
    matrix.format_bits(best_mask);
    QrImage image;
    image.code.width = matrix.size();
    image.code.modules = matrix.modules();
    image.code.version = static_cast<std::uint8_t>(version);
    image.code.mask = static_cast<std::uint8_t>(best_mask);
    return image;
  }
  return std::unexpected(QrError::DataTooLong);
}

QrResponse draw_qr_code(const QrImage& image) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float s = std::isnan(available.y) ? available.x : std::min(available.x, available.y);
  QrResponse response;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  response.clicked = ImGui::InvisibleButton("qr_code", ImVec2(s, s));
  response.min = at;
  response.max = ImVec2(at.x + s, at.y + s);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(response.min, response.max, palette::kWhite);
  const std::uint32_t width = image.code.width;
  if (width == 0) return response;
  const float m = s / (static_cast<float>(width) + 2.0F * image.quiet_zone);
  // Dots have the module's exact diameter; their grid is snapped to whole
  // points so neighbours touch and small codes stay readable.
  const float x0 = std::floor(at.x + image.quiet_zone * m);
  const float y0 = std::floor(at.y + image.quiet_zone * m);
  const float c = std::ceil(m);
  for (std::size_t i = 0; i < image.code.modules.size(); ++i) {
    if (!image.code.modules[i]) continue;
    const auto row = static_cast<float>(i / width);
    const auto column = static_cast<float>(i % width);
    const float left = std::floor(column * m) + x0;
    const float top = std::floor(row * m) + y0;
    draw->AddCircleFilled(ImVec2(left + c / 2.0F, top + c / 2.0F), m / 2.0F, palette::kDarkGreen);
  }
  return response;
}

}  // namespace orsane_ui::qr
