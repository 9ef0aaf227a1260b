#pragma once
// What the still-view tests share: a copy of the program in a temporary home
// of its own beside the build's store, the bytes of a file a run left below
// its working folder, and the FLIP mean of two displayed frames under the
// image-quality runs' viewing conditions, computed on the test's own device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_image_metrics/image_metrics.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_program::testing {

// The bytes of the file `name` a run left below `work`; empty when it left none.
inline std::vector<char> file_written(const std::filesystem::path& work, const std::string& name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
    if (entry.is_regular_file() && entry.path().filename() == name) {
      std::ifstream in(entry.path(), std::ios::binary);
      return {std::istreambuf_iterator<char>(in), {}};
    }
  }
  return {};
}

class StillViewTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  explicit StillViewTest(const std::string& home_name) : home_(home_name) {
    std::filesystem::create_directories(home_.path() / "data" / "Vandrel" / "Tavik");
    // The program finds its store beside its executable: the build's own, which holds the benchmark scene.
    std::filesystem::create_directories(program().parent_path());
    std::filesystem::copy_file(ORSANE_PROGRAM, program());
    std::filesystem::create_directory_symlink(std::filesystem::path(ORSANE_PROGRAM).parent_path() / "cooked_data",
                                              program().parent_path() / "cooked_data");
  }

  std::filesystem::path program() const { return home_.path() / "program" / "orsane"; }

  // Replaces the developer values the program reads at its next start.
  void write_dev_values(const std::string& dev_values) const {
    std::ofstream(home_.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml", std::ios::trunc) << dev_values;
  }

  // The mean FLIP error of `target` against `reference`, both displayed RGBA8
  // frames of `width` x `height`, top row first: 0.7 m from a display 0.7 m
  // and one frame wide.
  std::optional<float> flip_mean(const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& target,
                                 std::uint32_t width, std::uint32_t height) {
    namespace rg = tavik_render_graph;
    namespace api = tavik_render_backend_api;
    const auto upload = [&](const char* name, const std::vector<std::uint8_t>& texels) {
      api::TextureCreateDesc desc;
      desc.format = api::TextureFormat::R8g8b8a8Unorm;
      desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
      desc.width = width;
      desc.height = height;
      return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
        const auto at = static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 4);
        return std::vector<std::uint8_t>(texels.begin() + at, texels.begin() + at + 4);
      });
    };
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture r = graph.import_texture(upload("converged frame", reference));
    const rg::RenderGraphTexture t = graph.import_texture(upload("hybrid frame", target));
    auto flip = tavik_image_metrics::ImageMetrics::flip(device(), graph, shaders(), r, t, {0.7F, width, 0.7F}, true);
    EXPECT_TRUE(flip.has_value()) << (flip ? "" : flip.error());
    if (!flip) return std::nullopt;
    const rg::RenderGraphBuffer mean = tavik_image_metrics::ImageMetrics::mean_error(graph, shaders(), *flip, 0, 0);
    const std::uint64_t readback = graph.enqueue_readback(std::span(&mean, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->buffers.empty()) return std::nullopt;
    float value = 0.0F;
    std::memcpy(&value, contents->buffers[0]->mapped_contents().data(), sizeof(value));
    return value;
  }

  tavik_foundation::testing::TempDir home_;
};

}  // namespace orsane_program::testing
