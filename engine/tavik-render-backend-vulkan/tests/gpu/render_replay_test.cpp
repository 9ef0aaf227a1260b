// Render command replay on lavapipe under the validation layer: triangles and
// mesh-shader strips drawn into cleared textures, copied out and compared with
// where a CPU says they cover (which also shows the viewport's Y flip), under
// scissor rectangles, stencil references and multisampling.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "device.hpp"
#include "queue.hpp"
#include "tavik_render_backend_api/graphics_state.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using test_support::compile_glsl;
using test_support::spirv_asset;

namespace fs = std::filesystem;

// Lower-left half of clip space (x + y < 0), which is +Y up.
constexpr const char* kVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)";

// The output is the same opaque magenta for every fragment. It differs from the green clear colour
// in red, green and blue, so one texel tells drawn from cleared.
constexpr const char* kFragment = R"(#version 460
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); }
)";

// The devices are created once and shared by all tests of the suite, so what a test leaves on the
// device or queue is still there for the next one. Logs are the exception: SetUp empties them, so
// that the validation check in TearDown speaks for the current test alone.
class VulkanRenderReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  static void TearDownTestSuite() {
    // Deleting the vector drops the suite's references to its devices here, not during static
    // destruction at exit. The null afterwards leaves no dangling pointer if the suite is set up
    // again, as with --gtest_repeat.
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  // The tests run on the first device alone. With an empty list `at(0)` throws, which gtest
  // reports as a failure, where `[0]` would be undefined behaviour.
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
// A plain pointer has no destructor that could run at exit, so the devices live exactly from
// SetUpTestSuite to TearDownTestSuite.
std::vector<std::shared_ptr<api::Device>>* VulkanRenderReplayTest::devices_ = nullptr;

TEST_F(VulkanRenderReplayTest, ATriangleCoversTheLowerLeftHalfOfTheImage) {
  constexpr std::uint32_t kSize = 16;
  // A row holds 16 * 4 = 64 bytes of texels, but the next one starts 256 bytes on, so rows have to
  // be addressed by this pitch and not by the width.
  constexpr std::uint32_t kPitch = 256;  // rows of the linear copy layout
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  // The render pass below says LoadOp::Clear without giving a colour. The green expected of
  // untouched texels is this value, turned into the bytes 0, 255, 0, 255.
  desc.clear_value = api::ColorClearValue{{0.0F, 1.0F, 0.0F, 1.0F}};
  desc.width = kSize;
  desc.height = kSize;
  auto target = device().create_texture("triangle target", desc);
  auto result =
      device().create_buffer("triangle result", desc.size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});

  api::GraphicsState state;
  // The same `state` goes into the render pass and the pipeline, so their attachment formats
  // agree, which Vulkan asks of a pipeline used in a pass.
  state.render_pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, desc.format}};
  auto render_pass = device().create_render_pass(state.render_pass_desc, "triangle pass");
  const auto vertex = spirv_asset(compile_glsl("triangle", "vert", kVertex));
  const auto fragment = spirv_asset(compile_glsl("magenta", "frag", kFragment));
  auto pipeline = device().create_vs_ps_pipeline("triangle", vertex, fragment, state);

  auto command_buffer = queue().create_command_buffer();
  auto encoder = command_buffer->begin_render({.name = "triangle pass",
                                               .width = kSize,
                                               .height = kSize,
                                               .render_pass = render_pass,
                                               .descriptor_set = nullptr,
                                               .render_targets = {target},
                                               .depth_stencil_state = std::nullopt,
                                               .indirect_buffers = {}});
  // Three vertices, one instance. The vertex shader takes its corners from gl_VertexIndex and
  // neither shader binds anything, so there is no vertex buffer and the descriptor set is null.
  encoder->draw(pipeline, nullptr, 3, 1);
  // The encoder is moved back into the command buffer, which ends the pass. Nothing can be
  // recorded through it afterwards, and the pass has to be closed before the command buffer is
  // submitted.
  command_buffer->end_render(std::move(encoder));
  const std::vector<std::byte> bytes =
      test_support::submit_and_read_back(queue(), std::move(command_buffer), target, result);
  // The last row needs no padding: 256 * 15 + 64 = 3904 bytes are enough for every read below. The
  // assertion stops the test before a shorter result is read past its end.
  ASSERT_GE(bytes.size(), std::size_t{kPitch} * (kSize - 1) + kSize * 4);
  const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255};
  const std::array<std::uint8_t, 4> green{0, 255, 0, 255};
  std::size_t covered = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Centres on the diagonal lie on the edge; either answer is right.
      if (x == y) continue;
      // Texel (3, 5), for instance, starts at byte 5 * 256 + 3 * 4 = 1292.
      std::array<std::uint8_t, 4> texel{};
      std::memcpy(texel.data(), bytes.data() + std::size_t{y} * kPitch + x * 4, 4);
      // Row 0 is the top; with +Y up the lower-left half is below the diagonal.
      const bool inside = x < y;
      // At a texel's centre the clip-space sum x + y equals (x - y) / 8 in texel indices, since
      // row 0 is at clip y = +1. Texel (3, 5) has its centre at (-0.5625, 0.3125), sum -0.25, so
      // it is inside; without the Y flip the triangle would land in the upper-left half and this
      // comparison would fail.
      EXPECT_EQ(texel, inside ? magenta : green) << "texel " << x << "," << y;
      covered += inside ? 1 : 0;
    }
  }
  // The count follows the `x < y` rule, not the image, so it checks the loop itself: 16 * 15 / 2 =
  // 120 texels lie below the diagonal.
  EXPECT_EQ(covered, kSize * (kSize - 1) / 2);
}

