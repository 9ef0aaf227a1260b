#pragma once
// The colour transforms the post chain, the interface and the export
// conversion apply on the GPU: the ACES output transform of each display
// colour space and the looks (LMTs), uploaded from the built-in process lists
// as table textures plus one word buffer that describes the operator chain
// for `applyClf` (clf.glsl). Every upload validates and copies its table again
// and creates new resources; the caller owns the result and keeps it alive
// while frames in flight read it. Render thread (the device's owner).
//
// Word layout of the buffer: the operator count, then per operator its code
// (`kRangeCode`, `kLut1dCode`, `kLut3dCode`) and, for a range, the bits of
// scale and offset; for a 1D table its size word (bit
// `kPerColorChannelLut1DBitIndex` set for separate red, green and blue
// tables) and the texture handle (of each channel's table in turn); for a 3D
// table its edge and the texture handle.

#include <tavik_color_space_api/lmt_variant.hpp>
#include <tavik_render_backend_api/color_lut.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/process_list.hpp"

namespace tavik_color_space {

inline constexpr std::uint32_t kRangeCode = 0;
inline constexpr std::uint32_t kLut1dCode = 1;
inline constexpr std::uint32_t kLut3dCode = 2;
using tavik_render_backend_api::kPerColorChannelLut1DBitIndex;
// Storage precision of a table texture; only `F16` and `F32` are produced.
using BitDepth = tavik_render_backend_api::LutBitDepth;

// Dropping it releases the tables and the word buffer.
struct ColorTransformGpuData {
  std::vector<std::shared_ptr<tavik_render_backend_api::Texture>> textures;  // in creation order
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer;
};

// 3D tables are stored as `F32` where four-channel 32-bit floats sample
// linearly, else as `F16`; 1D tables always as 32-bit floats.
BitDepth lut_3d_bit_depth(const tavik_render_backend_api::Device& device);

// Consumes `list`; names its textures "<name> - LutOp <k> - LutIndex <j>".
// A table whose data does not match its size, or a 3D table of a depth other
// than `F16` or `F32` ("Bit depth not supported <depth>"), is an error and
// leaves no resource behind.
std::expected<ColorTransformGpuData, std::string> transform_data(tavik_render_backend_api::Device& device,
                                                                 ProcessList list, std::string_view name,
                                                                 BitDepth lut_3d_depth);
std::expected<ColorTransformGpuData, std::string> transform_data(tavik_render_backend_api::Device& device,
                                                                 ProcessList list, std::string_view name);

// "Aces output transform - ACEScg to <space>".
std::expected<ColorTransformGpuData, std::string> upload_transform_data(tavik_render_backend_api::Device& device,
                                                                        DisplayColorSpace space);
// "Aces LMT - <variant>".
std::expected<ColorTransformGpuData, std::string> upload_lmt_data(tavik_render_backend_api::Device& device,
                                                                  tavik_color_space_api::LmtVariant variant);

}  // namespace tavik_color_space
