#pragma once
// What the still-view tests share: a copy of the program in a temporary home
// of its own beside the build's store, the bytes of a file a run left below
// its working folder, a run stopped at one frame with that frame's lit colour
// and scene view, and the FLIP mean of two displayed frames under the
// image-quality runs' viewing conditions, computed on the test's own device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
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

// A run's lit colour before exposure and the output transform (half floats)
// and its scene view as displayed (RGBA8), both top row first.
struct StoppedFrame {
  std::vector<float> lit;  // red, green, blue per texel
  std::vector<std::uint8_t> shown;
};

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

  // Runs `benchmark` at `width` x `height`, fixed timing, in the working
  // folder `work` with `threads` of lavapipe, stops it at `frame` and returns
  // that frame's lit colour and scene view; a run that fails or leaves either
  // out fails the test (`name` says which in its message).
  std::optional<StoppedFrame> run_stopped(const std::filesystem::path& work, const std::string& name,
                                          const std::string& benchmark, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t frame, const std::string& threads) {
    std::filesystem::create_directories(work);
    const std::size_t texels = std::size_t{width} * height;
    // Bounded: a run that hangs is killed and fails the test. The validation
    // layer this process runs under is not handed on: the passes are held
    // silent under it in their libraries' tests.
    auto environment = traced_headless_environment(home_.path(), "info");
    environment["LP_NUM_THREADS"] = threads;
    const auto ran = tavik_foundation::testing::run_process({"env",
                                                             "-C",
                                                             work.string(),
                                                             "timeout",
                                                             "-k",
                                                             "10",
                                                             "600",
                                                             program().string(),
                                                             "--offline",
                                                             "run-custom",
                                                             "--benchmark",
                                                             benchmark,
                                                             "--render-resolution",
                                                             std::to_string(width),
                                                             std::to_string(height),
                                                             "--size",
                                                             std::to_string(width),
                                                             std::to_string(height),
                                                             "--fixed-timing",
                                                             "--determinism-frame",
                                                             std::to_string(frame),
                                                             "--determinism-run",
                                                             "0",
                                                             "--determinism-save-image"},
                                                            {.environment = environment});
    const std::string log = ran.standard_output + ran.standard_error;
    const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
    EXPECT_TRUE(ran.started && ran.exit_code == 0) << ran.start_error << tail;
    if (!ran.started || ran.exit_code != 0) return std::nullopt;

    const std::vector<char> linear = file_written(work, "Orsane linear view.buffer");
    const std::vector<char> shown = file_written(work, "Orsane scene view.buffer");
    EXPECT_EQ(linear.size(), texels * 8) << "the lit colour of " << name << tail;
    EXPECT_EQ(shown.size(), texels * 4) << "the scene view of " << name << tail;
    if (linear.size() != texels * 8 || shown.size() != texels * 4) return std::nullopt;
    StoppedFrame still;
    still.shown.assign(shown.begin(), shown.end());
    still.lit.reserve(texels * 3);
    for (std::size_t texel = 0; texel < texels; ++texel) {
      for (std::size_t c = 0; c < 3; ++c) {
        _Float16 half;
        std::memcpy(&half, linear.data() + texel * 8 + c * 2, 2);
        still.lit.push_back(static_cast<float>(half));
      }
    }
    return still;
  }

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
