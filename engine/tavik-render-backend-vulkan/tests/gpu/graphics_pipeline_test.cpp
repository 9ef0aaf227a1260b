// Graphics pipelines on lavapipe under the validation layer: vertex and mesh
// kinds from glslc-compiled shaders, the blend-state conversion whose factor
// numbering differs from Vulkan's, and the state checks that stop creation.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device.hpp"
#include "graphics_pipeline.hpp"
#include "list_conversions.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using test_support::compile_glsl;
using test_support::spirv_asset;

namespace fs = std::filesystem;
using api::BlendMode;

// One triangle that covers the whole clip square: its long edge runs from (3, -1) to (-1, 3) along
// x + y = 2 and just touches the corner (1, 1). Positions come from gl_VertexIndex, so the
// pipeline needs no vertex inputs.
constexpr const char* kVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)";

// The same triangle from a mesh shader, written by a single invocation. SetMeshOutputsEXT has to
// come before the writes to the vertex and index arrays, because it sets how many of their entries
// exist.
constexpr const char* kMesh = R"(#version 460
#extension GL_EXT_mesh_shader : require
layout(local_size_x = 1) in;
layout(triangles, max_vertices = 3, max_primitives = 1) out;
void main() {
  SetMeshOutputsEXT(3, 1);
  gl_MeshVerticesEXT[0].gl_Position = vec4(-1.0, -1.0, 0.0, 1.0);
  gl_MeshVerticesEXT[1].gl_Position = vec4(3.0, -1.0, 0.0, 1.0);
  gl_MeshVerticesEXT[2].gl_Position = vec4(-1.0, 3.0, 0.0, 1.0);
  gl_PrimitiveTriangleIndicesEXT[0] = uvec3(0, 1, 2);
}
)";

// Writes location 0, matching the single colour target of blended_state().
constexpr const char* kFragment = R"(#version 460
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.25, 1.0); }
)";

// One colour target and depth, alpha blending on, depth and stencil tested.
api::GraphicsState blended_state() {
  // Render targets and blend states each get one entry. Pipeline creation stops when the two
  // counts differ, so a target added here needs a blend state as well.
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {
      {api::LoadOp::Clear, api::StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm}};
  state.render_pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{};
  // With an additive blend operation, a source alpha of 0.25 gives 0.25 of the source colour plus
  // 0.75 of the target's, while the alpha factors One and Zero keep the source alpha alone.
  state.render_state.blend_states = {{.src_color = BlendMode::SrcAlpha,
                                      .src_alpha = BlendMode::One,
                                      .dst_color = BlendMode::OneMinusSrcAlpha,
                                      .dst_alpha = BlendMode::Zero,
                                      .enable = true}};
  state.render_state.depth = {.depth_test_enable = true,
                              .depth_write_enable = true,
                              .depth_func = api::CompareFunc::LessEqual,
                              .depth_clip = false,
                              .depth_bias_constant = 1.0F,
                              .depth_bias_slope_scaled = 0.5F};
  state.render_state.stencil.enable = true;
  // Just the front face gets an operation of its own; back faces are culled below, so their
  // stencil state has no effect on a draw.
  state.render_state.stencil.front.pass_op = api::StencilOp::Replace;
  state.render_state.cull_mode = api::CullMode::Back;
  return state;
}

// Holds one device list for the pipeline tests and checks the log for validation errors after each
// of them. The conversion tests below use plain TEST, because they call pure functions and need no
// device.
class VulkanGraphicsPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanGraphicsPipelineTest::devices_ = nullptr;

