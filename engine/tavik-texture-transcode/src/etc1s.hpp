#pragma once
// ETC1S slices of a Basis Universal file: the global endpoint and selector
// codebooks, the four slice Huffman tables and the per-slice codebook indices
// (prediction, run lengths and a move-to-front selector history). Every read
// of the bit streams is bounded; a malformed stream is an error.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "basis_file.hpp"
#include "bit_reader.hpp"
#include "block_decode.hpp"

namespace tavik_texture_transcode {

// A canonical Huffman code as Deflate builds it from code lengths.
struct HuffmanTable {
  std::vector<std::uint16_t> sorted_symbols;  // by (code length, symbol)
  std::array<std::uint16_t, 17> count_of_length{};
  std::uint32_t symbol_count = 0;

  // The next symbol, or nullopt-like -1 for a code the table lacks.
  std::int32_t decode(BitReader& bits) const;
};

std::expected<HuffmanTable, std::string_view> read_huffman_table(BitReader& bits);

class Etc1sDecoder {
 public:
  static std::expected<Etc1sDecoder, std::string_view> create(const BasisFile& file);

  // The slice's blocks, row after row, as texels and as the ETC1 blocks they
  // are (an ETC1S block is an ETC1 block whose halves share colour and table).
  struct Slice {
    std::vector<TexelBlock> texels;
    std::vector<std::array<std::uint8_t, 8>> etc1;
  };
  std::expected<Slice, std::string_view> decode_slice(const BasisSlice& slice) const;

 private:
  std::vector<Etc1sEndpoint> endpoints_;
  std::vector<Etc1sSelector> selectors_;
  HuffmanTable endpoint_pred_;
  HuffmanTable endpoint_delta_;
  HuffmanTable selector_;
  HuffmanTable selector_history_rle_;
  std::uint32_t selector_history_size_ = 0;
};

}  // namespace tavik_texture_transcode
