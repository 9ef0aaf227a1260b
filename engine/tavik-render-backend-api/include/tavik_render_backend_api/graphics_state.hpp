#pragma once
// The fixed-function state a graphics pipeline is created with: blending per
// colour target, depth and stencil tests, culling, conservative rasterization,
// the primitive topology and the render-pass layout the pipeline draws into.
// Plain values, freely copied and shared. Several enumerations carry Vulkan's
// numbering on purpose (noted per type); `BlendMode` does not.

#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

#include <cstdint>
#include <vector>

namespace tavik_render_backend_api {

// Not Vulkan's order: the source-alpha pair precedes the destination-colour
// pair, and saturated source alpha comes before the constant factors.
enum class BlendMode : std::uint8_t {
  Zero,
  One,
  SrcColor,
  OneMinusSrcColor,
  SrcAlpha,
  OneMinusSrcAlpha,
  DstColor,
  OneMinusDstColor,
  DstAlpha,
  OneMinusDstAlpha,
  SrcAlphaSaturate,
  ConstantColor,
  OneMinusConstantColor,
  ConstantAlpha,
  OneMinusConstantAlpha,
  Src1Color,
  OneMinusSrc1Color,
  Src1Alpha,
  OneMinusSrc1Alpha,
};

// Vulkan's numbering (VkBlendOp).
enum class BlendOp : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };
// Vulkan's numbering (VkCompareOp).
enum class CompareFunc : std::uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
// Vulkan's numbering (VkStencilOp).
enum class StencilOp : std::uint8_t {
  Keep,
  Zero,
  Replace,
  IncrementClamp,
  DecrementClamp,
  Invert,
  IncrementWrap,
  DecrementWrap
};
// Vulkan's numbering (VkCullModeFlags).
enum class CullMode : std::uint8_t { None, Front, Back };
// Vulkan's numbering (VkConservativeRasterizationModeEXT).
enum class ConservativeRasterMode : std::uint8_t { Disabled, Overestimate, Underestimate };
// Patch lists have three control points.
enum class PrimitiveType : std::uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip, PatchList };

struct BlendState {
  BlendMode src_color = BlendMode::One;
  BlendMode src_alpha = BlendMode::One;
  BlendMode dst_color = BlendMode::Zero;
  BlendMode dst_alpha = BlendMode::Zero;
  BlendOp op_color = BlendOp::Add;
  BlendOp op_alpha = BlendOp::Add;
  bool enable = false;
  friend constexpr bool operator==(const BlendState&, const BlendState&) = default;
};

struct DepthState {
  bool depth_test_enable = false;
  bool depth_write_enable = false;
  CompareFunc depth_func = CompareFunc::Always;
  bool depth_clip = true;
  float depth_bias_constant = 0.0F;
  float depth_bias_slope_scaled = 0.0F;
  friend constexpr bool operator==(const DepthState&, const DepthState&) = default;
};

struct StencilSide {
  CompareFunc func = CompareFunc::Always;
  StencilOp fail_op = StencilOp::Keep;
  StencilOp depth_fail_op = StencilOp::Keep;
  StencilOp pass_op = StencilOp::Keep;
  friend constexpr bool operator==(const StencilSide&, const StencilSide&) = default;
};

struct StencilState {
  bool enable = false;
  StencilSide front;
  StencilSide back;
  std::uint8_t read_mask = 0xFF;
  std::uint8_t write_mask = 0xFF;
  friend constexpr bool operator==(const StencilState&, const StencilState&) = default;
};

struct RenderState {
  std::vector<BlendState> blend_states{BlendState{}};  // one per colour target
  StencilState stencil;
  DepthState depth;
  CullMode cull_mode = CullMode::None;
  ConservativeRasterMode conservative_raster = ConservativeRasterMode::Disabled;
  friend bool operator==(const RenderState&, const RenderState&) = default;
};

struct GraphicsPipelineCreateDesc {
  RenderState render_state;
  PrimitiveType primitive_type = PrimitiveType::TriangleList;
  RenderPassCreateDesc render_pass_desc;
  friend bool operator==(const GraphicsPipelineCreateDesc&, const GraphicsPipelineCreateDesc&) = default;
};

// What the device's graphics-pipeline operations take.
struct GraphicsState : GraphicsPipelineCreateDesc {};

}  // namespace tavik_render_backend_api