// Compares by enumerator on both sides, so a conversion that merely cast the number would fail
// wherever the two orders differ.
TEST(BlendConversion, FactorsFollowTheBackEndNumberingNotVulkans) {
  // Where the two numberings part ways, plus the ends of the range.
  const std::vector<std::pair<BlendMode, VkBlendFactor>> table{
      {BlendMode::Zero, VK_BLEND_FACTOR_ZERO},
      {BlendMode::SrcAlpha, VK_BLEND_FACTOR_SRC_ALPHA},
      {BlendMode::OneMinusSrcAlpha, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {BlendMode::DstColor, VK_BLEND_FACTOR_DST_COLOR},
      {BlendMode::OneMinusDstColor, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
      {BlendMode::SrcAlphaSaturate, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
      {BlendMode::ConstantColor, VK_BLEND_FACTOR_CONSTANT_COLOR},
      {BlendMode::OneMinusConstantAlpha, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
      {BlendMode::OneMinusSrc1Alpha, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
  };
  // The number of the mode is printed on failure, since the loop reports the same source line for
  // each pair.
  for (const auto& [mode, factor] : table) EXPECT_EQ(vk_blend_factor(mode), factor) << static_cast<int>(mode);
}

// The two states set different fields, so swapped entries, or colour and alpha fields mixed up,
// would show in the output.
TEST(BlendConversion, OneAttachmentPerBlendStateInOrder) {
  EXPECT_TRUE(blend_attachment_states({}).empty());
  const std::vector<api::BlendState> states{
      {.src_color = BlendMode::DstAlpha, .op_color = api::BlendOp::Max, .enable = true},
      {.dst_alpha = BlendMode::Src1Color, .op_alpha = api::BlendOp::ReverseSubtract},
  };
  // The second state does not set enable and is expected to come out disabled, yet its factor and
  // operation must still be converted.
  const auto out = blend_attachment_states(states);
  // Stops the test here on a wrong size, because the lines below index both entries.
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].blendEnable, VK_TRUE);
  EXPECT_EQ(out[0].srcColorBlendFactor, VK_BLEND_FACTOR_DST_ALPHA);
  EXPECT_EQ(out[0].colorBlendOp, VK_BLEND_OP_MAX);
  EXPECT_EQ(out[1].blendEnable, VK_FALSE);
  EXPECT_EQ(out[1].dstAlphaBlendFactor, VK_BLEND_FACTOR_SRC1_COLOR);
  EXPECT_EQ(out[1].alphaBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
  // 0xF is the four bits for red, green, blue and alpha; neither input mentions a write mask, so
  // full writes are what the conversion supplies.
  for (const auto& attachment : out) EXPECT_EQ(attachment.colorWriteMask, 0xFU);
}

// Vector equality also compares order, so the stages must come out in pipeline order as well as
// being the right ones.
TEST(GraphicsStages, MeshKindsHaveNoVertexStage) {
  using enum GraphicsPipelineKind;
  EXPECT_EQ(graphics_stages(VsGsPs),
            (std::vector{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
  EXPECT_EQ(graphics_stages(TsMsPs),
            (std::vector{VK_SHADER_STAGE_TASK_BIT_EXT, VK_SHADER_STAGE_MESH_BIT_EXT, VK_SHADER_STAGE_FRAGMENT_BIT}));
}

// A non-null handle alone would not prove much: the validation layer checks the create info, and
// TearDown turns anything it logged into a failure of this test.
TEST_F(VulkanGraphicsPipelineTest, VertexAndMeshPipelinesAreCreatedWithoutValidationErrors) {
  const auto vertex = spirv_asset(compile_glsl("triangle", "vert", kVertex));
  const auto mesh = spirv_asset(compile_glsl("triangle_mesh", "mesh", kMesh));
  const auto fragment = spirv_asset(compile_glsl("flat", "frag", kFragment));
  const api::GraphicsState state = blended_state();

  const auto vs_ps = device().create_vs_ps_pipeline("vs_ps", vertex, fragment, state);
  EXPECT_NE(api::downcast<Pipeline>(*vs_ps).handle(), VK_NULL_HANDLE);
  EXPECT_EQ(vs_ps->name(), "vs_ps");
  // A mesh stage is valid only with the extension enabled, so the test stops here rather than fail
  // inside pipeline creation.
  ASSERT_TRUE(device().extensions().mesh_shader);
  const auto ms_ps = device().create_ms_ps_pipeline("ms_ps", mesh, fragment, state);
  EXPECT_NE(api::downcast<Pipeline>(*ms_ps).handle(), VK_NULL_HANDLE);
  EXPECT_EQ(api::downcast<Pipeline>(*ms_ps).group_count(), 1U);

  // Depth only, no colour target, no fragment shader.
  api::GraphicsState depth_only;
  // With no colour target there must be no blend state either, or the count check would stop
  // creation.
  depth_only.render_state.blend_states.clear();
  depth_only.render_pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{};
  // A topology other than the one the two pipelines above take from the default state is not
  // assumed; the strip is set explicitly so that this path is covered too.
  depth_only.primitive_type = api::PrimitiveType::TriangleStrip;
  EXPECT_NE(device().create_vs_pipeline("vs", vertex, depth_only), nullptr);
}

TEST_F(VulkanGraphicsPipelineTest, MismatchedBlendStatesAndMissingConservativeRasterStop) {
  const auto vertex = spirv_asset(compile_glsl("triangle", "vert", kVertex));
  const auto fragment = spirv_asset(compile_glsl("flat", "frag", kFragment));
  api::GraphicsState two_blends = blended_state();
  // Now two blend states face one render target, and the message must name the pipeline, 'two'.
  two_blends.render_state.blend_states.push_back({});
  EXPECT_DEATH(device().create_vs_ps_pipeline("two", vertex, fragment, two_blends),
               "Number of blend states must match the number of rendertargets for pipeline 'two'");
  // The death test below is meaningful only on a device without the extension; where it is
  // enabled, creation would have no reason to stop.
  ASSERT_FALSE(device().extensions().conservative_rasterization) << "lavapipe has no conservative rasterization";
  // Starts again from the matching state, as the extra blend state of two_blends would trip the
  // count check instead of the one meant here.
  api::GraphicsState conservative = blended_state();
  conservative.render_state.conservative_raster = api::ConservativeRasterMode::Overestimate;
  EXPECT_DEATH(device().create_vs_ps_pipeline("cons", vertex, fragment, conservative),
               "Conservative rasterization asked for pipeline 'cons' on a device without it");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