// Covers the whole render area with one triangle.
constexpr const char* kFullScreenVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)";

// Work group i covers the i-th vertical strip of a quarter of the area's width.
constexpr const char* kStripMesh = R"(#version 460
#extension GL_EXT_mesh_shader : require
layout(local_size_x = 1) in;
layout(triangles, max_vertices = 4, max_primitives = 2) out;
void main() {
  SetMeshOutputsEXT(4, 2);
  const float left = -1.0 + 0.5 * float(gl_WorkGroupID.x);
  gl_MeshVerticesEXT[0].gl_Position = vec4(left, -1.0, 0.0, 1.0);
  gl_MeshVerticesEXT[1].gl_Position = vec4(left + 0.5, -1.0, 0.0, 1.0);
  gl_MeshVerticesEXT[2].gl_Position = vec4(left, 1.0, 0.0, 1.0);
  gl_MeshVerticesEXT[3].gl_Position = vec4(left + 0.5, 1.0, 0.0, 1.0);
  gl_PrimitiveTriangleIndicesEXT[0] = uvec3(0, 1, 2);
  gl_PrimitiveTriangleIndicesEXT[1] = uvec3(1, 3, 2);
}
)";

// Other numbers here depend on 16: the scissor table spells out rectangles of that size, a mesh
// strip is taken as 16 / 4 = 4 texels wide, and a row of 64 bytes is taken to fit the 256-byte
// pitch. Change them together.
constexpr std::uint32_t kArea = 16;
using Texel = std::array<std::uint8_t, 4>;
// What kFragment writes, as RGBA8 bytes.
constexpr Texel kMagenta{255, 0, 255, 255};
// The clear value of green_target_desc as RGBA8 bytes; the two have to change together.
constexpr Texel kGreen{0, 255, 0, 255};

// The default usage includes SAMPLED, which the sampled-target test below depends on. The
// multisampling test asks for RENDER_TARGET alone with four samples, and uses the default form as
// its resolve destination.
api::TextureCreateDesc green_target_desc(api::TextureUsage usage = api::TextureUsage::RENDER_TARGET |
                                                                   api::TextureUsage::SAMPLED,
                                         api::Msaa msaa = api::Msaa::None) {
  api::TextureCreateDesc desc;
  desc.usage = usage;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.clear_value = api::ColorClearValue{{0.0F, 1.0F, 0.0F, 1.0F}};
  desc.width = kArea;
  desc.height = kArea;
  desc.msaa = msaa;
  return desc;
}

// Fills in what the passes have in common and leaves the rest at its defaults. Callers add a
// depth-stencil state or indirect buffers to the result before they hand it to begin_render. The
// render area is always kArea × kArea, so the target has to be at least that large.
api::RenderPassBeginInfo pass_into(std::string name, std::shared_ptr<api::RenderPass> render_pass,
                                   std::shared_ptr<api::Texture> target) {
  api::RenderPassBeginInfo info;
  info.name = std::move(name);
  info.width = kArea;
  info.height = kArea;
  info.render_pass = std::move(render_pass);
  info.render_targets = {std::move(target)};
  return info;
}

