#pragma once
// What the GPU tests of the render graph share: the Vulkan devices with the
// Khronos validation layer and its synchronization checks on, the engine's
// cooked shader database, and running one frame's graph through execution,
// submission and the GPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"

namespace tavik_render_graph::gpu_testing {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;

class GpuFrameTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Read-after-write and write-after-read hazards between encoders and
    // between aliased pooled objects are reported as validation errors.
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    devices_ = vk_support::create_test_devices("tavik-render-graph-gpu-tests");
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(devices_->empty());
    tavik_foundation::testing::capture_logs().clear();
    auto opened = tavik_shader_database::open_local_shader_database(
        TAVIK_TEST_SHADER_STORE, devices_->at(0), tavik_shader_database::kLocalShaderDatabaseTimeLimit,
        tavik_shader_database::PipelineCreation::OnFirstUse);
    ASSERT_TRUE(opened) << opened.error().message;
    shaders_ = std::move(*opened);
    store_.emplace(device());
  }
  void TearDown() override {
    vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    vk_support::expect_no_validation_errors();
  }

  static api::Device& device() { return *devices_->at(0); }
  tavik_shader_database::AheadOfTimeShaderDatabase& shaders() { return *shaders_.database; }

  RenderGraph new_graph() { return RenderGraph(std::move(*store_)); }
  // Executes, submits and waits for the GPU; `inspect` sees the executed graph before it is released.
  std::uint64_t run(CompiledRenderGraph compiled, const std::function<void(ExecutedRenderGraph&)>& inspect = {}) {
    auto queue = device().graphics_queue();
    SubmittedExecution submitted = std::move(compiled).execute_and_submit(device(), *queue, {});
    submitted.fence->wait();
    const std::uint64_t value = submitted.executed.store().execution_counter();
    EXPECT_GE(submitted.executed.store().fence()->completed_value(), value);
    if (inspect) inspect(submitted.executed);
    store_.emplace(std::move(submitted.executed).release_store());
    return value;
  }

  // A texture of `desc` whose texel (x, y) holds the bytes `texel(x, y)`, laid
  // out for upload with each row at the format's aligned pitch; any further
  // mip levels hold zeros.
  static std::shared_ptr<api::Texture> texture_from_texels(
      const char* name, const api::TextureCreateDesc& desc,
      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& texel) {
    return texture_from_level_texels(name, desc, [&](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
      return level == 0 ? texel(x, y) : std::vector<std::uint8_t>{};
    });
  }

  // A texture of `desc` whose texel (x, y) of each of its mip levels holds the
  // bytes `texel(level, x, y)`, each level's rows at the format's aligned pitch.
  static std::shared_ptr<api::Texture> texture_from_level_texels(
      const char* name, const api::TextureCreateDesc& desc,
      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t, std::uint32_t)>& texel) {
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    for (std::uint32_t level = 0; level < desc.mip_levels; ++level) {
      const std::uint32_t width = std::max(desc.width >> level, 1u);
      const std::uint64_t start = desc.mip_level_offset_in_bytes(level);
      const std::uint64_t pitch = desc.format.aligned_row_pitch(width);
      for (std::uint32_t y = 0; y < std::max(desc.height >> level, 1u); ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::vector<std::uint8_t> value = texel(level, x, y);
          if (value.empty()) continue;
          std::memcpy(&bytes[start + y * pitch + x * value.size()], value.data(), value.size());
        }
      }
    }
    return device().create_texture_with_data(name, desc, bytes);
  }

  // Runs the frame and takes what it read back as `readback`; a frame that
  // read nothing back fails the test and gives nothing.
  std::optional<ReadbackContents> run_and_read_back(CompiledRenderGraph compiled, std::uint64_t readback) {
    run(std::move(compiled));
    RenderGraph next = new_graph();
    std::optional<ReadbackContents> contents = next.take_readback(readback);
    store_.emplace(std::move(next.store()));
    EXPECT_TRUE(contents.has_value());
    return contents;
  }

  // The texels of an 8-bit RGBA image read back row by row, `row_pitch` bytes apart.
  static std::vector<std::array<std::uint8_t, 4>> rgba8_texels(std::span<const std::byte> bytes, std::uint32_t width,
                                                               std::uint32_t height, std::uint64_t row_pitch) {
    std::vector<std::array<std::uint8_t, 4>> texels;
    texels.reserve(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::array<std::uint8_t, 4> texel;
        for (std::uint32_t c = 0; c < 4; ++c)
          texel[c] = std::to_integer<std::uint8_t>(bytes[y * row_pitch + x * 4 + c]);
        texels.push_back(texel);
      }
    }
    return texels;
  }

  // An `R11g11b10Ufloat` texel: unsigned floats of 6, 6 and 5 mantissa bits over 5-bit exponents.
  static std::array<float, 3> unpack_r11g11b10(std::uint32_t word) {
    const auto channel = [](std::uint32_t bits, int mantissa) {
      const std::uint32_t m = bits & ((1u << mantissa) - 1);
      const int e = static_cast<int>(bits >> mantissa) & 31;
      const float fraction = static_cast<float>(m) / static_cast<float>(1u << mantissa);
      return e == 0 ? std::ldexp(fraction, -14) : std::ldexp(1.0f + fraction, e - 15);
    };
    return {channel(word & 0x7FF, 6), channel((word >> 11) & 0x7FF, 6), channel(word >> 22, 5)};
  }

  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
  tavik_shader_database::LocalShaderDatabase shaders_;
  std::optional<RenderGraphPersistentStore> store_;
};

}  // namespace tavik_render_graph::gpu_testing
