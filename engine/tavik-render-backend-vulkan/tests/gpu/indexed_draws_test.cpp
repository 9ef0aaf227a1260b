// Indexed draws on lavapipe under the validation layer, compared texel by
// texel with a CPU reference image: an indexed-indirect draw whose count comes
// from a count buffer, and the shader dispatcher's direct pass recording. The
// quads sit in one corner of clip space (+Y up), so a missing or doubled Y flip
// moves them to another corner. The indirect image is also written as a PNG to
// test-output/ for a person to look at.

#include <gtest/gtest.h>

#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/graphics_state.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <cstring>
#include <filesystem>
#include <optional>

#include "device.hpp"
#include "queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace fs = std::filesystem;
using test_support::compile_glsl;
using test_support::spirv_asset;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kSize = 16;
constexpr std::uint32_t kPitch = 256;  // rows of the linear copy layout

// Quad q (vertices 4q..4q+3) spans [origin, origin + 1] in clip space.
constexpr std::array<std::array<float, 2>, 3> kQuadOrigins{{{-1.0F, 0.0F}, {0.0F, -1.0F}, {-1.0F, -1.0F}}};
constexpr std::array<Rgba, 3> kQuadColours{{{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}}};
constexpr Rgba kBackground{0, 255, 0, 255};

constexpr const char* kQuadVertex = R"(#version 460
const vec2 kOrigins[3] = vec2[](vec2(-1.0, 0.0), vec2(0.0, -1.0), vec2(-1.0, -1.0));
layout(location = 0) flat out uint quad;
void main() {
  quad = uint(gl_VertexIndex) / 4u;
  const uint corner = uint(gl_VertexIndex) % 4u;
  gl_Position = vec4(kOrigins[quad] + vec2(float(corner & 1u), float(corner >> 1u)), 0.0, 1.0);
}
)";

constexpr const char* kQuadColourFragment = R"(#version 460
const vec4 kColours[3] = vec4[](vec4(1, 0, 0, 1), vec4(0, 0, 1, 1), vec4(1, 1, 0, 1));
layout(location = 0) flat in uint quad;
layout(location = 0) out vec4 colour;
void main() { colour = kColours[quad]; }
)";

// The dispatcher's draws pick their quad with the vertex offset they cannot
// set, so the quad comes from constant 0 and the colour from constant 1; a
// wrong descriptor-set word turns the quad black.
constexpr const char* kConstantVertex = R"(#version 460
const vec2 kOrigins[3] = vec2[](vec2(-1.0, 0.0), vec2(0.0, -1.0), vec2(-1.0, -1.0));
layout(push_constant) uniform Constants { uint descriptor_set; uint quad; uint rgba; } pc;
void main() {
  const uint corner = uint(gl_VertexIndex) % 4u;
  gl_Position = vec4(kOrigins[pc.quad] + vec2(float(corner & 1u), float(corner >> 1u)), 0.0, 1.0);
}
)";

constexpr const char* kConstantFragment = R"(#version 460
layout(push_constant) uniform Constants { uint descriptor_set; uint quad; uint rgba; } pc;
layout(location = 0) out vec4 colour;
void main() { colour = pc.descriptor_set == 0xFFFFFFFFu ? unpackUnorm4x8(pc.rgba) : vec4(0, 0, 0, 1); }
)";

// What the GPU must produce: quads listed in `drawn` over the background,
// sampled at texel centres with row 0 at clip-space +1.
std::vector<Rgba> reference_image(std::initializer_list<std::size_t> drawn) {
  std::vector<Rgba> image(kSize * kSize, kBackground);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const float cx = (static_cast<float>(x) + 0.5F) / kSize * 2.0F - 1.0F;
      const float cy = 1.0F - (static_cast<float>(y) + 0.5F) / kSize * 2.0F;
      for (const std::size_t q : drawn) {
        const auto [ox, oy] = kQuadOrigins[q];
        if (cx > ox && cx < ox + 1.0F && cy > oy && cy < oy + 1.0F) image[y * kSize + x] = kQuadColours[q];
      }
    }
  }
  return image;
}

std::uint32_t packed(const Rgba& c) {
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

template <typename T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span(values));
}

class IndexedDrawsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    tavik_foundation::testing::capture_logs().clear();
    api::TextureCreateDesc desc;
    desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.clear_value = api::ColorClearValue{{0.0F, 1.0F, 0.0F, 1.0F}};
    desc.width = kSize;
    desc.height = kSize;
    target_ = device().create_texture("quads target", desc);
    result_ = device().create_buffer("quads result", desc.size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
    state_.render_pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, desc.format}};
    render_pass_ = device().create_render_pass(state_.render_pass_desc, "quads pass");
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  api::RenderPassBeginInfo pass_info(std::vector<std::shared_ptr<api::Buffer>> indirect_buffers = {}) const {
    return {.name = "quads pass",
            .width = kSize,
            .height = kSize,
            .render_pass = render_pass_,
            .descriptor_set = nullptr,
            .render_targets = {target_},
            .depth_stencil_state = std::nullopt,
            .indirect_buffers = std::move(indirect_buffers)};
  }
  std::shared_ptr<api::Buffer> buffer_with(std::string_view name, api::BufferUsage usage,
                                           std::span<const std::byte> bytes) const {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly, .usage = usage}, bytes);
  }
  // Copies the target out after `command_buffer`'s work, submits and waits.
  std::vector<Rgba> read_back(std::unique_ptr<api::CommandBuffer> command_buffer) const {
    const std::vector<std::byte> bytes =
        test_support::submit_and_read_back(queue(), std::move(command_buffer), target_, result_);
    std::vector<Rgba> image(kSize * kSize);
    if (bytes.empty()) return image;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      std::memcpy(image[y * kSize].data(), bytes.data() + std::size_t{y} * kPitch, kSize * 4);
    }
    return image;
  }
  static void expect_images_equal(const std::vector<Rgba>& actual, const std::vector<Rgba>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(actual[i], expected[i]) << "texel " << i % kSize << "," << i / kSize;
    }
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
  api::GraphicsState state_;
  std::shared_ptr<api::RenderPass> render_pass_;
  std::shared_ptr<api::Texture> target_;
  std::shared_ptr<api::Buffer> result_;
};
std::vector<std::shared_ptr<api::Device>>* IndexedDrawsTest::devices_ = nullptr;