// Runs `command_buffer` and gives back `target`'s kArea × kArea RGBA8 texels, row 0 at the top.
std::vector<Texel> texels_after(Device& device, Queue& queue, std::unique_ptr<api::CommandBuffer> command_buffer,
                                const std::shared_ptr<api::Texture>& target) {
  constexpr std::size_t kPitch = 256;  // rows of the linear copy layout
  // A new buffer for each call, so the texels of one case cannot be taken for those of the next.
  auto result =
      device.create_buffer("texels", target->desc().size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
  const std::vector<std::byte> bytes =
      test_support::submit_and_read_back(queue, std::move(command_buffer), target, result);
  // The texels start as zeros. If the read-back is too short they are returned that way: callers
  // can still index all 256 of them, and their comparisons fail too, because {0, 0, 0, 0} is
  // neither magenta, green nor blue.
  std::vector<Texel> texels(kArea * kArea);
  if (bytes.size() < kPitch * (kArea - 1) + kArea * 4) {
    // ASSERT_GE would not compile here, because gtest's fatal assertions return void and this
    // function returns a vector. The failure is recorded and the function returns by hand.
    ADD_FAILURE() << "read back " << bytes.size() << " bytes";
    return texels;
  }
  for (std::uint32_t y = 0; y < kArea; ++y) {
    // One copy takes a whole row of 64 bytes and leaves out the 192 bytes of padding. It relies on
    // Texel being four packed bytes, so that 16 neighbouring elements form one continuous run.
    std::memcpy(texels[y * kArea].data(), bytes.data() + y * kPitch, kArea * 4);
  }
  return texels;
}

// Texel (0, 0) of the texture the set binds.
constexpr const char* kSampledFragment = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  Texture source;
};
TAVIK_DECLARE_BINDINGS()
layout(location = 0) out vec4 colour;
void main() { colour = textureLoad(loadBindings().source, ivec2(0, 0), 0); }
)";

// The draws of a pass whose target can be sampled read another texture
// through the bindless sampled-image array, which holds the target too: the
// checker takes each draw as reading the target, so each waits for the
// target's clear and for the draws before it, and the checker reports nothing.
// Both draws shade the whole target with the sampled texel.
TEST_F(VulkanRenderReplayTest, DrawsOfAPassWithASampledTargetWaitForItsAttachmentWrites) {
  // Usage and format stay at the description's defaults. The fill below takes a texel to be four
  // bytes in RGBA order.
  api::TextureCreateDesc source_desc;
  source_desc.width = 4;
  source_desc.height = 4;
  std::vector<std::byte> blue(source_desc.size_in_bytes());
  // Bytes 0, 0, 255, 255 repeat: opaque blue. The pattern runs through any row padding as well, so
  // no row arithmetic is needed as long as rows start at a multiple of four bytes.
  for (std::size_t i = 0; i < blue.size(); ++i) blue[i] = std::byte{i % 4 >= 2 ? std::uint8_t{255} : std::uint8_t{0}};
  auto source = device().create_texture_with_data("sampled blue", source_desc, blue);
  auto target = device().create_texture("sampled target", green_target_desc());
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, target->desc().format}};
  auto render_pass = device().create_render_pass(state.render_pass_desc, "sampling pass");
  auto pipeline =
      device().create_vs_ps_pipeline("sampling", spirv_asset(compile_glsl("full screen", "vert", kFullScreenVertex)),
                                     spirv_asset(compile_glsl("sampled", "frag", kSampledFragment)), state);
  // Slot 0 is `source`, the one member of Bindings in kSampledFragment. The builder takes the
  // pipeline, so the pipeline has to exist first.
  auto set = api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline).bind_texture(0, source), device());

  auto command_buffer = queue().create_command_buffer();
  auto encoder = command_buffer->begin_render(pass_into("sampling pass", render_pass, target));
  encoder->draw(pipeline, set, 3, 1);
  // The second draw repeats the first and cannot change the picture. It is there for the wait
  // between two draws of one pass; a missing wait would show up in TearDown's validation check,
  // not in the texels.
  encoder->draw(pipeline, set, 3, 1);
  command_buffer->end_render(std::move(encoder));
  for (const Texel& texel : texels_after(device(), queue(), std::move(command_buffer), target)) {
    // Blue everywhere shows two things at once: the triangle covered the green clear, and the
    // shader read `source` and not the target.
    EXPECT_EQ(texel, (Texel{0, 0, 255, 255}));
  }
}

