// Render command replay on lavapipe under the validation layer: one triangle
// drawn into a cleared texture, copied out and compared with where a CPU says
// the triangle covers, which also shows the viewport's Y flip.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>

#include "vulkan_test_support.hpp"
#include "tavik_render_backend_vulkan/device.hpp"
#include "tavik_render_backend_api/graphics_state.hpp"
#include "tavik_render_backend_vulkan/queue.hpp"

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

// Unblended magenta lands in an 8-bit unorm target as exactly 255, 0, 255, 255. It differs from
// the green clear in red, green and blue, so a covered texel cannot pass for a cleared one.
constexpr const char* kFragment = R"(#version 460
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); }
)";

// The tests share one device list, built once for the suite. Clearing the captured log before a
// test is what lets the check in TearDown blame validation messages on the test that just ran.
class VulkanRenderReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The threadsafe style re-executes the test binary for a death test instead of continuing in a
    // bare fork, which would carry over only the calling thread. The child therefore runs this
    // set-up again and gets devices of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    devices_ = test_support::create_test_devices("tavik-tests");
  }
  static void TearDownTestSuite() {
    // The suite owns the list through a raw pointer; deleting it drops the suite's shared
    // references to the devices.
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  // at(0) throws on an empty list, so a machine that yields no device fails the test rather than
  // reading past the end.
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  // Hands out a plain reference, so the queue has to be kept alive by the device and not by the
  // caller.
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanRenderReplayTest::devices_ = nullptr;

TEST_F(VulkanRenderReplayTest, ATriangleCoversTheLowerLeftHalfOfTheImage) {
  constexpr std::uint32_t kSize = 16;
  // A row of 16 texels fills 64 bytes, and the next row starts 256 bytes after the previous one;
  // the 192 bytes between are padding.
  constexpr std::uint32_t kPitch = 256;  // rows of the linear copy layout
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  // The pass below is told to clear but is given no colour of its own, so the green expected
  // outside the triangle has to come from this value.
  desc.clear_value = api::ColorClearValue{{0.0F, 1.0F, 0.0F, 1.0F}};
  desc.width = kSize;
  desc.height = kSize;
  auto target = device().create_texture("triangle target", desc);
  auto result = device().create_buffer("triangle result", desc.size_in_bytes(),
                                       {.location = api::MemoryLocation::GpuToCpu});

  api::GraphicsState state;
  // The render pass and the pipeline are both made from this one description, which keeps their
  // attachment formats and load operations in agreement.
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
  // Three vertices and one instance. No vertex buffer is bound, because the shader picks its
  // corners by gl_VertexIndex.
  encoder->draw(pipeline, nullptr, 3, 1);
  // The encoder is handed back before the command buffer is submitted; it must not be used after
  // the move.
  command_buffer->end_render(std::move(encoder));
  const std::vector<std::byte> bytes =
      test_support::submit_and_read_back(queue(), std::move(command_buffer), target, result);
  // The last row needs no padding after it: 256 * 15 + 64 = 3904 bytes are enough. This is an
  // ASSERT because the memcpy in the loop would otherwise read past the end.
  ASSERT_GE(bytes.size(), std::size_t{kPitch} * (kSize - 1) + kSize * 4);
  const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255};
  const std::array<std::uint8_t, 4> green{0, 255, 0, 255};
  std::size_t covered = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Centres on the diagonal lie on the edge; either answer is right.
      if (x == y) continue;
      // Texel (3, 5) starts at byte 5 * 256 + 3 * 4 = 1292. Its centre is at clip x = 3.5 / 8 - 1
      // = -0.5625 and, with +Y up, y = 1 - 5.5 / 8 = 0.3125; the sum is -0.25, below zero, so it
      // is covered, which agrees with 3 < 5.
      std::array<std::uint8_t, 4> texel{};
      std::memcpy(texel.data(), bytes.data() + std::size_t{y} * kPitch + x * 4, 4);
      // Row 0 is the top; with +Y up the lower-left half is below the diagonal.
      const bool inside = x < y;
      EXPECT_EQ(texel, inside ? magenta : green) << "texel " << x << "," << y;
      covered += inside ? 1 : 0;
    }
  }
  // Leaving out the 16 diagonal texels, half of the other 240 lie below the diagonal: 16 * 15 / 2
  // = 120.
  EXPECT_EQ(covered, kSize * (kSize - 1) / 2);
}

// Replays one packet-less or one-draw pass into a fresh command buffer; used
// where replay must stop the program before anything is submitted.
void replay_pass(Queue& queue, const api::RenderPassBeginInfo& info,
                 const std::function<void(api::RenderCommandEncoder&)>& record) {
  // The command buffer is local and is dropped on return, so nothing recorded here runs on the
  // GPU. The callback only borrows the encoder; ownership goes back through end_render.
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
  // The format stays at its default here; the pass description copies it from this same object, so
  // the texture and the pass cannot disagree.
  colour_desc.width = colour_desc.height = 4;
  api::RenderPassCreateDesc pass_desc;
  pass_desc.render_targets = {{api::LoadOp::Load, api::StoreOp::Store, colour_desc.format}};
  auto pass = device().create_render_pass(pass_desc, "pass");
  colour_desc.clear_value = api::ColorClearValue{};
  auto colour = device().create_texture("colour", colour_desc);
  api::GraphicsState state;
  state.render_pass_desc = pass_desc;
  const auto vertex = spirv_asset(compile_glsl("triangle", "vert", kVertex));
  const auto fragment = spirv_asset(compile_glsl("magenta", "frag", kFragment));
  auto pipeline = device().create_vs_ps_pipeline("indirect", vertex, fragment, state);
  // No indices are ever written: the buffer only has to exist with the right usage, since the pass
  // is recorded and never submitted.
  auto indices = device().create_buffer("indices", 64, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndexBuffer});
  const auto indirect_of = [&](std::uint64_t size) {
    return device().create_buffer("indirect", size, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs});
  };
  api::RenderPassBeginInfo good;
  good.name = "good";
  good.width = good.height = 4;
  good.render_pass = pass;
  good.render_targets = {colour};
  // Builds a recording callback for a given indirect buffer. The buffer is captured by value,
  // because the parameter is gone by the time the callback runs; the pipeline and indices are
  // captured by reference and must outlive it, which they do as locals of the test.
  const auto draw_ten = [&](std::shared_ptr<api::Buffer> indirect) {
    return [&pipeline, &indices, indirect](api::RenderCommandEncoder& encoder) {
      encoder.draw_indexed_indirect(pipeline, nullptr, {indices, 0, api::IndexFormat::Uint32},
                                    {indirect, nullptr, 10});
    };
  };
  // Ten draws need 240 bytes, 24 for each record, so 239 is one byte short. The pattern asks for
  // both the size and the draw count in the message, so a crash for some other reason does not
  // pass.
  EXPECT_DEATH(replay_pass(queue(), good, draw_ten(indirect_of(239))),
               "assertion failed: .*size_in_bytes.*max_draw_count");
  // The same pass with one more byte must go through, which ties the stop above to the buffer's
  // size and not to the rest of the set-up.
  replay_pass(queue(), good, draw_ten(indirect_of(240)));  // exactly ten records fit
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