// Three records, each a quad chosen by its vertex offset; the count buffer
// says 2, so the third quad stays undrawn.
TEST_F(IndexedDrawsTest, AnIndexedIndirectDrawTakesItsCountFromTheCountBuffer) {
  auto pipeline =
      device().create_vs_ps_pipeline("indirect quads", spirv_asset(compile_glsl("quad", "vert", kQuadVertex)),
                                     spirv_asset(compile_glsl("quad_colour", "frag", kQuadColourFragment)), state_);
  const std::vector<std::uint32_t> indices{0, 1, 2, 2, 1, 3};
  // draw id, index count, instance count, first index, vertex offset, first instance
  const std::vector<std::uint32_t> records{0, 6, 1, 0, 0, 0, 1, 6, 1, 0, 4, 0, 2, 6, 1, 0, 8, 0};
  const std::vector<std::uint32_t> count{2};
  auto index_buffer = buffer_with("quad indices", api::BufferUsage::IndexBuffer, bytes_of(indices));
  auto indirect = buffer_with("quad records", api::BufferUsage::IndirectArgs, bytes_of(records));
  auto count_buffer = buffer_with("quad count", api::BufferUsage::IndirectArgs, bytes_of(count));

  auto command_buffer = queue().create_command_buffer();
  auto encoder = command_buffer->begin_render(pass_info({indirect, count_buffer}));
  encoder->draw_indexed_indirect(pipeline, nullptr, {index_buffer, 0, api::IndexFormat::Uint32},
                                 {indirect, count_buffer, 3});
  command_buffer->end_render(std::move(encoder));
  const std::vector<Rgba> image = read_back(std::move(command_buffer));
  expect_images_equal(image, reference_image({0, 1}));

  const fs::path png = fs::current_path() / "test-output" / "indexed_indirect_count.png";
  ASSERT_TRUE(test_support::write_png(png, kSize, kSize,
                                      std::span<const std::uint8_t>(image.front().data(), image.size() * 4)));
  // ImageMagick reads the file back with the upper-left quad's colour where it was drawn.
  const auto pixel = tavik_foundation::testing::run_process(
      {"/usr/bin/convert", png.string(), "-crop", "1x1+2+2", "-depth", "8", "txt:-"});
  ASSERT_TRUE(pixel.succeeded()) << pixel.standard_error;
  EXPECT_NE(pixel.standard_output.find("#FF0000"), std::string::npos) << pixel.standard_output;
}

TEST_F(IndexedDrawsTest, TheShaderDispatcherDrawsEachListWithItsPipeline) {
  const auto vertex = spirv_asset(compile_glsl("constant_quad", "vert", kConstantVertex));
  const auto fragment = spirv_asset(compile_glsl("constant_colour", "frag", kConstantFragment));
  const std::vector<std::shared_ptr<api::Pipeline>> pipelines{
      device().create_vs_ps_pipeline("first", vertex, fragment, state_),
      device().create_vs_ps_pipeline("second", vertex, fragment, state_)};
  // The second draw starts one index in, past an index that would leave the quad.
  const std::vector<std::uint32_t> indices{7, 0, 1, 2, 2, 1, 3};
  auto index_buffer = buffer_with("quad indices", api::BufferUsage::IndexBuffer, bytes_of(indices));
  const auto draw = [&](std::uint32_t quad, std::uint64_t offset) {
    const std::uint32_t words[] = {quad, packed(kQuadColours[quad])};
    return api::IndexedDraw{index_buffer, offset, 6, 1, api::PushConstants(words)};
  };
  // A third list without a pipeline is ignored.
  const std::vector<std::vector<api::IndexedDraw>> draws{{draw(0, 4)}, {draw(1, 4)}, {draw(2, 4)}};

  auto dispatcher = device().shader_dispatcher();
  EXPECT_EQ(dispatcher->debug_text(), "ShaderDispatcher");
  auto command_buffer = queue().create_command_buffer();
  dispatcher->dispatch_draws(*command_buffer, pass_info(), pipelines, 0, draws);
  expect_images_equal(read_back(std::move(command_buffer)), reference_image({0, 1}));
}

TEST_F(IndexedDrawsTest, ADispatchedDrawWithSevenConstantsStops) {
  const auto vertex = spirv_asset(compile_glsl("constant_quad", "vert", kConstantVertex));
  const auto fragment = spirv_asset(compile_glsl("constant_colour", "frag", kConstantFragment));
  const std::vector<std::shared_ptr<api::Pipeline>> pipelines{
      device().create_vs_ps_pipeline("first", vertex, fragment, state_)};
  const std::vector<std::uint32_t> indices{0, 1, 2};
  auto index_buffer = buffer_with("indices", api::BufferUsage::IndexBuffer, bytes_of(indices));
  const std::uint32_t seven[] = {0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::vector<api::IndexedDraw>> draws{{{index_buffer, 0, 3, 1, api::PushConstants(seven)}}};
  EXPECT_DEATH(
      {
        auto command_buffer = queue().create_command_buffer();
        device().shader_dispatcher()->dispatch_draws(*command_buffer, pass_info(), pipelines, 0, draws);
      },
      "index out of bounds");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