// The scissor rectangle is in framebuffer space (row 0 at the top), and the
// stencil test compares the reference with the cleared stencil value of 5.
TEST_F(VulkanRenderReplayTest, ScissorAndStencilReferenceBoundWhereAFullScreenTriangleLands) {
  struct Case {
    std::string_view name;
    std::uint32_t x, y, width, height;
    std::uint32_t stencil_reference;
    // False when the stencil test is expected to reject the triangle, which leaves every texel at
    // the clear colour, inside the scissor as well.
    bool drawn;
  };
  // The first two rectangles are not symmetric about the middle row: rows 2 to 7 would become rows
  // 8 to 13 if the scissor were flipped along with the viewport, and rows 8 to 15 would become 0
  // to 7. The last case opens the scissor to the whole area, so that the stencil reference alone
  // keeps the triangle out.
  const Case cases[] = {
      {"inner rectangle, matching reference", 4, 2, 8, 6, 5, true},
      {"lower half, matching reference", 0, 8, 16, 8, 5, true},
      {"whole area, other reference", 0, 0, 16, 16, 4, false},
  };
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {
      {api::LoadOp::Clear, api::StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm}};
  // Depth and stencil are cleared on load, because the test needs the known stencil value, and
  // discarded at the end, because only colour is read back.
  state.render_pass_desc.depth_stencil_target =
      api::DepthStencilTargetDesc{.format = api::TextureFormat::D32FloatS8x24Uint,
                                  .depth_load_op = api::LoadOp::Clear,
                                  .depth_store_op = api::StoreOp::Discard,
                                  .stencil_load_op = api::LoadOp::Clear,
                                  .stencil_store_op = api::StoreOp::Discard,
                                  .read_only = false};
  state.render_state.stencil.enable = true;
  // Front and back faces get the same comparison, so the result does not depend on which way the
  // triangle winds after the Y flip.
  state.render_state.stencil.front.func = api::CompareFunc::Equal;
  state.render_state.stencil.back.func = api::CompareFunc::Equal;
  // One render pass and one pipeline serve all cases: the scissor and the stencil reference are
  // set on the encoder and are not part of either.
  auto render_pass = device().create_render_pass(state.render_pass_desc, "stencil pass");
  auto pipeline = device().create_vs_ps_pipeline("stencil tested",
                                                 spirv_asset(compile_glsl("full_screen", "vert", kFullScreenVertex)),
                                                 spirv_asset(compile_glsl("magenta", "frag", kFragment)), state);
  api::TextureCreateDesc depth_desc;
  depth_desc.usage = api::TextureUsage::DEPTH | api::TextureUsage::STENCIL;
  depth_desc.format = api::TextureFormat::D32FloatS8x24Uint;
  // The 5 is what the references are compared with: 5 passes Equal, 4 fails.
  depth_desc.clear_value = api::DepthClearValue{1.0F, 5};
  depth_desc.width = kArea;
  depth_desc.height = kArea;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = device().create_texture("stencil target", green_target_desc());
    auto info = pass_into("stencil pass", render_pass, target);
    info.depth_stencil_state = api::DepthStencilState{api::DepthStencilMode::DepthStencilRenderTarget,
                                                      device().create_texture("stencil", depth_desc)};
    auto command_buffer = queue().create_command_buffer();
    auto encoder = command_buffer->begin_render(info);
    // Scissor and reference are set after the pass has begun and before the draw, since they apply
    // to the draws recorded after them.
    encoder->set_scissor(c.x, c.y, c.width, c.height);
    encoder->set_stencil_reference(c.stencil_reference);
    encoder->draw(pipeline, nullptr, 3, 1);
    command_buffer->end_render(std::move(encoder));
    const std::vector<Texel> texels = texels_after(device(), queue(), std::move(command_buffer), target);
    for (std::uint32_t y = 0; y < kArea; ++y) {
      for (std::uint32_t x = 0; x < kArea; ++x) {
        // The bounds are half open: x = 4 with width 8 covers columns 4 to 11, and y = 2 with
        // height 6 covers rows 2 to 7.
        const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
        // `&&` binds tighter than `?:`, so this reads `(c.drawn && inside) ? kMagenta : kGreen`.
        EXPECT_EQ(texels[y * kArea + x], c.drawn && inside ? kMagenta : kGreen) << "texel " << x << "," << y;
      }
    }
    // Checked in the loop as well as in TearDown, because here SCOPED_TRACE still adds the name of
    // the case to the failure.
    test_support::expect_no_validation_errors();
  }
}

