#include "etc1s.hpp"

#include <algorithm>

#include "etc_tables.hpp"

namespace tavik_texture_transcode {
namespace {

constexpr std::uint32_t kMaxHuffmanSymbols = 16383;
constexpr std::array<std::uint8_t, 21> kCodeLengthOrder{17, 18, 19, 20, 0,  8, 7,  9, 6,  10, 5,
                                                        11, 4,  12, 3,  13, 2, 14, 1, 15, 16};

std::expected<HuffmanTable, std::string_view> build_table(std::span<const std::uint8_t> lengths) {
  HuffmanTable table;
  table.symbol_count = static_cast<std::uint32_t>(lengths.size());
  for (const std::uint8_t length : lengths) ++table.count_of_length[length];
  table.count_of_length[0] = 0;
  // An over-subscribed code cannot be decoded unambiguously.
  std::int32_t left = 1;
  for (std::size_t length = 1; length <= 16; ++length) {
    left = left * 2 - table.count_of_length[length];
    if (left < 0) return std::unexpected("an over-subscribed Huffman code");
  }
  for (std::size_t length = 1; length <= 16; ++length) {
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] == length) table.sorted_symbols.push_back(static_cast<std::uint16_t>(symbol));
    }
  }
  if (table.sorted_symbols.empty()) return std::unexpected("a Huffman code without symbols");
  return table;
}

std::uint32_t decode_vlc(BitReader& bits, std::uint32_t chunk_bits) {
  const std::uint32_t payload_bits = chunk_bits - 1;
  std::uint32_t value = 0;
  for (std::uint32_t shift = 0; shift < 32; shift += payload_bits) {
    const std::uint32_t chunk = bits.read(chunk_bits);
    value |= (chunk & ((1u << payload_bits) - 1)) << shift;
    if ((chunk >> payload_bits) == 0) break;
  }
  return value;
}

// An approximate move-to-front list of recently used selector indices.
class SelectorHistory {
 public:
  explicit SelectorHistory(std::uint32_t size) : values_(size, 0), rover_(size / 2) {}
  std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
  std::uint32_t at(std::uint32_t index) const { return values_[index]; }
  void add(std::uint32_t value) {
    values_[rover_++] = value;
    if (rover_ == values_.size()) rover_ = size() / 2;
  }
  void use(std::uint32_t index) {
    if (index != 0) std::swap(values_[index / 2], values_[index]);
  }

 private:
  std::vector<std::uint32_t> values_;
  std::uint32_t rover_;
};

std::uint8_t clamp_channel(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The ETC1 block of an ETC1S block: differential mode with a zero delta, both
// halves on the same intensity table, pixel index bits down the columns
// (most significant bits in bytes 4 and 5, least in 6 and 7).
std::array<std::uint8_t, 8> etc1_block_of(const Etc1sEndpoint& endpoint, const Etc1sSelector& selector) {
  std::array<std::uint8_t, 8> block{};
  block[0] = static_cast<std::uint8_t>(endpoint.r << 3);
  block[1] = static_cast<std::uint8_t>(endpoint.g << 3);
  block[2] = static_cast<std::uint8_t>(endpoint.b << 3);
  block[3] = static_cast<std::uint8_t>((endpoint.intensity << 5) | (endpoint.intensity << 2) | 2);
  std::uint32_t msb = 0, lsb = 0;
  for (std::uint32_t texel = 0; texel < 16; ++texel) {
    const std::uint32_t x = texel % 4, y = texel / 4;
    const auto index = static_cast<std::uint32_t>(kEtc1IndexOfSelector[(selector.rows[y] >> (2 * x)) & 3]);
    msb |= (index >> 1) << (x * 4 + y);
    lsb |= (index & 1) << (x * 4 + y);
  }
  block[4] = static_cast<std::uint8_t>(msb >> 8);
  block[5] = static_cast<std::uint8_t>(msb);
  block[6] = static_cast<std::uint8_t>(lsb >> 8);
  block[7] = static_cast<std::uint8_t>(lsb);
  return block;
}

}  // namespace

