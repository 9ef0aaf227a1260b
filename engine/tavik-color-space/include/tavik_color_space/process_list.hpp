#pragma once
// Colour transform lists in their archived form: an ordered chain of clamping
// scale-and-offset steps and 1D and 3D lookup tables, as the built-in ACES
// output transforms and the looks are stored in the program. `read_process_list`
// validates a table's bytes before anything is copied out of them, so a
// damaged table is an error, never an out-of-range read; `write_process_list`
// is its inverse, used by the build-time baker and the tests.
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space_api/lmt_variant.hpp"

namespace tavik_color_space {

enum class LutType : std::uint8_t { Lut1d = 0, Lut3d = 1 };

// Maps each channel c to clamp(c * scale + offset, 0, 1).
struct RangeOperator {
  float scale = 1.0f;
  float offset = 0.0f;
  friend bool operator==(const RangeOperator&, const RangeOperator&) = default;
};

// 1D: size (N, 1, 1) holds N floats used for all channels; (N, 3, 1) holds N
// interleaved (R, G, B) triples. 3D: size (S, S, S) holds S³ texels of four
// floats (the fourth 0), blue index fastest, then green, then red.
struct ProcessedLutOperator {
  LutType lut_type = LutType::Lut1d;
  std::array<std::uint32_t, 3> size{};
  std::vector<std::byte> data;  // little-endian 32-bit floats

  bool is_per_channel_1d() const { return lut_type == LutType::Lut1d && size[1] == 3; }
  friend bool operator==(const ProcessedLutOperator&, const ProcessedLutOperator&) = default;
};

using ProcessedOperator = std::variant<RangeOperator, ProcessedLutOperator>;
using ProcessList = std::vector<ProcessedOperator>;

inline constexpr std::string_view kProcessListValidationPrefix = "failed to validate ProcessList data: ";
inline constexpr std::size_t kOperatorRecordSize = 30;
inline constexpr std::size_t kRootSize = 16;
// Edge of the built-in 3D tables.
inline constexpr std::uint32_t kBuiltinCubeSize = 65;
// Entries of the looks' 1D shaper tables.
inline constexpr std::uint32_t kBuiltinShaperSize = 4096;

// Validates the archive (root, records, table ranges, tags, `lut_type`) and
// copies it into owned values; the error text starts with
// `kProcessListValidationPrefix`.
std::expected<ProcessList, std::string> read_process_list(std::span<const std::byte> table);
// The archive layout: table bytes in operator order from offset 0, then the
// 30-byte records, then the 16-byte root.
std::vector<std::byte> write_process_list(const ProcessList& list);

// The built-in tables, read and validated on every call.
std::expected<ProcessList, std::string> output_transform_process_list(DisplayColorSpace space);
std::expected<ProcessList, std::string> lmt_process_list(tavik_color_space_api::LmtVariant variant);

}  // namespace tavik_color_space