// Direct dispatches name the strip count; indirect records are 16 bytes (a
// draw id the command skips, then the group counts), and a count buffer caps
// how many of them run.
TEST_F(VulkanRenderReplayTest, MeshDispatchesDrawOneStripPerWorkGroup) {
  // Without mesh shaders the test fails instead of being skipped; the pipeline below could not be
  // made.
  ASSERT_TRUE(device().extensions().mesh_shader);
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> indirect_records;  // empty: a direct dispatch of `direct_groups`
    std::optional<std::uint32_t> count;
    std::uint32_t direct_groups;
    // How many strips, counted from the left, end up magenta; each is 4 texels wide.
    std::uint32_t strips;
  };
  // Work group numbers start again at 0 in each record, so the strips of two records overlap: one
  // group and three groups give three strips, not four. In the last case the second record would
  // fill all four strips, so green in columns 12 to 15 shows that the count of one kept it from
  // running.
  const Case cases[] = {
      {"direct, two groups", {}, std::nullopt, 2, 2},
      {"indirect, one record of three groups", {0, 3, 1, 1}, std::nullopt, 0, 3},
      {"indirect, two records", {0, 1, 1, 1, 1, 3, 1, 1}, std::nullopt, 0, 3},
      {"indirect with a count of one", {0, 3, 1, 1, 1, 4, 1, 1}, 1, 0, 3},
  };
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {
      {api::LoadOp::Clear, api::StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm}};
  auto render_pass = device().create_render_pass(state.render_pass_desc, "mesh pass");
  auto pipeline = device().create_ms_ps_pipeline("strips", spirv_asset(compile_glsl("strips", "mesh", kStripMesh)),
                                                 spirv_asset(compile_glsl("magenta", "frag", kFragment)), state);
  // Turns 32-bit words into the bytes of a buffer's initial data, in host byte order.
  const auto words = [](const std::vector<std::uint32_t>& values) {
    std::vector<std::byte> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = device().create_texture("strip target", green_target_desc());
    auto info = pass_into("mesh pass", render_pass, target);
    api::IndirectDrawSource indirect;
    if (!c.indirect_records.empty()) {
      indirect.indirect_buffer = device().create_buffer_with_data(
          "mesh arguments", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::IndirectArgs},
          words(c.indirect_records));
      // A record is four words, so the eight words of the two-record cases make a draw count of 2.
      indirect.max_draw_count = static_cast<std::uint32_t>(c.indirect_records.size() / 4);
      // The buffers are listed in the pass info as well as in the draw, and this has to happen
      // before begin_render is given `info`.
      info.indirect_buffers.push_back(indirect.indirect_buffer);
      // Without a count the count buffer stays unset, and max_draw_count alone says how many
      // records run.
      if (c.count) {
        indirect.count_buffer = device().create_buffer_with_data(
            "mesh count", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::IndirectArgs},
            words({*c.count}));
        info.indirect_buffers.push_back(indirect.count_buffer);
      }
    }
    auto command_buffer = queue().create_command_buffer();
    auto encoder = command_buffer->begin_render(info);
    if (c.indirect_records.empty()) {
      encoder->dispatch_mesh(pipeline, nullptr, c.direct_groups, 1, 1);
    } else {
      encoder->dispatch_mesh_indirect(pipeline, nullptr, indirect);
    }
    command_buffer->end_render(std::move(encoder));
    const std::vector<Texel> texels = texels_after(device(), queue(), std::move(command_buffer), target);
    for (std::uint32_t y = 0; y < kArea; ++y) {
      for (std::uint32_t x = 0; x < kArea; ++x) {
        // Strip borders fall between texels, at columns 4, 8 and 12, so no centre lies on an edge
        // and every texel has one right answer. Three strips cover columns 0 to 11.
        EXPECT_EQ(texels[y * kArea + x], x / 4 < c.strips ? kMagenta : kGreen) << "texel " << x << "," << y;
      }
    }
    test_support::expect_no_validation_errors();
  }
}