std::int32_t HuffmanTable::decode(BitReader& bits) const {
  std::int32_t code = 0, first = 0, index = 0;
  for (std::size_t length = 1; length <= 16; ++length) {
    code |= static_cast<std::int32_t>(bits.read_bit());
    const std::int32_t count = count_of_length[length];
    if (code - first < count) return sorted_symbols[static_cast<std::size_t>(index + code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

std::expected<HuffmanTable, std::string_view> read_huffman_table(BitReader& bits) {
  const std::uint32_t total_used_symbols = bits.read(14);
  if (total_used_symbols == 0 || total_used_symbols > kMaxHuffmanSymbols) {
    return std::unexpected("a Huffman table of no or too many symbols");
  }
  const std::uint32_t code_length_codes = bits.read(5);
  if (code_length_codes == 0 || code_length_codes > kCodeLengthOrder.size()) {
    return std::unexpected("a Huffman table with a bad code length count");
  }
  std::array<std::uint8_t, 21> code_length_sizes{};
  for (std::uint32_t i = 0; i < code_length_codes; ++i) {
    code_length_sizes[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.read(3));
  }
  auto code_lengths = build_table(code_length_sizes);
  if (!code_lengths) return std::unexpected(code_lengths.error());

  std::vector<std::uint8_t> lengths;
  lengths.reserve(total_used_symbols);
  while (lengths.size() < total_used_symbols) {
    if (bits.overrun()) return std::unexpected("a Huffman table runs past its data");
    const std::int32_t symbol = code_lengths->decode(bits);
    if (symbol < 0) return std::unexpected("an undecodable code length");
    if (symbol <= 16) {
      lengths.push_back(static_cast<std::uint8_t>(symbol));
      continue;
    }
    std::uint32_t run = 0;
    std::uint8_t repeated = 0;
    if (symbol == 17) {
      run = bits.read(3) + 3;
    } else if (symbol == 18) {
      run = bits.read(7) + 11;
    } else {
      if (lengths.empty() || lengths.back() == 0) return std::unexpected("a code length repeat without a length");
      repeated = lengths.back();
      run = symbol == 19 ? bits.read(2) + 3 : bits.read(7) + 7;
    }
    if (lengths.size() + run > total_used_symbols) return std::unexpected("a code length run past the symbols");
    lengths.insert(lengths.end(), run, repeated);
  }
  if (bits.overrun()) return std::unexpected("a Huffman table runs past its data");
  return build_table(lengths);
}

void decode_etc1s_block(const Etc1sEndpoint& endpoint, const Etc1sSelector& selector, TexelBlock& texels) {
  const auto expand = [](std::uint8_t five) { return (five << 3) | (five >> 2); };
  const int r = expand(endpoint.r), g = expand(endpoint.g), b = expand(endpoint.b);
  const auto& modifiers = kEtc1Modifiers[endpoint.intensity & 7];
  for (std::uint32_t texel = 0; texel < 16; ++texel) {
    const int modifier = modifiers[(selector.rows[texel / 4] >> (2 * (texel % 4))) & 3];
    texels[texel] = Rgba8{clamp_channel(r + modifier), clamp_channel(g + modifier), clamp_channel(b + modifier), 255};
  }
}

std::expected<Etc1sDecoder, std::string_view> Etc1sDecoder::create(const BasisFile& file) {
  Etc1sDecoder decoder;
  if (file.endpoint_count == 0 || file.selector_count == 0) return std::unexpected("an empty ETC1S codebook");

  {
    BitReader bits(file.endpoint_codebook);
    std::array<HuffmanTable, 3> colour_delta;
    for (HuffmanTable& table : colour_delta) {
      auto read = read_huffman_table(bits);
      if (!read) return std::unexpected(read.error());
      table = std::move(*read);
    }
    auto intensity_delta = read_huffman_table(bits);
    if (!intensity_delta) return std::unexpected(intensity_delta.error());
    const bool grayscale = bits.read(1) != 0;
    std::array<std::uint32_t, 3> previous{16, 16, 16};
    std::uint32_t previous_intensity = 0;
    decoder.endpoints_.resize(file.endpoint_count);
    for (Etc1sEndpoint& endpoint : decoder.endpoints_) {
      const std::int32_t intensity = intensity_delta->decode(bits);
      if (intensity < 0) return std::unexpected("an undecodable endpoint intensity");
      previous_intensity = (previous_intensity + static_cast<std::uint32_t>(intensity)) & 7;
      endpoint.intensity = static_cast<std::uint8_t>(previous_intensity);
      const std::uint32_t channels = grayscale ? 1 : 3;
      for (std::uint32_t c = 0; c < channels; ++c) {
        const HuffmanTable& model = previous[c] <= 9    ? colour_delta[0]
                                    : previous[c] <= 21 ? colour_delta[1]
                                                        : colour_delta[2];
        const std::int32_t delta = model.decode(bits);
        if (delta < 0) return std::unexpected("an undecodable endpoint colour");
        previous[c] = (previous[c] + static_cast<std::uint32_t>(delta)) & 31;
      }
      endpoint.r = static_cast<std::uint8_t>(previous[0]);
      endpoint.g = static_cast<std::uint8_t>(grayscale ? previous[0] : previous[1]);
      endpoint.b = static_cast<std::uint8_t>(grayscale ? previous[0] : previous[2]);
    }
    if (bits.overrun()) return std::unexpected("the endpoint codebook runs past its data");
  }

  {
    BitReader bits(file.selector_codebook);
    if (bits.read(2) != 0) return std::unexpected("reserved selector codebook bits are set");
    const bool uncompressed = bits.read(1) != 0;
    decoder.selectors_.resize(file.selector_count);
    if (uncompressed) {
      for (Etc1sSelector& selector : decoder.selectors_) {
        for (std::uint8_t& row : selector.rows) row = static_cast<std::uint8_t>(bits.read(8));
      }
    } else {
      auto delta = read_huffman_table(bits);
      if (!delta) return std::unexpected(delta.error());
      for (std::uint8_t& row : decoder.selectors_[0].rows) row = static_cast<std::uint8_t>(bits.read(8));
      for (std::size_t i = 1; i < decoder.selectors_.size(); ++i) {
        for (std::size_t row = 0; row < 4; ++row) {
          const std::int32_t symbol = delta->decode(bits);
          if (symbol < 0 || symbol > 255) return std::unexpected("an undecodable selector");
          decoder.selectors_[i].rows[row] =
              static_cast<std::uint8_t>(static_cast<std::uint32_t>(symbol) ^ decoder.selectors_[i - 1].rows[row]);
        }
      }
    }
    if (bits.overrun()) return std::unexpected("the selector codebook runs past its data");
  }

  {
    BitReader bits(file.tables);
    for (HuffmanTable* table :
         {&decoder.endpoint_pred_, &decoder.endpoint_delta_, &decoder.selector_, &decoder.selector_history_rle_}) {
      auto read = read_huffman_table(bits);
      if (!read) return std::unexpected(read.error());
      *table = std::move(*read);
    }
    decoder.selector_history_size_ = bits.read(13);
    if (bits.overrun()) return std::unexpected("the slice tables run past their data");
  }
  return decoder;
}

std::expected<Etc1sDecoder::Slice, std::string_view> Etc1sDecoder::decode_slice(const BasisSlice& slice) const {
  constexpr std::uint32_t kEndpointPredRepeatLast = 4 * 4 * 4 * 4;
  constexpr std::uint32_t kEndpointPredMinRepeat = 3;
  constexpr std::uint32_t kHistoryRleThreshold = 3;
  constexpr std::uint32_t kHistoryRleTotal = 64;

  const std::uint32_t endpoint_count = static_cast<std::uint32_t>(endpoints_.size());
  const std::uint32_t selector_count = static_cast<std::uint32_t>(selectors_.size());
  const std::uint32_t history_rle_symbol = selector_count + selector_history_size_;
  const std::uint32_t blocks_x = slice.blocks_x;

  BitReader bits(slice.data);
  const std::size_t block_count = std::size_t{blocks_x} * slice.blocks_y;
  Slice out{std::vector<TexelBlock>(block_count), std::vector<std::array<std::uint8_t, 8>>(block_count)};
  std::array<std::vector<std::uint32_t>, 2> endpoint_rows{std::vector<std::uint32_t>(blocks_x),
                                                          std::vector<std::uint32_t>(blocks_x)};
  std::vector<std::uint8_t> pred_bits_below((blocks_x + 1) / 2);
  SelectorHistory history(selector_history_size_);
  std::uint32_t selector_rle_left = 0;
  std::uint32_t pred_bits = 0;
  std::uint32_t previous_pred_symbol = 0;
  std::uint32_t pred_repeat_left = 0;
  std::uint32_t previous_endpoint = 0;

  for (std::uint32_t y = 0; y < slice.blocks_y; ++y) {
    const std::uint32_t row = y & 1;
    for (std::uint32_t x = 0; x < blocks_x; ++x) {
      if (bits.overrun()) return std::unexpected("a slice runs past its data");
      if ((x & 1) == 0) {
        if ((y & 1) == 0) {
          if (pred_repeat_left != 0) {
            --pred_repeat_left;
            pred_bits = previous_pred_symbol;
          } else {
            const std::int32_t symbol = endpoint_pred_.decode(bits);
            if (symbol < 0 || static_cast<std::uint32_t>(symbol) > kEndpointPredRepeatLast) {
              return std::unexpected("an undecodable endpoint prediction");
            }
            if (static_cast<std::uint32_t>(symbol) == kEndpointPredRepeatLast) {
              pred_repeat_left = decode_vlc(bits, 5) + kEndpointPredMinRepeat - 1;
              pred_bits = previous_pred_symbol;
            } else {
              pred_bits = static_cast<std::uint32_t>(symbol);
              previous_pred_symbol = pred_bits;
            }
          }
          pred_bits_below[x >> 1] = static_cast<std::uint8_t>(pred_bits >> 4);
        } else {
          pred_bits = pred_bits_below[x >> 1];
        }
      }
      const std::uint32_t pred = pred_bits & 3;
      pred_bits >>= 2;

      std::uint32_t endpoint = 0;
      if (pred == 0) {
        if (x == 0) return std::unexpected("a left prediction in the first column");
        endpoint = previous_endpoint;
      } else if (pred == 1) {
        if (y == 0) return std::unexpected("an upper prediction in the first row");
        endpoint = endpoint_rows[row ^ 1][x];
      } else if (pred == 2) {
        if (x == 0 || y == 0) return std::unexpected("an upper-left prediction on the edge");
        endpoint = endpoint_rows[row ^ 1][x - 1];
      } else {
        const std::int32_t delta = endpoint_delta_.decode(bits);
        if (delta < 0 || static_cast<std::uint32_t>(delta) >= endpoint_count) {
          return std::unexpected("an undecodable endpoint delta");
        }
        endpoint = previous_endpoint + static_cast<std::uint32_t>(delta);
        if (endpoint >= endpoint_count) endpoint -= endpoint_count;
      }
      endpoint_rows[row][x] = endpoint;
      previous_endpoint = endpoint;

      std::uint32_t symbol = 0;
      if (selector_rle_left > 0) {
        --selector_rle_left;
        symbol = selector_count;
      } else {
        const std::int32_t decoded = selector_.decode(bits);
        if (decoded < 0) return std::unexpected("an undecodable selector index");
        symbol = static_cast<std::uint32_t>(decoded);
        if (symbol == history_rle_symbol) {
          const std::int32_t run = selector_history_rle_.decode(bits);
          if (run < 0) return std::unexpected("an undecodable selector run");
          selector_rle_left = static_cast<std::uint32_t>(run) == kHistoryRleTotal - 1
                                  ? decode_vlc(bits, 8) + kHistoryRleThreshold
                                  : static_cast<std::uint32_t>(run) + kHistoryRleThreshold;
          // A run longer than the slice is malformed; bounding it keeps the loop finite.
          if (selector_rle_left > block_count) return std::unexpected("a selector run past the slice");
          symbol = selector_count;
          --selector_rle_left;
        }
      }
      std::uint32_t selector = 0;
      if (symbol >= selector_count) {
        const std::uint32_t index = symbol - selector_count;
        if (index >= history.size()) return std::unexpected("a selector history index past the history");
        selector = history.at(index);
        history.use(index);
      } else {
        selector = symbol;
        if (history.size() != 0) history.add(selector);
      }
      if (selector >= selector_count) return std::unexpected("a selector index past the codebook");
      const std::size_t at = std::size_t{y} * blocks_x + x;
      decode_etc1s_block(endpoints_[endpoint], selectors_[selector], out.texels[at]);
      out.etc1[at] = etc1_block_of(endpoints_[endpoint], selectors_[selector]);
    }
  }
  if (bits.overrun()) return std::unexpected("a slice runs past its data");
  return out;
}

}  // namespace tavik_texture_transcode