// The lower-left triangle drawn with four samples per texel and resolved:
// texels off the diagonal are one colour, and on the diagonal two of the four
// standard sample positions, (0.125, 0.625) and (0.625, 0.875), lie inside,
// so the resolve averages magenta and green half and half.
TEST_F(VulkanRenderReplayTest, AResolvedFourSampleTriangleAveragesItsEdgeTexels) {
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {
      {api::LoadOp::Clear, api::StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm}};
  // The sample count has to be the same in the pass, in the pipeline built from this state and in
  // the `samples` texture.
  state.render_pass_desc.msaa = api::Msaa::SampleCount4;
  auto render_pass = device().create_render_pass(state.render_pass_desc, "msaa pass");
  auto pipeline =
      device().create_vs_ps_pipeline("msaa triangle", spirv_asset(compile_glsl("triangle", "vert", kVertex)),
                                     spirv_asset(compile_glsl("magenta", "frag", kFragment)), state);
  auto samples = device().create_texture("four samples",
                                         green_target_desc(api::TextureUsage::RENDER_TARGET, api::Msaa::SampleCount4));
  auto resolved = device().create_texture("resolved", green_target_desc());
  auto command_buffer = queue().create_command_buffer();
  auto encoder = command_buffer->begin_render(pass_into("msaa pass", render_pass, samples));
  encoder->draw(pipeline, nullptr, 3, 1);
  command_buffer->end_render(std::move(encoder));
  auto dma = command_buffer->begin_dma();
  // Recorded after end_render because Vulkan does not allow a resolve inside a render pass. The
  // `resolved` texture has one sample per texel and the format and size of `samples`.
  dma->msaa_resolve(samples, resolved);
  command_buffer->end_dma(std::move(dma));
  // The resolved texture is read back, not `samples`: Vulkan copies an image to a buffer only if
  // it has a single sample per texel.
  const std::vector<Texel> texels = texels_after(device(), queue(), std::move(command_buffer), resolved);
  for (std::uint32_t y = 0; y < kArea; ++y) {
    for (std::uint32_t x = 0; x < kArea; ++x) {
      const Texel& texel = texels[y * kArea + x];
      // The edge runs from corner to corner through the diagonal texels and touches the others at
      // a corner at most, so all four samples of an off-diagonal texel agree.
      if (x != y) {
        EXPECT_EQ(texel, x < y ? kMagenta : kGreen) << "texel " << x << "," << y;
        continue;
      }
      for (const int channel : {0, 1, 2}) {
        // Each colour channel is 255 in one of the two colours and 0 in the other, so half and
        // half gives 127.5. The tolerance of 1.5 accepts 126 to 129, which leaves room for
        // rounding either way.
        EXPECT_NEAR(texel[channel], 127.5, 1.5) << "texel " << x << "," << y << " channel " << channel;
      }
      // Alpha is 255 in both colours, so its average has no rounding to allow for.
      EXPECT_EQ(texel[3], 255) << "texel " << x << "," << y;
    }
  }
}

// Replays one packet-less or one-draw pass into a fresh command buffer; used
// where replay must stop the program before anything is submitted.
void replay_pass(Queue& queue, const api::RenderPassBeginInfo& info,
                 const std::function<void(api::RenderCommandEncoder&)>& record) {
  // The command buffer is dropped at the end without being submitted. A death expected by a caller
  // therefore has to come from one of the calls in this function, and a call that passes shows
  // that recording went through, not that the GPU drew.
  auto command_buffer = queue.create_command_buffer();
  auto encoder = command_buffer->begin_render(info);
  record(*encoder);
  command_buffer->end_render(std::move(encoder));
}

// A colour target with a depth clear value cannot be made (texture creation
// refuses it), so only the indirect-size check is reachable from here.
TEST_F(VulkanRenderReplayTest, AnIndirectBufferTooShortForItsDrawCountStops) {
  api::TextureCreateDesc colour_desc;
  colour_desc.usage = api::TextureUsage::RENDER_TARGET;
  colour_desc.width = colour_desc.height = 4;
  api::RenderPassCreateDesc pass_desc;
  // The pass loads its target instead of clearing it; no texel is looked at in this test.
  pass_desc.render_targets = {{api::LoadOp::Load, api::StoreOp::Store, colour_desc.format}};
  auto pass = device().create_render_pass(pass_desc, "pass");
  colour_desc.clear_value = api::ColorClearValue{};
  auto colour = device().create_texture("colour", colour_desc);
  api::GraphicsState state;
  state.render_pass_desc = pass_desc;
  const auto vertex = spirv_asset(compile_glsl("triangle", "vert", kVertex));
  const auto fragment = spirv_asset(compile_glsl("magenta", "frag", kFragment));
  auto pipeline = device().create_vs_ps_pipeline("indirect", vertex, fragment, state);
  // Room for 16 indices of 32 bits. Their contents are never set, which is fine here because no
  // draw reaches the GPU.
  auto indices = device().create_buffer(
      "indices", 64, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndexBuffer});
  const auto indirect_of = [&](std::uint64_t size) {
    return device().create_buffer("indirect", size,
                                  {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs});
  };
  api::RenderPassBeginInfo good;
  good.name = "good";
  good.width = good.height = 4;
  good.render_pass = pass;
  good.render_targets = {colour};
  // Returns a recorder of ten indexed draws without a count buffer. The lambda holds `indirect` by
  // value, which keeps the buffer alive after indirect_of's temporary is gone, but it refers to
  // `pipeline` and `indices` and so must not outlive this test.
  const auto draw_ten = [&](std::shared_ptr<api::Buffer> indirect, std::uint64_t offset = 0) {
    return [&pipeline, &indices, indirect, offset](api::RenderCommandEncoder& encoder) {
      encoder.draw_indexed_indirect(pipeline, nullptr, {indices, 0, api::IndexFormat::Uint32},
                                    {indirect, nullptr, 10, offset});
    };
  };
  // Ten records of 24 bytes need 240 bytes, and 239 is one short. EXPECT_DEATH runs the call in a
  // child process, so the test goes on afterwards. The message is a regular expression, hence the
  // escaped brackets.
  EXPECT_DEATH(replay_pass(queue(), good, draw_ten(indirect_of(239))),
               "The indirect draws \\(240 bytes at offset 0\\) must fit in the buffer of 239 bytes");
  replay_pass(queue(), good, draw_ten(indirect_of(240)));  // exactly ten records fit
  // Records that start past byte 0 must fit from there.
  EXPECT_DEATH(replay_pass(queue(), good, draw_ten(indirect_of(240), 24)),
               "The indirect draws \\(240 bytes at offset 24\\) must fit in the buffer of 240 bytes");
  // 24 + 240 = 264, so the ten records end exactly at the end of the buffer.
  replay_pass(queue(), good, draw_ten(indirect_of(264), 24));
}

// A first pass writes depth 0 under the lower-left triangle of a target cleared
// to 1; a second pass tests a full-screen triangle at depth 0 against it with
// `Less`, loading depth and storing nothing. The second pass draws only where
// depth is 1, and the depth the first pass stored comes back unchanged.
TEST_F(VulkanRenderReplayTest, ADepthTestedPassThatStoresNothingKeepsTheDepthContents) {
  // Both passes clear and store their own colour target and differ in how they treat depth.
  // D32Float has no stencil part, so the stencil operations neither clear nor store.
  const auto depth_pass_state = [](api::LoadOp load, api::StoreOp store, bool write, api::CompareFunc func) {
    api::GraphicsState state;
    state.render_pass_desc.render_targets = {
        {api::LoadOp::Clear, api::StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm}};
    state.render_pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{.format = api::TextureFormat::D32Float,
                                                                              .depth_load_op = load,
                                                                              .depth_store_op = store,
                                                                              .stencil_load_op = api::LoadOp::Load,
                                                                              .stencil_store_op = api::StoreOp::None,
                                                                              .read_only = false};
    state.render_state.depth.depth_test_enable = true;
    state.render_state.depth.depth_write_enable = write;
    state.render_state.depth.depth_func = func;
    return state;
  };
  // `Always` lets every fragment of the triangle write its depth of 0, and Store keeps the result
  // for the second pass and for the copy.
  const api::GraphicsState writing =
      depth_pass_state(api::LoadOp::Clear, api::StoreOp::Store, true, api::CompareFunc::Always);
  // StoreOp::None is the point of the test. Unlike Discard, which lets the contents become
  // undefined, it leaves the image as it was, so the copy after the pass must still find the first
  // pass's depth.
  const api::GraphicsState testing =
      depth_pass_state(api::LoadOp::Load, api::StoreOp::None, false, api::CompareFunc::Less);
  const auto fragment = spirv_asset(compile_glsl("magenta", "frag", kFragment));
  auto write_pipeline = device().create_vs_ps_pipeline(
      "depth written", spirv_asset(compile_glsl("triangle", "vert", kVertex)), fragment, writing);
  auto test_pipeline = device().create_vs_ps_pipeline(
      "depth tested", spirv_asset(compile_glsl("full_screen", "vert", kFullScreenVertex)), fragment, testing);

  api::TextureCreateDesc depth_desc;
  depth_desc.usage = api::TextureUsage::DEPTH;
  depth_desc.format = api::TextureFormat::D32Float;
  // Only the first pass clears to this value; the second one loads what it finds.
  depth_desc.clear_value = api::DepthClearValue{1.0F, 0};
  depth_desc.width = kArea;
  depth_desc.height = kArea;
  auto depth = device().create_texture("tested depth", depth_desc);
  // The writer's magenta goes to a colour texture of its own, so what is found in `target` comes
  // from the depth-tested pass.
  auto scratch = device().create_texture("depth writer target", green_target_desc());
  auto target = device().create_texture("depth tested target", green_target_desc());

  auto command_buffer = queue().create_command_buffer();
  // The order matters: the writer has to come first, since the tester loads the depth it stored.
  // Both passes go into one command buffer and share `depth`.
  for (const auto& [state, pipeline, colour, name] : {std::tuple{&writing, write_pipeline, scratch, "depth writer"},
                                                      std::tuple{&testing, test_pipeline, target, "depth tester"}}) {
    auto info = pass_into(name, device().create_render_pass(state->render_pass_desc, name), colour);
    info.depth_stencil_state = api::DepthStencilState{api::DepthStencilMode::DepthStencilRenderTarget, depth};
    auto encoder = command_buffer->begin_render(info);
    encoder->draw(pipeline, nullptr, 3, 1);
    command_buffer->end_render(std::move(encoder));
  }
  auto depth_bytes =
      device().create_buffer("depth texels", depth_desc.size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
  {
    auto dma = command_buffer->begin_dma();
    dma->copy_texture_to_buffer(depth, depth_bytes);
    // The copy and this mark have to be recorded before texels_after submits the command buffer,
    // because that helper reads back only the colour target it is given.
    dma->mark_buffer_for_readback(depth_bytes);
    command_buffer->end_dma(std::move(dma));
  }
  const std::vector<Texel> texels = texels_after(device(), queue(), std::move(command_buffer), target);
  // Read after texels_after has run the submission; before that the optional would be empty.
  const std::optional<std::span<const std::byte>> depths = depth_bytes->readback_contents();
  ASSERT_TRUE(depths.has_value());
  constexpr std::size_t kDepthPitch = 256;  // rows of the linear copy layout
  ASSERT_GE(depths->size(), kDepthPitch * (kArea - 1) + kArea * 4);
  for (std::uint32_t y = 0; y < kArea; ++y) {
    for (std::uint32_t x = 0; x < kArea; ++x) {
      if (x == y) continue;  // centres on the triangle's edge
      const bool written = x < y;
      // -1 is neither of the two expected depths, so a value that was not copied cannot pass.
      float stored = -1.0F;
      std::memcpy(&stored, depths->data() + y * kDepthPitch + x * 4, 4);
      // An exact comparison is right here: 0 and 1 have exact float representations and come
      // straight from the shader's z and the clear value.
      EXPECT_EQ(stored, written ? 0.0F : 1.0F) << "depth " << x << "," << y;
      // The colours are the reverse of the first test. Below the diagonal the stored depth is 0
      // and 0 < 0 fails, leaving green; above it 0 < 1 passes and gives magenta.
      EXPECT_EQ(texels[y * kArea + x], written ? kGreen : kMagenta) << "texel " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
